/*
 * Encodes palette indices or RGB pixels through libpng into an OutputFile, so the target path
 * changes only after a complete encode. Both encoders take the same path: open the file, create
 * the libpng structs, set the error jump, write header and rows, free the structs, commit. A
 * return before the commit leaves the temporary file to OutputFile's destructor.
 */
#include <png.h>

#include <csetjmp>

#include "platform/host/output_file.h"
#include "platform/palette.h"

namespace lilypads {

// Expects width * height entries in indices, each below 16, because a pixel gets four bits in the
// file.
std::string write_indexed_png(const std::string& path, int width, int height,
                              std::span<const std::uint8_t> indices) {
  OutputFile file(path);
  if (file.stream() == nullptr) return file.error();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // One test covers both allocations: without png, info is null too, and the destroy call accepts
  // a null png.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "cannot write " + path + ": out of memory";
  }
  // libpng reports its errors by jumping back here; nothing with a destructor is created below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "cannot write " + path + ": PNG encoding failed";
  }
  png_init_io(png, file.stream());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[palette_rgb.size()];
  // Copied entry by entry into libpng's own colour type; with four bits per pixel the palette can
  // hold at most 16 entries.
  for (std::size_t i = 0; i < palette_rgb.size(); ++i) {
    colours[i] = {palette_rgb[i].r, palette_rgb[i].g, palette_rgb[i].b};
  }
  png_set_PLTE(png, info, colours, static_cast<int>(palette_rgb.size()));
  png_write_info(png, info);
  png_set_packing(png);  // one index per byte in memory, four bits per pixel in the file
  // Row y starts at y * width, so row 2 of a 320-wide picture starts at index 640. The casts make
  // the product a size_t rather than an int.
  for (int y = 0; y < height; ++y) {
    png_write_row(png,
                  indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file.commit() ? std::string{} : file.error();
}

std::string write_rgb_png(const std::string& path, int width, int height,
                          std::span<const Rgb> pixels) {
  // The rows are handed to libpng as raw bytes, so padding in Rgb would shift the colours.
  static_assert(sizeof(Rgb) == 3, "a row of Rgb is a row of the PNG's bytes");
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
    return "cannot write " + path + ": PNG encoding failed";
  }
  png_init_io(png, file.stream());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const Rgb* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    png_write_row(png, reinterpret_cast<png_const_bytep>(row));
  }
  png_write_end(png, nullptr);
  // The structs go before the commit, which closes the stream they write to.
  png_destroy_write_struct(&png, &info);
  return file.commit() ? std::string{} : file.error();
}

std::string write_screen_png(const std::string& path, const Framebuffer& pixels) {
  return write_indexed_png(path, screen_width, screen_height, pixels);
}

}  // namespace lilypads
