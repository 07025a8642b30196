// The desktop sound clock, driven by simulated devices: held to what a device has been given,
// real time's pace otherwise, stalls of any length, and the monotonic fallback; and how late the
// sound is heard after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/host/desktop/clock.h"
#include "platform/host/desktop/device_attempts.h"
#include "platform/host/desktop/heard_latency.h"
#include "platform/timeline.h"

namespace lilypads::desktop {
namespace {

constexpr MonotonicNs ms = 1'000'000;

// Timer clocks in a stretch of milliseconds, rounded down.
std::int64_t clocks_in_ms(std::int64_t milliseconds) {
  return milliseconds * timer_clock_hz / 1000;
}

TEST(DesktopSoundClock, ReadsZeroUntilStartedAndUntilTheDeviceHasSamples) {
  SoundClock clock = make_device_clock();
  EXPECT_EQ(read_clock(clock, 100 * ms), 0);
  start_clock(clock, 200 * ms);
  EXPECT_EQ(read_clock(clock, 230 * ms), 0) << "the device has been given nothing yet";
  note_rendered(clock, clocks_in_ms(10));
  EXPECT_EQ(read_clock(clock, 234 * ms), clocks_in_ms(4)) << "held at 0 from 200 to 230 ms";
}

TEST(DesktopSoundClock, RunsInRealTimeUpToWhatTheDeviceHasBeenGiven) {
  SoundClock clock = make_device_clock();
  start_clock(clock, 0);
  note_rendered(clock, clocks_in_ms(10));
  EXPECT_EQ(read_clock(clock, 4 * ms), clocks_in_ms(4));
  EXPECT_EQ(read_clock(clock, 15 * ms), clocks_in_ms(10)) << "waits for the device there";
  note_rendered(clock, clocks_in_ms(20));
  EXPECT_EQ(read_clock(clock, 18 * ms), clocks_in_ms(10) + clocks_in_ms(3))
      << "goes on from where it waited, 15 ms";
}

// How devices ask: every interval_us the device is given chunk_us of sound (first_us at the
// start). The sound clock follows real time while the device keeps ahead of it, and the device
// when it falls behind; it never passes what the device was given, nor real time.
TEST(DesktopSoundClock, FollowsRealTimeOrTheDeviceWhicheverIsBehind) {
  struct Device {
    const char* name;
    std::int64_t first_us;
    std::int64_t chunk_us;
    std::int64_t interval_us;
  };
  const Device devices[] = {
      {"small buffers", 10'000, 10'000, 10'000},
      {"a null sink: two seconds, then a second at a time", 2'000'000, 1'000'000, 1'000'000},
      {"uneven bursts of two seconds", 2'000'000, 2'000'000, 2'000'000},
      {"4% slow", 10'000, 10'000, 10'400},
      {"4% fast", 10'000, 10'400, 10'000},
  };
  constexpr std::int64_t run_us = 10'000'000;
  constexpr std::int64_t step_us = 500;
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    SoundClock clock = make_device_clock();
    start_clock(clock, 0);
    std::int64_t given_us = d.first_us;
    note_rendered(clock, clocks_in_ns(given_us * 1000));
    std::int64_t previous = 0;
    std::int64_t next_request_us = d.interval_us;
    for (std::int64_t now_us = 0; now_us <= run_us; now_us += step_us) {
      if (now_us >= next_request_us) {
        given_us += d.chunk_us;
        note_rendered(clock, clocks_in_ns(given_us * 1000));
        next_request_us += d.interval_us;
      }
      const std::int64_t reading = read_clock(clock, now_us * 1000);
      ASSERT_GE(reading, previous);
      ASSERT_LE(reading, clocks_in_ns(given_us * 1000)) << "at " << now_us << " us";
      ASSERT_LE(reading, clocks_in_ns(now_us * 1000)) << "never ahead of real time";
      previous = reading;
    }
    const std::int64_t expected_us = std::min(run_us, given_us);
    EXPECT_NEAR(static_cast<double>(previous),
                static_cast<double>(clocks_in_ns(expected_us * 1000)),
                static_cast<double>(clocks_in_ms(11)));
  }
}

// A device of buffer_us buffers that asks every buffer from first_request_us on, its request at
// late_at_us (or just after) late_us late, each handing it a buffer; the clock's readings every
// read_every_us up to run_us, as the player reads it.
struct LateRequestRun {
  std::int64_t buffer_us = 85'000;
  std::int64_t late_us = 0;
  std::int64_t late_at_us = 2'000'000;
  std::int64_t first_request_us = 1'000;
  std::int64_t read_every_us = 5'000;
  std::int64_t run_us = 20'000'000;
};
std::vector<std::int64_t> readings_of(const LateRequestRun& run) {
  SoundClock clock = make_device_clock(run.buffer_us * 1000);
  start_clock(clock, 0);
  std::vector<std::int64_t> read;
  std::int64_t given_us = 0;
  std::int64_t next_request_us = run.first_request_us;
  for (std::int64_t now_us = 0; now_us <= run.run_us; now_us += 100) {
    const bool late =
        next_request_us >= run.late_at_us && next_request_us < run.late_at_us + run.buffer_us;
    if (now_us >= next_request_us + (late ? run.late_us : 0)) {
      read_clock(clock, now_us * 1000);
      given_us += run.buffer_us;
      note_rendered(clock, clocks_in_ns(given_us * 1000));
      next_request_us += run.buffer_us;
    }
    if (now_us % run.read_every_us == 0) read.push_back(read_clock(clock, now_us * 1000));
  }
  return read;
}

// A device that asks every buffer, once late: a request that came a little late (the program's
// thread woken late on a busy machine, while the server played on from what it held) holds the
// clock, and the clock wins that back within a few seconds, never getting ahead of the same device
// asking on time; a longer one, which may have run the server dry, and one beyond a small
// buffer's quarter, are kept. The device's callback reads the clock as it asks, and the show's
// waits every 5 ms.
TEST(DesktopSoundClock, ALateRequestHoldsTheClockOnlyForAWhile) {
  struct Case {
    const char* name;
    std::int64_t buffer_us;
    std::int64_t late_us;  // how late the request at 2 s comes
    bool won_back;
  };
  const Case cases[] = {
      {"an 85 ms buffer, a request 4.4 ms late", 85'000, 4'400, true},
      {"an 85 ms buffer, a request 10 ms late", 85'000, 10'000, true},
      {"an 85 ms buffer, a request 30 ms late", 85'000, 30'000, false},
      {"a 10 ms buffer, a request 4 ms late", 10'000, 4'000, false},
  };
  const LateRequestRun run;
  const auto readings = [&](std::int64_t buffer_us, std::int64_t late_us) {
    return readings_of({.buffer_us = buffer_us, .late_us = late_us});
  };
  const std::int64_t read_every_us = run.read_every_us;
  const std::int64_t late_at_us = run.late_at_us;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int64_t> on_time = readings(c.buffer_us, 0);
    const std::vector<std::int64_t> with_late = readings(c.buffer_us, c.late_us);
    ASSERT_EQ(on_time.size(), with_late.size());
    for (std::size_t i = 0; i < on_time.size(); ++i)
      ASSERT_LE(with_late[i], on_time[i]) << "never ahead of the device asking on time, read " << i;
    const std::size_t just_after =
        static_cast<std::size_t>((late_at_us + c.buffer_us + c.late_us) / read_every_us);
    EXPECT_NEAR(static_cast<double>(on_time[just_after] - with_late[just_after]),
                static_cast<double>(clocks_in_ns(c.late_us * 1000)),
                static_cast<double>(clocks_in_ms(1)))
        << "held by the late request";
    const std::int64_t at_end = on_time.back() - with_late.back();
    if (c.won_back) {
      EXPECT_LE(at_end, 1) << "won back";
    } else {
      EXPECT_NEAR(static_cast<double>(at_end), static_cast<double>(clocks_in_ns(c.late_us * 1000)),
                  static_cast<double>(clocks_in_ms(1)))
          << "kept";
    }
  }
}

// The device stops asking (a stalled server, a suspended machine, the process stopped): the
// sound clock holds where the sound stopped for as long as that lasts, and goes on from there as
// soon as the device has sound again, in real time.
TEST(DesktopSoundClock, AfterAStallOfAnyLengthGoesOnWhereTheSoundStopped) {
  for (const std::int64_t stall_ms : {300, 1000, 10'000, 3'600'000}) {
    SCOPED_TRACE(::testing::Message() << stall_ms << " ms");
    SoundClock clock = make_device_clock();
    start_clock(clock, 0);
    note_rendered(clock, clocks_in_ms(500));
    EXPECT_EQ(read_clock(clock, 400 * ms), clocks_in_ms(400));
    // The process itself may be stopped: nothing reads the clock during the stall.
    const MonotonicNs resumed = (500 + stall_ms) * ms;
    EXPECT_EQ(read_clock(clock, resumed), clocks_in_ms(500)) << "held at the sound's end";
    note_rendered(clock, clocks_in_ms(1500));
    EXPECT_EQ(read_clock(clock, resumed + 100 * ms), clocks_in_ms(600))
        << "no jump to where it would have been";
  }
}

// A device that takes nothing while the program runs holds the clock device_hold_ns at most;
// then the clock goes on, from where it was held, on the monotonic clock, until the device asks
// again. What servers did: a server frozen mid-show (it never asks again, or asks again three
// seconds later), a new stream that starts pulling only after 1.9 s, a device late by 100 ms on
// a busy machine (no lapse), and the program itself stopped with its device (the stop counts
// only as a read's longest gap).
TEST(DesktopSoundClock, ADeviceThatTakesNothingHoldsTheShowOnlyAMoment) {
  constexpr std::int64_t hold_ms = device_hold_ns / ms;
  struct Case {
    const char* name;
    std::int64_t given_ms;       // what the device took before it stopped
    std::int64_t read_every_ms;  // how often the program reads the clock meanwhile (twice each
                                 // time, as the show's waits and the sound thread may)
    std::int64_t unread_from_ms, unread_to_ms;  // the program does not run between these
    std::int64_t asks_again_ms;                 // when the device takes samples again; -1: never
    bool lapses;
  };
  const Case cases[] = {
      {"a server frozen for good", 500, 10, 0, 0, -1, true},
      {"a server frozen for 3 s", 500, 50, 0, 0, 3500, true},
      {"a new stream that pulls only after 1.9 s", 0, 10, 0, 0, 1900, true},
      {"a device 100 ms late", 500, 10, 0, 0, 600, false},
      {"a device late by just under the hold", 500, 1, 0, 0, 500 + hold_ms - 1, false},
      {"the program stopped for a second, its device with it", 500, 10, 500, 1500, 1510, false},
      {"the program stopped, then its device never asks again", 500, 10, 500, 1500, -1, true},
  };
  constexpr std::int64_t run_ms = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundClock clock = make_device_clock();
    start_clock(clock, 0);
    note_rendered(clock, clocks_in_ms(c.given_ms));
    bool lapsed = false;
    std::int64_t previous = 0;
    // Where the clock stood when it started running again without the device.
    std::int64_t went_on_at_ms = -1;
    std::int64_t went_on_from = 0;
    for (std::int64_t now_ms = 0; now_ms <= run_ms; now_ms += c.read_every_ms) {
      if (now_ms > c.unread_from_ms && now_ms < c.unread_to_ms) continue;
      if (c.asks_again_ms >= 0 && now_ms >= c.asks_again_ms &&
          clock.source != SoundClock::Source::device && device_lapsed(clock)) {
        switch_to_device(clock, now_ms * ms);
        note_rendered(clock, read_clock(clock, now_ms * ms) + clocks_in_ms(run_ms));
      } else if (c.asks_again_ms >= 0 && now_ms >= c.asks_again_ms && !lapsed) {
        note_rendered(clock, clocks_in_ms(c.given_ms + run_ms));
      }
      read_clock(clock, now_ms * ms);
      const std::int64_t reading = read_clock(clock, now_ms * ms);
      ASSERT_GE(reading, previous);
      previous = reading;
      if (device_lapsed(clock) && !lapsed) {
        lapsed = true;
        went_on_at_ms = now_ms;
        went_on_from = clocks_in_ms(c.given_ms);
        const std::int64_t held_ms =
            now_ms - c.given_ms - (c.unread_to_ms - c.unread_from_ms) +
            (c.unread_to_ms > c.unread_from_ms ? longest_read_gap_ns / ms : 0);
        EXPECT_GE(held_ms, hold_ms) << "lapsed at " << now_ms << " ms";
        EXPECT_LT(held_ms, hold_ms + c.read_every_ms) << "lapsed at " << now_ms << " ms";
        EXPECT_EQ(reading, went_on_from + clocks_in_ms(held_ms - hold_ms))
            << "on from where it was held, from the hold's end";
      }
    }
    EXPECT_EQ(lapsed, c.lapses);
    if (!c.lapses) {
      EXPECT_EQ(clock.source, SoundClock::Source::device);
      continue;
    }
    // From where it went on, at real time's pace, to the end (or to when the device asked).
    if (c.asks_again_ms < 0) {
      EXPECT_TRUE(device_lapsed(clock));
      EXPECT_EQ(previous, read_clock(clock, run_ms * ms));
      EXPECT_GE(read_clock(clock, run_ms * ms),
                went_on_from + clocks_in_ms(run_ms - went_on_at_ms));
    } else {
      EXPECT_FALSE(device_lapsed(clock)) << "the device carries the clock again";
      EXPECT_EQ(clock.source, SoundClock::Source::device);
    }
  }
}

// A device asks again after it lapsed: the clock goes on from where it stands, without a jump,
// and is held to what the device is given from there on.
TEST(DesktopSoundClock, ALapsedDeviceThatAsksAgainCarriesTheClockFromWhereItStands) {
  SoundClock clock = make_device_clock();
  start_clock(clock, 0);
  note_rendered(clock, clocks_in_ms(100));
  for (std::int64_t now_ms = 0; now_ms <= 1000; now_ms += 10)
    read_clock(clock, now_ms * ms);
  ASSERT_TRUE(device_lapsed(clock));
  const std::int64_t here = read_clock(clock, 1000 * ms);
  EXPECT_EQ(here, clocks_in_ms(100 + 1000 - 100 - device_hold_ns / ms));
  switch_to_device(clock, 1000 * ms);
  EXPECT_FALSE(device_lapsed(clock));
  EXPECT_EQ(read_clock(clock, 1000 * ms), here) << "no jump";
  note_rendered(clock, here + clocks_in_ms(50));
  EXPECT_EQ(read_clock(clock, 1030 * ms), here + clocks_in_ms(30));
  EXPECT_EQ(read_clock(clock, 1080 * ms), here + clocks_in_ms(50)) << "held to the device again";
  switch_to_monotonic(clock, 1100 * ms);
  EXPECT_FALSE(device_lapsed(clock));
}

// A stop shorter than what the device already holds costs the sound nothing: the device plays on,
// and the clock with it.
TEST(DesktopSoundClock, AStopCoveredByTheDevicesBufferLosesNothing) {
  SoundClock clock = make_device_clock();
  start_clock(clock, 0);
  note_rendered(clock, clocks_in_ms(2000));
  EXPECT_EQ(read_clock(clock, 100 * ms), clocks_in_ms(100));
  EXPECT_EQ(read_clock(clock, 1100 * ms), clocks_in_ms(1100));
}

TEST(DesktopSoundClock, NeverGoesBackwardsWhateverTheDevicesTiming) {
  SoundClock clock = make_device_clock();
  start_clock(clock, 0);
  // Samples given late, early, in bursts and after a pause; reads in between.
  const MonotonicNs gaps_ms[] = {0, 12, 3, 0, 0, 25, 9, 1, 30, 10, 0, 14, 900, 2};
  const std::int64_t chunks_ms[] = {10, 10, 2000, 10, 0, 10, 10, 500, 10, 10, 10, 10, 10, 10};
  MonotonicNs now = 0;
  std::int64_t previous = 0;
  std::int64_t given = 0;
  for (std::size_t i = 0; i < std::size(gaps_ms); ++i) {
    for (MonotonicNs step = 0; step < gaps_ms[i]; ++step) {
      now += ms;
      const std::int64_t reading = read_clock(clock, now);
      ASSERT_GE(reading, previous) << "at " << now / ms << " ms";
      previous = reading;
    }
    given += clocks_in_ms(chunks_ms[i]);
    note_rendered(clock, given);
    const std::int64_t reading = read_clock(clock, now);
    ASSERT_GE(reading, previous) << "right after samples at " << now / ms << " ms";
    previous = reading;
  }
}

TEST(DesktopSoundClock, GoesOverToTheMonotonicClockWithoutAJumpOrAStall) {
  SoundClock clock = make_device_clock();
  start_clock(clock, 0);
  note_rendered(clock, clocks_in_ms(20));
  const std::int64_t held = read_clock(clock, 300 * ms);
  EXPECT_EQ(held, clocks_in_ms(20));
  switch_to_monotonic(clock, 300 * ms);
  EXPECT_NE(clock.source, SoundClock::Source::device);
  EXPECT_EQ(read_clock(clock, 300 * ms), held);
  EXPECT_EQ(read_clock(clock, 800 * ms), held + clocks_in_ms(500));
}

// A device takes over from the monotonic clock (the first one late, or another after one went
// having been given sound two seconds ahead): the clock goes on from where it stands, then
// waits for what the new device has been given, however far the one before had got.
TEST(DesktopSoundClock, GoesOverToANewDeviceWithoutAJumpAndWaitsForIt) {
  for (const std::int64_t given_before_ms : {std::int64_t{0}, std::int64_t{3000}}) {
    SCOPED_TRACE(given_before_ms);
    SoundClock clock = given_before_ms > 0 ? make_device_clock() : make_monotonic_clock();
    start_clock(clock, 0);
    note_rendered(clock, clocks_in_ms(given_before_ms));
    switch_to_monotonic(clock, 0);
    EXPECT_EQ(read_clock(clock, 1000 * ms), clocks_in_ms(1000));
    switch_to_device(clock, 1000 * ms);
    EXPECT_EQ(clock.source, SoundClock::Source::device);
    EXPECT_EQ(read_clock(clock, 1000 * ms), clocks_in_ms(1000)) << "no jump";
    EXPECT_EQ(read_clock(clock, 1100 * ms), clocks_in_ms(1000)) << "the new device has nothing";
    note_rendered(clock, clocks_in_ms(1000 + 200));
    EXPECT_EQ(read_clock(clock, 1150 * ms), clocks_in_ms(1000) + clocks_in_ms(50))
        << "on from where it waited";
    EXPECT_EQ(read_clock(clock, 1400 * ms), clocks_in_ms(1200)) << "and waits again there";
  }
}

TEST(DesktopSoundClock, MonotonicClockRunsAtTheTimersRateFromItsStart) {
  SoundClock clock = make_monotonic_clock();
  EXPECT_NE(clock.source, SoundClock::Source::device);
  start_clock(clock, 5000 * ms);
  EXPECT_EQ(read_clock(clock, 5000 * ms), 0);
  EXPECT_EQ(read_clock(clock, 6000 * ms), timer_clock_hz);
  EXPECT_EQ(read_clock(clock, 5000 * ms + 3600 * 1000 * ms), 3600 * timer_clock_hz)
      << "an hour in, still exact";
}

TEST(DesktopSoundClock, NanosecondsAndClocksConvertBothWays) {
  for (const std::int64_t clocks : {std::int64_t{0}, std::int64_t{1}, timer_clock_hz - 1,
                                    timer_clock_hz, 3600 * timer_clock_hz + 12345}) {
    SCOPED_TRACE(clocks);
    const std::int64_t ns = ns_in_clocks(clocks);
    EXPECT_EQ(clocks_in_ns(ns), clocks) << "rounded up: the clock has got there by then";
    if (clocks > 0) {
      EXPECT_LT(clocks_in_ns(ns - 1), clocks);
    }
  }
}

// When a device that was not carrying the sound (new, or lapsed) has started playing, so that
// the sound may join the show; and when one that carries it asks after a gap that ran its server
// dry. Requests as servers made them, with 85 ms buffers.
TEST(DesktopSoundJoin, ADeviceJoinsOnceItAsksAtRealTimesPaceAndRanDryAfterLongGaps) {
  constexpr std::int64_t buffer_ns = 85 * ms;
  struct Case {
    const char* name;
    MonotonicNs previous_ms;  // 0: none since it opened or lapsed
    MonotonicNs now_ms;
    bool steady;
    bool ran_dry;
  };
  const Case cases[] = {
      {"a new stream's first request", 0, 1000, false, false},
      {"PulseAudio's stream asks again two seconds after its lone first request", 1000, 2960, false,
       true},
      {"a frozen server's first request after three seconds", 1000, 4000, false, true},
      {"the program stopped for a second", 1000, 2000, false, true},
      {"PipeWire's catch-up after a freeze: requests at once", 4000, 4000, false, false},
      {"the same, 8 ms apart", 4000, 4008, false, false},
      {"PulseAudio asking 80 ms after", 4000, 4080, true, false},
      {"a buffer after", 4000, 4085, true, false},
      {"a busy machine: 150 ms after", 4000, 4150, true, false},
      {"two buffers after", 4000, 4170, true, false},
      {"more than two buffers after", 4000, 4171, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_pulls_steadily(c.previous_ms * ms, c.now_ms * ms, buffer_ns), c.steady);
    EXPECT_EQ(device_ran_dry(c.previous_ms * ms, c.now_ms * ms, buffer_ns), c.ran_dry);
  }
  // A device of 10 ms buffers (Wine's WASAPI) asking late by a few of them on a busy machine
  // plays on; a stop of the program still runs it dry.
  constexpr std::int64_t small_buffer_ns = 10 * ms;
  EXPECT_FALSE(device_ran_dry(4000 * ms, 4060 * ms, small_buffer_ns));
  EXPECT_FALSE(device_ran_dry(4000 * ms, 4170 * ms, small_buffer_ns));
  EXPECT_TRUE(device_ran_dry(4000 * ms, 4171 * ms, small_buffer_ns));
  EXPECT_TRUE(device_ran_dry(1000 * ms, 2000 * ms, small_buffer_ns));
}

// When the sound thread tries for a device again, while it has none: a machine without one
// (failures in a row), a server that comes up between attempts, a device that plays a while and
// goes (a server restarted: looked for again at once), and one that dies as soon as it opens.
TEST(DesktopDeviceAttempts, FailuresSpaceTheAttemptsOutAndADeviceThatWorkedIsLookedForAtOnce) {
  struct Step {
    bool device_opened;   // the attempt found one, which then went at the next step's time
    MonotonicNs at_ms;    // when the attempt failed, or the device went
    MonotonicNs next_ms;  // when the next attempt is due
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no device at all: 100, 200, 400, then 500 ms apart",
       {{false, 0, 100},
        {false, 100, 300},
        {false, 300, 700},
        {false, 700, 1200},
        {false, 1200, 1700},
        {false, 1700, 2200}}},
      {"a device that played two seconds goes: at once, and the count starts afresh",
       {{false, 0, 100}, {false, 100, 300}, {true, 2300, 2300}, {false, 2300, 2400}}},
      {"a device that dies within a second of opening counts as a failure",
       {{false, 0, 100}, {true, 900, 1100}, {true, 1500, 1900}, {false, 1900, 2400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceAttempts attempts;
    MonotonicNs opened_ns = 0;
    for (const Step& step : c.steps) {
      if (step.device_opened) {
        note_device_gone(attempts, opened_ns, step.at_ms * ms);
      } else {
        note_attempt_failed(attempts, step.at_ms * ms);
      }
      EXPECT_EQ(attempts.next_attempt_ns, step.next_ms * ms) << "after " << step.at_ms << " ms";
      opened_ns = attempts.next_attempt_ns;
    }
  }
}

// How late the sound is heard after the clock: the least of the server's recent answers, which
// come at any moment while its sink's part rises and falls; without any, the device's buffer
// less a server's request; a sink settling after its start (seconds) is not believed.
TEST(DesktopHeardLatency, TheLeastOfTheServersRecentAnswersOrTheBufferLessARequest) {
  constexpr std::int64_t buffer_ns = 85 * ms;
  struct Case {
    const char* name;
    std::vector<std::int64_t> answers_ms;
    std::int64_t heard_ms;
  };
  const Case cases[] = {
      {"no answer: a buffer less a request", {}, 65},
      {"one answer", {70}, 70},
      {"the sink's part rises and falls: the least", {74, 63, 80, 66}, 63},
      {"a sink settling from seconds: only what is believed", {1230, 708, 172, 81, 64}, 64},
      {"a sink that says only seconds: as if it said nothing", {1230, 708}, 65},
      {"a later device far slower: followed once the faster answers are old",
       {20, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150},
       150},
      {"the same, one answer short: the faster still counts",
       {20, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardLatency latency;
    for (const std::int64_t answer_ms : c.answers_ms)
      note_server_latency(latency, answer_ms * ms, 0);
    EXPECT_EQ(heard_latency_ns(latency, buffer_ns), c.heard_ms * ms);
  }
  EXPECT_EQ(heard_latency_ns(HeardLatency{}, 10 * ms), 0) << "a buffer shorter than a request";
}

// A server refilling a stream it was just given, or one that ran dry in a stall, says it holds
// far less than it keeps: for a while after an open or a stall its answers do not count, while
// what it said before the stall still does.
TEST(DesktopHeardLatency, AnswersWhileTheServerRefillsAfterAnOpenOrAStallDoNotCount) {
  constexpr std::int64_t buffer_ns = 85 * ms;
  struct Event {
    std::int64_t at_ms;
    std::int64_t answer_ms;  // -1: the device opens or goes on after a stall
    std::int64_t heard_ms;   // the latency then
  };
  const Event events[] = {
      {0, -1, 65},    {1000, 10, 65}, {1999, 12, 65}, {2000, 70, 70},
      {5000, -1, 70}, {5500, 12, 70}, {6999, 30, 70}, {7000, 66, 66},
  };
  HeardLatency latency;
  for (const Event& event : events) {
    SCOPED_TRACE(::testing::Message() << event.at_ms << " ms");
    if (event.answer_ms < 0) {
      note_device_unsettled(latency, event.at_ms * ms);
    } else {
      note_server_latency(latency, event.answer_ms * ms, event.at_ms * ms);
    }
    EXPECT_EQ(heard_latency_ns(latency, buffer_ns), event.heard_ms * ms);
  }
}

// The server's answers rise and fall with each piece of the stream it is handed: a PulseAudio
// null sink's fell from 82.5 to 62.5 ms and rose again every 20 ms as it mixed a block and the
// device handed it the next piece. Asked at the times latency_probe_at_ns gives, at every
// phase of that rise and fall, the least of the 16 answers that count is near its lowest point;
// asked every 300 ms, as before, it stayed near wherever the asks had fallen.
TEST(DesktopHeardLatency, AsksSpreadOverTheRiseAndFallOfTheServersAnswers) {
  constexpr std::int64_t buffer_ns = 85 * ms;
  constexpr std::int64_t interval_ns = 250 * ms;
  constexpr std::int64_t lowest_ns = 62'500'000;
  struct Case {
    const char* name;
    std::int64_t period_us;  // of the rise and fall, as tall as it is long
  };
  const Case cases[] = {
      {"a null sink's 20 ms blocks", 20'000},
      {"a quantum of 1024 samples", 21'333},
      {"two of them", 42'667},
      {"a piece a buffer long", 85'333},
      {"a piece of 5 ms", 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t period_ns = c.period_us * 1000;
    std::int64_t worst_steady_ns = 0;  // over every phase
    // The answer at t: the latest piece was handed at the latest multiple of the period after
    // phase_ns, and the answer falls at real time's pace from there.
    for (std::int64_t phase_ns = 0; phase_ns < period_ns; phase_ns += period_ns / 7) {
      const auto answer_at = [&](MonotonicNs t_ns) {
        return lowest_ns + period_ns - 1 - ((t_ns - phase_ns) % period_ns + period_ns) % period_ns;
      };
      const MonotonicNs first_ns = 3 * nanoseconds_per_second + phase_ns / 3;
      HeardLatency spread;
      HeardLatency steady;
      std::int64_t worst_spread_ns = 0;
      for (std::int64_t probe = 0; probe < 64; ++probe) {
        note_server_latency(spread, answer_at(latency_probe_at_ns(first_ns, probe, interval_ns)),
                            first_ns);
        note_server_latency(steady, answer_at(first_ns + probe * 300 * ms), first_ns);
        if (probe < 16) continue;
        worst_spread_ns =
            std::max(worst_spread_ns, heard_latency_ns(spread, buffer_ns) - lowest_ns);
        worst_steady_ns =
            std::max(worst_steady_ns, heard_latency_ns(steady, buffer_ns) - lowest_ns);
      }
      EXPECT_LE(worst_spread_ns, period_ns / 3) << "phase " << phase_ns << " ns";
    }
    if (c.period_us == 20'000) {
      EXPECT_GT(worst_steady_ns, period_ns / 2) << "as before";
    }
  }
  // The asks keep to the interval on average, and never come twice at once or go back.
  MonotonicNs previous_ns = latency_probe_at_ns(0, 0, interval_ns);
  for (std::int64_t probe = 1; probe < 400; ++probe) {
    const MonotonicNs at_ns = latency_probe_at_ns(0, probe, interval_ns);
    EXPECT_GT(at_ns, previous_ns);
    previous_ns = at_ns;
  }
  EXPECT_NEAR(static_cast<double>(previous_ns) / 399, static_cast<double>(interval_ns),
              static_cast<double>(interval_ns) / 100);
}

// What a late request held the clock for is won back at a thousandth of real time, read often
// or seldom (the callback's requests, the window's wakes up to 50 ms apart): 1 ms a second after
// the request, 3 ms three seconds after, for a request 10 ms late to an 85-ms-buffer device that
// asks on time before and after, and all of it within ten seconds. The wait for the device's first
// samples is no late request: the 7 ms the first request took after the start are kept for good.
TEST(DesktopSoundClock, ALateRequestIsWonBackAtAThousandthOfRealTimeAndTheStartWaitNever) {
  constexpr std::int64_t buffer_us = 85'000;
  constexpr std::int64_t late_us = 10'000;
  constexpr std::int64_t late_at_us = 2'000'000;
  constexpr std::int64_t first_request_us = 7'000;
  const auto readings = [&](std::int64_t read_every_us, std::int64_t late_by_us) {
    return readings_of({.buffer_us = buffer_us,
                        .late_us = late_by_us,
                        .late_at_us = late_at_us,
                        .first_request_us = first_request_us,
                        .read_every_us = read_every_us,
                        .run_us = 14'000'000});
  };
  struct Case {
    std::int64_t after_us;     // after the late request's samples
    std::int64_t won_back_us;  // of what it held the clock for
  };
  const Case cases[] = {{1'000'000, 1'000}, {3'000'000, 3'000}, {11'000'000, late_us}};
  for (const std::int64_t read_every_us : {1'000, 5'000, 50'000}) {
    SCOPED_TRACE(::testing::Message() << "read every " << read_every_us << " us");
    const std::vector<std::int64_t> on_time = readings(read_every_us, 0);
    const std::vector<std::int64_t> with_late = readings(read_every_us, late_us);
    // What the late request held the clock back by, at the first read after its samples.
    const auto read_at = [&](std::int64_t after_us) {
      const std::int64_t at_us = late_at_us + buffer_us + late_us + after_us;
      return static_cast<std::size_t>((at_us + read_every_us - 1) / read_every_us);
    };
    const std::int64_t held = on_time[read_at(0)] - with_late[read_at(0)];
    EXPECT_NEAR(static_cast<double>(held), static_cast<double>(clocks_in_ns(late_us * 1000)),
                static_cast<double>(clocks_in_ms(1)));
    for (const Case& c : cases) {
      const std::size_t i = read_at(c.after_us);
      const std::int64_t won_back =
          std::min(held, clocks_in_ns(c.won_back_us * 1000)) - (held - (on_time[i] - with_late[i]));
      // A read falls up to read_every_us after the moment, and the win-back runs meanwhile; a
      // clock or two are lost to the reads' rounding.
      EXPECT_NEAR(static_cast<double>(won_back), 0.0,
                  static_cast<double>(clocks_in_ns(read_every_us * 1000)) / 1000 + 2)
          << c.after_us << " us after";
    }
    // The start's wait is kept: the clock stays first_request_us behind real time to the end.
    const double last_read_s = static_cast<double>((on_time.size() - 1) * read_every_us) / 1e6;
    EXPECT_NEAR(static_cast<double>(clocks_in_ns(static_cast<std::int64_t>(last_read_s * 1e9)) -
                                    on_time.back()),
                static_cast<double>(clocks_in_ns(first_request_us * 1000)), 2.0);
  }
}

// The win-back never takes the clock past what the device has been handed, on any read: a read
// that comes just short of the handed samples' end, long after the last, gains only what is left
// to there.
TEST(DesktopSoundClock, TheWinBackNeverPassesWhatTheDeviceWasHanded) {
  struct Case {
    const char* name;
    std::int64_t short_of_end_ns;  // how far short of the handed end the read comes
  };
  const Case cases[] = {
      {"at the end", 0},
      {"10 us short", 10'000},
      {"50 us short", 50'000},
      {"just over a win-back's worth short", 90'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundClock clock = make_device_clock(85 * ms);
    start_clock(clock, 0);
    // The first request, then the second 5 ms late: the clock held 5 ms, owed.
    read_clock(clock, 1 * ms);
    note_rendered(clock, clocks_in_ns(85 * ms));
    read_clock(clock, 50 * ms);
    read_clock(clock, 91 * ms);
    note_rendered(clock, clocks_in_ns(170 * ms));
    // The clock stood at 85 ms at 91 ms (the read at 50 ms ended the start's wait): it reaches
    // the handed end, 170 ms, at 176 ms.
    const std::int64_t handed = clocks_in_ns(170 * ms);
    const MonotonicNs read_at_ns = 176 * ms - c.short_of_end_ns;
    const std::int64_t reading = read_clock(clock, read_at_ns);
    EXPECT_LE(reading, handed);
    EXPECT_GT(clock.owed_clocks, 0) << "the hold counted as a late request";
    // Read again a moment later, still short of the end.
    EXPECT_LE(read_clock(clock, read_at_ns + 1), handed);
  }
}

// The asks of a server's latency as the sound thread makes them: the first at the device's
// opening, then on latency_probe_at_ns's times, afresh from now when they fell behind, and two
// seconds later when the server did not take the connection.
TEST(DesktopHeardLatency, TheSoundThreadAsksOnTheProbeSchedule) {
  constexpr MonotonicNs opened_ns = 5 * nanoseconds_per_second;
  LatencyProbeSchedule schedule = start_latency_probes(opened_ns);
  EXPECT_FALSE(latency_probe_due(schedule, opened_ns - 1));
  EXPECT_TRUE(latency_probe_due(schedule, opened_ns));
  // Asked when due, each next ask is the schedule's: never a steady interval.
  std::vector<MonotonicNs> intervals;
  MonotonicNs asked_ns = opened_ns;
  for (std::int64_t probe = 1; probe <= 8; ++probe) {
    note_latency_probe_made(schedule, asked_ns);
    EXPECT_EQ(schedule.next_ns, latency_probe_at_ns(opened_ns, probe, latency_probe_interval_ns));
    EXPECT_FALSE(latency_probe_due(schedule, schedule.next_ns - 1));
    intervals.push_back(schedule.next_ns - asked_ns);
    asked_ns = schedule.next_ns;
  }
  EXPECT_NE(*std::min_element(intervals.begin(), intervals.end()),
            *std::max_element(intervals.begin(), intervals.end()));
  // An ask held up past the next one's time (a server slow to answer): the asks start afresh
  // from it, one interval and a share on, not in a burst to catch up.
  const MonotonicNs held_up_ns = schedule.next_ns + 3 * latency_probe_interval_ns;
  note_latency_probe_made(schedule, held_up_ns);
  EXPECT_EQ(schedule.next_ns, latency_probe_at_ns(held_up_ns, 1, latency_probe_interval_ns));
  EXPECT_GT(schedule.next_ns, held_up_ns);
  // No connection: left alone for two seconds, then asked at once and on a schedule from there.
  const MonotonicNs refused_ns = schedule.next_ns;
  note_latency_probe_unreachable(schedule, refused_ns);
  EXPECT_FALSE(latency_probe_due(schedule, refused_ns + latency_probe_retry_ns - 1));
  EXPECT_TRUE(latency_probe_due(schedule, refused_ns + latency_probe_retry_ns));
  note_latency_probe_made(schedule, refused_ns + latency_probe_retry_ns);
  EXPECT_EQ(schedule.next_ns,
            latency_probe_at_ns(refused_ns + latency_probe_retry_ns, 1, latency_probe_interval_ns));
}

}  // namespace
}  // namespace lilypads::desktop
