// The desktop host's start: what the desktop program does before the show begins.
#pragma once

namespace lilypads::desktop {

// Called by main before the show: makes the process round to nearest (rounding.h), takes SIGINT
// and SIGTERM over (the program then ends cleanly, by that signal, at the show's next wait) and
// keeps SDL's own log quiet.
void start_host();

}  // namespace lilypads::desktop
