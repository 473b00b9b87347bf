/*
 * Turns one browser keydown into a character and scan code pair, or into a verdict that the
 * browser or the page handles it. The browser's own shortcuts are sorted out first, then keys
 * known by name, and what remains is read as Alt, Ctrl or plain typing, in that order. Scan codes
 * come mostly from the key's place, characters from the layout's text, decoded from UTF-8 and
 * looked up in code page 437. No state is kept between calls, so each result depends on the
 * arguments alone.
 */
#include "web_keys.h"

#include <cctype>

namespace {

// Scan codes (set 1, as the BIOS reports them) of the main block, by KeyboardEvent.code.
struct Place {
    std::string_view code;
    std::uint8_t scan;
};
constexpr Place places[] = {
    {"Backquote", 41},     {"Digit1", 2},          {"Digit2", 3},          {"Digit3", 4},
    {"Digit4", 5},         {"Digit5", 6},          {"Digit6", 7},          {"Digit7", 8},
    {"Digit8", 9},         {"Digit9", 10},         {"Digit0", 11},         {"Minus", 12},
    {"Equal", 13},         {"KeyQ", 16},           {"KeyW", 17},           {"KeyE", 18},
    {"KeyR", 19},          {"KeyT", 20},           {"KeyY", 21},           {"KeyU", 22},
    {"KeyI", 23},          {"KeyO", 24},           {"KeyP", 25},           {"BracketLeft", 26},
    {"BracketRight", 27},  {"KeyA", 30},           {"KeyS", 31},           {"KeyD", 32},
    {"KeyF", 33},          {"KeyG", 34},           {"KeyH", 35},           {"KeyJ", 36},
    {"KeyK", 37},          {"KeyL", 38},           {"Semicolon", 39},      {"Quote", 40},
    {"Backslash", 43},     {"KeyZ", 44},           {"KeyX", 45},           {"KeyC", 46},
    {"KeyV", 47},          {"KeyB", 48},           {"KeyN", 49},           {"KeyM", 50},
    {"Comma", 51},         {"Period", 52},         {"Slash", 53},          {"Space", 57},
    {"IntlBackslash", 86}, {"NumpadMultiply", 55}, {"NumpadSubtract", 74}, {"NumpadAdd", 78},
    {"Numpad7", 71},       {"Numpad8", 72},        {"Numpad9", 73},        {"Numpad4", 75},
    {"Numpad5", 76},       {"Numpad6", 77},        {"Numpad1", 79},        {"Numpad2", 80},
    {"Numpad3", 81},       {"Numpad0", 82},        {"NumpadDecimal", 83},
};

std::uint8_t scan_of(std::string_view code) {
    for (const Place& p : places)
        if (p.code == code) return p.scan;
    // No entry has scan 0, so 0 can stand for an unlisted place: extended() then ignores the key,
    // while a plain character is still typed, with scan 0.
    return 0;
}

// Cursor and editing keys by KeyboardEvent.key: plain, Ctrl, Alt (Shift changes nothing).
struct Editing {
    std::string_view key;
    std::uint8_t plain, ctrl, alt;
};
constexpr Editing editing[] = {
    {"ArrowUp", 72, 141, 152},    {"ArrowDown", 80, 145, 160}, {"ArrowLeft", 75, 115, 155},
    {"ArrowRight", 77, 116, 157}, {"Home", 71, 119, 151},      {"End", 79, 117, 159},
    {"PageUp", 73, 132, 153},     {"PageDown", 81, 118, 161},  {"Insert", 82, 146, 162},
    {"Delete", 83, 147, 163},
};

// Code page 437 from 128 to 255, as Unicode.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The one character `s` holds (UTF-8), or 0 when it holds none or more than one.
char32_t single_character(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The lead byte's high bits give the sequence length; a stray continuation byte gives 0 and is
    // refused below.
    std::size_t n = b(0) < 0x80         ? 1
                    : (b(0) >> 5) == 6  ? 2
                    : (b(0) >> 4) == 14 ? 3
                    : (b(0) >> 3) == 30 ? 4
                                        : 0;
    // Names fail here too: "Shift" starts with a one-byte character but is five bytes long.
    if (n == 0 || s.size() != n) return 0;
    // The mask strips the length bits from the lead byte. For "é" (C3 A9), n is 2: C3 & 1F is 3,
    // then 3 << 6 | 29 gives E9.
    char32_t c = n == 1 ? b(0) : b(0) & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    return c;
}

// Ctrl combinations the browser keeps for itself: tabs, windows, reload, location, zoom.
bool browser_ctrl_key(std::string_view code, bool shift) {
    if (shift) return true; // Ctrl+Shift: developer tools, reopened tabs, private windows
    constexpr std::string_view kept[] = {"KeyT",  "KeyW",   "KeyN",      "KeyR",           "KeyL",
                                         "KeyQ",  "Tab",    "PageUp",    "PageDown",       "Equal",
                                         "Minus", "Digit0", "NumpadAdd", "NumpadSubtract", "F4"};
    for (std::string_view k : kept)
        if (k == code) return true;
    return false;
}

} // namespace

std::uint8_t unicode_to_cp437(char32_t c) {
    if (c < 128) return static_cast<std::uint8_t>(c);
    // The table's order is the code: U+00E9 is entry 2, so it becomes 130.
    for (int i = 0; i < 128; ++i)
        if (cp437_high[i] == c) return static_cast<std::uint8_t>(128 + i);
    return 0;
}

