// The one scaler: the 4:3 letterbox, the pixel formats, sharp bilinear along an axis (crisp
// pixels, one blended edge at most), and the two ways of drawing a picture, which must give the
// window and the recorder the same pixels.
#include "platform/sharp_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "app/record/recorder.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

TEST(SharpScaleLetterbox, IsTheLargestCentred4By3Rectangle) {
  struct Case {
    int output_width, output_height;
    PixelRect expected;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},       {1280, 1024, {0, 32, 1280, 960}},  // bars above and below
      {1920, 1080, {240, 0, 1440, 1080}},                                    // bars left and right
      {320, 240, {0, 0, 320, 240}},       {640, 400, {53, 0, 533, 400}},     // 533.3 rounds down
      {1100, 610, {143, 0, 813, 610}},                                       // 813.3 rounds down
      {1000, 500, {166, 0, 667, 500}},                                       // 666.7 rounds up
      {100, 100, {0, 12, 100, 75}},       {1, 1, {0, 0, 1, 1}},
      {1, 1000, {0, 499, 1, 1}},  // never empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.output_width << " x " << c.output_height);
    EXPECT_EQ(letterbox_4_3(c.output_width, c.output_height), c.expected);
  }
}

TEST(SharpScaleLetterbox, IsAlways4By3AndInsideTheOutput) {
  for (int width = 1; width <= 2000; width += 37) {
    for (int height = 1; height <= 2000; height += 41) {
      const PixelRect picture = letterbox_4_3(width, height);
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

TEST(SharpScalePixels, AreTheStandard16ColoursOpaqueInEitherFormat) {
  const std::uint32_t expected_rgb[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (std::uint8_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(::testing::Message() << "colour " << int{i});
    const std::uint32_t rgb = expected_rgb[i];
    EXPECT_EQ(pixel_of_colour(i, PixelFormat::argb8888), 0xFF000000u | rgb);
    // In memory, as a canvas reads it: R, G, B, A.
    const std::uint32_t packed = pixel_of_colour(i, PixelFormat::rgba_bytes);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &packed, sizeof bytes);
    EXPECT_EQ(bytes[0], rgb >> 16);
    EXPECT_EQ(bytes[1], (rgb >> 8) & 0xFF);
    EXPECT_EQ(bytes[2], rgb & 0xFF);
    EXPECT_EQ(bytes[3], 0xFF);
    for (const PixelFormat format : {PixelFormat::argb8888, PixelFormat::rgba_bytes})
      EXPECT_EQ(rgb_of_pixel(pixel_of_colour(i, format), format), palette_rgb[i]);
  }
  EXPECT_EQ(pixel_of_colour(0x1F, PixelFormat::argb8888), 0xFFFFFFFFu) << "only the low 4 bits";
}

TEST(SharpScaleAxis, PrescalesToTheSmallestWholeMultipleReachingTheOutput) {
  struct Case {
    int source_size, output_size, expected;
  };
  const Case cases[] = {
      {320, 960, 3},   // exactly 3
      {200, 720, 4},   // 3.6
      {200, 1080, 6},  // 5.4
      {320, 1440, 5},  // 4.5
      {200, 240, 2},   // 1.2: the natural 320 x 240
      {92, 128, 2},    // the icon crop at 128 x 128
      {77, 256, 4},    // and at 256
      {92, 48, 1},     // smaller than the source: never below 1
      {1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sharp_bilinear_prescale(c.source_size, c.output_size), c.expected)
        << c.source_size << " -> " << c.output_size;
  }
}

// Along one axis: inside a source pixel an output pixel takes its colour alone; only where an
// edge between two source pixels passes within half a prescaled texel of its centre does it mix
// the two, the more of the far one the further past the edge its centre lies. Worked out here
// in floating point from the output pixel's centre, apart from the scaler's integer steps.
TEST(SharpScaleAxis, MixesOnlyTheOutputPixelsAnEdgePassesThrough) {
  struct Case {
    int source_size, output_size;
  };
  const Case cases[] = {
      {200, 720},   // 3.6 output pixels a screen pixel
      {320, 960},   // exactly 3: never mixed
      {200, 960},   // 4.8
      {320, 1440},  // 4.5
      {200, 240},   // 1.2
      {92, 128},    // the icon crop, 1.39
      {77, 256},    // 3.32
      {320, 100},   // smaller than the screen: only the first property holds
      {92, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source_size << " -> " << c.output_size);
    const std::vector<AxisTap> taps = sharp_bilinear_taps(c.source_size, c.output_size);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.output_size));
    const int prescale = sharp_bilinear_prescale(c.source_size, c.output_size);
    const double pixel_size = static_cast<double>(c.output_size) / c.source_size;
    int mixed = 0;
    for (int o = 0; o < c.output_size; ++o) {
      const AxisTap& tap = taps[static_cast<std::size_t>(o)];
      const double centre = (o + 0.5) / pixel_size;  // in source pixels
      const int under = std::min(static_cast<int>(centre), c.source_size - 1);
      ASSERT_TRUE(tap.first == under || tap.second == under) << "output " << o;
      ASSERT_TRUE(tap.weight != 0 || tap.first == tap.second) << "output " << o;
      ASSERT_TRUE(tap.weight >= 0 && tap.weight < blend_weight_one) << "output " << o;
      if (pixel_size < 1.0) continue;
      // The nearer edge inside the source, and the far pixel's share of the texel-wide filter.
      const int edge = centre - under < 0.5 ? under : under + 1;
      if (edge == 0 || edge == c.source_size) {
        EXPECT_EQ(tap.weight, 0) << "output " << o << " at the source's border";
        continue;
      }
      const double share = std::clamp(0.5 + (centre - edge) * prescale, 0.0, 1.0);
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
      EXPECT_LE(mixed, c.source_size - 1) << "at most one mixed output pixel an edge";
    }
  }
}

Framebuffer checkerboard() {
  Framebuffer pixels{};
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      pixels[static_cast<std::size_t>(y * screen_width + x)] = (x + y) % 2 ? white : blue;
  }
  return pixels;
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

std::uint32_t argb_at(const Framebuffer& pixels, int x, int y) {
  return pixel_of_colour(pixels[static_cast<std::size_t>(y * screen_width + x)],
                         PixelFormat::argb8888);
}

TEST(SharpScaleScreen, WholeMultiplesAreExactNearestNeighbour) {
  struct Case {
    ScreenRect source;
    int width, height;
  };
  const Case cases[] = {
      {{}, 640, 600},                  // 2 x 3
      {{}, 320, 200},                  // the screen itself
      {{114, 112, 92, 77}, 184, 231},  // a part of it, 2 x 3
      {{0, 199, 320, 1}, 960, 4},      // its last row
  };
  const Framebuffer source = checkerboard();
  for (const auto& [rect, width, height] : cases) {
    SCOPED_TRACE(::testing::Message() << rect.left << "," << rect.top << " " << rect.width << " x "
                                      << rect.height << " -> " << width << " x " << height);
    const auto out = scale_screen(source, rect, width, height, PixelFormat::argb8888);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(width * height));
    const int across = width / rect.width;
    const int down = height / rect.height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(out[static_cast<std::size_t>(y * width + x)],
                  argb_at(source, rect.left + x / across, rect.top + y / down))
            << x << "," << y;
      }
    }
  }
}

