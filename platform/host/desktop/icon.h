// The desktop window's icon, from PNG bytes the program carries (the desktop program's is the
// singer, drawn by the recorder at build time like the install tree's icons), so task bars and
// window switchers show it.
#pragma once

#include <SDL.h>

#include <span>

namespace lilypads::desktop {

// Gives window the icon decoded from png. Returns false (the window keeps SDL's default) if png
// is empty or cannot be decoded.
bool set_window_icon(SDL_Window* window, std::span<const unsigned char> png);

}  // namespace lilypads::desktop
