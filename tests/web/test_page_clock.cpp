// The web page's show clock and sound feed (platform/host/web/page_clock.h).
#include "platform/host/web/page_clock.h"

#include <gtest/gtest.h>

#include "platform/timeline.h"

namespace lilypads::web {
namespace {

constexpr std::int32_t rate_48k = 48'000;
constexpr std::int32_t rate_44k = 44'100;

TEST(WebClock, AnAudioFrameGivesTheClockOfTheShowSampleItSounds) {
  struct Case {
    std::int64_t frame, start_frame;
    std::int32_t rate;
    std::int64_t clock;
  };
  const Case cases[] = {
      {0, 1000, rate_48k, 0},                             // before the show: program start
      {1000, 1000, rate_48k, 0},                          // show sample 0
      {1000 + rate_48k, 1000, rate_48k, timer_clock_hz},  // one second in
      {rate_44k, 0, rate_44k, timer_clock_hz},
      {1, 0, rate_48k, 24},  // 1193182 / 48000 = 24.86, down to a whole clock
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_of_frame(c.frame, c.start_frame, c.rate), c.clock)
        << c.frame << " from " << c.start_frame << " at " << c.rate;
  }
}

TEST(WebClock, AnAudioClockStartsAMarginAheadAndFollowsTheFrames) {
  for (const std::int64_t from_clock : {std::int64_t{0}, std::int64_t{90} * timer_clock_hz}) {
    PageClock clock = start_on_audio(rate_48k, 5000, 100.0, from_clock);
    const std::int64_t show_sample_0 =
        5000 + start_margin_frames(rate_48k) - sample_at_or_after_clock(from_clock, rate_48k);
    EXPECT_EQ(clock.start_frame, show_sample_0);
    // Until the margin has passed the show stands at its first clock.
    EXPECT_EQ(read_clock(clock, 110.0, 5000 + 10), from_clock);
    // A second of frames after the margin is a second of show.
    const std::int64_t frame = 5000 + start_margin_frames(rate_48k) + rate_48k;
    const std::int64_t clock_then = read_clock(clock, 1200.0, frame);
    EXPECT_GE(clock_then, from_clock + timer_clock_hz);
    EXPECT_LT(clock_then, from_clock + timer_clock_hz + 25);
  }
}

TEST(WebClock, NeverGoesBackwardsWhenTheOutputTimestampJitters) {
  PageClock clock = start_on_audio(rate_48k, 0, 0.0, 0);
  const std::int64_t later = read_clock(clock, 100.0, 20'000);
  EXPECT_EQ(read_clock(clock, 110.0, 19'000), later);
  EXPECT_GT(read_clock(clock, 120.0, 21'000), later);
}

TEST(WebClock, AStalledContextHandsTheShowToTheMonotonicClockAndTakesItBack) {
  PageClock clock = start_on_audio(rate_48k, 0, 0.0, 0);
  const std::int64_t frame = 10'000;
  const std::int64_t at_last_frame = read_clock(clock, 1000.0, frame);
  // Within the stall limit the clock waits for the sound.
  EXPECT_EQ(read_clock(clock, 1000.0 + audio_stall_limit_ms - 1.0, frame), at_last_frame);
  EXPECT_EQ(clock.source, PageClock::Source::audio);
  // Beyond it the show has gone on since the last frame, on performance.now().
  const std::int64_t stalled = read_clock(clock, 3000.0, frame);
  EXPECT_EQ(clock.source, PageClock::Source::monotonic);
  EXPECT_EQ(stalled, at_last_frame + 2 * timer_clock_hz);
  EXPECT_FALSE(clock.reanchored);
  // The context runs again: the sound takes the show on from where it stands, and the feed
  // is told its samples are out of date.
  const std::int64_t back = read_clock(clock, 3100.0, frame + 480);
  EXPECT_EQ(clock.source, PageClock::Source::audio);
  EXPECT_TRUE(clock.reanchored);
  EXPECT_GE(back, stalled);
  const std::int64_t second_on = read_clock(clock, 4100.0, frame + 480 + rate_48k);
  EXPECT_NEAR(static_cast<double>(second_on - back), static_cast<double>(timer_clock_hz), 25.0);
}

// An engine that updates the context's time only now and then while its output plays on: the
// time stands still past the stall limit, then comes back about where the show stands. The
// sound fed is still in its place and stays there; a context that truly stood still, or ran
// far off, takes the show on from where it stands, its sound fed again.
TEST(WebClock, AContextWhoseTimeStoodStillWhileItPlayedOnKeepsItsSound) {
  const PageMs stood_ms = audio_stall_limit_ms + 200.0;
  struct Case {
    PageMs played_ms;  // how much the frame moved on meanwhile
    bool keeps_its_place;
  };
  const Case cases[] = {
      {stood_ms, true},                                     // played on exactly
      {stood_ms - 9.0, true},                               // the reading a little late
      {stood_ms + 9.0, true},                               // or a little early
      {stood_ms - audio_played_on_limit_ms + 5.0, true},    // within the limit
      {stood_ms - audio_played_on_limit_ms - 20.0, false},  // fell behind by more
      {stood_ms + audio_played_on_limit_ms + 20.0, false},  // ran ahead by more
      {10.0, false},                                        // it stood still for real
  };
  for (const Case& c : cases) {
    PageClock clock = start_on_audio(rate_48k, 0, 0.0, 0);
    const std::int64_t frame = 48'000;
    const PageMs last_ms = 1000.0;
    read_clock(clock, last_ms, frame);
    const std::int64_t first = clock.start_frame;
    read_clock(clock, last_ms + audio_stall_limit_ms + 50.0, frame);
    ASSERT_EQ(clock.source, PageClock::Source::monotonic);
    const std::int64_t back_frame =
        frame + static_cast<std::int64_t>(c.played_ms * rate_48k / milliseconds_per_second);
    const std::int64_t back = read_clock(clock, last_ms + stood_ms, back_frame);
    EXPECT_EQ(clock.source, PageClock::Source::audio) << c.played_ms;
    EXPECT_EQ(clock.start_frame == first, c.keeps_its_place) << c.played_ms;
    EXPECT_EQ(clock.reanchored, !c.keeps_its_place) << c.played_ms;
    // Either way the show follows the frames from there, never going back.
    const std::int64_t second_on =
        read_clock(clock, last_ms + stood_ms + 1000.0, back_frame + rate_48k);
    EXPECT_NEAR(static_cast<double>(second_on - back), static_cast<double>(timer_clock_hz),
                static_cast<double>(timer_clock_hz) * audio_played_on_limit_ms / 1000.0)
        << c.played_ms;
    EXPECT_GE(second_on, back);
  }
}

// Some engines report a running context whose time stands still for most of a second after it
// starts, some (WebKit 2.54) after rendering a few quanta that stop short of the show's first
// sample: the show holds its first clock meanwhile instead of running ahead of the sound.
TEST(WebClock, AContextThatStandsStillAtItsStartHoldsTheShowsStart) {
  const std::int64_t from_clock = 30 * timer_clock_hz;
  const std::int64_t frame_now = 256;
  // Twelve quanta: short of the start margin, as WebKit renders them.
  const std::int64_t a_few_quanta = 12 * 128;
  ASSERT_LT(a_few_quanta, start_margin_frames(rate_48k));
  struct Case {
    std::int64_t first_frames;  // what the context renders at once before it stands still
    PageMs frozen_ms;           // how long the frame then stands still after the start at 0 ms
    bool sound_keeps_the_show;
  };
  const Case cases[] = {
      {0, audio_stall_limit_ms + 100.0, true},  // longer than a stall mid-show may last
      {0, audio_start_limit_ms - 1.0, true},
      {0, audio_start_limit_ms + 500.0, false},  // never came: the show set off without it
      {a_few_quanta, 1050.0, true},
      {a_few_quanta, audio_start_limit_ms - 1.0, true},
      {a_few_quanta, audio_start_limit_ms + 500.0, false},  // the limit still runs from the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.first_frames << " frames, then still for " << c.frozen_ms << " ms");
    PageClock clock = start_on_audio(rate_48k, frame_now, 0.0, from_clock);
    EXPECT_TRUE(holds_start(clock));
    const std::int64_t still_frame = frame_now + c.first_frames;
    for (PageMs ms = 0.0; ms <= c.frozen_ms; ms += 50.0)
      read_clock(clock, ms, ms == 0.0 ? frame_now : still_frame);
    const std::int64_t held = read_clock(clock, c.frozen_ms, still_frame);
    if (c.sound_keeps_the_show) {
      EXPECT_EQ(held, from_clock) << c.frozen_ms;
      EXPECT_TRUE(holds_start(clock));
      // The frames move at last: the show follows them from its first sample, as started.
      const std::int64_t first = clock.start_frame;
      const std::int64_t frame = frame_now + start_margin_frames(rate_48k) + rate_48k;
      const std::int64_t moved = read_clock(clock, c.frozen_ms + 1000.0, frame);
      EXPECT_EQ(clock.start_frame, first);
      EXPECT_FALSE(clock.reanchored);
      EXPECT_FALSE(holds_start(clock));
      EXPECT_NEAR(static_cast<double>(moved - from_clock), static_cast<double>(timer_clock_hz),
                  25.0);
      // Once under way, a stall is a stall again.
      read_clock(clock, c.frozen_ms + 1000.0 + audio_stall_limit_ms + 50.0, frame);
      EXPECT_EQ(clock.source, PageClock::Source::monotonic) << c.frozen_ms;
    } else {
      // The show set off from its first clock when it gave up waiting, not from the start.
      EXPECT_EQ(clock.source, PageClock::Source::monotonic);
      EXPECT_FALSE(holds_start(clock));
      EXPECT_LT(held - from_clock, timer_clock_hz) << "skipped ahead by " << held - from_clock;
    }
  }
}

// A context that is not running yet when the show sets off: the show runs on performance.now(),
// and the sound takes it on at the clock it finds once its frame moves.
TEST(WebClock, ASoundThatRunsLateJoinsTheShowWhereItStands) {
  const std::int64_t from_clock = 1000;
  const std::int64_t frame_now = 128;
  PageClock clock = start_awaiting_audio(rate_48k, frame_now, 500.0, from_clock);
  EXPECT_FALSE(clock.anchored);
  EXPECT_FALSE(holds_start(clock));
  EXPECT_EQ(read_clock(clock, 500.0, -1), from_clock);
  // No frame, or one that stands where it stood, changes nothing: the show goes on regardless.
  EXPECT_EQ(read_clock(clock, 1500.0, -1), from_clock + timer_clock_hz);
  EXPECT_EQ(read_clock(clock, 2500.0, frame_now), from_clock + 2 * timer_clock_hz);
  EXPECT_FALSE(clock.anchored);
  EXPECT_EQ(clock.source, PageClock::Source::monotonic);
  // It runs: its frame sounds the show clock found there, and the feed is told to start anew.
  const std::int64_t frame = 9000;
  const std::int64_t joined = read_clock(clock, 2600.0, frame);
  EXPECT_GE(joined, from_clock + 2 * timer_clock_hz + timer_clock_hz / 10 - 1);
  EXPECT_EQ(clock.source, PageClock::Source::audio);
  EXPECT_TRUE(clock.anchored);
  EXPECT_TRUE(clock.reanchored);
  EXPECT_EQ(clock.start_frame, frame - sample_at_or_after_clock(joined, rate_48k));
  const std::int64_t second_on = read_clock(clock, 3600.0, frame + rate_48k);
  EXPECT_NEAR(static_cast<double>(second_on - joined), static_cast<double>(timer_clock_hz), 25.0);
}

TEST(WebClock, WithoutSoundPerformanceNowCarriesTheShow) {
  PageClock stopped;
  EXPECT_EQ(read_clock(stopped, 5000.0, -1), 0);
  PageClock clock = start_on_monotonic(250.0, 1000);
  EXPECT_EQ(read_clock(clock, 250.0, -1), 1000);
  EXPECT_EQ(read_clock(clock, 1250.0, -1), 1000 + timer_clock_hz);
  // A page without sound never goes over to frames it does not have.
  EXPECT_EQ(read_clock(clock, 2250.0, 123'456), 1000 + 2 * timer_clock_hz);
  EXPECT_EQ(clock.source, PageClock::Source::monotonic);
}

TEST(WebClock, TheFeedSkipsWhatCanNoLongerBeHeardAndRendersUpToTheLead) {
  struct Case {
    std::int64_t next, heard, lead;
    FeedPlan plan;
  };
  const Case cases[] = {
      {0, 0, 1000, {0, 1000}},          // the first feed
      {600, 200, 1000, {0, 600}},       // topped up to the lead
      {1200, 200, 1000, {0, 0}},        // already a lead ahead
      {1500, 200, 1000, {0, 0}},        // further ahead than the lead
      {300, 5000, 1000, {4700, 1000}},  // fell behind (a throttled page): skip, then a lead
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_feed(c.next, c.heard, c.lead), c.plan) << c.next << " " << c.heard;
  }
  // A hidden tab's timers fire about once a second: the lead outlasts that.
  for (const std::int32_t rate : {rate_44k, rate_48k}) {
    EXPECT_GT(feed_lead_samples(rate), rate);
  }
}

}  // namespace
}  // namespace lilypads::web
