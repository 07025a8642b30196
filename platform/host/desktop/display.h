// The desktop host's window: the screen shown at 4:3, sharp bilinear, letterboxed, resizable,
// high-DPI aware, with a desktop-fullscreen toggle. It presents only when the picture changed or
// the window needs repainting.
#pragma once

#include <SDL.h>

#include <span>

#include "platform/screen.h"

namespace lilypads::desktop {

// Opens the window titled "LILYPADS", black, sized to fit the desktop, with the icon decoded
// from icon_png (SDL's default if empty). Returns false, printing
// nothing, when there is no display to show it on: no X11 or Wayland display, or only a driver
// that shows nobody anything (offscreen, dummy), unless SDL_VIDEODRIVER asked for that driver by
// name. Returns false with a message on standard error when a display is there but the window
// cannot be made.
bool open_display(std::span<const unsigned char> icon_png = {});

// Closes the window (if open) and shuts SDL's video down.
void close_display();

// Whether the window covers the whole desktop (as SDL asked the window manager for).
bool display_is_fullscreen();

// From now on the window shows pixels.
void show_picture(const Framebuffer& pixels);

// Follows the window's size, exposure and renderer resets.
void handle_display_event(const SDL_Event& event);

// Between a window and the whole desktop.
void toggle_fullscreen();

// Draws and presents the window if the picture changed or the window needs repainting since the
// last present; otherwise does nothing.
void present_if_needed();

}  // namespace lilypads::desktop
