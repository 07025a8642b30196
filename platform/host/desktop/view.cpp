#include "platform/host/desktop/view.h"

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
  const int multiple =
      std::max(1, std::min(room_width / natural_view_width, room_height / natural_view_height));
  return {natural_view_width * multiple, natural_view_height * multiple};
}

}  // namespace lilypads::desktop
