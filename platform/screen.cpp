/*
 * Draws points, lines, boxes, circles and fills into one global picture of colour indices, which
 * also has a last point and a version count. Each drawing call checks its points, passes
 * begin_drawing, paints, and leaves the last point for a later draw_line_to to start from.
 * Outlines go through set_pixel, which drops pixels off the screen, while fills write directly and
 * so must stay inside it by their own bounds. Hosts read the picture by reference and can compare
 * versions instead of pixels.
 */
#include "platform/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/host.h"
#include "platform/rounding.h"

namespace lilypads {

namespace {

// Where setting the mode or clearing the screen puts the last point: the screen's middle.
constexpr ScreenPoint screen_centre{160, 100};
constexpr int colour_count = 16;

Framebuffer pixels{};
ScreenPoint last{screen_centre};
std::uint64_t version = 0;

bool on_screen(int x, int y) {
  return x >= 0 && x < screen_width && y >= 0 && y < screen_height;
}

// Requires a point on the screen: x = -1 in row 5 would give 1599, the last pixel of row 4.
std::size_t pixel_index(int x, int y) {
  return static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x);
}

void set_pixel(int x, int y, int colour) {
  if (on_screen(x, y)) pixels[pixel_index(x, y)] = static_cast<std::uint8_t>(colour);
}

void check_colour(int colour, CallSite site) {
  if (colour < 0 || colour >= colour_count) fail(Failure::illegal_function_call, site);
}

// Points are 16-bit, so line lengths and circle pixels stay far inside int.
void check_point(ScreenPoint p, CallSite site) {
  constexpr int lowest = std::numeric_limits<std::int16_t>::min();
  constexpr int highest = std::numeric_limits<std::int16_t>::max();
  if (p.x < lowest || p.x > highest || p.y < lowest || p.y > highest) fail(Failure::overflow, site);
}

// Every drawing operation opens the same way: a valid colour, and a picture that may change.
void begin_drawing(int colour, CallSite site) {
  // The colour is checked before the version moves, so a refused colour doesn't count as a
  // drawing.
  check_colour(colour, site);
  ++version;
}

// The rectangle between two corners, clipped to the screen. Empty when wholly off it.
struct ClippedBox {
  int left, top, right, bottom;
  bool empty() const { return left > right || top > bottom; }
};

// A box wholly off one side comes out with its edges crossed: x from 330 to 400 gives left 330 and
// right 319, which empty() reports.
ClippedBox clip_box(ScreenPoint a, ScreenPoint b) {
  return {std::max(std::min(a.x, b.x), 0), std::max(std::min(a.y, b.y), 0),
          std::min(std::max(a.x, b.x), screen_width - 1),
          std::min(std::max(a.y, b.y), screen_height - 1)};
}

// Swapping the ends makes the rounding independent of the direction drawn. From (0, 0) to (4, 2),
// n is 4 and d is 2, so y runs 0, 1, 1, 2, 2 as x goes from 0 to 4. A single point has n = 0,
// which the loop handles without dividing.
void line_pixels(ScreenPoint start, ScreenPoint end, int colour) {
  if (end.x < start.x) std::swap(start, end);
  const std::int64_t dx = end.x - start.x;  // >= 0
  const std::int64_t dy = std::abs(end.y - start.y);
  const int step_y = end.y < start.y ? -1 : 1;
  const bool x_longer = dx >= dy;
  const std::int64_t n = x_longer ? dx : dy;
  const std::int64_t d = x_longer ? dy : dx;
  for (std::int64_t k = 0; k <= n; ++k) {
    // floor(k * d / n + 3/4), in integers: floor((4kd + 3n) / 4n).
    const std::int64_t across = n == 0 ? 0 : (4 * k * d + 3 * n) / (4 * n);
    const std::int64_t along_x = x_longer ? k : across;
    const std::int64_t along_y = x_longer ? across : k;
    set_pixel(static_cast<int>(start.x + along_x), static_cast<int>(start.y + step_y * along_y),
              colour);
  }
}

// The circle's vertical squash: 213/256 is close to 1/1.2, the screen's pixel aspect.
int squash(int t) {
  // Adding 128, half the divisor, rounds to nearest for the non-negative offsets draw_circle
  // passes: 3 gives 767 / 256 = 2.
  return (213 * t + 128) / 256;
}

}  // namespace

ScreenPoint real_point(float x, float y, CallSite site) {
  return {round_to_int(x, site), round_to_int(y, site)};
}

void set_graphics_mode(int mode, CallSite site) {
  // The mode is tested first, so a wrong one fails without opening the host's display.
  if (mode != graphics_mode_320x200x16 || !host::open_screen()) {
    fail(Failure::illegal_function_call, site);
  }
  clear_screen();
}

void clear_screen() {
  ++version;
  pixels.fill(black);
  last = screen_centre;
}

void plot_point(ScreenPoint p, int colour, CallSite site) {
  check_point(p, site);
  begin_drawing(colour, site);
  set_pixel(p.x, p.y, colour);
  last = p;
}

void draw_line(ScreenPoint start, ScreenPoint end, int colour, CallSite site) {
  check_point(start, site);
  check_point(end, site);
  begin_drawing(colour, site);
  line_pixels(start, end, colour);
  last = end;
}

void draw_line_to(ScreenPoint end, int colour, CallSite site) {
  draw_line(last, end, colour, site);
}

