// The life of the desktop's sound device, as one state moved by events: the device opened, an
// attempt failed, the device went, a request for samples, the samples handed, a server's
// latency answer; and the sound clock advanced to now. Each event gives the shell what to do (a
// request: silence, silence after a server ran dry, a join where the show's sound has got to, or
// the show's samples). The shell (sound.cpp) only turns SDL's callbacks and calls into these
// events and carries their actions out.
//
// Pure and single-threaded: every event is told the monotonic time, so tests can drive it; the
// sound host guards it with its own lock.
#pragma once

#include <cstdint>

#include "platform/host/desktop/clock.h"
#include "platform/host/desktop/device_attempts.h"
#include "platform/host/desktop/heard_latency.h"

namespace lilypads::desktop {

enum class DeviceState {
  // No device: the sound clock runs on the monotonic clock, and attempts to open one follow
  // attempts' schedule.
  absent,
  // A device opened while the show's sound runs: handed silence until it asks at real time's
  // pace (device_pulls_steadily), when the sound joins the show where it has got to.
  joining,
  // The device carries the sound clock (from the show's first sample, if it opened before).
  playing,
  // The device took nothing for device_hold_ns: the monotonic clock carries the show, and the
  // device joins again, as a new one, once it asks at real time's pace.
  lapsed,
};

struct DeviceLife {
  DeviceState state = DeviceState::absent;
  SoundClock clock = make_monotonic_clock();
  DeviceAttempts attempts;
  HeardLatency latency;  // the device's: told afresh by every new one and at every join
  LatencyProbeSchedule probes;
  std::int32_t sample_rate_hz = 0;  // what the device granted; 0 while absent
  std::int32_t buffer_samples = 0;
  MonotonicNs opened_ns = 0;
  MonotonicNs last_request_ns = 0;  // the device's latest request; 0 before its first
  int devices_opened = 0;
};

// How long the device's buffer lasts; 0 while absent.
std::int64_t device_buffer_ns(const DeviceLife& life);

// A device opened at now_ns, granting buffer_samples at sample_rate_hz.
void note_device_opened(DeviceLife& life, MonotonicNs now_ns, std::int32_t sample_rate_hz,
                        std::int32_t buffer_samples);
// An attempt at now_ns found no device.
void note_device_open_failed(DeviceLife& life, MonotonicNs now_ns);
// The device went (or stopped by itself) at now_ns: the show goes on without sound, on the
// monotonic clock, until another opens.
void note_device_went(DeviceLife& life, MonotonicNs now_ns);

// What to do with a request.
struct RequestAction {
  enum class Kind {
    silence,        // hand silence; the sound is where it was
    ran_dry,        // hand silence, and the sound fades in again where it stopped next time
    join_and_play,  // the sound joins the show at show sample join_sample; hand its samples
    play,           // hand the show's next samples
  };
  Kind kind = Kind::silence;
  std::int64_t join_sample = 0;
  friend bool operator==(const RequestAction&, const RequestAction&) = default;
};

// The device asks at now_ns for samples. In this order: a request after device_stall_ns
// unsettles what the server says of its latency; before the sound clock starts it is given
// silence; a joining or lapsed device is given silence until it asks at real time's pace, and
// then the sound joins the show where the clock is (the clock following this device from there,
// the server's earlier answers let go); a device whose server ran dry since its last request is
// given silence once (device_ran_dry); else the show's samples.
RequestAction note_device_request(DeviceLife& life, MonotonicNs now_ns);

// The device has now been handed every sample before show clock until_clock.
void note_samples_handed(DeviceLife& life, std::int64_t until_clock);

// The server says at now_ns that it plays latency_ns behind the latest sample it was handed.
void note_latency_answer(DeviceLife& life, std::int64_t latency_ns, MonotonicNs now_ns);

// Starts the sound clock at now_ns (later calls do nothing).
void start_sound_clock_at(DeviceLife& life, MonotonicNs now_ns);
// Moves the sound clock on to now_ns and gives it, in timer clocks: a device that has held it for
// device_hold_ns lapses here.
std::int64_t advance_sound_clock(DeviceLife& life, MonotonicNs now_ns);

// Whether a device carries the sound clock now (false while absent, joining or lapsed).
bool device_carries_clock(const DeviceLife& life);
// How long after the sound clock passes a sample it is heard, in timer clocks: 0 while absent.
std::int64_t heard_latency_clocks(const DeviceLife& life);

// A device that asks nothing for this long has stalled (it asks at least every buffer, 85 ms, and
// a null sink's bursts leave gaps of a buffer or two): what its server then says of its latency
// is let go for a while.
inline constexpr std::int64_t device_stall_ns = 300'000'000;

}  // namespace lilypads::desktop
