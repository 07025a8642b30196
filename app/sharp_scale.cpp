/*
 * Scales a rectangle of the screen by working out each axis once, then blending four palette
 * colours for each output pixel. axis_taps turns every output column and row into two screen
 * coordinates and a weight; the scaling loop mixes along x first, then along y, and rounds to a
 * byte once, at the end.
 */
#include "app/sharp_scale.h"

#include <algorithm>
#include <cmath>

namespace lilypads {

namespace {

// For one output row or column: the two source pixels it blends and the second one's weight.
struct Tap {
  int first, second;
  float weight;
};

// source_first is where the source begins on the screen's axis.
std::vector<Tap> axis_taps(int source_first, int source_size, int target_size) {
  // A target smaller than the source keeps a multiple of 1, which leaves just the linear step. 200
  // rows to 1080 give 5, an enlargement of 1000.
  const int multiple = std::max(1, target_size / source_size);
  const int enlarged = source_size * multiple;
  std::vector<Tap> taps(static_cast<std::size_t>(target_size));
  for (int i = 0; i < target_size; ++i) {
    // Where this output pixel's centre falls on the nearest-neighbour enlargement, in its pixels.
    const double p = (i + 0.5) * enlarged / target_size - 0.5;
    // For 200 to 1080, i = 5 gives p = 4.59: enlarged rows 4 and 5, so source rows 0 and 1 at
    // weight 0.59. At i = 0 the floor is -1; clamping makes both taps the edge pixel, so the
    // weight has no effect.
    const double p0 = std::floor(p);
    const int a = std::clamp(static_cast<int>(p0), 0, enlarged - 1);
    const int b = std::clamp(static_cast<int>(p0) + 1, 0, enlarged - 1);
    taps[static_cast<std::size_t>(i)] = {source_first + a / multiple, source_first + b / multiple,
                                         static_cast<float>(p - p0)};
  }
  return taps;
}

std::uint8_t blend(float a, float b, float weight) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * weight));
}

}  // namespace

std::vector<Rgb> scale_sharp_bilinear(const Framebuffer& pixels, int width, int height) {
  return scale_sharp_bilinear(pixels, ScreenRect{}, width, height);
}

std::vector<Rgb> scale_sharp_bilinear(const Framebuffer& pixels, ScreenRect source, int width,
                                      int height) {
  const std::vector<Tap> columns = axis_taps(source.left, source.width, width);
  const std::vector<Tap> rows = axis_taps(source.top, source.height, height);
  std::vector<Rgb> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Taps already hold screen coordinates, so the stride is screen_width, not the source's width.
  auto colour = [&](int x, int y) {
    return palette_rgb[pixels[static_cast<std::size_t>(y * screen_width + x)]];
  };
  std::size_t index = 0;
  for (const Tap& row : rows) {
    for (const Tap& column : columns) {
      const Rgb c00 = colour(column.first, row.first);
      const Rgb c10 = colour(column.second, row.first);
      const Rgb c01 = colour(column.first, row.second);
      const Rgb c11 = colour(column.second, row.second);
      auto channel = [&](std::uint8_t Rgb::*component) {
        const float top = c00.*component + (c10.*component - c00.*component) * column.weight;
        const float bottom = c01.*component + (c11.*component - c01.*component) * column.weight;
        return blend(top, bottom, row.weight);
      };
      out[index++] = {channel(&Rgb::r), channel(&Rgb::g), channel(&Rgb::b)};
    }
  }
  return out;
}

}  // namespace lilypads
