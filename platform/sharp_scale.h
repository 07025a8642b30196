// The one scaler: the 320 x 200 screen (or a part of it) drawn "sharp bilinear" at any size, for
// every picture larger or smaller than the screen itself: the window, the recorder's scaled PNG,
// its icon and its video, the web page. Pure C++: no SDL, no files, no clock.
//
// The rule, along each axis on its own: each screen pixel is first repeated the smallest whole
// number of times that makes the prescaled picture at least as large as the final one, then one
// linear step takes that down to the final size, sampling at the output pixels' centres (as a
// GPU's bilinear filter does) with weights in 256ths. A prescaled texel is then no larger than
// an output pixel, so inside a screen pixel every output pixel has exactly its colour and at
// most one output pixel blends at each edge between screen pixels, whatever the ratio (the
// screen shows at 4:3, its pixels 1.2 times taller than wide). The arithmetic is all integer,
// so every host, compiler and rounding mode gives the same pixels.
//
// Both ways of drawing, a whole picture at once (scale_screen) and a picture kept and redrawn
// where the screen changed (ScaledPicture), give the same pixels for the same size.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/palette.h"
#include "platform/screen.h"

namespace lilypads {

// The shape the whole screen shows at on a display: 4 wide by 3 tall.
inline constexpr int display_aspect_width = 4;
inline constexpr int display_aspect_height = 3;

// A rectangle of screen pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = screen_width;
  int height = screen_height;
};

// A rectangle of output pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The largest 4:3 rectangle centred in an output of output_width x output_height (>= 1 each):
// it touches two opposite sides, its other side rounded to the nearest pixel, at least 1 x 1.
PixelRect letterbox_4_3(int output_width, int output_height);

// How a colour index is packed into one 32-bit output pixel. Either way fully opaque.
enum class PixelFormat {
  argb8888,   // 0xAARRGGBB in a uint32 (SDL_PIXELFORMAT_ARGB8888)
  rgba_bytes  // bytes R,G,B,A in memory order (canvas ImageData)
};

// Colour index colour (its low four bits) as a pixel in format.
std::uint32_t pixel_of_colour(std::uint8_t colour, PixelFormat format);
// A pixel in format as 8-bit RGB (its alpha dropped).
Rgb rgb_of_pixel(std::uint32_t pixel, PixelFormat format);

// How many times each of source_size pixels repeats along an axis scaled to output_size pixels
// (both >= 1): the smallest whole number reaching output_size, and at least 1.
int sharp_bilinear_prescale(int source_size, int output_size);

// The linear step along one axis for one output pixel: its colour mixes source pixels first and
// second (the same one inside a source pixel), second weighing weight out of blend_weight_one.
// Counted from the source's first pixel.
inline constexpr int blend_weight_one = 256;
struct AxisTap {
  int first = 0;
  int second = 0;
  int weight = 0;  // 0 whenever first == second
  friend bool operator==(const AxisTap&, const AxisTap&) = default;
};

// The taps of an axis of source_size pixels scaled to output_size pixels (both >= 1) by the rule
// above: output_size taps.
std::vector<AxisTap> sharp_bilinear_taps(int source_size, int output_size);

// The screen drawn sharp bilinear into a picture of its own size; it keeps the screen it shows
// and redraws only the part that changed.
class ScaledPicture {
 public:
  explicit ScaledPicture(PixelFormat format);
  // A picture of width x height (negative counts as 0); everything is to be redrawn.
  void resize(int width, int height);
  // Shows pixels from now on. Returns the part of the picture redrawn: width 0 when nothing
  // changed (or the picture is empty), the whole picture on the first update after resize.
  PixelRect update(const Framebuffer& pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  // Row by row, width() a row.
  const std::uint32_t* pixels() const { return pixels_.data(); }

 private:
  PixelFormat format_;
  int width_ = 0;
  int height_ = 0;
  std::vector<AxisTap> taps_x_;
  std::vector<AxisTap> taps_y_;
  std::vector<std::uint32_t> pixels_;
  Framebuffer screen_{};
  bool drawn_ = false;
};

// A whole picture at once (the recorder's --png-size, the icon crop, the video): the part source
// of the screen (inside the screen, not empty) scaled to width x height (>= 1 each), row by row.
std::vector<std::uint32_t> scale_screen(const Framebuffer& pixels, ScreenRect source, int width,
                                        int height, PixelFormat format);

// The same picture as 8-bit RGB, row by row, as the recorder writes it to PNG and video.
std::vector<Rgb> scale_screen_rgb(const Framebuffer& pixels, ScreenRect source, int width,
                                  int height);

}  // namespace lilypads
