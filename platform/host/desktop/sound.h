// The desktop host's sound device and sound clock. The device is the master clock: the sound
// clock (desktop_clock.h) is where the sound is, and pictures and the final pause follow it. The
// device's callback renders the tone timeline the show has made ready (desktop_playout.h), never
// deciding when a tone starts. A device that goes away is replaced by the default device; only
// when none can be opened does the show go on silently, on the monotonic clock.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/timeline.h"

namespace lilypads::desktop {

// What the sound device granted (the latest one, if it was replaced); 0 when the show is silent,
// from the start or since no device could be opened.
struct SoundFormat {
  std::int32_t sample_rate_hz = 0;
  std::int32_t buffer_samples = 0;
};

// Opens the default sound device (48 kHz mono 16-bit, converted by SDL if the device wants
// another format), paused; without one the sound clock runs on the monotonic clock. Called once,
// before the sound clock is first read; later calls do nothing.
void open_sound();

SoundFormat sound_format();

// Whether a device carries the sound clock now (or one is being looked for to replace a lost
// one): false when the show is silent, from the start or since no device could be opened.
bool sound_follows_device();

// How many devices have been opened: the first, and every replacement.
int sound_devices_opened();

// The sound clock now, in timer clocks: the show clock of what is heard. The first call starts
// it at 0 and starts the device.
std::int64_t sound_clock_now();

// How far the sound has got: the sound clock, or where the device has been given samples up to
// if that is further.
std::int64_t sound_reach_clocks();

// The timeline: a tone the tone queue placed; a silencing at show clock at (every tone ends there
// at the latest; tones that had not started are gone); and the clock before which every tone
// has been placed.
void add_tone(const Tone& tone);
void silence_tones_at(std::int64_t at);
void set_timeline_ready(std::int64_t ready_clock);

// How long after the sound clock passes a sample it is heard, at least: a sample handed to the
// device sounds after the device's buffer. 0 when silent.
std::int64_t sound_latency_clocks();

// How far short of the ready clock the sound stops until the show goes on: a sample sounds the
// tones a band-limited edge's reach after it, so the last samples before the ready clock wait for
// what the show places next.
std::int64_t sound_stops_short_clocks();

// Notices a device that went away (an SDL_AUDIODEVICEREMOVED event for it, or a device that
// stopped without one) and replaces it with the default device, trying again for up to a second.
void handle_sound_event(const SDL_Event& event);
void check_sound_device();

// Stops the sound and closes the device.
void close_sound();

}  // namespace lilypads::desktop
