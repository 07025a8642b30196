// What the hosts on a virtual clock (the offline host and the web host) share: the start of a
// whole run, and the timeline they keep when the speaker is silenced.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/timeline.h"

namespace lilypads::host {

// Puts the screen, the tone queue, the random source and the show's own state back to program
// start. Every whole run on a virtual clock begins here, so no caller has to remember a part.
void reset_to_program_start();

// The speaker was silenced at show clock at: every tone of timeline ends there at the latest,
// and a tone that had not started by then keeps a length of 0.
void silence_timeline(std::vector<Tone>& timeline, std::int64_t at);

}  // namespace lilypads::host
