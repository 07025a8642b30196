#include "show/song.h"

#include "platform/random.h"
#include "platform/sound.h"
#include "show/singer.h"
#include "show/state.h"

namespace lilypads {

namespace {

// Durations in ticks.
constexpr float ordinary_beat_ticks = 3.0f;
constexpr float long_beat_ticks = 6.0f;
constexpr float grace_tone_ticks = 0.3f;
constexpr float sung_note_ticks = 5.7f;
constexpr float chirp_ticks = 0.2f;
constexpr float final_tone_ticks = 18.0f;

// Random frequencies: r * spread + lowest, formed in double and rounded once.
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

int random_frequency(float spread_hz, float lowest_hz) {
  const double exact = double{random_unit()} * double{spread_hz} + double{lowest_hz};
  return round_to_int(exact);
}

void draw_glance_for(const SongPhase& phase, std::int16_t count) {
  for (const PhaseGlance& glance : phase.glances) {
    if (glance.count == count) {
      draw_glance(glance.from, glance.to, glance.order);
      return;
    }
  }
}

void play_long_beat_tones(ToneRule rule) {
  switch (rule) {
    case ToneRule::rests:
      play_tone(rest_hz, long_beat_ticks);
      break;
    case ToneRule::singing:
      last_sung_pitch = static_cast<std::int16_t>(random_frequency(tone_spread_hz, tone_lowest_hz));
      play_tone(last_sung_pitch + grace_above_hz, grace_tone_ticks);
      play_tone(last_sung_pitch, sung_note_ticks);
      break;
    case ToneRule::drone:
      play_tone(drone_hz, long_beat_ticks);
      break;
  }
}

void play_ordinary_tone(ToneRule rule) {
  switch (rule) {
    case ToneRule::rests:
      play_tone(rest_hz, ordinary_beat_ticks);
      break;
    case ToneRule::singing:
      play_tone(random_frequency(tone_spread_hz, tone_lowest_hz), ordinary_beat_ticks);
      break;
    case ToneRule::drone:
      play_tone(drone_hz, ordinary_beat_ticks);
      break;
  }
}

void play_beat(const SongPhase& phase) {
  const std::int16_t count = next_beat();
  draw_glance_for(phase, count);
  if (count == long_beat_count) {
    play_long_beat_tones(phase.rule);
    close_long_beat();
  } else {
    play_ordinary_tone(phase.rule);
  }
  play_tone(random_frequency(chirp_spread_hz, chirp_lowest_hz), chirp_ticks);
}

}  // namespace

const SongPhase& song_phase(int phase) {
  return phase_table[phase - 1];
}

void run_song_phase(int phase) {
  const SongPhase& row = song_phase(phase);
  for (loop_counter = 1; loop_counter <= row.beats; ++loop_counter)
    play_beat(row);
}

void fill_eyes() {
  flood_fill(left_eye_centre, red, light_blue);
  flood_fill(right_eye_centre, red, light_blue);
}

void play_final_tone() {
  play_tone(drone_hz, final_tone_ticks);
}

}  // namespace lilypads
