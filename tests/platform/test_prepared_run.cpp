// What the desktop and the page decide alike about a prepared run (platform/host/playback).
#include "platform/host/playback/prepared_run.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/screen_log.h"
#include "platform/timeline.h"
#include "show/show.h"
#include "show/state.h"

namespace lilypads::playback {
namespace {

// The show's own run: with a display it plays to its end and its final pause; without one its
// first call fails as it would live, with the report and the status the host passes on.
TEST(PreparedRun, CarriesTheShowOrItsFailureAsTheShowGaveIt) {
  const virtual_host::Run shown = prepare_run(run_show, reset_show_state);
  EXPECT_FALSE(run_failed(shown));
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_FALSE(shown.tones.empty());
  EXPECT_GT(shown.pause_start_clock, 0);
  EXPECT_EQ(shown.end_clock, shown.pause_deadline_clock);

  const virtual_host::Run unseen = prepare_run(run_show, reset_show_state, false);
  EXPECT_TRUE(run_failed(unseen));
  EXPECT_EQ(unseen.exit_status, failure_exit_status);
  EXPECT_TRUE(unseen.failure_report.starts_with("\r\nIllegal function call in module LILYPADS"))
      << unseen.failure_report;
  EXPECT_TRUE(unseen.tones.empty());
  EXPECT_EQ(unseen.pause_start_clock, -1);
}

TEST(PreparedRun, OnlyAKeyDuringTheFinalPauseEndsIt) {
  const std::int64_t start = 1'000'000, deadline = 1'000'000 + 55 * clocks_per_system_tick;
  struct Case {
    std::int64_t key, end;
  };
  const Case cases[] = {
      {start - 1, -1},  // typed before the pause
      {start, start},   // as it begins
      {start + 12345, start + 12345},
      {deadline - 1, deadline - 1},
      {deadline, -1},  // the pause is over anyway
  };
  virtual_host::Run run;
  run.pause_start_clock = start;
  run.pause_deadline_clock = deadline;
  for (const Case& c : cases) {
    EXPECT_EQ(end_clock_for_key(start, deadline, c.key), c.end) << c.key;
    EXPECT_EQ(end_clock_for_key(run, c.key), c.end) << c.key;
  }
  // A run that failed has no pause: no key ends anything.
  EXPECT_EQ(end_clock_for_key(virtual_host::Run{}, 0), -1);
}

// A run of three pictures played by a sound clock whose sound is heard a latency after it: each
// picture shown once its clock is heard, never before, looked at again as the next falls due, and
// nothing shown once the run has ended.
TEST(PreparedRun, EachPictureIsShownAsItsSoundIsHeardUntilTheEnd) {
  virtual_host::Run run;
  Framebuffer pixels{};
  log_screen(run.screens, 0, pixels);
  pixels[0] = 1;
  log_screen(run.screens, 1000, pixels);
  pixels[0] = 2;
  log_screen(run.screens, 5000, pixels);
  run.end_clock = 9000;
  struct Case {
    std::int64_t latency, clock;
    PlayStep step;
    std::uint8_t pixel;  // the first pixel shown afterwards
  };
  const Case cases[] = {
      {0, 0, {false, false, 1000}, 0},  // the first picture is all black, as before it
      {0, 999, {false, false, 1000}, 0},    {0, 1000, {false, true, 5000}, 1},
      {0, 8999, {false, true, 9000}, 2},  // past the last change: look again at the end
      {0, 9000, {true, false, 9000}, 0},  // ended: the screen is left to the host
      {300, 1299, {false, false, 1300}, 0}, {300, 1300, {false, true, 5300}, 1},
      {300, 8800, {false, true, 9000}, 2},  // the end comes before the last change plus latency
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clock " << c.clock << ", latency " << c.latency);
    ScreenPlayer shown;
    if (c.clock > 0 && !c.step.ended) play_run_to(shown, run, 0, c.latency);
    EXPECT_EQ(play_run_to(shown, run, c.clock, c.latency), c.step);
    if (!c.step.ended) {
      EXPECT_EQ(shown.shown[0], c.pixel);
    }
  }
}

}  // namespace
}  // namespace lilypads::playback
