// The desktop host's start: what the desktop program does before the show begins.
#pragma once

#include <cstdint>
#include <span>

#include "platform/timeline.h"

namespace lilypads::desktop {

// How far the show runs ahead of the sound: a wait returns once the sound has got within this
// of its deadline. The show is deterministic, so this costs nothing but a few seconds of tones
// and pictures' changes in memory, and it is far more than any sound device asks for at once
// (a sound server's null sink asks for up to two seconds). The final pause waits for the sound
// itself.
inline constexpr std::int64_t show_lead_clocks = 5 * timer_clock_hz;

// What the program does before the show: makes the process round to nearest (rounding.h), takes
// the signals that end a program over (end_signals.h: the program then ends cleanly, by that
// signal, at the show's next wait), makes a write nobody reads fail rather than end the program,
// and keeps SDL's own log quiet. The window, once the show opens
// it, has the icon decoded from window_icon_png (which must outlive the show; empty: SDL's
// default).
void start_host(std::span<const unsigned char> window_icon_png = {});

}  // namespace lilypads::desktop
