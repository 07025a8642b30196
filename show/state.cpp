/*
 * Holds the counters and sung pitch that must survive between calls, all starting at zero.
 */
#include "show/state.h"

namespace lilypads {

std::int16_t loop_counter = 0;
std::int16_t beat_counter = 0;
std::int16_t last_sung_pitch = 0;

void reset_show_state() {
  loop_counter = 0;
  beat_counter = 0;
  last_sung_pitch = 0;
}

}  // namespace lilypads
