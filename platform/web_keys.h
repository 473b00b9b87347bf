// web_keys.h: a browser's key press (a KeyboardEvent) as the PC's key (pc_keys.h).
//
// For the browser host: pure, no browser types, so it builds and is tested natively too.
#pragma once

#include "pc_keys.h"

#include <string_view>

// The KeyboardEvent's modifier state: shiftKey, ctrlKey, altKey and
// getModifierState("AltGraph").
struct WebModifiers {
    bool shift = false, ctrl = false, alt = false, alt_graph = false;
};

// What a keydown gives the PC, from its `code` (the key's place: "KeyA", "Digit2",
// "BracketLeft", "ArrowUp", "F5", ...) and its `key` (the character it types, "a", "é", "@",
// or a name: "ArrowUp", "Dead", "Cancel", ...): a key to type (`out`), Ctrl+Break
// (Ctrl+Pause, which browsers call "Cancel"), or nothing. Named keys take the PC's codes
// with their modifiers; Alt takes the key by its place, Ctrl by its letter (or by its place
// for the others), as the window does; AltGraph types the character it makes; a key that types
// a character gives its code page 437 code, or nothing when the PC has none. The page decides
// itself which keys are its own (fullscreen) before asking.
KeyAction web_key(std::string_view code, std::string_view key, WebModifiers m, PcKey& out);
