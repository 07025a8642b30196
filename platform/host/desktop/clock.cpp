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

std::int64_t late_request_ns_for(std::int64_t buffer_ns) {
  constexpr std::int64_t longest_late_request_ns = 20'000'000;
  return std::clamp<std::int64_t>(buffer_ns / 4, 0, longest_late_request_ns);
}

SoundClock make_device_clock(std::int64_t buffer_ns) {
  SoundClock clock;
  clock.source = SoundClock::Source::device;
  clock.late_request_ns = late_request_ns_for(buffer_ns);
  return clock;
}

SoundClock make_monotonic_clock() {
  return SoundClock{};
}

void start_clock(SoundClock& clock, MonotonicNs now_ns) {
  if (clock.started) return;
  clock.started = true;
  clock.base_ns = now_ns;
  clock.last_read_ns = now_ns;
}

void note_rendered(SoundClock& clock, std::int64_t until_clock) {
  clock.rendered_until_clock = std::max(clock.rendered_until_clock, until_clock);
}

bool device_lapsed(const SoundClock& clock) {
  return clock.source == SoundClock::Source::lapsed;
}

namespace {

// Whether the device has been given samples since it took the clock over.
bool device_given_samples(const SoundClock& clock) {
  return clock.rendered_until_clock > clock.device_from_clock;
}

// Whatever held the clock or was owed is over: a new source carries it.
void forget_holds(SoundClock& clock) {
  clock.hold = SoundClock::Hold::none;
  clock.owed_clocks = 0;
  clock.win_back_parts = 0;
}

}  // namespace

std::int64_t read_clock(SoundClock& clock, MonotonicNs now_ns) {
  if (!clock.started) return 0;
  std::int64_t reading =
      clock.base_clock + clocks_in_ns(std::max<std::int64_t>(0, now_ns - clock.base_ns));
  const MonotonicNs since_read_ns = now_ns - clock.last_read_ns;
  clock.last_read_ns = now_ns;
  const bool capped = clock.source == SoundClock::Source::device;
  if (capped && reading > clock.rendered_until_clock) {
    // The sound is behind real time: hold here, and go on from here when it moves again.
    const std::int64_t held_at = std::max(clock.rendered_until_clock, clock.latest_clock);
    const MonotonicNs observed_ns =
        since_read_ns > longest_read_gap_ns ? longest_read_gap_ns : since_read_ns;
    if (clock.hold != SoundClock::Hold::none) {
      clock.held_ns += std::max<MonotonicNs>(0, observed_ns);
    } else {
      // Held from when the clock got there.
      const MonotonicNs reached_ns = clock.base_ns + ns_in_clocks(held_at - clock.base_clock);
      clock.hold = device_given_samples(clock) ? SoundClock::Hold::after_samples
                                               : SoundClock::Hold::first_samples;
      clock.held_ns = std::clamp<MonotonicNs>(now_ns - reached_ns, 0, observed_ns);
    }
    if (clock.held_ns < device_hold_ns) {
      reading = held_at;
      clock.base_clock = reading;
      clock.base_ns = now_ns;
    } else {
      // The device takes nothing: the show goes on without it, from the end of the hold.
      clock.source = SoundClock::Source::lapsed;
      forget_holds(clock);
      clock.base_clock = held_at;
      clock.base_ns = now_ns - (clock.held_ns - device_hold_ns);
      reading = held_at + clocks_in_ns(clock.held_ns - device_hold_ns);
    }
  } else {
    if (clock.rendered_until_clock > clock.latest_clock) {
      // The device has been given more: a hold is over. (A reading that merely got no further,
      // as two reads within a clock's length of each other do, is not.) A short one after the
      // first was a late request.
      if (clock.hold == SoundClock::Hold::after_samples && clock.held_ns <= clock.late_request_ns)
        clock.owed_clocks += clocks_in_ns(clock.held_ns);
      clock.hold = SoundClock::Hold::none;
    }
    if (capped && clock.owed_clocks > 0) {
      // Counted in parts of a clock, so that the pace does not depend on how often it is read.
      constexpr std::int64_t parts_per_clock = nanoseconds_per_second * late_request_gain_ratio;
      const MonotonicNs observed_ns =
          std::clamp<MonotonicNs>(since_read_ns, 0, longest_read_gap_ns);
      clock.win_back_parts += observed_ns * timer_clock_hz;
      const std::int64_t due = clock.win_back_parts / parts_per_clock;
      clock.win_back_parts -= due * parts_per_clock;
      const std::int64_t gain =
          std::min({clock.owed_clocks, due, clock.rendered_until_clock - reading});
      if (gain > 0) {
        clock.owed_clocks -= gain;
        clock.base_clock += gain;
        reading += gain;
      }
    }
  }
  clock.latest_clock = std::max(clock.latest_clock, reading);
  return clock.latest_clock;
}

void switch_to_monotonic(SoundClock& clock, MonotonicNs now_ns) {
  if (clock.source != SoundClock::Source::device) {
    clock.source = SoundClock::Source::monotonic;
    return;
  }
  if (clock.started) {
    clock.base_clock = read_clock(clock, now_ns);
    clock.base_ns = now_ns;
  }
  clock.source = SoundClock::Source::monotonic;
  forget_holds(clock);
}

void switch_to_device(SoundClock& clock, MonotonicNs now_ns, std::int64_t buffer_ns) {
  if (clock.source == SoundClock::Source::device) return;
  if (clock.started) {
    clock.base_clock = read_clock(clock, now_ns);
    clock.base_ns = now_ns;
  }
  // What a device that went had been given counts no more: the new one has been given nothing.
  clock.rendered_until_clock = clock.latest_clock;
  clock.device_from_clock = clock.latest_clock;
  clock.source = SoundClock::Source::device;
  clock.late_request_ns = late_request_ns_for(buffer_ns);
  forget_holds(clock);
}

bool device_pulls_steadily(MonotonicNs previous_ns, MonotonicNs now_ns, std::int64_t buffer_ns) {
  if (previous_ns == 0) return false;
  const MonotonicNs since_ns = now_ns - previous_ns;
  return since_ns >= buffer_ns / 4 && since_ns <= 2 * buffer_ns;
}

bool device_ran_dry(MonotonicNs previous_ns, MonotonicNs now_ns, std::int64_t buffer_ns) {
  return previous_ns != 0 &&
         now_ns - previous_ns > std::max(2 * buffer_ns, device_dry_gap_floor_ns);
}

}  // namespace lilypads::desktop
