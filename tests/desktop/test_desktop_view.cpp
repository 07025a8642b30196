// The desktop window's layout, starting size and the queue of pictures waiting to be
// shown.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/desktop_view.h"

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
    SCOPED_TRACE(testing::Message() << c.output_width << " x " << c.output_height);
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
    SCOPED_TRACE(testing::Message() << c.usable_width << " x " << c.usable_height);
    EXPECT_EQ(start_window_size(c.usable_width, c.usable_height), c.expected);
  }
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
