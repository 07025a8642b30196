// The web host's compact store of pictures (platform/host/web.h), against the offline host's
// full screen shots of the same show.
#include <gtest/gtest.h>

#include "app/recorder.h"
#include "platform/host/offline.h"
#include "platform/host/web.h"

namespace lilypads::web {
namespace {

Framebuffer screen_with(std::initializer_list<std::pair<int, std::uint8_t>> pixels) {
  Framebuffer screen{};
  for (const auto& [index, colour] : pixels)
    screen[static_cast<std::size_t>(index)] = colour;
  return screen;
}

TEST(WebScreens, PlayingTheLogBackGivesEveryScreenOfTheShow) {
  const offline::Recording recording = record_show();
  ScreenLog log;
  for (const offline::ScreenShot& shot : recording.screens)
    log_screen(log, shot.clock, shot.pixels);
  // Only what changed is kept: a small part of one screen per change.
  EXPECT_LT(log.pixel_changes.size(), recording.screens.size() * 1000);

  ScreenPlayer player;
  for (const offline::ScreenShot& shot : recording.screens) {
    for (const std::int64_t clock : {shot.clock, shot.clock + clocks_per_tone_period}) {
      play_screen_to(player, log, clock);
      ASSERT_EQ(player.shown, offline::screen_at(recording, clock)) << "at clock " << clock;
    }
  }
  // Going back in time starts again from the beginning.
  const std::int64_t early = recording.screens[1].clock;
  EXPECT_TRUE(play_screen_to(player, log, early));
  EXPECT_EQ(player.shown, offline::screen_at(recording, early));
}

TEST(WebScreens, LogsOnlyChangesAndOneChangePerClock) {
  ScreenLog log;
  log_screen(log, 0, Framebuffer{});  // all black, as the screen starts: nothing to log
  EXPECT_TRUE(log.changes.empty());

  log_screen(log, 10, screen_with({{5, 3}}));
  log_screen(log, 10, screen_with({{7, 4}}));  // redrawn at the same clock: this one stands
  log_screen(log, 10, screen_with({{7, 4}}));  // unchanged: nothing more
  log_screen(log, 20, screen_with({{7, 4}, {9, 1}}));
  ASSERT_EQ(log.changes.size(), 2u);

  ScreenPlayer player;
  EXPECT_FALSE(play_screen_to(player, log, 9));
  EXPECT_EQ(next_change_clock(player, log), 10);
  EXPECT_TRUE(play_screen_to(player, log, 15));
  EXPECT_EQ(player.shown, screen_with({{7, 4}}));
  EXPECT_FALSE(play_screen_to(player, log, 19));
  EXPECT_TRUE(play_screen_to(player, log, 20));
  EXPECT_EQ(player.shown, screen_with({{7, 4}, {9, 1}}));
  EXPECT_EQ(next_change_clock(player, log), -1);
}

}  // namespace
}  // namespace lilypads::web
