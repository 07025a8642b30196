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

#include <array>
#include <cstdint>

namespace lilypads::desktop {

// A reading of the monotonic clock, in nanoseconds from any fixed origin.
using MonotonicNs = std::int64_t;

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// How long a device that takes no samples may hold the show. A steady device is seldom this
// late (it asks every buffer, 85 ms), though on a busy machine a server was seen to take a
// quarter of a second; and a picture that stands still this long looks like a hiccup, not a
// hang.
inline constexpr std::int64_t device_hold_ns = 400'000'000;
// Readings further apart than this tell that the program itself did not run between them (its
// waits read the clock at least every 50 ms): of such a gap, only this much counts as held.
inline constexpr std::int64_t longest_read_gap_ns = nanoseconds_per_second / 10;

struct SoundClock {
  bool started = false;
  bool capped = false;  // a device plays: never past rendered_until_clock
  // The device held the clock for device_hold_ns: the clock runs on the monotonic clock until the
  // device asks again (switch_to_device).
  bool lapsed = false;
  bool holding = false;     // the latest reading was held at what the device had been given
  MonotonicNs held_ns = 0;  // how long that hold has lasted, in the program's running time
  MonotonicNs last_read_ns = 0;
  std::int64_t rendered_until_clock = 0;  // the show clock of the first sample not yet rendered
  std::int64_t base_clock = 0;            // the clock stood at base_clock at monotonic time base_ns
  MonotonicNs base_ns = 0;
  std::int64_t latest_clock = 0;  // the largest value read_clock has given
  // A hold no longer than this, ended by the device's next samples, was a request that came a
  // little late while the server played on: the clock wins it back (0: never).
  std::int64_t late_request_ns = 0;
  // Whether the device has been given samples since it took the clock over, and whether it had
  // when the present hold began (a hold before them is the wait for the device, not a late
  // request).
  bool paced = false;
  bool held_paced = false;
  std::int64_t owed_clocks = 0;  // what late requests' holds took and the clock has not won back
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

// When to try to open a device next, while there is none. Attempts follow each other
// first_retry_ns apart at first, twice as far after each failure, up to longest_retry_ns: a device
// that appears is found within about half a second (plus what opening it takes), while a machine
// with none spends next to nothing looking. A device that went after working at least
// device_worked_ns is looked for again at once; one that died sooner counts as a failure, so a
// device that dies whenever it opens is not reopened at once again and again.
struct DeviceAttempts {
  int failures = 0;  // attempts (or devices that died young) in a row that did not work
  MonotonicNs next_attempt_ns = 0;
};
inline constexpr std::int64_t first_retry_ns = 100'000'000;
inline constexpr std::int64_t longest_retry_ns = 500'000'000;
inline constexpr std::int64_t device_worked_ns = nanoseconds_per_second;

// An attempt at now_ns found no device.
void note_attempt_failed(DeviceAttempts& attempts, MonotonicNs now_ns);
// The device opened at opened_ns went at now_ns.
void note_device_gone(DeviceAttempts& attempts, MonotonicNs opened_ns, MonotonicNs now_ns);

// How long after the sound clock passes a sample it is heard. The clock keeps to the device's
// requests, and of those to the recent one that came latest against real time, which is when
// the server held least of what it had been given: so the sound is heard the least of what the
// server has lately said it holds (its answers come at any moment between requests) after the
// sound clock. Without an answer (SDL tells none, nor does every server), it is the device's
// buffer, less the one request a server asks for below its target before the next buffer is
// rendered. Answers that come while a server refills a stream it has just been given, or has
// run dry of (after a stall), tell of a queue far shorter than it keeps, so for a while after
// either they do not count.
struct HeardLatency {
  // The server's latest answers, in nanoseconds, oldest overwritten first: a few seconds' worth,
  // so that a server whose latency changes (a sink just created settles within a second or two)
  // is followed.
  std::array<std::int64_t, 16> answers_ns{};
  std::size_t answers = 0;         // how many have come, up to answers_ns.size()
  std::size_t next = 0;            // where the next goes
  MonotonicNs counts_from_ns = 0;  // answers before this do not count
};

// How long after a device opens or stalls the server's answers do not count.
inline constexpr std::int64_t latency_settle_ns = 2 * nanoseconds_per_second;

// The longest latency believed: a sink that has just started may say it holds seconds while it
// settles.
inline constexpr std::int64_t longest_heard_latency_ns = nanoseconds_per_second / 2;
// What a sound server asks for at a time, below its target, before a client's buffer is
// rendered: PulseAudio's and PipeWire's usual.
inline constexpr std::int64_t server_request_ns = 20'000'000;

// The server says at now_ns that its sink plays latency_ns behind the latest sample it was
// handed (answers beyond the longest believed, or while it settles, are let go).
void note_server_latency(HeardLatency& latency, std::int64_t latency_ns, MonotonicNs now_ns);
// The device opened, or went on after a stall, at now_ns: the server's answers count again
// latency_settle_ns later; those from before still do.
void note_device_unsettled(HeardLatency& latency, MonotonicNs now_ns);
// The latency in nanoseconds: the least recent answer, or, without any, buffer_ns less a
// server's request (never below 0).
std::int64_t heard_latency_ns(const HeardLatency& latency, std::int64_t buffer_ns);

// When to ask a server for the probe-th time (counted from 0) how late it plays, having asked
// first at first_ns: probe intervals (interval_ns) on, and a share of one more that differs from
// ask to ask (the fractional part of probe times the golden ratio). What a server answers rises
// and falls with each piece of the stream it is handed (a PulseAudio null sink's answers by
// 20 ms, as it mixes a block and asks for the next), and the least of the answers is the one
// that counts; asked at a steady interval, the asks keep to nearly one point of that rise and
// fall (every 300 ms, they drifted through a 20-ms rise in 36 s, so the 16 answers that counted
// spanned 3 ms of it and the latency believed was up to 17 ms long). Asked so, any 16 asks in a
// row fall within a third of any period of that rise and fall from its lowest point.
// interval_ns is under 4 s.
MonotonicNs latency_probe_at_ns(MonotonicNs first_ns, std::int64_t probe, std::int64_t interval_ns);

// Monotonic nanoseconds as timer clocks, rounded down.
std::int64_t clocks_in_ns(std::int64_t ns);
// Timer clocks as monotonic nanoseconds, rounded up.
std::int64_t ns_in_clocks(std::int64_t clocks);

}  // namespace lilypads::desktop
