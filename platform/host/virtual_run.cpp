/*
 * Restores program start by calling each part's own reset, and cuts tones at a silencing: at 150,
 * a tone from 100 to 200 ends at 150.
 */
#include "platform/host/virtual_run.h"

#include <algorithm>

#include "platform/random.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "show/state.h"

namespace lilypads::host {

void reset_to_program_start() {
  reset_screen();
  reset_sound();
  reset_random();
  reset_show_state();
}

void silence_timeline(std::vector<Tone>& timeline, std::int64_t at) {
  for (Tone& tone : timeline)
    tone.end_clock = std::max(tone.start_clock, std::min(tone.end_clock, at));
}

}  // namespace lilypads::host
