// The desktop window's icon: the singer, drawn by the recorder at build time (the same picture
// the install tree's icons are), so task bars and window switchers show it.
#pragma once

#include <SDL.h>

namespace lilypads::desktop {

// Gives window the singer icon. Returns false (the window keeps SDL's default) if the icon
// cannot be decoded.
bool set_singer_icon(SDL_Window* window);

}  // namespace lilypads::desktop
