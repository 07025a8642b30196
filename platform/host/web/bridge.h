// The web host's start: the page's program runs its show ahead here, before the page plays it
// through the bridge's exported functions (bridge.cpp).
#pragma once

namespace lilypads::web {

// Runs body as a whole run on the virtual-clock host (reset_caller_state putting the caller's
// own state back to program start first) and keeps what it produced for the page to play.
// Returns the run's exit status.
int prepare_page(void (*body)(), void (*reset_caller_state)());

}  // namespace lilypads::web
