// The sound device's life (platform/host/desktop/device_life.h) driven by simulated devices, their
// timings from what PulseAudio, PipeWire and Wine's WASAPI were seen to do: what each request is
// given, when a device holds the show and lapses, joins, is retried, and whose latency counts.
#include "platform/host/desktop/device_life.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/timeline.h"

namespace lilypads::desktop {
namespace {

constexpr MonotonicNs ms = 1'000'000;
constexpr std::int32_t rate_hz = 48'000;
constexpr std::int32_t buffer_samples = 4096;  // 85.3 ms, what the program asks for
using Kind = RequestAction::Kind;

// A device that opened at opened_ns, the show's sound starting at started_ns (-1: not yet; at
// the same time: just after the device opened).
DeviceLife opened_at(MonotonicNs opened_ns, MonotonicNs started_ns,
                     std::int32_t buffer = buffer_samples) {
  DeviceLife life;
  if (started_ns >= 0 && started_ns < opened_ns) start_sound_clock_at(life, started_ns);
  note_device_opened(life, opened_ns, rate_hz, buffer);
  if (started_ns >= opened_ns) start_sound_clock_at(life, started_ns);
  return life;
}

// The device asks at each of request_ms and is handed a buffer at each request that plays.
RequestAction ask_at(DeviceLife& life, const std::vector<std::int64_t>& request_ms) {
  RequestAction action;
  for (const std::int64_t at_ms : request_ms) {
    action = note_device_request(life, at_ms * ms);
    if (action.kind == Kind::play || action.kind == Kind::join_and_play) {
      note_samples_handed(life, advance_sound_clock(life, at_ms * ms) +
                                    clock_of_sample(life.buffer_samples, rate_hz));
    }
  }
  return action;
}

TEST(DesktopDeviceLife, EachRequestIsGivenWhatItsStateAndTimingCallFor) {
  struct Case {
    const char* name;
    MonotonicNs opened_ms, started_ms;  // started -1: the show's sound has not started
    std::int32_t buffer;
    std::vector<std::int64_t> requests_ms;  // the last is the request looked at
    Kind kind;
    DeviceState after;
  };
  const Case cases[] = {
      {"before the show's sound starts",
       0,
       -1,
       buffer_samples,
       {1},
       Kind::silence,
       DeviceState::playing},
      {"opened before the start: its first request plays",
       0,
       0,
       buffer_samples,
       {1},
       Kind::play,
       DeviceState::playing},
      {"a buffer on", 0, 0, buffer_samples, {1, 86}, Kind::play, DeviceState::playing},
      {"a null sink's second at once, then a buffer on",
       0,
       0,
       buffer_samples,
       {1, 2, 3, 88},
       Kind::play,
       DeviceState::playing},
      {"150 ms on: within two buffers' jitter",
       0,
       0,
       buffer_samples,
       {1, 151},
       Kind::play,
       DeviceState::playing},
      {"400 ms on, the program stopped: its server ran dry",
       0,
       0,
       buffer_samples,
       {1, 401},
       Kind::ran_dry,
       DeviceState::playing},
      {"Wine's 10-ms buffers, 40 ms on: no run dry below 170 ms",
       0,
       0,
       480,
       {1, 41},
       Kind::play,
       DeviceState::playing},
      {"opened mid-show, its lone first request",
       1000,
       0,
       buffer_samples,
       {1001},
       Kind::silence,
       DeviceState::joining},
      {"opened mid-show, a burst 2 ms after the first",
       1000,
       0,
       buffer_samples,
       {1001, 1003},
       Kind::silence,
       DeviceState::joining},
      {"opened mid-show, the next a second later",
       1000,
       0,
       buffer_samples,
       {1001, 2001},
       Kind::silence,
       DeviceState::joining},
      {"opened mid-show, a buffer on: it joins",
       1000,
       0,
       buffer_samples,
       {1001, 1086},
       Kind::join_and_play,
       DeviceState::playing},
      {"joined, then a buffer on",
       1000,
       0,
       buffer_samples,
       {1001, 1086, 1171},
       Kind::play,
       DeviceState::playing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLife life =
        opened_at(c.opened_ms * ms, c.started_ms < 0 ? -1 : c.started_ms * ms, c.buffer);
    const RequestAction action = ask_at(life, c.requests_ms);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(life.state, c.after);
    EXPECT_EQ(device_carries_clock(life), c.after == DeviceState::playing);
    if (action.kind == Kind::join_and_play) {
      // The sound joins where the show's sound has got to: the clock, on the monotonic clock
      // until then, at the request.
      EXPECT_EQ(action.join_sample,
                sample_at_or_after_clock(clocks_in_ns(c.requests_ms.back() * ms), rate_hz));
    }
  }
}

// A device that takes nothing holds the show for device_hold_ns, then lapses: the monotonic clock
// takes the show on from the end of the hold, and the device joins again where the show is once
// it asks at a buffer's pace, carrying the clock from there.
TEST(DesktopDeviceLife, AStalledDeviceHoldsTheShowThenLapsesAndJoinsAgainInStep) {
  DeviceLife life = opened_at(0, 0);
  ask_at(life, {1, 86, 171});  // handed up to 171 ms and a buffer: about 256 ms
  const std::int64_t handed = life.clock.rendered_until_clock;
  // The window reads the clock every 10 ms (a running program reads it at least every 50 ms).
  constexpr MonotonicNs step_ns = 10 * ms;
  MonotonicNs reached_ns = -1;
  MonotonicNs now_ns = 180 * ms;
  for (; life.state == DeviceState::playing; now_ns += step_ns) {
    const std::int64_t clock = advance_sound_clock(life, now_ns);
    if (life.state == DeviceState::lapsed) break;
    ASSERT_LE(clock, handed);
    if (clock == handed && reached_ns < 0) reached_ns = now_ns;
  }
  ASSERT_GE(reached_ns, 0);
  EXPECT_NEAR(static_cast<double>(now_ns - reached_ns), static_cast<double>(device_hold_ns),
              static_cast<double>(step_ns))
      << "held for device_hold_ns, as far as the reads tell";
  EXPECT_FALSE(device_carries_clock(life));
  const std::int64_t at_lapse = advance_sound_clock(life, now_ns);
  EXPECT_EQ(advance_sound_clock(life, now_ns + 100 * ms) - at_lapse, clocks_in_ns(100 * ms))
      << "on at real time's pace";
  // The server comes back: a lone request first, then a buffer's pace.
  const MonotonicNs back_ms = 3000;
  EXPECT_EQ(ask_at(life, {back_ms}).kind, Kind::silence);
  EXPECT_EQ(life.state, DeviceState::lapsed);
  DeviceLife unjoined = life;
  const std::int64_t show_at = advance_sound_clock(unjoined, (back_ms + 85) * ms);
  const RequestAction join = ask_at(life, {back_ms + 85});
  EXPECT_EQ(join.kind, Kind::join_and_play);
  EXPECT_EQ(life.state, DeviceState::playing);
  EXPECT_EQ(join.join_sample, sample_at_or_after_clock(show_at, rate_hz))
      << "where the show had got to";
  // From the join the clock keeps to what this device is handed.
  EXPECT_LE(advance_sound_clock(life, (back_ms + 2000) * ms), life.clock.rendered_until_clock);
}

// No device, one that went after working, one that died young: the attempts' schedule, and
// nothing of a gone device's format or latency left behind.
TEST(DesktopDeviceLife, FailedAndGoneDevicesAreLookedForOnTheAttemptsSchedule) {
  DeviceLife life;
  start_sound_clock_at(life, 0);
  struct Step {
    const char* name;
    enum class Event { failed, opened, went } event;
    std::int64_t at_ms;
    DeviceState after;
    std::int64_t next_attempt_ms;  // -1: not looked at (a device is open)
  };
  using Event = Step::Event;
  const Step steps[] = {
      {"no device at the start", Event::failed, 0, DeviceState::absent, 100},
      {"still none", Event::failed, 100, DeviceState::absent, 300},
      {"one opens mid-show", Event::opened, 300, DeviceState::joining, -1},
      {"it goes after working 2 s", Event::went, 2300, DeviceState::absent, 2300},
      {"another opens", Event::opened, 2300, DeviceState::joining, -1},
      {"it dies young", Event::went, 2500, DeviceState::absent, 2600},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const MonotonicNs now_ns = step.at_ms * ms;
    switch (step.event) {
      case Event::failed:
        note_device_open_failed(life, now_ns);
        break;
      case Event::opened:
        note_device_opened(life, now_ns, rate_hz, buffer_samples);
        break;
      case Event::went:
        note_device_went(life, now_ns);
        break;
    }
    EXPECT_EQ(life.state, step.after);
    if (step.next_attempt_ms >= 0) {
      EXPECT_EQ(life.attempts.next_attempt_ns, step.next_attempt_ms * ms);
    }
    if (step.after == DeviceState::absent) {
      EXPECT_EQ(life.buffer_samples, 0);
      EXPECT_EQ(heard_latency_clocks(life), 0) << "no device's buffer delays what is heard";
      EXPECT_FALSE(device_carries_clock(life));
    }
  }
  EXPECT_EQ(life.devices_opened, 2);
}

// A server's answers count once it has settled after the device opened, after a stall, and
// after a join; before any counts, the buffer less a server's request is the latency.
TEST(DesktopDeviceLife, TheServersAnswersCountOnlyOnceItHasSettled) {
  const std::int64_t estimate = clocks_in_ns(device_buffer_ns(opened_at(0, 0)) - server_request_ns);
  const std::int64_t answered = clocks_in_ns(62 * ms);
  struct Case {
    const char* name;
    std::vector<std::int64_t> requests_ms;  // after opening at 0, the show's sound from 0
    std::int64_t answer_at_ms;
    std::int64_t latency;
  };
  const Case cases[] = {
      {"while it settles after opening", {1, 86}, 1000, estimate},
      {"once settled", {1, 86}, 2100, answered},
      {"just after a stall of 350 ms", {1, 86, 1800, 2150}, 2200, estimate},
      {"settled after the stall", {1, 86, 1800, 2150}, 4200, answered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLife life = opened_at(0, 0);
    ask_at(life, c.requests_ms);
    note_latency_answer(life, 62 * ms, c.answer_at_ms * ms);
    EXPECT_EQ(heard_latency_clocks(life), c.latency);
  }
  // A join lets every earlier answer go.
  DeviceLife life = opened_at(1000, 0);
  note_latency_answer(life, 62 * ms, 3100 * ms);
  EXPECT_EQ(heard_latency_clocks(life), answered);
  ask_at(life, {3200, 3285});
  ASSERT_EQ(life.state, DeviceState::playing);
  EXPECT_EQ(heard_latency_clocks(life), estimate);
}

}  // namespace
}  // namespace lilypads::desktop
