// Playing a prepared run: the show has run whole on the virtual-clock host (virtual_host.h), and
// an interactive host (the desktop, the page) plays what it produced by a clock of its own, the
// sound's. What each such host decides alike about the run lives here; the clocks they play by,
// and the window, page or device around them, are their own.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host/virtual/virtual_host.h"
#include "platform/screen_log.h"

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

// Where a run played by a sound clock stands at clock.
struct PlayStep {
  bool ended = false;            // the clock has reached the run's end: nothing more is shown
  bool picture_changed = false;  // shown changed: it is to be drawn
  std::int64_t wake_clock = 0;   // the clock at which to look again: the next change, or the end
  friend bool operator==(const PlayStep&, const PlayStep&) = default;
};

// Plays run to sound clock clock: the picture shown is the screen at the clock less
// heard_latency_clocks (what is heard then, the sound taking that long from the clock to be
// heard), so what is seen matches what is heard; each change falls due as its sound is heard.
PlayStep play_run_to(ScreenPlayer& shown, const virtual_host::Run& run, std::int64_t clock,
                     std::int64_t heard_latency_clocks = 0);

}  // namespace lilypads::playback
