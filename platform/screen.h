// Screen services: a 320 x 200 framebuffer of colour indices and the drawing operations the show
// uses. Every operation skips off-screen pixels silently and sets the last point all the same.
// A colour outside 0..15 is an "Illegal function call". Coordinates are 16-bit, as real_point
// makes them: a point with one outside -32768..32767 is an "Overflow". Arguments are checked in
// the order they are given, and the first fault is the one reported.
// A failing operation does not return: it ends the program with the error report (failure.h).
#pragma once

#include <array>
#include <cstdint>

#include "platform/failure.h"

namespace lilypads {

inline constexpr int screen_width = 320;
inline constexpr int screen_height = 200;
inline constexpr int screen_pixel_count = screen_width * screen_height;
// The only screen mode the show asks for: 320 x 200 pixels in 16 colours.
inline constexpr int graphics_mode_320x200x16 = 7;

// Colour indices of the standard 16-colour palette.
enum Colour : std::uint8_t {
  black = 0,
  blue = 1,
  green = 2,
  cyan = 3,
  red = 4,
  magenta = 5,
  brown = 6,
  light_grey = 7,
  dark_grey = 8,
  light_blue = 9,
  light_green = 10,
  light_cyan = 11,
  light_red = 12,
  light_magenta = 13,
  yellow = 14,
  white = 15,
};

// Row-major colour indices, index y * screen_width + x.
using Framebuffer = std::array<std::uint8_t, screen_pixel_count>;

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A point given as two reals: each is rounded to the nearest integer, a half to the even
// neighbour. A coordinate that rounds outside -32768..32767 (an infinity or NaN too) fails with
// "Overflow".
ScreenPoint real_point(float x, float y, CallSite site = CallSite::current());

// The show's first call. Mode 7 opens the host's display, clears it and puts the last point
// at (160, 100). Any other mode, or a host that cannot show the screen: "Illegal function call".
void set_graphics_mode(int mode, CallSite site = CallSite::current());

// All pixels 0, last point (160, 100).
void clear_screen();

// Sets one pixel; the last point becomes p.
void plot_point(ScreenPoint p, int colour, CallSite site = CallSite::current());

// A solid line from start to end, both included; the last point becomes end. The pixels are
// those of the line rule: start at the end with the smaller x; with n the larger and d the
// smaller of the x and y distances, pixel k (0..n) lies k steps along the longer axis and
// floor(k * d / n + 3/4) steps along the other.
void draw_line(ScreenPoint start, ScreenPoint end, int colour, CallSite site = CallSite::current());
// A line from the last point to end.
void draw_line_to(ScreenPoint end, int colour, CallSite site = CallSite::current());

// The border rows and columns of the rectangle with corners a and b; last point b.
void draw_box(ScreenPoint a, ScreenPoint b, int colour, CallSite site = CallSite::current());
// The whole rectangle, border included; last point b.
void fill_box(ScreenPoint a, ScreenPoint b, int colour, CallSite site = CallSite::current());

// A circle outline about centre, its pixels squashed vertically for the screen's tall pixels.
// The radius is rounded like a coordinate. Negative (minus infinity too) or NaN: "Illegal function
// call"; rounding above 32767 (infinity too): "Overflow". Last point: the centre.
void draw_circle(ScreenPoint centre, float radius, int colour, CallSite site = CallSite::current());

// Every pixel joined to seed through side neighbours (never corners) that lacks border_colour
// takes fill_colour, whatever its colour. Nothing happens if the seed is off the screen or has
// the border colour. Last point: the seed. Returns how many pixels it painted.
int flood_fill(ScreenPoint seed, int fill_colour, int border_colour,
               CallSite site = CallSite::current());

// The fill's work-queue capacity: every pixel is queued at most once, so a queue as large as the
// screen never overflows. A full queue would fail with "Out of memory".
inline constexpr int flood_fill_queue_capacity = screen_pixel_count;
// flood_fill with a work queue of the given capacity, so tests can reach the full-queue error.
// A capacity below 1 counts as 1, and one above flood_fill_queue_capacity as that.
int flood_fill_with_queue(ScreenPoint seed, int fill_colour, int border_colour, int queue_capacity,
                          CallSite site = CallSite::current());

// What the hosts read.
const Framebuffer& screen_pixels();
// Counts drawing operations; a host compares it to notice a picture that may have changed.
std::uint64_t screen_version();
ScreenPoint last_point();

// Back to the state at program start: no mode set, all pixels 0.
void reset_screen();

}  // namespace lilypads
