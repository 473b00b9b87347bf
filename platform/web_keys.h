// web_keys.h: a browser's KeyboardEvent turned into the PC key the BIOS would hold.
//
// Pure functions of the event's fields, so that the page's host (host_web.cpp) and the tests
// share them and they build natively as well as for WebAssembly.
#pragma once

#include <cstdint>
#include <string_view>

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
    } action;
    std::uint8_t character, scan;
};

// Translates a keydown: `code` is the key's place (KeyboardEvent.code, "KeyA", "ArrowUp"),
// `key` what it means in the user's layout (KeyboardEvent.key, "a", "é", "Home"), UTF-8.
// Navigation keys go by `key`, so the keypad's follow Num Lock; Alt+letter and scan codes go
// by the place; characters beyond ASCII become code page 437 or nothing. The browser keeps
// F5, F12, Meta combinations and the Ctrl shortcuts for tabs, windows, zoom and developer
// tools.
WebKey translate_web_key(std::string_view code, std::string_view key, unsigned modifiers);

// The code page 437 code of a Unicode character, or 0 when it has none (below 128: itself).
std::uint8_t unicode_to_cp437(char32_t c);
