#include "app/files/png_file.h"

#include <png.h>

#include <csetjmp>

#include "app/files/output_file.h"
#include "platform/palette.h"

namespace lilypads {

namespace {

// How one kind of PNG is laid out: libpng's bit depth and colour type, and whether it carries the
// 16-colour palette.
struct PngLayout {
  int bit_depth;
  int colour_type;
  bool with_palette;
};

// libpng's output: the bytes go to the OutputFile, whose error says why a write failed.
void write_to_file(png_structp png, png_bytep bytes, png_size_t count) {
  if (!static_cast<OutputFile*>(png_get_io_ptr(png))->write(bytes, count))
    png_error(png, "write failed");
}

// Nothing to do: the OutputFile flushes when it is committed.
void flush_nothing(png_structp) {}

// row_bytes(y) gives where row y's bytes are in memory.
template <class RowBytes>
std::string write_png(const std::string& path, int width, int height, PngLayout layout,
                      RowBytes row_bytes) {
  OutputFile file(path);
  if (file.stream() == nullptr) return file.error();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "cannot write " + path + ": out of memory";
  }
  // libpng reports its errors by jumping back here; nothing with a destructor is created below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return file.error().empty() ? "cannot write " + path + ": PNG encoding failed" : file.error();
  }
  png_set_write_fn(png, &file, write_to_file, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               layout.bit_depth, layout.colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[palette_rgb.size()];
  if (layout.with_palette) {
    for (std::size_t i = 0; i < palette_rgb.size(); ++i) {
      colours[i] = {palette_rgb[i].r, palette_rgb[i].g, palette_rgb[i].b};
    }
    png_set_PLTE(png, info, colours, static_cast<int>(palette_rgb.size()));
  }
  png_write_info(png, info);
  // An indexed PNG holds four bits per pixel in the file and one index per byte in memory.
  if (layout.with_palette) png_set_packing(png);
  for (int y = 0; y < height; ++y)
    png_write_row(png, row_bytes(static_cast<std::size_t>(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file.commit() ? std::string{} : file.error();
}

}  // namespace

std::string write_rgb_png(const std::string& path, int width, int height,
                          std::span<const Rgb> pixels) {
  static_assert(sizeof(Rgb) == 3, "a row of Rgb is a row of the PNG's bytes");
  const auto row_length = static_cast<std::size_t>(width);
  return write_png(path, width, height, {8, PNG_COLOR_TYPE_RGB, false}, [&](std::size_t y) {
    return reinterpret_cast<png_const_bytep>(pixels.data() + y * row_length);
  });
}

std::string write_screen_png(const std::string& path, const Framebuffer& pixels) {
  constexpr auto row_length = static_cast<std::size_t>(screen_width);
  return write_png(path, screen_width, screen_height, {4, PNG_COLOR_TYPE_PALETTE, true},
                   [&](std::size_t y) { return pixels.data() + y * row_length; });
}

}  // namespace lilypads
