// The desktop show clock: following the sound card, its lead, and the monotonic fallback.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/desktop_clock.h"
#include "platform/speaker_synth.h"
#include "platform/timeline.h"

namespace lilypads::desktop {
namespace {

constexpr MonotonicNs ms = 1'000'000;
constexpr std::int32_t rate_hz = 48'000;
constexpr std::int32_t buffer_samples = 480;  // 10 ms at 48 kHz

// Timer clocks in a stretch of milliseconds, rounded down.
std::int64_t clocks_in_ms(std::int64_t milliseconds) {
  return milliseconds * timer_clock_hz / 1000;
}

TEST(DesktopClock, ReadsZeroUntilStartedAndUntilTheCardFirstAsks) {
  ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
  EXPECT_EQ(read_clock(clock, 100 * ms), 0);
  EXPECT_EQ(note_sound_request(clock, 100 * ms, buffer_samples), -1) << "not started";
  start_clock(clock, 200 * ms);
  EXPECT_EQ(read_clock(clock, 230 * ms), 0) << "the card has asked for nothing yet";
}

TEST(DesktopClock, InterpolatesBetweenRequestsUpToWhatTheCardAskedFor) {
  ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
  start_clock(clock, 0);
  EXPECT_EQ(note_sound_request(clock, 0, buffer_samples), 0);
  EXPECT_EQ(read_clock(clock, 4 * ms), clocks_in_ms(4));
  // 480 samples are 10 ms: the clock waits there for the next request.
  EXPECT_EQ(read_clock(clock, 15 * ms), clock_of_sample(buffer_samples, rate_hz));
  EXPECT_EQ(note_sound_request(clock, 16 * ms, buffer_samples), buffer_samples);
  EXPECT_EQ(read_clock(clock, 18 * ms), clock_of_sample(buffer_samples, rate_hz) + clocks_in_ms(2));
}

// A card whose clock runs fast or slow sets the show's pace: after a second's worth of samples
// the show clock reads one second, however long that took.
TEST(DesktopClock, FollowsTheCardsPaceNotTheMonotonicClock) {
  struct Case {
    const char* name;
    MonotonicNs request_interval_ns;
  };
  const Case cases[] = {
      {"on time", 10 * ms},
      {"4% fast", 9'600'000},
      {"4% slow", 10'400'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
    start_clock(clock, 0);
    MonotonicNs now = 0;
    for (int i = 0; i < 100; ++i, now += c.request_interval_ns)
      note_sound_request(clock, now, buffer_samples);
    // Right after the 100th request began: 99 buffers have been played out.
    EXPECT_EQ(read_clock(clock, now - c.request_interval_ns),
              clock_of_sample(99 * buffer_samples, rate_hz));
  }
}

TEST(DesktopClock, NeverGoesBackwardsWhateverTheRequestsTiming) {
  ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
  start_clock(clock, 0);
  // Requests late, early, in bursts and after a pause; reads in between.
  const MonotonicNs gaps_ms[] = {0, 12, 3, 0, 0, 25, 9, 1, 30, 10, 0, 14};
  MonotonicNs now = 0;
  std::int64_t previous = 0;
  for (const MonotonicNs gap : gaps_ms) {
    for (MonotonicNs step = 0; step < gap; ++step) {
      now += ms;
      const std::int64_t reading = read_clock(clock, now);
      ASSERT_GE(reading, previous) << "at " << now / ms << " ms";
      previous = reading;
    }
    note_sound_request(clock, now, buffer_samples);
    const std::int64_t reading = read_clock(clock, now);
    ASSERT_GE(reading, previous) << "right after a request at " << now / ms << " ms";
    previous = reading;
  }
}

TEST(DesktopClock, GoesOverToTheMonotonicClockWithoutAJumpOrAStall) {
  ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
  start_clock(clock, 0);
  note_sound_request(clock, 0, buffer_samples);
  note_sound_request(clock, 10 * ms, buffer_samples);
  const std::int64_t before = read_clock(clock, 14 * ms);
  switch_to_monotonic(clock, 14 * ms);
  EXPECT_FALSE(follows_sound(clock));
  EXPECT_EQ(read_clock(clock, 14 * ms), before);
  EXPECT_EQ(read_clock(clock, 514 * ms), before + clocks_in_ms(500));
  EXPECT_EQ(note_sound_request(clock, 520 * ms, buffer_samples), -1)
      << "a card given up no longer moves the clock";
}

TEST(DesktopClock, GivesUpACardThatStopsAskingWithoutSayingSo) {
  ShowClock clock = make_sound_clock(rate_hz, buffer_samples);
  start_clock(clock, 0);
  note_sound_request(clock, 0, buffer_samples);
  const std::int64_t held = clock_of_sample(buffer_samples, rate_hz);
  EXPECT_EQ(read_clock(clock, 300 * ms), held) << "a short stall holds the show back";
  EXPECT_TRUE(follows_sound(clock));
  const std::int64_t after_stall = read_clock(clock, 2000 * ms);
  EXPECT_FALSE(follows_sound(clock));
  EXPECT_EQ(after_stall, held);
  EXPECT_EQ(read_clock(clock, 3000 * ms), held + clocks_in_ms(1000));
}

TEST(DesktopClock, MonotonicClockRunsAtTheTimersRateFromItsStart) {
  ShowClock clock = make_monotonic_clock();
  EXPECT_FALSE(follows_sound(clock));
  start_clock(clock, 5000 * ms);
  EXPECT_EQ(read_clock(clock, 5000 * ms), 0);
  EXPECT_EQ(read_clock(clock, 6000 * ms), timer_clock_hz);
  EXPECT_EQ(read_clock(clock, 5000 * ms + 3600 * 1000 * ms), 3600 * timer_clock_hz)
      << "an hour in, still exact";
}

// The lead's promise: every sample the card asks for sounds tones that the show had queued by
// then, for any buffer size, for a card that asks two buffers back to back or runs a few per cent
// off, when the show queues a tone as late as it ever does (7 tone periods, 12 ms, before it
// starts) and wakes a few milliseconds late.
TEST(DesktopClock, LeadKeepsTheShowAheadOfEveryRequest) {
  constexpr std::int64_t latest_queue_before_start_clocks = 7 * clocks_per_tone_period;
  constexpr std::int64_t show_wakes_late_ms = 5;
  struct Pattern {
    const char* name;
    double pace;       // the card's clock rate relative to the monotonic clock
    bool two_at_once;  // every other request follows its predecessor at once
  };
  const Pattern patterns[] = {
      {"steady", 1.0, false},
      {"5% fast", 1.05, false},
      {"5% slow", 0.95, false},
      {"pairs", 1.0, true},
  };
  const std::int32_t rates_hz[] = {44'100, 48'000};
  const std::int32_t buffers[] = {128, 256, 512, 1024, 2048, 4096};
  for (const std::int32_t rate : rates_hz) {
    for (const std::int32_t buffer : buffers) {
      for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(testing::Message()
                     << rate << " Hz, " << buffer << " samples, " << pattern.name);
        const std::int64_t lead = lead_samples_for_buffer(buffer, rate);
        ShowClock clock = make_sound_clock(rate, buffer);
        start_clock(clock, 0);
        const double buffer_ns = 1e9 * buffer / rate / pattern.pace;
        for (int i = 0; i < 200; ++i) {
          const int pair_index = pattern.two_at_once ? i / 2 * 2 : i;
          const auto at = static_cast<MonotonicNs>(pair_index * buffer_ns);
          const std::int64_t show_clock = read_clock(clock, at);
          const std::int64_t from = note_sound_request(clock, at, buffer);
          // The last show sample this request sounds, and the edges reaching back from after it.
          const std::int64_t last_sample = from + buffer - lead + speaker_step_half_width_samples;
          const std::int64_t must_be_queued_by = clock_of_sample(last_sample, rate) -
                                                 latest_queue_before_start_clocks +
                                                 clocks_in_ms(show_wakes_late_ms);
          ASSERT_GE(show_clock, must_be_queued_by) << "request " << i;
        }
      }
    }
  }
}

TEST(DesktopClock, LeadIsAFewBuffersNotSeconds) {
  for (const std::int32_t buffer : {256, 1024, 4096}) {
    const std::int64_t lead = lead_samples_for_buffer(buffer, 48'000);
    EXPECT_GE(lead, 2 * buffer);
    EXPECT_LE(lead, 4 * buffer + 48'000 / 20) << "at most four buffers and 50 ms";
  }
}

}  // namespace
}  // namespace lilypads::desktop
