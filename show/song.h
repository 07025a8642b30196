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

// One row of the phase table: how many beats the phase plays, what they queue, what they draw.
struct SongPhase {
  std::int16_t beats;
  ToneRule rule;
  std::span<const PhaseGlance> glances;  // in ascending order of count
};

inline constexpr int song_phase_count = 7;

// The song's beat plan: every tone the performance queues is one of these, each with its own
// frequency and duration.
enum class SongTone {
  rest,         // 0 Hz, 3 ticks: an ordinary beat under the rests rule
  long_rest,    // 0 Hz, 6 ticks: a long beat under the rests rule
  random_tone,  // a random frequency of 37..737 Hz, 3 ticks: an ordinary beat while singing
  grace_tone,   // a new sung pitch drawn and stored, then queued 15 Hz above it for 0.3 ticks
  sung_note,    // the stored sung pitch for 5.7 ticks, right after its grace tone
  drone,        // 67 Hz, 3 ticks: an ordinary beat under the drone rule
  long_drone,   // 67 Hz, 6 ticks: a long beat under the drone rule
  chirp,        // a random frequency of 500..1100 Hz, 0.2 ticks: the last tone of every beat
  final_tone,   // 67 Hz, 18 ticks: once, after the last song phase
};

// The tones of one beat under a tone rule, in the order queued, the chirp last: a long beat (count
// long_beat_count) queues the rule's long-beat tones, any other beat its ordinary tone. A long
// beat closes the bar between its other tones and its chirp. The show plays these; the score lays
// them out.
std::span<const SongTone> beat_tones(ToneRule rule, bool long_beat);

// The frequency of a random tone or a sung note, and of a chirp, from its random value r:
// r * 700 + 37 and r * 600 + 500, formed exactly and rounded once by round_to_int.
int sung_frequency_hz(float r);
int chirp_frequency_hz(float r);

// The row of the phase table for phase 1..7.
const SongPhase& song_phase(int phase);

// Plays every beat of one song phase (1..7) and returns once its last chirp is queued. Each beat
// takes its count, draws the phase's glance for that count and queues its beat_tones (a long beat
// closes the bar before its chirp).
void run_song_phase(int phase);

// The finale's eye fill: both eye interiors solid red, left eye first.
void fill_eyes();

// The 67 Hz tone of 18 ticks that closes the song.
void play_final_tone();

}  // namespace lilypads
