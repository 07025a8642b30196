// The desktop host's show clock. While a sound card plays, the show clock is the sound's position
// plus a fixed lead: the samples the card has asked for, interpolated with the monotonic clock
// between its requests. Without a sound card, or once it is gone, the monotonic clock carries the
// show on from where it stood. The show clock starts at 0 when start_clock is called and never
// goes backwards.
//
// Pure and single-threaded: every call is told the monotonic time, so tests can drive it; the
// audio host guards it with its own lock.
#pragma once

#include <cstdint>

namespace lilypads::desktop {

// A reading of the monotonic clock, in nanoseconds from any fixed origin.
using MonotonicNs = std::int64_t;

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// The lead of the show clock over the sound, in device samples, for a device that asks for
// buffer_samples at a time at sample_rate_hz: three buffers, so a tone queued one buffer late
// and a device that asks for two buffers back to back still find every tone in place, plus a
// safety margin for a show that wakes a little late.
std::int64_t lead_samples_for_buffer(std::int32_t buffer_samples, std::int32_t sample_rate_hz);

struct ShowClock {
  enum class Source { sound, monotonic };
  Source source = Source::monotonic;
  std::int32_t sample_rate_hz = 0;  // the sound card's rate (sound source only)
  std::int64_t stall_limit_ns = 0;  // no request for this long: the card is gone
  bool started = false;

  // Sound source: the latest request began at device sample requested_from, at time
  // requested_at_ns, and the card has asked for every sample before requested_until.
  std::int64_t requested_from = 0;
  std::int64_t requested_until = 0;
  MonotonicNs requested_at_ns = 0;

  // Monotonic source: the show clock stood at base_clock at time base_ns.
  std::int64_t base_clock = 0;
  MonotonicNs base_ns = 0;

  std::int64_t latest_clock = 0;  // the largest value read_clock has given
};

// A clock that follows a sound card at sample_rate_hz asking for buffer_samples at a time.
ShowClock make_sound_clock(std::int32_t sample_rate_hz, std::int32_t buffer_samples);
// A clock that runs on the monotonic clock alone.
ShowClock make_monotonic_clock();

// Starts the show clock at 0 at now_ns. Later calls do nothing.
void start_clock(ShowClock& clock, MonotonicNs now_ns);

// Called when the sound card asks, at now_ns, for the next samples samples. Returns the device
// sample the request begins at. Ignored (returns -1) unless the clock is started and follows the
// sound.
std::int64_t note_sound_request(ShowClock& clock, MonotonicNs now_ns, std::int32_t samples);

// The show clock at now_ns, in timer clocks: 0 before start_clock. A sound clock whose card has
// not asked for samples for longer than its stall limit goes over to the monotonic clock.
std::int64_t read_clock(ShowClock& clock, MonotonicNs now_ns);

// The sound card is gone: from now_ns on the monotonic clock carries the show on from where it
// stands.
void switch_to_monotonic(ShowClock& clock, MonotonicNs now_ns);

// Whether the clock follows a sound card.
inline bool follows_sound(const ShowClock& clock) {
  return clock.source == ShowClock::Source::sound;
}

}  // namespace lilypads::desktop
