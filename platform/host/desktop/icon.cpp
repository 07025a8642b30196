/*
 * Decodes the PNG with libpng's simplified API, a header read and then a pixel read, wraps the
 * pixels in an SDL surface without copying them, and gives that surface to the window.
 */
#include "platform/host/desktop/icon.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lilypads::desktop {

namespace {

constexpr int rgba_bytes_per_pixel = 4;
constexpr int rgba_bits_per_pixel = 32;

}  // namespace

bool set_window_icon(SDL_Window* window, std::span<const unsigned char> png) {
  if (png.empty()) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return false;
  }
  // Set between the two reads: libpng converts any PNG to this layout, and PNG_IMAGE_SIZE counts
  // by it, so a 64 by 64 icon needs 16,384 bytes.
  image.format = PNG_FORMAT_RGBA;
  const auto width = static_cast<int>(image.width);
  const auto height = static_cast<int>(image.height);
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return false;
  }
  // Bytes R, G, B, A in memory whatever the machine's byte order.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), width, height, rgba_bits_per_pixel,
                                         width * rgba_bytes_per_pixel, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return false;
  SDL_SetWindowIcon(window, surface);
  // Frees the surface only; rgba owns the pixels.
  SDL_FreeSurface(surface);
  return true;
}

}  // namespace lilypads::desktop
