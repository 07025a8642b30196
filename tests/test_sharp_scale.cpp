// Sharp-bilinear scaling: crisp pixels, one blended edge at most.
#include <gtest/gtest.h>

#include "app/sharp_scale.h"

namespace lilypads {
namespace {

// Enlarges a checkerboard and compares the result with the source pixel by pixel. In the
// checkerboard each pixel differs from its neighbours beside, above and below it, so a shift by
// one pixel or a stray blend changes a colour. Whole multiples must repeat the source exactly,
// while other sizes must keep the colour at each source pixel's centre and may blend only a
// limited number of output pixels.
Framebuffer checkerboard() {
  Framebuffer pixels{};
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      pixels[static_cast<std::size_t>(y * screen_width + x)] = (x + y) % 2 ? white : blue;
    }
  }
  return pixels;
}

TEST(SharpScale, WholeMultiplesAreExactNearestNeighbour) {
  const Framebuffer source = checkerboard();
  const auto out = scale_sharp_bilinear(source, 640, 600);  // 2 x 3
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Integer division finds the source pixel: output (5, 7) comes from column 5 / 2 = 2 and row
      // 7 / 3 = 2.
      const auto expected =
          palette_rgb[source[static_cast<std::size_t>((y / 3) * screen_width + x / 2)]];
      ASSERT_EQ(out[static_cast<std::size_t>(y * 640 + x)], expected) << x << "," << y;
    }
  }
}

TEST(SharpScale, AtFourByThreeEachPixelsCentreKeepsItsColourAndOnlyEdgesBlend) {
  const Framebuffer source = checkerboard();
  for (const auto& [width, height] : {std::pair{1440, 1080}, {1024, 768}, {800, 600}}) {
    const auto out = scale_sharp_bilinear(source, width, height);
    int blended = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = out[static_cast<std::size_t>(y * width + x)];
        // The source holds only these two colours, so anything else is a mixture.
        if (!(c == palette_rgb[white]) && !(c == palette_rgb[blue])) ++blended;
      }
    }
    for (int sy = 0; sy < screen_height; ++sy) {
      for (int sx = 0; sx < screen_width; ++sx) {
        // The half picks the pixel's centre: at width 1440 a source pixel is 4.5 wide, so column 1
        // is looked up at 1.5 x 4.5 = 6.75, output column 6.
        const int x = static_cast<int>((sx + 0.5) * width / screen_width);
        const int y = static_cast<int>((sy + 0.5) * height / screen_height);
        ASSERT_EQ(out[static_cast<std::size_t>(y * width + x)],
                  palette_rgb[source[static_cast<std::size_t>(sy * screen_width + sx)]])
            << width << "x" << height << " at " << sx << "," << sy;
      }
    }
    // The linear step spans one enlarged pixel, so at most two output columns blend at each
    // source column's edge, and two rows at each source row's.
    EXPECT_LE(blended, 2 * (screen_width * height + screen_height * width))
        << width << "x" << height;
  }
}

}  // namespace
}  // namespace lilypads
