// The web host: the show runs ahead on a virtual clock, as on the offline host, and the page
// then plays what it produced (web_clock.h). It keeps every tone and, compactly, every picture:
// each time the screen changed, only the pixels that changed, with the show clock from which
// they stood. The final pause is kept as its start and deadline; a key during it is the page's
// to apply, since only the page sees keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/timeline.h"

namespace lilypads::web {

// One pixel that changed.
struct PixelChange {
  std::uint16_t pixel = 0;  // y * screen_width + x
  std::uint8_t colour = 0;
};

// The screen changed at clock: pixel_changes[first, first + count) give its new pixels.
struct ScreenChange {
  std::int64_t clock = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The pictures of a run, from an all-black screen on.
struct ScreenLog {
  std::vector<ScreenChange> changes;
  std::vector<PixelChange> pixel_changes;
  Framebuffer latest{};  // the screen as the last change left it
};

// Logs pixels as the screen from clock on (clock never before the previous one). Logs nothing
// when nothing changed; a second change at the same clock replaces what the first showed.
void log_screen(ScreenLog& log, std::int64_t clock, const Framebuffer& pixels);

// Plays a log back: the screen as it stood at a clock.
struct ScreenPlayer {
  Framebuffer shown{};
  std::size_t next_change = 0;  // the first change not yet applied
};

// Brings player to clock: applies every change at or before it, in order. A clock before the
// last one applied starts again from the beginning. Returns whether the screen changed.
bool play_screen_to(ScreenPlayer& player, const ScreenLog& log, std::int64_t clock);

// The clock of the next change to apply, or -1 when none is left.
std::int64_t next_change_clock(const ScreenPlayer& player, const ScreenLog& log);

struct RunAhead {
  std::vector<Tone> tones;  // every tone queued, in call order, cut where the speaker was silenced
  ScreenLog screens;
  std::int64_t pause_start_clock = -1;  // the final pause: when it began and when it ends
  std::int64_t pause_deadline_clock = -1;
  std::int64_t end_clock = 0;  // when the program ended without a key
  int exit_status = 0;
  std::string failure_report;  // empty after a normal end
};

// Runs body from program start (platform services reset) on the virtual clock until it ends
// the program, and gives back what it produced. Not reentrant.
RunAhead run_ahead(void (*body)());

}  // namespace lilypads::web
