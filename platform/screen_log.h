// The log of a run's pictures: each time the screen changed, only the pixels that changed, with
// the show clock from which they stood. A few bytes for a glance, so a host can keep a whole
// run's pictures (the page, the recorder) or the seconds the show runs ahead of the sound (the
// desktop), and play them back at the clock of what is heard.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen.h"

namespace lilypads {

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
// when nothing changed. A second change at the same clock is a change of its own, applied after
// the first: a player that has shown the first still gets it.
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

// The screen as it stood at clock: all black before the first change.
Framebuffer screen_at(const ScreenLog& log, std::int64_t clock);

// The bytes the log's pixel changes take.
std::size_t logged_bytes(const ScreenLog& log);

}  // namespace lilypads
