/*
 * Turns host nanoseconds into a show clock that never goes backwards, and estimates how late sound
 * is heard. A SoundClock reads as a base plus the time elapsed since it was set; while capped it
 * also stops at the last clock rendered, so it moves only after start_clock and as note_rendered
 * raises that limit. Switching the cap on or off rebases a started clock at its current reading,
 * so the show goes on without a jump. Separately, HeardLatency keeps recent answers in a ring and
 * yields the smallest.
 */
#include "platform/host/desktop/clock.h"

#include <algorithm>
#include <iterator>

#include "platform/timeline.h"

namespace lilypads::desktop {

std::int64_t clocks_in_ns(std::int64_t ns) {
  // Split so that hours of nanoseconds times the timer rate stay far inside 64 bits.
  const std::int64_t seconds = ns / nanoseconds_per_second;
  const std::int64_t rest_ns = ns % nanoseconds_per_second;
  return seconds * timer_clock_hz + rest_ns * timer_clock_hz / nanoseconds_per_second;
}

// Rounds up where clocks_in_ns rounds down, so a non-negative count converted to nanoseconds and
// back never comes out short.
std::int64_t ns_in_clocks(std::int64_t clocks) {
  const std::int64_t seconds = clocks / timer_clock_hz;
  const std::int64_t rest = clocks % timer_clock_hz;
  return seconds * nanoseconds_per_second +
         (rest * nanoseconds_per_second + timer_clock_hz - 1) / timer_clock_hz;
}

SoundClock make_device_clock() {
  SoundClock clock;
  clock.capped = true;
  return clock;
}

SoundClock make_monotonic_clock() {
  return SoundClock{};
}

void start_clock(SoundClock& clock, MonotonicNs now_ns) {
  if (clock.started) return;
  clock.started = true;
  clock.base_ns = now_ns;
}

void note_rendered(SoundClock& clock, std::int64_t until_clock) {
  clock.rendered_until_clock = std::max(clock.rendered_until_clock, until_clock);
}

std::int64_t read_clock(SoundClock& clock, MonotonicNs now_ns) {
  if (!clock.started) return 0;
  std::int64_t reading =
      clock.base_clock + clocks_in_ns(std::max<std::int64_t>(0, now_ns - clock.base_ns));
  if (clock.capped && reading > clock.rendered_until_clock) {
    // The sound is behind real time: hold here, and go on from here when it moves again.
    reading = std::max(clock.rendered_until_clock, clock.latest_clock);
    // Moving the base drops the time spent held. With sound rendered to 1000 and a raw reading of
    // 1500, the clock holds at 1000; 200 clocks later, with sound rendered to 2000, it reads 1200,
    // not 1700.
    clock.base_clock = reading;
    clock.base_ns = now_ns;
  }
  clock.latest_clock = std::max(clock.latest_clock, reading);
  return clock.latest_clock;
}

void switch_to_monotonic(SoundClock& clock, MonotonicNs now_ns) {
  if (!clock.capped) return;
  if (clock.started) {
    // Read while still capped: clearing capped first would let the reading leap past the sound
    // rendered so far.
    clock.base_clock = read_clock(clock, now_ns);
    clock.base_ns = now_ns;
  }
  clock.capped = false;
}

void switch_to_device(SoundClock& clock, MonotonicNs now_ns) {
  if (clock.capped) return;
  if (clock.started) {
    clock.base_clock = read_clock(clock, now_ns);
    clock.base_ns = now_ns;
  }
  // What a device that went had been given counts no more: the new one has been given nothing.
  clock.rendered_until_clock = clock.latest_clock;
  clock.capped = true;
}

void note_device_unsettled(HeardLatency& latency, MonotonicNs now_ns) {
  latency.counts_from_ns = now_ns + latency_settle_ns;
}

void note_server_latency(HeardLatency& latency, std::int64_t latency_ns, MonotonicNs now_ns) {
  // Answers that come before the settling time is over are dropped, as are those out of range, so
  // neither can become the minimum.
  if (now_ns < latency.counts_from_ns) return;
  if (latency_ns < 0 || latency_ns > longest_heard_latency_ns) return;
  latency.answers_ns[latency.next] = latency_ns;
  latency.next = (latency.next + 1) % latency.answers_ns.size();
  latency.answers = std::min(latency.answers + 1, latency.answers_ns.size());
}

std::int64_t heard_latency_ns(const HeardLatency& latency, std::int64_t buffer_ns) {
  if (latency.answers == 0) return std::max<std::int64_t>(0, buffer_ns - server_request_ns);
  // Searches just the slots counted as filled; once the ring is full that is all of it, wherever
  // next points.
  const auto answered = latency.answers_ns.begin() + static_cast<std::ptrdiff_t>(latency.answers);
  return *std::min_element(latency.answers_ns.begin(), answered);
}

}  // namespace lilypads::desktop
