// How the desktop host lays the 320 x 200 screen out in a window and draws it there. Pure: no
// SDL, so tests can check every case.
//
// The screen's pixels are 1.2 times taller than wide, so the whole screen shows at 4:3. It is
// drawn "sharp bilinear": each pixel is first repeated a whole number of times across and down
// (the prescaled picture, at least as large as the final one), then one linear step scales that
// down to the final size, so only the pixels on the edges between screen pixels blend. The host
// does both steps at once on the CPU, and only where the picture changed: the show changes a few
// pixels at a time, so this costs far less than any renderer redrawing the whole window.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/screen.h"

namespace lilypads::desktop {

// The shape the whole screen shows at: 4 wide by 3 tall.
inline constexpr int view_aspect_width = 4;
inline constexpr int view_aspect_height = 3;
// The screen at its natural size on a square-pixel display: 320 x 240.
inline constexpr int natural_view_width = screen_width;
inline constexpr int natural_view_height = screen_width * view_aspect_height / view_aspect_width;

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct ViewLayout {
  PixelRect picture;   // where the screen goes in the output: the largest 4:3 area, centred
  int prescale_x = 1;  // how many times each pixel repeats across in the prescaled picture
  int prescale_y = 1;  // and down
  friend bool operator==(const ViewLayout&, const ViewLayout&) = default;
};

// The layout for an output of output_width x output_height pixels (at least 1 x 1).
ViewLayout layout_view(int output_width, int output_height);

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window's size when it opens on a desktop whose usable area is usable_width x
// usable_height: the largest whole multiple of 320 x 240 that leaves a margin around it, and
// never smaller than 320 x 240.
WindowSize start_window_size(int usable_width, int usable_height);

// Colour index i as a 32-bit 0xAARRGGBB pixel, fully opaque.
std::uint32_t argb_of_colour(std::uint8_t colour);

// The linear step along one axis for one output pixel: its colour mixes screen pixels first and
// second (the same one inside a screen pixel), second weighing weight out of blend_weight_one.
inline constexpr int blend_weight_one = 256;
struct AxisTap {
  int first = 0;
  int second = 0;
  int weight = 0;
  friend bool operator==(const AxisTap&, const AxisTap&) = default;
};

// The taps of an axis of screen_size pixels prescaled prescale times and then scaled linearly to
// output_size pixels, sampling at pixel centres as a GPU's bilinear filter does.
std::vector<AxisTap> sharp_bilinear_taps(int screen_size, int prescale, int output_size);

// The screen drawn sharp bilinear into a picture of its own size, as 0xAARRGGBB pixels. It keeps
// the screen it shows, so it redraws only the part that changed.
class ScaledPicture {
 public:
  // A picture of width x height, with the prescale of layout_view; everything is to be redrawn.
  void resize(int width, int height, int prescale_x, int prescale_y);
  // Shows pixels from now on. Returns the part of the picture redrawn: empty (width 0) when
  // nothing changed, the whole picture after resize.
  PixelRect update(const Framebuffer& pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  // Row by row, width() pixels a row.
  const std::uint32_t* argb() const { return argb_.data(); }

 private:
  void draw(PixelRect area);
  int width_ = 0;
  int height_ = 0;
  std::vector<AxisTap> taps_x_;
  std::vector<AxisTap> taps_y_;
  std::vector<std::uint32_t> argb_;
  Framebuffer screen_{};
  bool drawn_ = false;
};

}  // namespace lilypads::desktop
