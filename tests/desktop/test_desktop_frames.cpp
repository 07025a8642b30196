// The queue of pictures waiting for the sound to reach them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/desktop_frames.h"

namespace lilypads::desktop {
namespace {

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
  EXPECT_EQ(*first, picture_with(0, 1));
  // Late: two are due, and only the later one is worth showing.
  const Framebuffer* latest = queue.take_due(350);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(*latest, picture_with(0, 3));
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

// Seconds of pictures wait while the show runs ahead of the sound: none is dropped, each is
// shown whole (what every earlier one changed included), and each costs only what it changes.
TEST(DesktopFrameQueue, KeepsEveryWaitingPictureAsItsChanges) {
  FrameQueue queue;
  Framebuffer scene{};
  for (std::size_t i = 0; i < scene.size(); ++i)
    scene[i] = static_cast<std::uint8_t>(i % 16);
  ASSERT_TRUE(queue.push(0, scene));
  constexpr int glances = 1000;
  Framebuffer expected = scene;
  for (int i = 1; i <= glances; ++i) {
    expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(15 - i % 16);
    ASSERT_TRUE(queue.push(i, expected));
  }
  EXPECT_LT(queue.waiting_bytes(), scene.size() * 4 + glances * 8)
      << "the scene once, then a pixel a glance";
  const Framebuffer* first = queue.take_due(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, scene);
  Framebuffer step = scene;
  for (int i = 1; i <= glances; ++i) {
    step[static_cast<std::size_t>(i)] = expected[static_cast<std::size_t>(i)];
    const Framebuffer* shown = queue.take_due(i);
    ASSERT_NE(shown, nullptr) << "picture " << i;
    ASSERT_EQ(*shown, step) << "picture " << i;
  }
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace lilypads::desktop
