// What a host provides to the platform services. Exactly one host is linked into a program: the
// desktop host (a window and the sound card) or the offline host (a virtual clock, for the
// recorder and the tests). Only hosts read clocks, touch files or talk to the machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/timeline.h"

namespace lilypads::host {

// Called by set_graphics_mode: makes the screen visible. Returns false when no display can show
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

// The speaker was silenced at show clock at: every tone ends there at the latest, and tones that
// had not started are gone.
void speaker_silenced(std::int64_t at);

// The failure report: shown to the user (with a key wait where the user sits at a console).
void report_failure(std::string_view report);

// Gives the screen back and ends the program with status. The speaker is already silent.
[[noreturn]] void end_program(int status);

}  // namespace lilypads::host
