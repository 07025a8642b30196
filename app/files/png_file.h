// The recorder's pictures as PNG files, written whole or not at all (see output_file.h).
#pragma once

#include <span>
#include <string>

#include "platform/palette.h"
#include "platform/screen.h"

namespace lilypads {

// Writes pixels as a 320 x 200 indexed PNG in the 16-colour palette, one pixel per screen pixel.
// Returns an empty string on success, else the error.
std::string write_screen_png(const std::string& path, const Framebuffer& pixels);

// Writes width x height row-major pixels as an 8-bit RGB PNG, e.g. a scaled picture of the screen.
// Returns an empty string on success, else the error.
std::string write_rgb_png(const std::string& path, int width, int height,
                          std::span<const Rgb> pixels);

}  // namespace lilypads
