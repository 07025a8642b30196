// The show's whole state: three 16-bit globals, all 0 at program start.
#pragma once

#include <cstdint>

namespace lilypads {

// Shared by every counted loop of the show: a loop of N passes sets it to 1, makes a pass only
// while it is at most N and adds 1 after each pass, so the body sees 1..N and it ends at N + 1.
extern std::int16_t loop_counter;
// The count of the current beat; written only by next_beat and close_long_beat.
extern std::int16_t beat_counter;
// The frequency in Hz of the latest sung note; 0 until the first one. Drawn and stored as the
// note's grace tone is queued, and read back for the note's main tone (song.cpp).
extern std::int16_t last_sung_pitch;

// Back to program start: all three 0. Every whole run in one process (the recorder's, the
// tests', the benchmarks') begins with it, so each starts as a new process would.
void reset_show_state();

}  // namespace lilypads
