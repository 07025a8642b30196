// Where the desktop host's sound is: the show clock of the sample being heard now. Pictures are
// shown, and the final pause is timed, by this clock, so what is seen matches what is heard.
//
// It runs on the monotonic clock, but while a sound device plays it never passes the sound the
// device has been given: a device that asks late or runs slow holds it back, and it then goes on
// from there ("where the sound stopped"). A request that came only a little late, while the
// server played on from what it held, is won back slowly: the clock gains what such holds took
// at a thousandth of real time's pace (never past what the device has been given), so that it
// keeps to the device's recent requests rather than the latest one ever. A device that asks for
// seconds at once moves it no faster than real time. A device that takes nothing at all (a frozen
// or restarting server, a new stream that has not started pulling) holds it no longer than
// device_hold_ns of the program's own running time: the clock then goes on from there on the
// monotonic clock, as without a device, and the device is lapsed until it asks again, when the
// sound joins the show where it has got to. Time the program itself did not run (the process
// stopped, the machine asleep) does not count towards that hold, so a stopped program goes on where
// it stopped. Without a device it is the monotonic clock alone. It starts at 0 when start_clock is
// called and never goes backwards.
//
// Pure and single-threaded: every call is told the monotonic time, so tests can drive it; the
// sound host guards it with its own lock.
#pragma once

#include <cstdint>

#include "platform/host/playback/sound_hold.h"

namespace lilypads::desktop {

// A reading of the monotonic clock, in nanoseconds from any fixed origin.
using MonotonicNs = std::int64_t;

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// How long a device that takes no samples may hold the show (sound_hold.h).
inline constexpr std::int64_t device_hold_ns = playback::longest_sound_hold_ms * 1'000'000;
// Readings further apart than this tell that the program itself did not run between them (its
// waits read the clock at least every 50 ms): of such a gap, only this much counts as held.
inline constexpr std::int64_t longest_read_gap_ns = nanoseconds_per_second / 10;

struct SoundClock {
  // What carries the clock: the monotonic clock alone; a device, never past
  // rendered_until_clock; or the monotonic clock because the device held it for device_hold_ns,
  // until it asks again (switch_to_device).
  enum class Source { monotonic, device, lapsed };
  // Whether the latest reading was held at what the device had been given: not; held while the
  // device has been given nothing since it took the clock over (the wait for its first samples,
  // never won back); or held after that (a request that may have come late).
  enum class Hold { none, first_samples, after_samples };
  bool started = false;
  Source source = Source::monotonic;
  Hold hold = Hold::none;
  MonotonicNs held_ns = 0;  // how long that hold has lasted, in the program's running time
  MonotonicNs last_read_ns = 0;
  std::int64_t rendered_until_clock = 0;  // the show clock of the first sample not yet rendered
  std::int64_t device_from_clock = 0;     // where the device took the clock over
  std::int64_t base_clock = 0;            // the clock stood at base_clock at monotonic time base_ns
  MonotonicNs base_ns = 0;
  std::int64_t latest_clock = 0;  // the largest value read_clock has given
  // A hold no longer than this, ended by the device's next samples, was a request that came a
  // little late while the server played on: the clock wins it back (0: never).
  std::int64_t late_request_ns = 0;
  std::int64_t owed_clocks = 0;  // what late requests' holds took and the clock has not won back
  // Real time towards the next clock won back, in parts of a clock (a second's nanoseconds times
  // late_request_gain_ratio to the clock).
  std::int64_t win_back_parts = 0;
};

// The longest hold counted as a late request, for a device of buffer_ns buffers: a quarter of a
// buffer, and at most 20 ms, well inside the 50 to 65 ms that PulseAudio and PipeWire hold of
// this program's sound when it asks.
std::int64_t late_request_ns_for(std::int64_t buffer_ns);
// The clock wins back what late requests' holds took at one part in this of real time.
inline constexpr std::int64_t late_request_gain_ratio = 1000;

// A clock held to what a sound device of buffer_ns buffers has been given (0: unknown, and no
// hold is won back).
SoundClock make_device_clock(std::int64_t buffer_ns = 0);
// A clock that runs on the monotonic clock alone.
SoundClock make_monotonic_clock();

// Starts the clock at 0 at now_ns. Later calls do nothing.
void start_clock(SoundClock& clock, MonotonicNs now_ns);

// The device has been given every sample before show clock until_clock (it never goes back).
void note_rendered(SoundClock& clock, std::int64_t until_clock);

// The clock at now_ns, in timer clocks: 0 before start_clock.
std::int64_t read_clock(SoundClock& clock, MonotonicNs now_ns);

// Whether the device lapsed (it held the clock for device_hold_ns) and has not asked since.
bool device_lapsed(const SoundClock& clock);

// No device will play any more: from now_ns on the monotonic clock carries on from where the
// clock stands.
void switch_to_monotonic(SoundClock& clock, MonotonicNs now_ns);

// A device of buffer_ns buffers plays again (a new one, or a lapsed one that asks again), from
// where the clock stands at now_ns: from there on the clock never passes what this device has
// been given (noted from here on); what was given before no longer counts.
void switch_to_device(SoundClock& clock, MonotonicNs now_ns, std::int64_t buffer_ns = 0);

// Whether a device that asks at now_ns, having last asked at previous_ns (0: not since it opened
// or lapsed), now takes samples at real time's pace, as one that plays them does: within a
// quarter of a buffer (buffer_ns) to two buffers of its previous request. A new stream's first
// request, the lone one a PulseAudio stream makes as it opens (the next comes seconds later), and
// the burst a server asks for at once as it catches up after a freeze (PipeWire plays it at
// once) do not; the sound joins the show at the first request that does, so none of them is
// heard as a fragment or puts the sound ahead of the picture.
bool device_pulls_steadily(MonotonicNs previous_ns, MonotonicNs now_ns, std::int64_t buffer_ns);

// Whether a device that plays the sound asks at now_ns after a gap since previous_ns (its last
// request; 0: none) that ran its server dry: longer than two buffers (buffer_ns). A server that
// ran dry skips the start of what it is given next (PulseAudio, after the program was stopped
// for a second, skipped 68 ms), so that request is given silence and the sound goes on, where
// it stopped, at the next.
// A gap no longer than device_dry_gap_floor_ns never counts, whatever the buffer: a device
// granted buffers much smaller than the ones asked for (Wine's WASAPI) asks with more than two of
// its buffers' jitter on a busy machine while its server plays on, and silence put in there moved
// the rest of the sound late.
bool device_ran_dry(MonotonicNs previous_ns, MonotonicNs now_ns, std::int64_t buffer_ns);

// Two of the 85 ms buffers the program asks a device for.
inline constexpr std::int64_t device_dry_gap_floor_ns = 170'000'000;

// Monotonic nanoseconds as timer clocks, rounded down.
std::int64_t clocks_in_ns(std::int64_t ns);
// Timer clocks as monotonic nanoseconds, rounded up.
std::int64_t ns_in_clocks(std::int64_t clocks);

}  // namespace lilypads::desktop