// Sizes a window, a --png-size or a video takes, and the icon's. Where each screen pixel covers
// two output pixels or more each way, the output pixel under its centre lies clear of the blends
// at its edges; below that some screen pixels have none clear (a 1.2 ratio leaves 0.6 of an output
// pixel between the blends), but the blends stay one output pixel an edge.
TEST(SharpScaleScreen, EachPixelsCentreKeepsItsColourAndOnlyEdgesBlendOnce) {
  struct Case {
    ScreenRect source;
    int width, height;
    bool centres_clear;
  };
  const Case cases[] = {
      {{}, 1440, 1080, true},
      {{}, 1024, 768, true},
      {{}, 960, 720, true},
      {{}, 800, 600, true},
      {{}, 813, 610, true},
      {{}, 320, 240, false},
      {{}, 400, 300, false},
      {{114, 112, 92, 77}, 256, 256, true},
      {{114, 112, 92, 77}, 128, 128, false},
  };
  const Framebuffer source = checkerboard();
  for (const auto& [rect, width, height, centres_clear] : cases) {
    SCOPED_TRACE(::testing::Message()
                 << rect.width << " x " << rect.height << " -> " << width << " x " << height);
    const auto out = scale_screen(source, rect, width, height, PixelFormat::argb8888);
    const std::uint32_t one = pixel_of_colour(white, PixelFormat::argb8888);
    const std::uint32_t other = pixel_of_colour(blue, PixelFormat::argb8888);
    const int blended = static_cast<int>(std::count_if(
        out.begin(), out.end(), [&](std::uint32_t c) { return c != one && c != other; }));
    for (int sy = 0; centres_clear && sy < rect.height; ++sy) {
      for (int sx = 0; sx < rect.width; ++sx) {
        const int x = static_cast<int>((sx + 0.5) * width / rect.width);
        const int y = static_cast<int>((sy + 0.5) * height / rect.height);
        ASSERT_EQ(out[static_cast<std::size_t>(y * width + x)],
                  argb_at(source, rect.left + sx, rect.top + sy))
            << "at " << sx << "," << sy;
      }
    }
    // The linear step spans one prescaled texel, no larger than an output pixel: at most one
    // output column blends at each edge between source columns, and one row at each row's.
    EXPECT_LE(blended, (rect.width - 1) * height + (rect.height - 1) * width);
  }
}

std::uint32_t pixel_at(const ScaledPicture& picture, int x, int y) {
  return picture.pixels()[static_cast<std::size_t>(y * picture.width() + x)];
}

