// web/keys.h: a browser's key press (a KeyboardEvent) as the PC's key (pc_keys.h).
//
// For the browser host (web/page.cpp): pure, no browser types, so it builds and is tested
// natively too.
#pragma once

#include "platform/pc_keys.h"

#include <cstdint>
#include <string_view>

// The KeyboardEvent's modifier state: shiftKey, ctrlKey, altKey and
// getModifierState("AltGraph").
struct WebModifiers {
    bool shift = false, ctrl = false, alt = false, alt_graph = false;
};

// What a keydown gives the PC, from its `code` (the key's place: "KeyA", "Digit2",
// "BracketLeft", "ArrowUp", "F5", ...) and its `key` (the character it types, "a", "é", "@",
// or a name: "ArrowUp", "Dead", "Cancel", ...): a key to type (`out`), Ctrl+Break
// (Ctrl+Pause, which browsers call "Cancel"), Pause, or nothing. Named keys take the PC's codes
// with their modifiers; Alt takes the key by its place, Ctrl by its letter (or by its place
// for the others), as the window does; AltGraph types the character it makes; a key that types
// a character gives its code page 437 code, or nothing when the PC has none. Cursor and
// editing keys the `code` does not name are found by their `key`, so the keypad's follow Num
// Lock.
KeyAction translate_web_key(std::string_view code, std::string_view key, WebModifiers m,
                            PcKey& out);

// KeyboardEvent's modifier flags, as the page's script packs them.
enum WebModifier : unsigned {
    web_shift = 1,
    web_ctrl = 2,
    web_alt = 4,
    web_meta = 8,
    web_altgr = 16, // getModifierState("AltGraph"): Ctrl and Alt then make characters
};

struct WebKey {
    enum Action : std::uint8_t {
        browser,    // not the program's: the page leaves it to the browser (no preventDefault)
        ignore,     // the program's, but it types nothing (a modifier alone, a dead key)
        type,       // character and scan are the PC's key (character 0: extended)
        fullscreen, // Alt+Enter: the page toggles fullscreen
        ctrl_break, // Ctrl+Break: the host calls pc_type_break()
        hold,       // Pause: the host calls pc_type_pause()
    } action;
    std::uint8_t character, scan;
};

// What the page does with a keydown: the browser keeps F5, F12, Meta combinations, Alt+F4 and
// the Ctrl shortcuts for tabs, windows, zoom and developer tools; Alt+Enter is the page's
// fullscreen; everything else is the PC's, as translate_web_key gives it.
WebKey web_keydown(std::string_view code, std::string_view key, unsigned modifiers);

// A keydown as the page's script hands it over, through to the shared layer (live.h) while
// the program runs (`running`): the key it types and Ctrl+Break go to live_keys, judged a
// repeat there from the keydowns and keyups of its `code` (live_key_down). Returns what the
// page does with it (web_keydown).
WebKey web_press(std::string_view code, std::string_view key, unsigned modifiers, bool running,
                 std::int64_t now_us);

// A keyup of the key at `code`.
void web_release(std::string_view code);
