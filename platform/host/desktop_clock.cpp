#include "platform/host/desktop_clock.h"

#include <algorithm>

#include "platform/timeline.h"

namespace lilypads::desktop {

namespace {

// Buffers of lead: the request being filled, one the device may ask for right after it, and
// one more so that a tone queued while a request is filled is still in time for the next.
constexpr std::int64_t lead_buffers = 3;
// On top of that: the show may wake a few milliseconds after its deadline, and a band-limited
// edge reaches a little before its tone.
constexpr std::int64_t lead_margin_ms = 25;
constexpr std::int64_t milliseconds_per_second = 1000;

// A sound card that has not asked for samples for this long has gone silently; real cards ask
// at least every two buffers, and even the largest buffers last under 200 ms.
constexpr std::int64_t stall_limit_floor_ns = 500'000'000;
constexpr std::int64_t stall_limit_buffers = 4;

// Monotonic nanoseconds as timer clocks, rounded down; split so that hours of nanoseconds times
// the timer rate stay far inside 64 bits.
std::int64_t clocks_in_ns(std::int64_t ns) {
  const std::int64_t seconds = ns / nanoseconds_per_second;
  const std::int64_t rest_ns = ns % nanoseconds_per_second;
  return seconds * timer_clock_hz + rest_ns * timer_clock_hz / nanoseconds_per_second;
}

std::int64_t sound_reading(const ShowClock& clock, MonotonicNs now_ns) {
  const std::int64_t interpolated =
      clock_of_sample(clock.requested_from, clock.sample_rate_hz) +
      clocks_in_ns(std::max<std::int64_t>(0, now_ns - clock.requested_at_ns));
  // Never past what the card has asked for: a card that runs slow holds the show back.
  return std::min(interpolated, clock_of_sample(clock.requested_until, clock.sample_rate_hz));
}

}  // namespace

std::int64_t lead_samples_for_buffer(std::int32_t buffer_samples, std::int32_t sample_rate_hz) {
  const std::int64_t margin_samples =
      (lead_margin_ms * sample_rate_hz + milliseconds_per_second - 1) / milliseconds_per_second;
  return lead_buffers * buffer_samples + margin_samples;
}

ShowClock make_sound_clock(std::int32_t sample_rate_hz, std::int32_t buffer_samples) {
  ShowClock clock;
  clock.source = ShowClock::Source::sound;
  clock.sample_rate_hz = sample_rate_hz;
  const std::int64_t buffers_ns =
      stall_limit_buffers * buffer_samples * nanoseconds_per_second / sample_rate_hz;
  clock.stall_limit_ns = std::max(stall_limit_floor_ns, buffers_ns);
  return clock;
}

ShowClock make_monotonic_clock() {
  return ShowClock{};
}

void start_clock(ShowClock& clock, MonotonicNs now_ns) {
  if (clock.started) return;
  clock.started = true;
  clock.requested_at_ns = now_ns;
  clock.base_ns = now_ns;
}

std::int64_t note_sound_request(ShowClock& clock, MonotonicNs now_ns, std::int32_t samples) {
  if (!clock.started || !follows_sound(clock)) return -1;
  const std::int64_t from = clock.requested_until;
  clock.requested_from = from;
  clock.requested_until = from + samples;
  clock.requested_at_ns = now_ns;
  return from;
}

std::int64_t read_clock(ShowClock& clock, MonotonicNs now_ns) {
  if (!clock.started) return 0;
  if (follows_sound(clock) && now_ns - clock.requested_at_ns > clock.stall_limit_ns) {
    switch_to_monotonic(clock, now_ns);
  }
  const std::int64_t reading =
      follows_sound(clock)
          ? sound_reading(clock, now_ns)
          : clock.base_clock + clocks_in_ns(std::max<std::int64_t>(0, now_ns - clock.base_ns));
  clock.latest_clock = std::max(clock.latest_clock, reading);
  return clock.latest_clock;
}

void switch_to_monotonic(ShowClock& clock, MonotonicNs now_ns) {
  if (!follows_sound(clock)) return;
  if (clock.started) {
    clock.base_clock = std::max(clock.latest_clock, sound_reading(clock, now_ns));
    clock.base_ns = now_ns;
  }
  clock.source = ShowClock::Source::monotonic;
}

}  // namespace lilypads::desktop
