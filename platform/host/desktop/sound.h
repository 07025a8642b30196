// The desktop host's sound device and sound clock. The device is the master clock: the sound
// clock (clock.h) is where the sound is, and pictures and the final pause follow it. The sound's
// own thread renders the run's tone timeline (playout.h) a little ahead of the device, never
// deciding when a tone starts; the device's callback only copies what is rendered, and waits on
// nothing that renders or blocks.
//
// A thread of the sound's own opens the default device and watches it, so an open that hangs on
// a sound server never holds up the window, the keys or signals. Without a device (none at the
// start, or it went) the show goes on, on the monotonic clock, while that thread keeps trying,
// for as long as the show runs; a device found meanwhile joins in step, at the place the show's
// sound has got to. A device that stalls holds the show for a moment (clock.h's device_hold_ns),
// then the show goes on without it until it asks again and joins in step. Nothing here makes
// the show's thread wait on a device.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <span>

#include "platform/timeline.h"

namespace lilypads::desktop {

// What the sound device granted (the latest one, if it was replaced); 0 when the show is silent,
// from the start or since no device could be opened.
struct SoundFormat {
  std::int32_t sample_rate_hz = 0;
  std::int32_t buffer_samples = 0;
};

// Starts looking for the default sound device (48 kHz mono 16-bit, converted by SDL if the
// device wants another format), and waits a moment for the first attempt, so that a device that
// opens at once plays from the show's first sample. Called once, before the sound clock is first
// read; later calls do nothing.
void open_sound();

SoundFormat sound_format();

// Whether a device carries the sound clock now: false while the show is silent (no device yet,
// or since one went, until another plays).
bool sound_follows_device();

// How many devices have been opened: the first, and every one that took over since.
int sound_devices_opened();

// The sound clock now, in timer clocks: the show clock of what is heard. It stands at 0 until
// start_sound_clock, so the show's first tone starts at the same place on every run, with a
// device or without one, and the sound is the recorder's.
std::int64_t sound_clock_now();
// Starts the sound clock at 0 now, if it has not started.
void start_sound_clock();

// The run's whole timeline (its tones in timeline order, each cut where the speaker was
// silenced), before the sound clock starts.
void load_tones(std::span<const Tone> tones);

// How long after the sound clock passes a sample it is heard: as the device's server says it
// plays, where it can tell, or as the device's buffer makes it (clock.h). 0 when silent.
std::int64_t sound_latency_clocks();

// An SDL_AUDIODEVICEREMOVED event: the sound thread looks at once whether its device went (it
// also looks of its own accord, for a device that stops without one).
void handle_sound_event(const SDL_Event& event);

// Stops the sound thread, which closes the device, waiting for that a fifth of a second at most:
// false if it has not finished by then (a server that does not answer holds the close), and SDL
// must then be left as it is (quitting it would wait on the device too) for the process's end.
bool close_sound();

}  // namespace lilypads::desktop
