#include "platform/host/desktop/keys.h"

namespace lilypads::desktop {

namespace {

// Keys that only change what other keys mean. A PC's keyboard buffer never sees them alone,
// and Alt must not end the pause on its way to Alt+Enter.
bool is_modifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

bool is_enter(SDL_Keycode key) {
  return key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_RETURN2;
}

}  // namespace

KeyAction classify_key(SDL_Keycode key, Uint16 modifiers, bool key_repeat) {
  // A key held down since before a wait is not a new press, and a held F11 must not flicker.
  if (key_repeat || is_modifier(key)) return KeyAction::none;
  if (key == SDLK_F11) return KeyAction::toggle_fullscreen;
  if (is_enter(key) && (modifiers & KMOD_ALT) != 0) return KeyAction::toggle_fullscreen;
  return KeyAction::key_press;
}

}  // namespace lilypads::desktop
