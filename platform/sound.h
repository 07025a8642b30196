// The one-voice tone queue. It places every tone on the show's timeline (timeline.h) and the host
// sounds that timeline; play_tone is where the show waits while it sings. The timed pause is in
// pause.h, the end of the program in program_end.h.
#pragma once

#include <cstdint>
#include <span>

#include "platform/failure.h"
#include "platform/timeline.h"

namespace lilypads {

// How many tone periods a tone of d ticks lasts: n = 22 * d rounded to nearest (ties to even)
// and capped at 65535; then n + floor(n / 2), capped at 65535. d must be 0 or more.
std::uint16_t tone_periods(float duration_ticks);

// Queues a tone of frequency_hz (0: a rest; 37..32767: a tone) for duration_ticks. Before
// queuing it waits until at most one earlier tone has still to start and the sounding tone has
// at most one period left; the tone then follows the queue back to back, or starts at the next
// period boundary when the queue was idle. Duration 0 silences the speaker and empties the queue
// at once; a positive duration of 0 periods does nothing. Frequency 1..36 or negative, duration
// negative, NaN or 65535.5 ticks or more: "Illegal function call".
void play_tone(int frequency_hz, float duration_ticks, CallSite site = CallSite::current());

// When play_tone, called at show clock now with these tones still queued or sounding (in
// timeline order, back to back), may queue its tone: the earliest clock >= now at which at
// most one of them has still to start and the sounding one has at most one period left.
std::int64_t tone_queue_deadline(std::span<const Tone> queue, std::int64_t now);

// Silences the speaker at show clock now: queued tones are dropped, the sounding one is cut.
void silence_speaker();

// Back to the state at program start: an empty queue.
void reset_sound();

}  // namespace lilypads
