// The offline host: a virtual show clock that jumps straight to every deadline, so a whole run
// takes milliseconds and always gives the same result. It keeps everything the run produced:
// every tone and every picture, each with its show clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/timeline.h"

namespace lilypads::offline {

// The screen as it stood from clock on, until the next shot.
struct ScreenShot {
  std::int64_t clock = 0;
  Framebuffer pixels{};
};

struct Recording {
  std::vector<Tone> tones;         // every tone play_tone queued, in call order
  std::deque<ScreenShot> screens;  // the picture each time it changed, by clock
  std::int64_t end_clock = 0;      // the show clock when the program ended
  int exit_status = 0;             // as the program would have exited
  std::string failure_report;      // the failure report's bytes; empty after a normal end
};

struct Options {
  bool has_display = true;                      // false: set_graphics_mode finds no display
  std::optional<std::int64_t> key_press_clock;  // a key pressed at this show clock, if any
};

// Runs body from program start on the virtual clock, until it ends the program or returns, and
// gives back what it produced. Program start: the screen, the tone queue, the random source and
// the show's own state (show/state.h) as a new process has them, and rounding to nearest whatever
// mode the caller uses (the caller's mode is back when it returns). Not reentrant.
Recording record(const std::function<void()>& body, const Options& options = {});

// The screen as it stood at clock: the last shot taken at or before it (the first shot for a
// clock before it). recording must hold at least one shot.
const Framebuffer& screen_at(const Recording& recording, std::int64_t clock);

}  // namespace lilypads::offline
