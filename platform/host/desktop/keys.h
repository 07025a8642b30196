// What a key press means to the desktop host. Pure, so tests can check every key.
#pragma once

#include <SDL.h>

namespace lilypads::desktop {

enum class KeyAction {
  none,               // a key that does nothing here: a modifier on its own, or a held key
  toggle_fullscreen,  // F11 or Alt+Enter: between a window and the whole desktop
  key_press,          // any other key: ends the final pause
};

// The meaning of a key going down, key_repeat telling whether the key was already held down.
KeyAction classify_key(SDL_Keycode key, Uint16 modifiers, bool key_repeat);

}  // namespace lilypads::desktop
