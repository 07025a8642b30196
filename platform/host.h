// What a host provides to the platform services. Exactly one host is linked into a program: the
// desktop host (host/desktop/: a window and the sound card) or the virtual-clock host
// (host/virtual/: the recorder, the tests, and the web page through host/web/). Only hosts read
// clocks, touch files or talk to the machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/timeline.h"

namespace lilypads::host {

// Makes the screen visible (set_graphics_mode asks for it). Returns false when no display can show
// it, which the caller reports as "Illegal function call".
bool open_screen();

// The show clock now, in timer clocks since program start. Never goes backwards.
std::int64_t now_clocks();

// Blocks until the show clock reaches deadline (returns at once if it already has). The host
// presents the screen and keeps the sound going meanwhile.
void wait_until(std::int64_t deadline);

// Like wait_until, but returns early when a key is pressed after the call began.
void wait_until_or_key(std::int64_t deadline);

// The tone queue placed tone on the timeline. Tones arrive in timeline order.
void tone_queued(const Tone& tone);

// The speaker was silenced at show clock at: every tone ends there at the latest, and a tone that
// had not started by then ends where it starts, so it never sounds.
void speaker_silenced(std::int64_t at);

// The failure report: shown to the user (with a key wait where the user sits at a console).
void report_failure(std::string_view report);

// Gives the screen back and ends the program with status. The speaker is already silent.
[[noreturn]] void end_program(int status);

}  // namespace lilypads::host