WebKey translate_web_key(std::string_view code, std::string_view key, unsigned modifiers) {
    bool shift = modifiers & web_shift, altgr = modifiers & web_altgr;
    // AltGr may arrive with Ctrl and Alt set as well. Clearing both lets the key reach the plain
    // path, so a German AltGr+Q types "@" with scan 16 instead of acting as a shortcut.
    bool ctrl = (modifiers & web_ctrl) && !altgr, alt = (modifiers & web_alt) && !altgr;
    auto typed = [](int character, int scan) {
        return WebKey{WebKey::type, static_cast<std::uint8_t>(character),
                      static_cast<std::uint8_t>(scan)};
    };
    // Character 0 marks an extended key, told apart by its scan alone, so a scan of 0 would say
    // nothing and is ignored.
    auto extended = [&typed](int scan) {
        return scan ? typed(0, scan) : WebKey{WebKey::ignore, 0, 0};
    };
    constexpr WebKey browser{WebKey::browser, 0, 0}, ignore{WebKey::ignore, 0, 0};

    // The browser's keys must be tested before the rest: further down, Alt+F4 would be typed as an
    // extended key with scan 107.
    if (modifiers & web_meta) return browser;
    if (key == "F5" || key == "F12") return browser;
    if (ctrl && browser_ctrl_key(code, shift)) return browser;
    if (alt && key == "F4") return browser; // closes the window

    if (key == "Escape") return alt ? typed(0, 1) : typed(27, 1);
    if (key == "Enter") {
        if (alt) return {WebKey::fullscreen, 0, 0};
        return typed(ctrl ? 10 : 13, 28);
    }
    if (key == "Backspace") return alt ? typed(0, 14) : typed(ctrl ? 127 : 8, 14);
    if (key == "Tab")
        return alt ? typed(0, 165) : ctrl ? typed(0, 148) : shift ? typed(0, 15) : typed(9, 15);
    // With Num Lock off, Numpad8 reports "ArrowUp" and gives character 0, scan 72; with it on, the
    // key is "8", matches nothing here and is typed as "8" with the same scan. Alt wins over Ctrl.
    for (const Editing& e : editing)
        if (e.key == key) return extended(alt ? e.alt : ctrl ? e.ctrl : e.plain);
    // The length test lets a plain capital "F" through to be typed as a letter.
    if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
        int n = key[1] - '0';
        if (key.size() == 3 && std::isdigit(static_cast<unsigned char>(key[2])))
            n = n * 10 + key[2] - '0';
        else if (key.size() != 2)
            return ignore;
        // Each modifier has its own run of ten consecutive scans, so Ctrl+F3 gives 94 + 3 - 1 =
        // 96.
        if (n >= 1 && n <= 10) return extended((alt ? 104 : ctrl ? 94 : shift ? 84 : 59) + n - 1);
        // F11 lies outside those runs and has its own bases: 133 plain, 139 with Alt.
        if (n == 11 || n == 12)
            return extended((alt ? 139 : ctrl ? 137 : shift ? 135 : 133) + n - 11);
        return ignore;
    }

    std::uint8_t scan = scan_of(code);
    if (alt) {
        // By the key's place, whatever the layout: Alt+letter, digit, minus, equals.
        if (code.size() == 4 && code.starts_with("Key")) return extended(scan);
        // Digit1 has scan 2 and gives 120, Digit0 has scan 11 and gives 129; Minus and Equal carry
        // the row on.
        if (code.starts_with("Digit")) return scan ? extended(120 + (scan - 2)) : ignore;
        if (code == "Minus") return extended(130);
        if (code == "Equal") return extended(131);
        return ignore;
    }
    char32_t c = single_character(key);
    if (ctrl) {
        // The letter as the layout names it, else the one at the key's place.
        int letter = c >= 'a' && c <= 'z'   ? static_cast<int>(c - 'a')
                     : c >= 'A' && c <= 'Z' ? static_cast<int>(c - 'A')
                                            : -1;
        // On a Cyrillic layout the key at KeyC types no Latin letter, so its place supplies "C":
        // character 3, scan 46.
        if (letter < 0 && code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' &&
            code[3] <= 'Z')
            letter = code[3] - 'A';
        if (letter >= 0) {
            // Indexed by letter, not place, so that character and scan agree: on a German layout
            // Ctrl+Z sits at KeyY, yet gives 26 with scan 44, not 21.
            static constexpr std::uint8_t scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                       36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                       31, 20, 22, 47, 17, 45, 21, 44};
            return typed(1 + letter, scans[letter]);
        }
        // These are the ASCII control codes after Ctrl+Z's 26: the character's low five bits, as
        // "[" (5B) gives 27.
        if (c == '[') return typed(27, scan);
        if (c == '\\') return typed(28, scan);
        if (c == ']') return typed(29, scan);
        if (code == "Digit6" || c == '^') return typed(30, scan);
        if (c == '-' || c == '_') return typed(31, scan);
        // The control code here would be 0, which already means extended, so scan 3 identifies the
        // key.
        if (code == "Digit2" || c == '@') return typed(0, 3);
        return ignore;
    }
    if (c == 0 || c < 32 || c == 127) return ignore; // a named key: modifiers, dead keys, ...
    std::uint8_t ch = unicode_to_cp437(c);
    // A character outside code page 437, such as "€", gives 0 and must be dropped, or it would
    // pass for an extended key.
    return ch ? typed(ch, scan) : ignore;
}
