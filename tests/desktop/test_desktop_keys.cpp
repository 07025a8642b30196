// What each key press means to the desktop host.
#include <gtest/gtest.h>

#include "platform/host/desktop/keys.h"

namespace lilypads::desktop {
namespace {

// Each row calls the classifier directly with a key, its modifier bits and the repeat flag, so no
// window or event queue is needed.
TEST(DesktopKeys, OnlyNewPressesOfRealKeysEndThePauseAndTheFullscreenKeysNever) {
  // SDL gives left and right Alt separate modifier bits, which is why the table tries Alt+Enter
  // with each.
  struct Case {
    const char* name;
    SDL_Keycode key;
    Uint16 modifiers;
    bool repeat;
    KeyAction expected;
  };
  // Near misses fix the boundaries: Enter toggles with Alt but is a plain press with Ctrl or
  // alone, and F11 held down yields none, so auto-repeat cannot flip the window back and forth.
  const Case cases[] = {
      {"F11", SDLK_F11, KMOD_NONE, false, KeyAction::toggle_fullscreen},
      {"Ctrl+F11", SDLK_F11, KMOD_LCTRL, false, KeyAction::toggle_fullscreen},
      {"left Alt+Enter", SDLK_RETURN, KMOD_LALT, false, KeyAction::toggle_fullscreen},
      {"right Alt+Enter", SDLK_RETURN, KMOD_RALT, false, KeyAction::toggle_fullscreen},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_LALT, false, KeyAction::toggle_fullscreen},
      {"held F11", SDLK_F11, KMOD_NONE, true, KeyAction::none},
      {"Alt on its way to Alt+Enter", SDLK_LALT, KMOD_LALT, false, KeyAction::none},
      {"Shift alone", SDLK_RSHIFT, KMOD_RSHIFT, false, KeyAction::none},
      {"Ctrl alone", SDLK_LCTRL, KMOD_LCTRL, false, KeyAction::none},
      {"Caps Lock", SDLK_CAPSLOCK, KMOD_NONE, false, KeyAction::none},
      {"a held key repeating", SDLK_a, KMOD_NONE, true, KeyAction::none},
      {"Enter", SDLK_RETURN, KMOD_NONE, false, KeyAction::key_press},
      {"Ctrl+Enter", SDLK_RETURN, KMOD_LCTRL, false, KeyAction::key_press},
      {"space", SDLK_SPACE, KMOD_NONE, false, KeyAction::key_press},
      {"Escape", SDLK_ESCAPE, KMOD_NONE, false, KeyAction::key_press},
      {"Alt+x", SDLK_x, KMOD_LALT, false, KeyAction::key_press},
      {"F10", SDLK_F10, KMOD_NONE, false, KeyAction::key_press},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    EXPECT_EQ(classify_key(c.key, c.modifiers, c.repeat), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace lilypads::desktop
