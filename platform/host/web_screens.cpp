/*
 * Records a run's pictures as per-pixel differences and plays them back at a show clock.
 * log_screen appends what differs from log.latest, and play_screen_to applies those entries in
 * clock order to a player that remembers how far it has come.
 */
#include <algorithm>

#include "platform/host/web.h"

namespace lilypads::web {

void log_screen(ScreenLog& log, std::int64_t clock, const Framebuffer& pixels) {
  if (!log.changes.empty() && log.changes.back().clock == clock) {
    // Undo the change at this clock, so one change holds what stands from it on.
    const ScreenChange undone = log.changes.back();
    // A change stores only new colours, so the picture before it can't be restored in place. With
    // the entry popped, a replay up to this clock ends on that earlier picture.
    log.changes.pop_back();
    log.pixel_changes.resize(undone.first);
    ScreenPlayer replay;
    play_screen_to(replay, log, clock);
    log.latest = replay.shown;
  }
  ScreenChange change;
  change.clock = clock;
  change.first = static_cast<std::uint32_t>(log.pixel_changes.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == log.latest[i]) continue;
    log.pixel_changes.push_back({static_cast<std::uint16_t>(i), pixels[i]});
  }
  change.count = static_cast<std::uint32_t>(log.pixel_changes.size()) - change.first;
  if (change.count == 0) return;
  log.latest = pixels;
  log.changes.push_back(change);
}

bool play_screen_to(ScreenPlayer& player, const ScreenLog& log, std::int64_t clock) {
  bool changed = false;
  if (player.next_change > 0 && log.changes[player.next_change - 1].clock > clock) {
    // Going back means replaying from black: with changes at 10 and 20 applied, clock 15 reapplies
    // just the first.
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

}  // namespace lilypads::web