void draw_box(ScreenPoint a, ScreenPoint b, int colour, CallSite site) {
  check_point(a, site);
  check_point(b, site);
  begin_drawing(colour, site);
  const int left = std::min(a.x, b.x);
  const int right = std::max(a.x, b.x);
  const int top = std::min(a.y, b.y);
  const int bottom = std::max(a.y, b.y);
  const ClippedBox box = clip_box(a, b);
  if (!box.empty()) {
    for (int x = box.left; x <= box.right; ++x) {
      // The loops run over the clipped range, but the sides keep their unclipped positions. A side
      // beyond the screen is therefore dropped by set_pixel, not drawn along the screen's edge.
      set_pixel(x, top, colour);
      set_pixel(x, bottom, colour);
    }
    for (int y = box.top; y <= box.bottom; ++y) {
      set_pixel(left, y, colour);
      set_pixel(right, y, colour);
    }
  }
  last = b;
}

void fill_box(ScreenPoint a, ScreenPoint b, int colour, CallSite site) {
  check_point(a, site);
  check_point(b, site);
  begin_drawing(colour, site);
  const ClippedBox box = clip_box(a, b);
  // Clipping makes the direct writes valid, and an empty box needs no test because one of the two
  // loops then never runs.
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x)
      pixels[pixel_index(x, y)] = static_cast<std::uint8_t>(colour);
  }
  last = b;
}

void draw_circle(ScreenPoint centre, float radius, int colour, CallSite site) {
  check_point(centre, site);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(radius >= 0.0f)) fail(Failure::illegal_function_call, site);
  const double rounded = std::nearbyint(static_cast<double>(radius));
  if (rounded > 32767.0) fail(Failure::overflow, site);
  begin_drawing(colour, site);
  const int cx = centre.x;
  const int cy = centre.y;
  int x = static_cast<int>(rounded);
  int y = 0;
  // Integer midpoint circle: error tells whether the next step must also move x inwards. Radius 3
  // starts at x = 3, error = -2 and visits (3, 0), (3, 1) and (2, 2). Each visited pair is
  // mirrored into all eight octants, with the squash applied only to the vertical offset.
  int error = 1 - x;
  while (true) {
    for (const int sx : {-1, 1}) {
      for (const int sy : {-1, 1}) {
        set_pixel(cx + sx * x, cy + sy * squash(y), colour);
        set_pixel(cx + sx * y, cy + sy * squash(x), colour);
      }
    }
    // Tested after plotting, so radius 0 still paints its centre and the pair that reaches the
    // diagonal is drawn.
    if (y >= x) break;
    if (error >= 0) {
      error -= 2 * x - 2;
      --x;
    }
    error += 2 * y + 3;
    ++y;
  }
  last = centre;
}

int flood_fill(ScreenPoint seed, int fill_colour, int border_colour, CallSite site) {
  return flood_fill_with_queue(seed, fill_colour, border_colour, flood_fill_queue_capacity, site);
}

int flood_fill_with_queue(ScreenPoint seed, int fill_colour, int border_colour, int queue_capacity,
                          CallSite site) {
  check_point(seed, site);
  begin_drawing(fill_colour, site);
  check_colour(border_colour, site);
  // Set before the early return, because a seed that paints nothing still becomes the last point.
  last = seed;
  if (!on_screen(seed.x, seed.y) || pixels[pixel_index(seed.x, seed.y)] == border_colour) return 0;

  // Breadth-first over side neighbours. A pixel is queued at most once (reached marks it), so a
  // queue as large as the screen always suffices (so a larger one is never allocated); the ring
  // buffer holds the pixels still to paint.
  const auto capacity =
      static_cast<std::size_t>(std::clamp(queue_capacity, 1, flood_fill_queue_capacity));
  std::vector<std::uint32_t> queue(capacity);
  std::vector<bool> reached(screen_pixel_count, false);
  std::size_t head = 0;
  std::size_t queued = 0;
  auto push = [&](int x, int y) {
    const std::size_t index = pixel_index(x, y);
    // The reached mark is what ends the search: painting alone wouldn't stop a pixel from being
    // queued again, since fill_colour is usually not the border colour.
    if (reached[index] || pixels[index] == border_colour) return;
    // Checked before the write, as a full ring would otherwise overwrite the pixel at head.
    if (queued == capacity) fail(Failure::out_of_memory, site);
    reached[index] = true;
    queue[(head + queued) % capacity] = static_cast<std::uint32_t>(index);
    ++queued;
  };
  push(seed.x, seed.y);
  int painted = 0;
  while (queued > 0) {
    const std::uint32_t index = queue[head];
    // The slot is freed before the neighbours are pushed, so they can reuse it. With capacity 1, a
    // seed with one open neighbour goes on, while a second one fails.
    head = (head + 1) % capacity;
    --queued;
    pixels[index] = static_cast<std::uint8_t>(fill_colour);
    ++painted;
    const int x = static_cast<int>(index % screen_width);
    const int y = static_cast<int>(index / screen_width);
    // These edge tests meet pixel_index's precondition and keep the fill from leaking round into
    // the next or previous row.
    if (x > 0) push(x - 1, y);
    if (x < screen_width - 1) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y < screen_height - 1) push(x, y + 1);
  }
  return painted;
}

const Framebuffer& screen_pixels() {
  return pixels;
}
std::uint64_t screen_version() {
  return version;
}
ScreenPoint last_point() {
  return last;
}

void reset_screen() {
  pixels.fill(black);
  last = screen_centre;
  // Counted up, not set to 0, so a host holding an older version still sees a difference.
  ++version;
}

}  // namespace lilypads
