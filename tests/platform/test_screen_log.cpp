// The log of picture changes, and playing it back at a clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "platform/screen_log.h"

namespace lilypads {
namespace {

Framebuffer screen_with(std::initializer_list<std::pair<int, std::uint8_t>> pixels) {
  Framebuffer screen{};
  for (const auto& [index, colour] : pixels)
    screen[static_cast<std::size_t>(index)] = colour;
  return screen;
}

TEST(ScreenLog, LogsOnlyChangesAndPlaysTheLatestDue) {
  ScreenLog log;
  log_screen(log, 0, Framebuffer{});  // all black, as the screen starts: nothing to log
  EXPECT_TRUE(log.changes.empty());

  log_screen(log, 10, screen_with({{5, 3}}));
  log_screen(log, 10, screen_with({{5, 3}}));  // unchanged: nothing more
  log_screen(log, 20, screen_with({{7, 4}}));
  log_screen(log, 30, screen_with({{7, 4}, {9, 1}}));
  ASSERT_EQ(log.changes.size(), 3u);

  ScreenPlayer player;
  EXPECT_FALSE(play_screen_to(player, log, 9));
  EXPECT_EQ(next_change_clock(player, log), 10);
  EXPECT_TRUE(play_screen_to(player, log, 10));
  EXPECT_EQ(player.shown, screen_with({{5, 3}}));
  // Late: two are due, and the screen shows the later one whole.
  EXPECT_TRUE(play_screen_to(player, log, 35));
  EXPECT_EQ(player.shown, screen_with({{7, 4}, {9, 1}}));
  EXPECT_FALSE(play_screen_to(player, log, 40));
  EXPECT_EQ(next_change_clock(player, log), -1);

  // Going back in time starts again from the beginning.
  EXPECT_TRUE(play_screen_to(player, log, 25));
  EXPECT_EQ(player.shown, screen_with({{7, 4}}));
  EXPECT_EQ(screen_at(log, 5), Framebuffer{});
  EXPECT_EQ(screen_at(log, 29), screen_with({{7, 4}}));
}

// Pixels at the screen's two ends and several side by side come back exactly, with only
// themselves logged.
TEST(ScreenLog, LogsExactlyThePixelsThatChangedWhereverTheyAre) {
  const std::initializer_list<std::pair<int, std::uint8_t>> pictures[] = {
      {{0, 1}},
      {{0, 1}, {1, 2}, {7, 3}},
      {{screen_pixel_count - 1, 15}},
      {{8, 4}, {9, 5}, {10, 6}, {11, 7}, {12, 8}, {13, 9}, {14, 10}, {15, 11}},
  };
  for (const auto& picture : pictures) {
    ScreenLog log;
    log_screen(log, 1, screen_with(picture));
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.pixel_changes.size(), picture.size());
    EXPECT_EQ(screen_at(log, 1), screen_with(picture));
  }
}

// A screen drawn again at a clock whose change a player has already shown (the desktop shows
// pictures while the show draws on): the player still gets the second picture.
TEST(ScreenLog, ASecondChangeAtTheSameClockReachesAPlayerThatShowedTheFirst) {
  ScreenLog log;
  ScreenPlayer player;
  log_screen(log, 10, screen_with({{5, 3}}));
  ASSERT_TRUE(play_screen_to(player, log, 10));
  log_screen(log, 10, screen_with({{5, 3}, {6, 2}}));
  EXPECT_TRUE(play_screen_to(player, log, 10));
  EXPECT_EQ(player.shown, screen_with({{5, 3}, {6, 2}}));
  EXPECT_EQ(screen_at(log, 10), screen_with({{5, 3}, {6, 2}}));
}

// Seconds of pictures wait while the show runs ahead of the sound: none is dropped, each is
// shown whole (what every earlier one changed included), and each costs only what it changes.
TEST(ScreenLog, KeepsEveryPictureAsItsChanges) {
  ScreenLog log;
  Framebuffer scene{};
  for (std::size_t i = 0; i < scene.size(); ++i)
    scene[i] = static_cast<std::uint8_t>(i % 16);
  log_screen(log, 0, scene);
  constexpr int glances = 1000;
  Framebuffer expected = scene;
  for (int i = 1; i <= glances; ++i) {
    expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(15 - i % 16);
    log_screen(log, i, expected);
  }
  EXPECT_LT(logged_bytes(log), scene.size() * 4 + glances * 32)
      << "the scene once, then a pixel a glance";
  ScreenPlayer player;
  ASSERT_TRUE(play_screen_to(player, log, 0));
  EXPECT_EQ(player.shown, scene);
  Framebuffer step = scene;
  for (int i = 1; i <= glances; ++i) {
    step[static_cast<std::size_t>(i)] = expected[static_cast<std::size_t>(i)];
    ASSERT_TRUE(play_screen_to(player, log, i)) << "picture " << i;
    ASSERT_EQ(player.shown, step) << "picture " << i;
  }
}

}  // namespace
}  // namespace lilypads