TEST(SharpScalePicture, DrawsEveryPixelAsItsTapsSay) {
  ScaledPicture picture(PixelFormat::argb8888);
  picture.resize(1000, 750);
  const Framebuffer screen = striped_screen();
  EXPECT_EQ(picture.update(screen), (PixelRect{0, 0, 1000, 750})) << "all of it the first time";
  const std::vector<AxisTap> across = sharp_bilinear_taps(screen_width, 1000);
  const std::vector<AxisTap> down = sharp_bilinear_taps(screen_height, 750);
  int unmixed = 0;
  for (int y = 0; y < 750; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const AxisTap& a = across[static_cast<std::size_t>(x)];
      const AxisTap& d = down[static_cast<std::size_t>(y)];
      const std::uint32_t got = pixel_at(picture, x, y);
      if (a.weight == 0 && d.weight == 0) {
        ++unmixed;
        ASSERT_EQ(got, argb_at(screen, a.first, d.first)) << x << ", " << y;
        continue;
      }
      // A mix lies channel by channel between the colours it mixes.
      for (int shift = 0; shift < 32; shift += 8) {
        int low = 255;
        int high = 0;
        for (const int sx : {a.first, a.second}) {
          for (const int sy : {d.first, d.second}) {
            const auto channel = static_cast<int>((argb_at(screen, sx, sy) >> shift) & 0xFFu);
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

TEST(SharpScalePicture, RedrawsOnlyAroundWhatChanged) {
  ScaledPicture picture(PixelFormat::argb8888);
  picture.resize(960, 720);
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
  ScaledPicture fresh(PixelFormat::argb8888);
  fresh.resize(960, 720);
  fresh.update(screen);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 960; ++x)
      ASSERT_EQ(pixel_at(picture, x, y), pixel_at(fresh, x, y)) << x << ", " << y;
  }

  // A resize redraws everything, at the new size.
  picture.resize(320, 240);
  EXPECT_EQ(picture.update(screen), (PixelRect{0, 0, 320, 240}));
  picture.resize(0, 240);
  EXPECT_EQ(picture.update(screen).width, 0) << "an empty picture draws nothing";
}

// The window's picture (kept, redrawn where the screen changed) and the recorder's (drawn whole)
// are the same pixels: the scene, then every change the performance makes to it, at the sizes
// the window opens at and is resized to, the README picture's and the video's, in both formats.
TEST(SharpScaleWindowAndRecorder, DrawTheSamePixelsThroughTheWholePerformance) {
  const virtual_host::Run recording = record_show();
  const std::int64_t start = performance_start_clock(recording);
  // The scene, then each screen that differs from the one before.
  std::vector<Framebuffer> screens{virtual_host::screen_at(recording, start)};
  for (const testing::ScreenShot& shot : testing::screen_shots(recording.screens)) {
    if (shot.clock > start && shot.pixels != screens.back()) screens.push_back(shot.pixels);
  }
  ASSERT_GT(screens.size(), 20U) << "the pupils move throughout";

  struct Case {
    int width, height;
    PixelFormat format;
  };
  const Case cases[] = {
      {960, 720, PixelFormat::argb8888},    {813, 610, PixelFormat::argb8888},
      {1440, 1080, PixelFormat::argb8888},  {320, 240, PixelFormat::argb8888},
      {1000, 750, PixelFormat::rgba_bytes}, {100, 75, PixelFormat::rgba_bytes},
  };
  for (const auto& [width, height, format] : cases) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    ScaledPicture window(format);
    window.resize(width, height);
    // The recorder's pictures, each distinct screen drawn once.
    std::vector<std::pair<Framebuffer, std::vector<std::uint32_t>>> recorded;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const Framebuffer& screen = screens[i];
      const PixelRect redrawn = window.update(screen);
      if (i > 0 && width >= screen_width) {
        EXPECT_GT(redrawn.width, 0) << "screen " << i;
        EXPECT_LT(redrawn.width * redrawn.height, width * height / 4) << "screen " << i;
      }
      auto same = std::find_if(recorded.begin(), recorded.end(),
                               [&](const auto& entry) { return entry.first == screen; });
      if (same == recorded.end()) {
        recorded.emplace_back(screen, scale_screen(screen, ScreenRect{}, width, height, format));
        same = recorded.end() - 1;
      }
      ASSERT_TRUE(std::equal(same->second.begin(), same->second.end(), window.pixels()))
          << "screen " << i << " of the performance";
    }
    EXPECT_GT(recorded.size(), 2U);
  }
}

// The recorder's RGB is the scaler's pixels, whichever format they were packed in.
TEST(SharpScaleWindowAndRecorder, RgbIsThePixelsOfEitherFormat) {
  const Framebuffer screen = striped_screen();
  const ScreenRect part{114, 112, 92, 77};
  const std::vector<Rgb> rgb = scale_screen_rgb(screen, part, 256, 256);
  const std::vector<std::uint32_t> argb =
      scale_screen(screen, part, 256, 256, PixelFormat::argb8888);
  ASSERT_EQ(rgb.size(), argb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i)
    ASSERT_EQ(rgb[i], rgb_of_pixel(argb[i], PixelFormat::argb8888)) << "pixel " << i;
}

}  // namespace
}  // namespace lilypads
