#include "platform/pause.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/song.h"

namespace lilypads {

namespace {
// How long the picture stays after the final tone has been queued.
constexpr int final_pause_seconds = 3;
}  // namespace

void draw_scene() {
  set_graphics_mode(graphics_mode_320x200x16);
  clear_screen();
  draw_night_backdrop();
  draw_singer();
  draw_speaker_cabinets();
}

void run_performance() {
  for (int phase = 1; phase <= 4; ++phase) {
    run_song_phase(phase);
  }
  reset_pupils();
  run_song_phase(5);
  run_song_phase(6);
  fill_eyes();
  run_song_phase(7);
  play_final_tone();
}

void run_show() {
  draw_scene();
  run_performance();
  wait_seconds(final_pause_seconds);
  end_program();
}

}  // namespace lilypads
