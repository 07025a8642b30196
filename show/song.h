// The song: seven phases of beats, the eye fill and the final tone.
#pragma once

#include <cstdint>
#include <span>

#include "show/beats.h"

namespace lilypads {

// What a beat queues before its chirp.
enum class ToneRule { rests, singing, drone };

// A glance that a song phase draws on one count of the beat.
struct PhaseGlance {
  std::int16_t count;
  PupilPosition from;
  PupilPosition to;
  GlanceOrder order;
};

struct SongPhase {
  std::int16_t beats;
  ToneRule rule;
  std::span<const PhaseGlance> glances;  // in ascending order of count
};

inline constexpr int song_phase_count = 7;

// The row of the phase table for phase 1..7.
const SongPhase& song_phase(int phase);

// Plays every beat of one song phase (1..7) and returns once its last chirp is queued. Each beat
// takes its count, draws the phase's glance for that count, queues the tone rule's tones (a long
// beat then closes the bar) and closes with a chirp of a random high frequency.
void run_song_phase(int phase);

// The finale's eye fill: both eye interiors solid red, left eye first.
void fill_eyes();

// The 67 Hz tone of 18 ticks that closes the song.
void play_final_tone();

}  // namespace lilypads
