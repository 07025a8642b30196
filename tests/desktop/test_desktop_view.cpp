// The desktop window's layout, starting size and palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/host/desktop_view.h"

namespace lilypads::desktop {
namespace {

TEST(DesktopView, LaysTheScreenOutAt4By3LetterboxedWithAWholePrescale) {
  struct Case {
    int output_width, output_height;
    ViewLayout expected;
  };
  // Prescale: the smallest whole repeat count whose picture is at least the final size.
  const Case cases[] = {
      {960, 720, {{0, 0, 960, 720}, 3, 4}},        // 3 x 3.6
      {1280, 1024, {{0, 32, 1280, 960}, 4, 5}},    // bars above and below
      {1920, 1080, {{240, 0, 1440, 1080}, 5, 6}},  // bars left and right
      {320, 240, {{0, 0, 320, 240}, 1, 2}},        // natural size
      {640, 400, {{53, 0, 533, 400}, 2, 2}},       // 533.3 rounds down
      {100, 100, {{0, 12, 100, 75}, 1, 1}},        // smaller than the screen
      {1, 1, {{0, 0, 1, 1}, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.output_width << " x " << c.output_height);
    const ViewLayout layout = layout_view(c.output_width, c.output_height);
    EXPECT_EQ(layout.picture, c.expected.picture);
    EXPECT_EQ(layout.prescale_x, c.expected.prescale_x);
    EXPECT_EQ(layout.prescale_y, c.expected.prescale_y);
  }
}

TEST(DesktopView, PictureIsAlways4By3AndInsideTheOutput) {
  for (int width = 1; width <= 2000; width += 37) {
    for (int height = 1; height <= 2000; height += 41) {
      const PixelRect picture = layout_view(width, height).picture;
      ASSERT_GE(picture.x, 0);
      ASSERT_GE(picture.y, 0);
      ASSERT_LE(picture.x + picture.width, width);
      ASSERT_LE(picture.y + picture.height, height);
      // Touches two opposite sides, and is 4:3 to within a pixel's rounding.
      ASSERT_TRUE(picture.width == width || picture.height == height);
      ASSERT_LE(std::abs(picture.width * 3 - picture.height * 4), 4)
          << picture.width << " x " << picture.height;
    }
  }
}

TEST(DesktopView, WindowOpensAtTheLargestWholeMultipleThatFitsTheDesktop) {
  struct Case {
    int usable_width, usable_height;
    WindowSize expected;
  };
  const Case cases[] = {
      {1280, 1024, {960, 720}},  // 1152 x 921 of room
      {1920, 1040, {960, 720}},  // the height decides
      {2560, 1400, {1600, 1200}}, {800, 600, {640, 480}},
      {300, 200, {320, 240}},  // never below natural size
      {0, 0, {320, 240}},      // no display size known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.usable_width << " x " << c.usable_height);
    EXPECT_EQ(start_window_size(c.usable_width, c.usable_height), c.expected);
  }
}

TEST(DesktopView, PaletteIsTheStandard16Colours) {
  const std::uint32_t expected_rgb[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (std::uint8_t i = 0; i < 16; ++i)
    EXPECT_EQ(argb_of_colour(i), 0xFF000000u | expected_rgb[i]) << "colour " << int{i};
}

// Sharp bilinear along one axis: inside a screen pixel an output pixel takes its colour alone;
// only where an edge between two screen pixels passes within half a prescaled texel of its
// centre does it mix the two, the more of the far one the further past the edge its centre lies.
TEST(DesktopSharpBilinear, MixesOnlyTheOutputPixelsAnEdgePassesThrough) {
  struct Case {
    int screen_size, prescale, output_size;
  };
  const Case cases[] = {
      {200, 4, 720},   // 3.6 output pixels a screen pixel
      {320, 3, 960},   // exactly 3: never mixed
      {200, 5, 960},   // 4.8
      {320, 5, 1440},  // 4.5
      {200, 2, 240},   // 1.2
      {320, 1, 100},   // smaller than the screen: only the first property holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_size << " -> " << c.output_size);
    const std::vector<AxisTap> taps = sharp_bilinear_taps(c.screen_size, c.prescale, c.output_size);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.output_size));
    const double pixel_size = static_cast<double>(c.output_size) / c.screen_size;
    int mixed = 0;
    for (int o = 0; o < c.output_size; ++o) {
      const AxisTap& tap = taps[static_cast<std::size_t>(o)];
      const double centre = (o + 0.5) / pixel_size;  // in screen pixels
      const int under = std::min(static_cast<int>(centre), c.screen_size - 1);
      ASSERT_TRUE(tap.first == under || tap.second == under) << "output " << o;
      if (pixel_size < 1.0) continue;
      // The nearer edge inside the screen, and the far pixel's share of the texel-wide filter.
      const int edge = centre - under < 0.5 ? under : under + 1;
      if (edge == 0 || edge == c.screen_size) {
        EXPECT_EQ(tap.weight, 0) << "output " << o << " at the screen's border";
        continue;
      }
      const double share = std::clamp(0.5 + (centre - edge) * c.prescale, 0.0, 1.0);
      const int weight = static_cast<int>(std::lround(share * blend_weight_one));
      if (weight == 0 || weight == blend_weight_one) {
        EXPECT_EQ(tap.weight, 0) << "output " << o;
        EXPECT_EQ(tap.first, weight == 0 ? edge - 1 : edge) << "output " << o;
        continue;
      }
      ++mixed;
      EXPECT_EQ(tap.first, edge - 1) << "output " << o;
      EXPECT_EQ(tap.second, edge) << "output " << o;
      EXPECT_NEAR(tap.weight, weight, 1) << "output " << o;
    }
    if (pixel_size >= 1.0) {
      EXPECT_LE(mixed, c.screen_size - 1) << "at most one mixed output pixel an edge";
    }
  }
}

Framebuffer striped_screen() {
  Framebuffer pixels{};
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      pixels[static_cast<std::size_t>(y * screen_width + x)] =
          static_cast<std::uint8_t>((x / 2 + y / 3) % 16);
  }
  return pixels;
}

std::uint32_t pixel_at(const ScaledPicture& picture, int x, int y) {
  return picture.argb()[static_cast<std::size_t>(y * picture.width() + x)];
}

TEST(DesktopScaledPicture, DrawsEveryPixelAsItsTapsSay) {
  ScaledPicture picture;
  const ViewLayout layout = layout_view(1000, 750);
  picture.resize(1000, 750, layout.prescale_x, layout.prescale_y);
  const Framebuffer screen = striped_screen();
  EXPECT_EQ(picture.update(screen), (PixelRect{0, 0, 1000, 750})) << "all of it the first time";
  const std::vector<AxisTap> across = sharp_bilinear_taps(screen_width, layout.prescale_x, 1000);
  const std::vector<AxisTap> down = sharp_bilinear_taps(screen_height, layout.prescale_y, 750);
  int unmixed = 0;
  for (int y = 0; y < 750; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const AxisTap& a = across[static_cast<std::size_t>(x)];
      const AxisTap& d = down[static_cast<std::size_t>(y)];
      const auto colour = [&](int sx, int sy) {
        return argb_of_colour(screen[static_cast<std::size_t>(sy * screen_width + sx)]);
      };
      const std::uint32_t got = pixel_at(picture, x, y);
      if (a.weight == 0 && d.weight == 0) {
        ++unmixed;
        ASSERT_EQ(got, colour(a.first, d.first)) << x << ", " << y;
        continue;
      }
      // A mix lies channel by channel between the colours it mixes.
      for (int shift = 0; shift < 32; shift += 8) {
        int low = 255;
        int high = 0;
        for (const int sx : {a.first, a.second}) {
          for (const int sy : {d.first, d.second}) {
            const auto channel = static_cast<int>((colour(sx, sy) >> shift) & 0xFFu);
            low = std::min(low, channel);
            high = std::max(high, channel);
          }
        }
        const auto channel = static_cast<int>((got >> shift) & 0xFFu);
        ASSERT_GE(channel, low) << x << ", " << y;
        ASSERT_LE(channel, high) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(unmixed, 1000 * 750 / 3);
}

TEST(DesktopScaledPicture, RedrawsOnlyAroundWhatChanged) {
  ScaledPicture picture;
  const ViewLayout layout = layout_view(960, 720);
  picture.resize(960, 720, layout.prescale_x, layout.prescale_y);
  Framebuffer screen = striped_screen();
  picture.update(screen);
  EXPECT_EQ(picture.update(screen).width, 0) << "nothing changed";

  screen[static_cast<std::size_t>(100 * screen_width + 50)] = 15;  // one pixel: 3 x 3.6 outputs
  const PixelRect changed = picture.update(screen);
  EXPECT_LE(changed.x, 150);
  EXPECT_GE(changed.x + changed.width, 153);
  EXPECT_LE(changed.y, 360);
  EXPECT_GE(changed.y + changed.height, 363);
  EXPECT_LE(changed.width, 5) << "and its neighbours' edges at most";
  EXPECT_LE(changed.height, 6);

  // The partial redraw gives what drawing everything afresh gives.
  ScaledPicture fresh;
  fresh.resize(960, 720, layout.prescale_x, layout.prescale_y);
  fresh.update(screen);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 960; ++x)
      ASSERT_EQ(pixel_at(picture, x, y), pixel_at(fresh, x, y)) << x << ", " << y;
  }
}

}  // namespace
}  // namespace lilypads::desktop
