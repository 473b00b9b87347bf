// wayland/keys.h: the Wayland window's key presses as the PC's keys (pc_keys.h), through the
// compositor's keymap (xkbcommon).
#pragma once

#include "platform/pc_keys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <xkbcommon/xkbcommon.h>

// A key press as the keymap sees it, with the modifiers in effect.
struct XkbPress {
    xkb_keysym_t sym;      // the key's symbol with the modifiers held
    xkb_keysym_t base;     // its symbol at its layout's first level: what it types unshifted
    std::uint32_t key;     // evdev code: the key's place on the keyboard
    std::string_view text; // the characters it types (UTF-8), perhaps none
    bool shift, ctrl, alt; // Alt is either Alt key, where the layout makes Right Alt one
    bool altgr;            // the third level is held (AltGr on layouts that have it)
};

// What a press gives: the keys for the PC (appended to `out`), Ctrl+Break (Ctrl+Pause, which
// the keymap calls Break, or Cancel), the window's fullscreen toggle (Alt+Enter, F11), or
// nothing. Named keys by the PC's table with Shift, Ctrl and Alt; Alt with a typing key by its
// place, as the BIOS went by scan code; Ctrl by the character the key types unshifted; AltGr
// types the character it makes, and is Alt where the layout makes none with it; other
// presses type their text as code page 437 characters.
KeyAction translate_xkb_key(const XkbPress& press, std::vector<PcKey>& out);

// The press of the key with evdev code `key` in `state` (the keyboard's modifiers as the
// compositor last gave them); its text goes into `text`, which the press points into.
XkbPress xkb_press(xkb_state* state, std::uint32_t key, std::string& text);
