// The desktop window's layout, starting size, palette and the queue of pictures waiting to be
// shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/desktop_view.h"

namespace lilypads::desktop {
namespace {

constexpr int no_texture_limit = 16384;

TEST(DesktopView, LaysTheScreenOutAt4By3LetterboxedWithAWholePrescale) {
  struct Case {
    int output_width, output_height, max_texture;
    ViewLayout expected;
  };
  // Prescale: the smallest whole repeat count whose picture is at least the final size.
  const Case cases[] = {
      {960, 720, no_texture_limit, {{0, 0, 960, 720}, 3, 4}},        // 3 x 3.6
      {1280, 1024, no_texture_limit, {{0, 32, 1280, 960}, 4, 5}},    // bars above and below
      {1920, 1080, no_texture_limit, {{240, 0, 1440, 1080}, 5, 6}},  // bars left and right
      {320, 240, no_texture_limit, {{0, 0, 320, 240}, 1, 2}},        // natural size
      {640, 400, no_texture_limit, {{53, 0, 533, 400}, 2, 2}},       // 533.3 rounds down
      {100, 100, no_texture_limit, {{0, 12, 100, 75}, 1, 1}},        // smaller than the screen
      {3840, 2880, 2048, {{0, 0, 3840, 2880}, 6, 10}},               // textures limited
      {1, 1, no_texture_limit, {{0, 0, 1, 1}, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.output_width << " x " << c.output_height);
    const ViewLayout layout = layout_view(c.output_width, c.output_height, c.max_texture);
    EXPECT_EQ(layout.picture, c.expected.picture);
    EXPECT_EQ(layout.prescale_x, c.expected.prescale_x);
    EXPECT_EQ(layout.prescale_y, c.expected.prescale_y);
  }
}

TEST(DesktopView, PictureIsAlways4By3AndInsideTheOutput) {
  for (int width = 1; width <= 2000; width += 37) {
    for (int height = 1; height <= 2000; height += 41) {
      const PixelRect picture = layout_view(width, height, no_texture_limit).picture;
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

TEST(DesktopView, ConvertsTheScreenRowByRow) {
  Framebuffer pixels{};
  pixels[0] = 15;
  pixels[screen_width - 1] = 4;
  pixels[screen_width] = 9;
  pixels[screen_pixel_count - 1] = 14;
  std::vector<std::uint32_t> argb(screen_pixel_count);
  convert_to_argb(pixels, argb.data());
  EXPECT_EQ(argb[0], 0xFFFFFFFFu);
  EXPECT_EQ(argb[1], 0xFF000000u);
  EXPECT_EQ(argb[screen_width - 1], 0xFFAA0000u);
  EXPECT_EQ(argb[screen_width], 0xFF5555FFu);
  EXPECT_EQ(argb[screen_pixel_count - 1], 0xFFFFFF55u);
}

Framebuffer picture_with(int pixel, std::uint8_t colour) {
  Framebuffer pixels{};
  pixels[static_cast<std::size_t>(pixel)] = colour;
  return pixels;
}

TEST(DesktopFrameQueue, ShowsEachPictureWhenItFallsDueAndTheLatestOfSeveral) {
  FrameQueue queue;
  EXPECT_EQ(queue.take_due(1'000'000), nullptr);
  EXPECT_EQ(queue.next_due_clock(), -1);
  ASSERT_TRUE(queue.push(100, picture_with(0, 1)));
  ASSERT_TRUE(queue.push(200, picture_with(0, 2)));
  ASSERT_TRUE(queue.push(300, picture_with(0, 3)));
  EXPECT_EQ(queue.next_due_clock(), 100);
  EXPECT_EQ(queue.take_due(99), nullptr);
  const Framebuffer* first = queue.take_due(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)[0], 1);
  // Late: two are due, and only the later one is worth showing.
  const Framebuffer* latest = queue.take_due(350);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ((*latest)[0], 3);
  EXPECT_TRUE(queue.empty());
}

TEST(DesktopFrameQueue, SkipsAPictureThatChangesNothing) {
  FrameQueue queue;
  EXPECT_FALSE(queue.push(10, Framebuffer{})) << "the window starts black";
  ASSERT_TRUE(queue.push(20, picture_with(5, 7)));
  EXPECT_FALSE(queue.push(30, picture_with(5, 7))) << "same as the one waiting";
  ASSERT_NE(queue.take_due(30), nullptr);
  EXPECT_FALSE(queue.push(40, picture_with(5, 7))) << "same as the one shown";
  EXPECT_TRUE(queue.push(50, picture_with(5, 8)));
}

TEST(DesktopFrameQueue, WhenFullDropsTheOldestWaitingPicture) {
  FrameQueue queue;
  for (int i = 0; i <= FrameQueue::capacity; ++i)
    ASSERT_TRUE(queue.push(i, picture_with(i, 1)));
  EXPECT_EQ(queue.next_due_clock(), 1) << "the first picture made room";
  const Framebuffer* last = queue.take_due(FrameQueue::capacity);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ((*last)[FrameQueue::capacity], 1);
}

}  // namespace
}  // namespace lilypads::desktop
