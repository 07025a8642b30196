// Sound, timing, random and exit services: the one-voice tone queue, the timed pause and the end
// of the program. The tone queue places every tone on the show's timeline (timeline.h) and the
// host sounds that timeline; play_tone is the only place where the show waits.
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

// Returns on the k-th system clock tick after the call, k = 18 * seconds + seconds / 5 rounded
// to nearest (55 for 3 s), or at once when a key is pressed meanwhile. Queued tones keep
// sounding. A count of 0 or less returns at once.
void wait_seconds(std::int32_t seconds);

// The tick count wait_seconds waits for.
std::int64_t pause_ticks(std::int32_t seconds);

// Silences the speaker, dropping queued tones, gives the screen back and ends the program with
// status 0.
[[noreturn]] void end_program();

// Silences the speaker at show clock now: queued tones are dropped, the sounding one is cut.
void silence_speaker();

// Back to the state at program start: an empty queue. For tests and the recorder.
void reset_sound();

}  // namespace lilypads
