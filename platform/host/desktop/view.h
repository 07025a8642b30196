// How the desktop host lays the 320 x 200 screen out in a window. Pure: no SDL, so tests can check
// every case.
//
// The screen shows at 4:3, letterboxed, drawn by the one scaler (platform/sharp_scale.h) on the
// CPU into a texture of the picture's own size, and only where the picture changed: the show
// changes a few pixels at a time, so this costs far less than any renderer redrawing the whole
// window, and the window shows the very pixels the recorder writes at that size.
#pragma once

#include <cstdint>

#include "platform/screen.h"
#include "platform/sharp_scale.h"

namespace lilypads::desktop {

// The screen at its natural size on a square-pixel display: 320 x 240.
inline constexpr int natural_view_width = screen_width;
inline constexpr int natural_view_height =
    screen_width * display_aspect_height / display_aspect_width;

struct ViewLayout {
  PixelRect picture;       // where the screen goes in the output: letterbox_4_3 of it
  int texture_width = 1;   // the scaled picture drawn on the CPU: the picture's size, each side
  int texture_height = 1;  // within the renderer's limit (past it the renderer stretches it)
  friend bool operator==(const ViewLayout&, const ViewLayout&) = default;
};

// The layout for an output of output_width x output_height pixels (at least 1 x 1) on a renderer
// whose textures are at most max_texture_size pixels a side (at least 1).
ViewLayout layout_view(int output_width, int output_height, int max_texture_size);

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window's size when it opens on a desktop whose usable area is usable_width x
// usable_height: the largest whole multiple of 320 x 240 that leaves a margin around it, and
// never smaller than 320 x 240.
WindowSize start_window_size(int usable_width, int usable_height);

}  // namespace lilypads::desktop
