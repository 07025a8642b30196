// The virtual-clock host: a show clock that jumps straight to every deadline, so a whole run
// takes milliseconds and always gives the same result. It keeps what the run produced: every
// tone, every picture change with its show clock (screen_log.h), and the final pause. The
// recorder writes files from it; the web page plays it back on the page's own clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/screen_log.h"
#include "platform/timeline.h"

namespace lilypads::virtual_host {

struct Options {
  bool has_display = true;                      // false: set_graphics_mode finds no display
  std::optional<std::int64_t> key_press_clock;  // a key pressed at this show clock, if any
  // The caller's own state back to program start (the show's globals, say), after the
  // platform's. The platform knows nothing of what runs on it, so the caller names it.
  void (*reset_caller_state)() = nullptr;
};

// The default options, but with reset_caller_state.
inline Options resetting(void (*reset_caller_state)()) {
  Options options;
  options.reset_caller_state = reset_caller_state;
  return options;
}

struct Run {
  std::vector<Tone> tones;  // every tone play_tone queued, in call order, cut where silenced
  ScreenLog screens;        // the picture each time it changed, by clock
  std::int64_t pause_start_clock = -1;  // the last key wait: when it began and its deadline
  std::int64_t pause_deadline_clock = -1;
  std::int64_t end_clock = 0;  // the show clock when the program ended
  int exit_status = 0;         // as the program would have exited
  std::string failure_report;  // the failure report's bytes; empty after a normal end
};

// Runs body from program start on the virtual clock, until it ends the program or returns, and
// gives back what it produced. Program start: the screen, the tone queue and the random source
// as a new process has them, then options.reset_caller_state, and rounding to nearest whatever
// mode the caller uses (the caller's mode is back when it returns). Not reentrant.
Run run(const std::function<void()>& body, const Options& options = {});

// The screen as it stood at clock (all black before the first picture).
inline Framebuffer screen_at(const Run& run, std::int64_t clock) {
  return lilypads::screen_at(run.screens, clock);
}

// The speaker was silenced at show clock at: every tone of timeline ends there at the latest,
// and a tone that had not started by then ends where it starts, so it never sounds.
void silence_timeline(std::vector<Tone>& timeline, std::int64_t at);

}  // namespace lilypads::virtual_host
