// "Sharp bilinear" scaling of the screen for pictures larger than 320 x 200: each axis is
// enlarged by nearest neighbour to the largest whole multiple that fits, then one linear step
// takes it to the final size. Pixels stay crisp and evenly sized, with at most a one-pixel blend
// at their edges, whatever the ratio (the 4:3 screen needs 1.2 times as much height as width).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/palette.h"
#include "platform/screen.h"

namespace lilypads {

// The screen scaled to width x height (both at least 1), as row-major RGB.
std::vector<Rgb> scale_sharp_bilinear(const Framebuffer& pixels, int width, int height);

// A rectangle of screen pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = screen_width;
  int height = screen_height;
};

// The part of the screen inside source (which lies within the screen and is not empty), scaled
// the same way to width x height.
std::vector<Rgb> scale_sharp_bilinear(const Framebuffer& pixels, ScreenRect source, int width,
                                      int height);

}  // namespace lilypads
