// Playing a prepared run: the show has run whole on the virtual-clock host (virtual_host.h), and
// an interactive host (the desktop, the page) plays what it produced by a clock of its own, the
// sound's. What each such host decides alike about the run lives here; the clocks they play by,
// and the window, page or device around them, are their own.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host/virtual/virtual_host.h"

namespace lilypads::playback {

// Runs body (the show, from program start) whole on the virtual-clock host, reset_caller_state
// putting the caller's own state back to program start first. has_display tells the run whether
// the host could show its screen: without one the show's own call to show it fails, and the run
// carries the failure report and exit status it gave.
virtual_host::Run prepare_run(const std::function<void()>& body, void (*reset_caller_state)(),
                              bool has_display = true);

// Whether the run ended with a failure the host reports (no display to show it on).
bool run_failed(const virtual_host::Run& run);

// When a key pressed at show clock key_clock ends the final pause that began at pause_start and
// runs to deadline: key_clock when it falls in [pause_start, deadline), else -1 (a key before
// the pause, or after it ended, changes nothing).
std::int64_t end_clock_for_key(std::int64_t pause_start, std::int64_t deadline,
                               std::int64_t key_clock);
// The same for a run's own final pause.
std::int64_t end_clock_for_key(const virtual_host::Run& run, std::int64_t key_clock);

}  // namespace lilypads::playback
