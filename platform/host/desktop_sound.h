// The desktop host's sound card and show clock. The card is the master clock: the show clock is
// its position plus a fixed lead (desktop_clock.h), and its callback renders the tone timeline it
// is given, never deciding when a tone starts. Without a usable card, or once it is gone, the
// show goes on silently on the monotonic clock.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/timeline.h"

namespace lilypads::desktop {

// What the sound card granted; rates and sizes are 0 when the show is silent.
struct SoundFormat {
  std::int32_t sample_rate_hz = 0;
  std::int32_t buffer_samples = 0;
  std::int64_t lead_samples = 0;  // how far the show clock runs ahead of the sound
};

// Opens the sound card (48 kHz mono 16-bit asked for, with a small buffer), paused, and makes
// the show clock follow it; without one the show clock runs on the monotonic clock. Called once,
// before the show clock is first read; later calls do nothing.
void open_sound();

SoundFormat sound_format();

// Whether the show clock follows the sound card now: false when the show is silent, from the
// start or since its card went.
bool show_clock_follows_card();

// The show clock now, in timer clocks. The first call starts it at 0 and starts the sound.
std::int64_t show_clock_now();

// How long after the show draws a picture it is seen, in timer clocks: the lead, so that the
// picture matches the sound.
std::int64_t picture_delay_clocks();

// The timeline: a tone the tone queue placed, and a silencing at show clock at (every tone ends
// there at the latest; tones that had not started are gone).
void add_tone(const Tone& tone);
void silence_tones_at(std::int64_t at);

// Follows the card's removal (an SDL_AUDIODEVICEREMOVED event), and notices a card that stopped
// without one: the show clock then carries on from where it stands on the monotonic clock.
void handle_sound_event(const SDL_Event& event);
void check_sound_card();

// Stops the sound and closes the card.
void close_sound();

}  // namespace lilypads::desktop
