/*
 * Stores a run's pictures as the pixels that differ from the previous one, and rebuilds the screen
 * at a clock by applying them in order. log.latest is the base for each comparison, so it must
 * match the last logged change. Players keep their own picture and position and only read the log.
 */
#include "platform/screen_log.h"

#include <cstring>
#include <tuple>

namespace lilypads {

void log_screen(ScreenLog& log, std::int64_t clock, const Framebuffer& pixels) {
  ScreenChange change;
  change.clock = clock;
  change.first = static_cast<std::uint32_t>(log.pixel_changes.size());
  // A change touches a few hundred of the 64000 pixels: compare eight at a time and look at
  // single pixels only where a word differs.
  constexpr std::size_t word_bytes = sizeof(std::uint64_t);
  // Whole words must cover the picture exactly, or the last memcpy would read past its end.
  static_assert(std::tuple_size_v<Framebuffer> % word_bytes == 0);
  for (std::size_t w = 0; w < pixels.size(); w += word_bytes) {
    std::uint64_t now = 0;
    std::uint64_t before = 0;
    std::memcpy(&now, pixels.data() + w, word_bytes);
    std::memcpy(&before, log.latest.data() + w, word_bytes);
    if (now == before) continue;
    for (std::size_t i = w; i < w + word_bytes; ++i) {
      if (pixels[i] == log.latest[i]) continue;
      // The index fits 16 bits because the largest is 63999.
      log.pixel_changes.push_back({static_cast<std::uint16_t>(i), pixels[i]});
    }
  }
  change.count = static_cast<std::uint32_t>(log.pixel_changes.size()) - change.first;
  // An unchanged picture has appended no pixels, so returning here leaves the log as it was.
  if (change.count == 0) return;
  log.latest = pixels;
  log.changes.push_back(change);
}

bool play_screen_to(ScreenPlayer& player, const ScreenLog& log, std::int64_t clock) {
  bool changed = false;
  // Changes can't be undone, so an earlier clock restarts from black. An equal clock doesn't,
  // which lets a later change at that same clock still be applied.
  if (player.next_change > 0 && log.changes[player.next_change - 1].clock > clock) {
    player = ScreenPlayer{};
    changed = true;
  }
  while (player.next_change < log.changes.size() &&
         log.changes[player.next_change].clock <= clock) {
    const ScreenChange& change = log.changes[player.next_change++];
    for (std::uint32_t k = change.first; k < change.first + change.count; ++k) {
      const PixelChange& p = log.pixel_changes[k];
      player.shown[p.pixel] = p.colour;
    }
    changed = true;
  }
  return changed;
}

std::int64_t next_change_clock(const ScreenPlayer& player, const ScreenLog& log) {
  return player.next_change < log.changes.size() ? log.changes[player.next_change].clock : -1;
}

// Replays from the start on each call, so stepping through a run is cheaper with one kept player.
Framebuffer screen_at(const ScreenLog& log, std::int64_t clock) {
  ScreenPlayer player;
  play_screen_to(player, log, clock);
  return player.shown;
}

std::size_t logged_bytes(const ScreenLog& log) {
  // Counts the elements in use, not the vectors' spare capacity or the latest picture.
  return log.pixel_changes.size() * sizeof(PixelChange) + log.changes.size() * sizeof(ScreenChange);
}

}  // namespace lilypads
