// The desktop window's layout and starting size.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/desktop/view.h"

namespace lilypads::desktop {
namespace {

TEST(DesktopView, LaysThePictureOutLetterboxedWithATextureOfItsSize) {
  struct Case {
    int output_width, output_height, max_texture_size;
    ViewLayout expected;
  };
  const Case cases[] = {
      {960, 720, 16384, {{0, 0, 960, 720}, 960, 720}},
      {1280, 1024, 16384, {{0, 32, 1280, 960}, 1280, 960}},     // bars above and below
      {1920, 1080, 16384, {{240, 0, 1440, 1080}, 1440, 1080}},  // bars left and right
      {1100, 610, 16384, {{143, 0, 813, 610}, 813, 610}},
      {1, 1, 16384, {{0, 0, 1, 1}, 1, 1}},
      // A renderer's limit: the texture stops there, the renderer stretches it to the picture.
      {8000, 6000, 4096, {{0, 0, 8000, 6000}, 4096, 4096}},
      {1000, 750, 0, {{0, 0, 1000, 750}, 1, 1}},  // no limit known is taken as one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.output_width << " x " << c.output_height);
    EXPECT_EQ(layout_view(c.output_width, c.output_height, c.max_texture_size), c.expected);
    EXPECT_EQ(layout_view(c.output_width, c.output_height, c.max_texture_size).picture,
              letterbox_4_3(c.output_width, c.output_height));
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
    SCOPED_TRACE(::testing::Message() << c.usable_width << " x " << c.usable_height);
    EXPECT_EQ(start_window_size(c.usable_width, c.usable_height), c.expected);
  }
}

}  // namespace
}  // namespace lilypads::desktop
