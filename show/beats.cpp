/*
 * Advances the beat count kept in the shared show state and moves the pupils by repainting one
 * pixel in each eye. Nothing here remembers where the pupils are, so the caller must pass the
 * position last drawn as the starting one.
 */
#include "show/beats.h"

#include "show/singer.h"
#include "show/state.h"

namespace lilypads {

namespace {

ScreenPoint displacement(PupilPosition position) {
  switch (position) {
    case PupilPosition::centre:
      return {0, 0};
    case PupilPosition::lower_left:
      return {-2, 1};
    case PupilPosition::lower_right:
      return {2, 1};
    case PupilPosition::upper_left:
      return {-2, -1};
    case PupilPosition::upper_right:
      return {2, -1};
  }
  return {0, 0};
}

void paint_pair(PupilPosition position, int colour) {
  plot_point(pupil_pixel(position, 0), colour);
  plot_point(pupil_pixel(position, 1), colour);
}

}  // namespace

ScreenPoint pupil_pixel(PupilPosition position, int eye) {
  const ScreenPoint d = displacement(position);
  const ScreenPoint centre = eye == 0 ? left_eye_centre : right_eye_centre;
  return {centre.x + d.x, centre.y + d.y};
}

std::int16_t count_after(std::int16_t counter) {
  return static_cast<std::int16_t>(counter + 1);
}

// From a counter of 0 the counts run 1 to 6, then 2 to 6 in later bars, because closing a long
// beat leaves 1 for this to raise.
std::int16_t next_beat() {
  beat_counter = count_after(beat_counter);
  return beat_counter;
}

void close_long_beat() {
  beat_counter = closed_bar_counter;
}

void draw_glance(PupilPosition from, PupilPosition to, GlanceOrder order) {
  if (order == GlanceOrder::erase_first) {
    paint_pair(from, eye_colour);
    paint_pair(to, pupil_colour);
  } else {
    paint_pair(to, pupil_colour);
    paint_pair(from, eye_colour);
  }
}

// Phase 4 makes its last glance on count 3, which leaves the pupils at lower-left.
void reset_pupils() {
  draw_glance(PupilPosition::lower_left, PupilPosition::centre, GlanceOrder::erase_first);
}

}  // namespace lilypads
