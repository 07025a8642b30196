#include "platform/host/desktop_view.h"

#include <algorithm>

#include "platform/palette.h"

namespace lilypads::desktop {

namespace {

// The window opens at no more than this share of the desktop's usable area, so its frame and
// the desktop's panels stay in view.
constexpr int start_share_numerator = 9;
constexpr int start_share_denominator = 10;

constexpr std::uint32_t opaque_alpha = 0xFF00'0000u;

int ceil_div(int a, int b) {
  return (a + b - 1) / b;
}

// The largest repeat count, at least 1, that keeps size * repeat within max_texture_size.
int prescale_for(int final_size, int screen_size, int max_texture_size) {
  const int wanted = std::max(1, ceil_div(final_size, screen_size));
  return std::clamp(max_texture_size / screen_size, 1, wanted);
}

}  // namespace

ViewLayout layout_view(int output_width, int output_height, int max_texture_size) {
  ViewLayout layout;
  PixelRect& picture = layout.picture;
  if (output_width * view_aspect_height >= output_height * view_aspect_width) {
    // Wider than 4:3: full height, bars left and right; width rounded to the nearest pixel.
    picture.height = output_height;
    picture.width =
        (output_height * view_aspect_width * 2 + view_aspect_height) / (2 * view_aspect_height);
  } else {
    picture.width = output_width;
    picture.height =
        (output_width * view_aspect_height * 2 + view_aspect_width) / (2 * view_aspect_width);
  }
  picture.width = std::clamp(picture.width, 1, std::max(1, output_width));
  picture.height = std::clamp(picture.height, 1, std::max(1, output_height));
  picture.x = (output_width - picture.width) / 2;
  picture.y = (output_height - picture.height) / 2;
  layout.prescale_x = prescale_for(picture.width, screen_width, max_texture_size);
  layout.prescale_y = prescale_for(picture.height, screen_height, max_texture_size);
  return layout;
}

WindowSize start_window_size(int usable_width, int usable_height) {
  const int room_width = usable_width * start_share_numerator / start_share_denominator;
  const int room_height = usable_height * start_share_numerator / start_share_denominator;
  const int multiple =
      std::max(1, std::min(room_width / natural_view_width, room_height / natural_view_height));
  return {natural_view_width * multiple, natural_view_height * multiple};
}

std::uint32_t argb_of_colour(std::uint8_t colour) {
  const Rgb rgb = palette_rgb[colour & 0x0F];
  return opaque_alpha | std::uint32_t{rgb.r} << 16 | std::uint32_t{rgb.g} << 8 | rgb.b;
}

void convert_to_argb(const Framebuffer& pixels, std::uint32_t* argb_out) {
  std::array<std::uint32_t, palette_rgb.size()> lookup{};
  for (std::size_t i = 0; i < lookup.size(); ++i)
    lookup[i] = argb_of_colour(static_cast<std::uint8_t>(i));
  for (const std::uint8_t colour : pixels)
    *argb_out++ = lookup[colour & 0x0F];
}

bool FrameQueue::push(std::int64_t due_clock, const Framebuffer& pixels) {
  const Framebuffer& latest =
      count_ > 0 ? entries_[static_cast<std::size_t>((first_ + count_ - 1) % capacity)].pixels
                 : last_taken_;
  if (pixels == latest) return false;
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
  last_taken_ = due->pixels;
  return &last_taken_;
}

std::int64_t FrameQueue::next_due_clock() const {
  return count_ > 0 ? entries_[static_cast<std::size_t>(first_)].due_clock : -1;
}

}  // namespace lilypads::desktop
