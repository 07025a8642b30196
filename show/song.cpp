/*
 * Plays the song beat by beat: a phase row supplies the number of beats, a tone rule and the
 * glances, and each beat turns these into pixels and queued tones. The beat counter runs on from
 * one phase to the next, so phases must be played in order for a glance to start where the pupils
 * stand. Each random tone, grace tone and chirp takes one value from the random source as it is
 * queued, so the order of tones also decides which value each one gets.
 */
#include "show/song.h"

#include "platform/random.h"
#include "platform/rounding.h"
#include "platform/sound.h"
#include "show/singer.h"
#include "show/state.h"

namespace lilypads {

namespace {

// Durations in ticks.
constexpr float ordinary_beat_ticks = 3.0f;
constexpr float long_beat_ticks = 6.0f;
// Grace tone and sung note together last 0.3 + 5.7 = 6 ticks, as long as the single tone of other
// long beats.
constexpr float grace_tone_ticks = 0.3f;
constexpr float sung_note_ticks = 5.7f;
constexpr float chirp_ticks = 0.2f;
constexpr float final_tone_ticks = 18.0f;

// Random frequencies: r * spread + lowest.
constexpr float tone_spread_hz = 700.0f;
constexpr float tone_lowest_hz = 37.0f;
constexpr float chirp_spread_hz = 600.0f;
constexpr float chirp_lowest_hz = 500.0f;

constexpr int rest_hz = 0;
constexpr int grace_above_hz = 15;  // how far the grace tone lies above the sung pitch
constexpr int drone_hz = 67;

using enum PupilPosition;
using enum GlanceOrder;

constexpr PhaseGlance glances_1[] = {{3, lower_left, centre, erase_first},
                                     {6, centre, lower_left, erase_first}};
// The 30 beats of phase 1 end on count 5, so this phase opens on count 6 with the pupils already
// at the centre.
constexpr PhaseGlance glances_2[] = {{3, centre, lower_right, erase_first},
                                     {6, lower_right, centre, erase_first}};
constexpr PhaseGlance glances_4[] = {{3, lower_right, lower_left, erase_first},
                                     {6, lower_left, lower_right, erase_first}};
// Phase 6 walks the pupils around a clockwise circuit, one step every beat.
constexpr PhaseGlance glances_6[] = {{2, centre, lower_left, erase_first},
                                     {3, lower_left, upper_left, draw_first},
                                     {4, upper_left, upper_right, erase_first},
                                     {5, upper_right, lower_right, erase_first},
                                     {6, lower_right, centre, erase_first}};

constexpr SongPhase phase_table[song_phase_count] = {
    {30, ToneRule::rests, glances_1}, {90, ToneRule::singing, glances_2},
    {20, ToneRule::rests, {}},        {90, ToneRule::singing, glances_4},
    {20, ToneRule::rests, {}},        {180, ToneRule::singing, glances_6},
    {20, ToneRule::drone, {}},
};

constexpr SongTone rests_ordinary[] = {SongTone::rest, SongTone::chirp};
constexpr SongTone rests_long[] = {SongTone::long_rest, SongTone::chirp};
constexpr SongTone singing_ordinary[] = {SongTone::random_tone, SongTone::chirp};
// The grace tone must precede the sung note, since it stores the pitch that the sung note plays.
constexpr SongTone singing_long[] = {SongTone::grace_tone, SongTone::sung_note, SongTone::chirp};
constexpr SongTone drone_ordinary[] = {SongTone::drone, SongTone::chirp};
constexpr SongTone drone_long[] = {SongTone::long_drone, SongTone::chirp};

// Formed in double, which holds every product and sum here exactly, and rounded once.
int random_frequency(float r, float spread_hz, float lowest_hz) {
  // With r = 0.5, a sung pitch is 0.5 * 700 + 37 = 387 Hz and a chirp is 800 Hz.
  const double exact = double{r} * double{spread_hz} + double{lowest_hz};
  return round_to_int(exact);
}

// Draws at most one glance; a count with no entry, or a phase with an empty list, leaves the
// pupils as they are.
void draw_glance_for(const SongPhase& phase, std::int16_t count) {
  for (const PhaseGlance& glance : phase.glances) {
    if (glance.count == count) {
      draw_glance(glance.from, glance.to, glance.order);
      return;
    }
  }
}

void play_song_tone(SongTone tone) {
  switch (tone) {
    case SongTone::rest:
      play_tone(rest_hz, ordinary_beat_ticks);
      break;
    case SongTone::long_rest:
      play_tone(rest_hz, long_beat_ticks);
      break;
    case SongTone::random_tone:
      play_tone(sung_frequency_hz(random_unit()), ordinary_beat_ticks);
      break;
    case SongTone::grace_tone:
      // The unraised pitch is what gets stored, so the 15 Hz offset affects the grace tone alone.
      last_sung_pitch = static_cast<std::int16_t>(sung_frequency_hz(random_unit()));
      play_tone(last_sung_pitch + grace_above_hz, grace_tone_ticks);
      break;
    case SongTone::sung_note:
      play_tone(last_sung_pitch, sung_note_ticks);
      break;
    case SongTone::drone:
      play_tone(drone_hz, ordinary_beat_ticks);
      break;
    case SongTone::long_drone:
      play_tone(drone_hz, long_beat_ticks);
      break;
    case SongTone::chirp:
      play_tone(chirp_frequency_hz(random_unit()), chirp_ticks);
      break;
    case SongTone::final_tone:
      play_tone(drone_hz, final_tone_ticks);
      break;
  }
}

void play_beat(const SongPhase& phase) {
  const std::int16_t count = next_beat();
  draw_glance_for(phase, count);
  const bool long_beat = count == long_beat_count;
  const std::span<const SongTone> tones = beat_tones(phase.rule, long_beat);
  // Splitting off the last tone needs a non-empty list; each beat list holds at least two tones.
  for (const SongTone tone : tones.first(tones.size() - 1))
    play_song_tone(tone);
  if (long_beat) close_long_beat();
  play_song_tone(tones.back());
}

}  // namespace

// The returned spans view arrays that last for the whole program, so a caller may keep them.
std::span<const SongTone> beat_tones(ToneRule rule, bool long_beat) {
  switch (rule) {
    case ToneRule::rests:
      return long_beat ? std::span<const SongTone>(rests_long) : rests_ordinary;
    case ToneRule::singing:
      // The explicit span gives both arms a common type, as these two arrays differ in length.
      return long_beat ? std::span<const SongTone>(singing_long) : singing_ordinary;
    case ToneRule::drone:
      break;
  }
  return long_beat ? std::span<const SongTone>(drone_long) : drone_ordinary;
}

int sung_frequency_hz(float r) {
  return random_frequency(r, tone_spread_hz, tone_lowest_hz);
}

int chirp_frequency_hz(float r) {
  return random_frequency(r, chirp_spread_hz, chirp_lowest_hz);
}

const SongPhase& song_phase(int phase) {
  // Phases count from 1 but the table from 0, so the caller must keep phase within 1..7.
  return phase_table[phase - 1];
}

void run_song_phase(int phase) {
  const SongPhase& row = song_phase(phase);
  // The loop runs on the shared counter, so nothing called from a beat may change it; after phase
  // 1 it is left at 31.
  for (loop_counter = 1; loop_counter <= row.beats; ++loop_counter)
    play_beat(row);
}

// Both fills stop at the light-blue rings. A glance drawn after this would put light-red pixels on
// the red, and phase 7 has none.
void fill_eyes() {
  flood_fill(left_eye_centre, red, light_blue);
  flood_fill(right_eye_centre, red, light_blue);
}

void play_final_tone() {
  play_song_tone(SongTone::final_tone);
}

}  // namespace lilypads
