// The beat clock and the singer's glances.
#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace lilypads {

// The count of a long beat, whose tones the song chooses specially.
inline constexpr std::int16_t long_beat_count = 6;

// The five places of the two pupils, one pixel in each eye.
enum class PupilPosition { centre, lower_left, lower_right, upper_left, upper_right };

// erase_first repaints the from pixels before drawing the to pixels; draw_first the other way.
enum class GlanceOrder { erase_first, draw_first };

inline constexpr int pupil_colour = black;
inline constexpr int eye_colour = light_red;

// The pupil pixel of the left eye (eye 0) or the right eye (eye 1) at a position: the eye's centre
// moved by the position's displacement, the same for both eyes.
ScreenPoint pupil_pixel(PupilPosition position, int eye);

// The count a beat takes when the beat counter holds counter: one more. next_beat applies it to
// the show's beat counter; the score replays the song's counts with it.
std::int16_t count_after(std::int16_t counter);
// What close_long_beat sets the beat counter to, so that the next bar begins on count 2.
inline constexpr std::int16_t closed_bar_counter = 1;

// Called first by every beat: adds 1 to the beat counter and returns the new count.
std::int16_t next_beat();

// What a long beat does once its long-beat tones are queued: sets the beat counter to 1.
void close_long_beat();

// Moves both pupils: four plot_point calls, left eye before right eye within each pair, the
// from pixels painted in the eye colour whether or not the pupils are there.
void draw_glance(PupilPosition from, PupilPosition to, GlanceOrder order);

// The single pupil reset between song phases 4 and 5: lower-left to centre, outside any beat.
void reset_pupils();

}  // namespace lilypads
