/*
 * Queues pictures as differences: push records only the pixels that differ from the picture pushed
 * last, and take_due replays those lists, oldest first, onto the picture taken last. When nothing
 * waits, last_pushed_ and last_taken_ are therefore equal.
 */
#include "platform/host/desktop_frames.h"

namespace lilypads::desktop {

namespace {

constexpr int change_index_shift = 8;
constexpr std::uint32_t change_colour_mask = 0xFF;

}  // namespace

bool FrameQueue::push(std::int64_t due_clock, const Framebuffer& pixels) {
  if (pixels == last_pushed_) return false;
  Entry& entry = entries_.emplace_back();
  entry.due_clock = due_clock;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == last_pushed_[i]) continue;
    // Pixel 321 turning to colour 4 packs as 321 * 256 + 4 = 82180.
    entry.changes.push_back(static_cast<PixelChange>(i) << change_index_shift | pixels[i]);
  }
  entry.changes.shrink_to_fit();
  last_pushed_ = pixels;
  return true;
}

const Framebuffer* FrameQueue::take_due(std::int64_t now_clock) {
  bool any = false;
  // A late call applies every due entry in turn, since each builds on the one before.
  while (!entries_.empty() && entries_.front().due_clock <= now_clock) {
    for (const PixelChange change : entries_.front().changes) {
      last_taken_[change >> change_index_shift] =
          static_cast<std::uint8_t>(change & change_colour_mask);
    }
    entries_.pop_front();
    any = true;
  }
  return any ? &last_taken_ : nullptr;
}

std::int64_t FrameQueue::next_due_clock() const {
  return entries_.empty() ? -1 : entries_.front().due_clock;
}

std::size_t FrameQueue::waiting_bytes() const {
  std::size_t bytes = 0;
  for (const Entry& entry : entries_)
    bytes += entry.changes.size() * sizeof(PixelChange);
  return bytes;
}

}  // namespace lilypads::desktop
