/*
 * Fits the picture and its texture to the output, picks the window's opening size, and keeps a
 * ring of whole pictures waiting for their show clock. take_due stops at the first entry not yet
 * due, so push needs due clocks that never go back.
 */
#include "platform/host/desktop_view.h"

#include <algorithm>

namespace lilypads::desktop {

namespace {

// The window opens at no more than this share of the desktop's usable area, so its frame and
// the desktop's panels stay in view.
constexpr int start_share_numerator = 9;
constexpr int start_share_denominator = 10;

}  // namespace

ViewLayout layout_view(int output_width, int output_height, int max_texture_size) {
  ViewLayout layout;
  layout.picture = letterbox_4_3(output_width, output_height);
  const int limit = std::max(1, max_texture_size);
  layout.texture_width = std::min(layout.picture.width, limit);
  layout.texture_height = std::min(layout.picture.height, limit);
  return layout;
}

WindowSize start_window_size(int usable_width, int usable_height) {
  const int room_width = usable_width * start_share_numerator / start_share_denominator;
  const int room_height = usable_height * start_share_numerator / start_share_denominator;
  // A usable area of 1920 x 1080 leaves room for 1728 x 972, which holds 5 widths but only 4
  // heights of 320 x 240, so the window opens at 1280 x 960.
  const int multiple =
      std::max(1, std::min(room_width / natural_view_width, room_height / natural_view_height));
  return {natural_view_width * multiple, natural_view_height * multiple};
}

bool FrameQueue::push(std::int64_t due_clock, const Framebuffer& pixels) {
  const Framebuffer& latest =
      count_ > 0 ? entries_[static_cast<std::size_t>((first_ + count_ - 1) % capacity)].pixels
                 : last_taken_;
  if (pixels == latest) return false;
  // A full ring drops its oldest picture unseen; the later ones are stored whole and don't depend
  // on it.
  if (count_ == capacity) {
    first_ = (first_ + 1) % capacity;
    --count_;
  }
  Entry& entry = entries_[static_cast<std::size_t>((first_ + count_) % capacity)];
  entry.due_clock = due_clock;
  entry.pixels = pixels;
  ++count_;
  return true;
}

const Framebuffer* FrameQueue::take_due(std::int64_t now_clock) {
  const Entry* due = nullptr;
  while (count_ > 0 && entries_[static_cast<std::size_t>(first_)].due_clock <= now_clock) {
    due = &entries_[static_cast<std::size_t>(first_)];
    first_ = (first_ + 1) % capacity;
    --count_;
  }
  if (due == nullptr) return nullptr;
  // The slot is already free for a later push to overwrite, so the caller gets a copy.
  last_taken_ = due->pixels;
  return &last_taken_;
}

std::int64_t FrameQueue::next_due_clock() const {
  return count_ > 0 ? entries_[static_cast<std::size_t>(first_)].due_clock : -1;
}

}  // namespace lilypads::desktop
