#include "platform/web_keys.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned S = web_shift, C = web_ctrl, A = web_alt, M = web_meta, G = web_altgr;

struct Case {
    const char* code;
    const char* key;
    unsigned modifiers;
    WebKey::Action action;
    int character, scan;
};

TEST(WebKeys, TranslatesAsTheBiosHoldsKeys) {
    const Case cases[] = {
        // Characters with the scan code of their place; the layout decides the character.
        {"KeyQ", "q", 0, WebKey::type, 'q', 16},
        {"KeyA", "q", 0, WebKey::type, 'q', 30}, // French layout
        {"KeyQ", "Q", S, WebKey::type, 'Q', 16},
        {"Space", " ", 0, WebKey::type, 32, 57},
        {"Digit2", "\xc3\xa9", 0, WebKey::type, 130, 3},       // é
        {"BracketLeft", "\xc3\xbc", 0, WebKey::type, 129, 26}, // ü
        {"Digit3", "\xc2\xa3", S, WebKey::type, 156, 4},       // £
        {"KeyE", "\xe2\x82\xac", G, WebKey::ignore, 0, 0},     // € is not in code page 437
        {"KeyQ", "@", C | A | G, WebKey::type, '@', 16},       // AltGr+Q on a German layout
        {"Numpad7", "7", 0, WebKey::type, '7', 71},
        // Control keys.
        {"Escape", "Escape", 0, WebKey::type, 27, 1},
        {"Enter", "Enter", 0, WebKey::type, 13, 28},
        {"NumpadEnter", "Enter", C, WebKey::type, 10, 28},
        {"Backspace", "Backspace", 0, WebKey::type, 8, 14},
        {"Backspace", "Backspace", C, WebKey::type, 127, 14},
        {"Tab", "Tab", 0, WebKey::type, 9, 15},
        {"Tab", "Tab", S, WebKey::type, 0, 15},
        {"KeyA", "a", C, WebKey::type, 1, 30},
        {"KeyZ", "z", C, WebKey::type, 26, 44},
        {"KeyC", "c", C, WebKey::type, 3, 46},
        {"BracketRight", "]", C, WebKey::type, 29, 27},
        {"Digit6", "6", C, WebKey::type, 30, 7},
        {"Digit2", "2", C, WebKey::type, 0, 3},
        // Extended keys with their Shift, Ctrl and Alt codes.
        {"ArrowUp", "ArrowUp", 0, WebKey::type, 0, 72},
        {"ArrowUp", "ArrowUp", S, WebKey::type, 0, 72},
        {"ArrowLeft", "ArrowLeft", C, WebKey::type, 0, 115},
        {"ArrowDown", "ArrowDown", A, WebKey::type, 0, 160},
        {"Numpad9", "PageUp", 0, WebKey::type, 0, 73}, // the keypad without Num Lock
        {"Delete", "Delete", C, WebKey::type, 0, 147},
        {"F1", "F1", 0, WebKey::type, 0, 59},
        {"F10", "F10", S, WebKey::type, 0, 93},
        {"F3", "F3", C, WebKey::type, 0, 96},
        {"F10", "F10", A, WebKey::type, 0, 113},
        {"F11", "F11", 0, WebKey::type, 0, 133},
        {"F12", "F12", S, WebKey::browser, 0, 0},
        {"F11", "F11", A, WebKey::type, 0, 139},
        {"KeyQ", "q", A, WebKey::type, 0, 16},
        {"KeyM", "m", A, WebKey::type, 0, 50},
        {"KeyQ", "a", A, WebKey::type, 0, 16}, // by place, not by letter
        {"Digit1", "1", A, WebKey::type, 0, 120},
        {"Digit0", "0", A, WebKey::type, 0, 129},
        {"Equal", "=", A, WebKey::type, 0, 131},
        {"Escape", "Escape", A, WebKey::type, 0, 1},
        {"Backspace", "Backspace", A, WebKey::type, 0, 14},
        {"Tab", "Tab", C, WebKey::browser, 0, 0},
        // The page's own and the browser's.
        {"Enter", "Enter", A, WebKey::fullscreen, 0, 0},
        {"NumpadEnter", "Enter", A, WebKey::fullscreen, 0, 0},
        {"KeyT", "t", C, WebKey::browser, 0, 0},
        {"KeyW", "w", C, WebKey::browser, 0, 0},
        {"KeyI", "I", C | S, WebKey::browser, 0, 0},
        {"F5", "F5", 0, WebKey::browser, 0, 0},
        {"F5", "F5", C, WebKey::browser, 0, 0},
        {"F12", "F12", 0, WebKey::browser, 0, 0},
        {"PageDown", "PageDown", C, WebKey::browser, 0, 0},
        {"KeyQ", "q", M, WebKey::browser, 0, 0},
        {"F4", "F4", A, WebKey::browser, 0, 0},
        // Nothing to type.
        {"ShiftLeft", "Shift", S, WebKey::ignore, 0, 0},
        {"ControlLeft", "Control", C, WebKey::ignore, 0, 0},
        {"BracketLeft", "Dead", 0, WebKey::ignore, 0, 0},
        {"CapsLock", "CapsLock", 0, WebKey::ignore, 0, 0},
        {"F13", "F13", 0, WebKey::ignore, 0, 0},
        {"Numpad5", "Clear", 0, WebKey::ignore, 0, 0},
        {"KeyA", "ab", 0, WebKey::ignore, 0, 0},           // two characters
        {"KeyA", "\xe3\x81\x82", 0, WebKey::ignore, 0, 0}, // あ
        {"KeyA", "\xc3", 0, WebKey::ignore, 0, 0},         // cut short
        {"Comma", ",", A, WebKey::ignore, 0, 0},
        {"Comma", ",", C, WebKey::ignore, 0, 0},
    };
    for (const Case& c : cases) {
        WebKey k = translate_web_key(c.code, c.key, c.modifiers);
        SCOPED_TRACE(std::string(c.code) + " \"" + c.key + "\" modifiers " +
                     std::to_string(c.modifiers));
        EXPECT_EQ(k.action, c.action);
        if (c.action == WebKey::type && k.action == WebKey::type) {
            EXPECT_EQ(k.character, c.character);
            EXPECT_EQ(k.scan, c.scan);
        }
    }
}

TEST(WebKeys, CodePage437RoundTrips) {
    EXPECT_EQ(unicode_to_cp437(U'a'), 'a');
    EXPECT_EQ(unicode_to_cp437(U'\u00DF'), 225); // ß
    EXPECT_EQ(unicode_to_cp437(U'\u00F1'), 164); // ñ
    EXPECT_EQ(unicode_to_cp437(U'\u00A0'), 255);
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), 0);
    // Every code from 128 has its own character.
    int found = 0;
    for (char32_t c = 0x80; c < 0x2600; ++c)
        if (unicode_to_cp437(c)) ++found;
    EXPECT_EQ(found, 128);
}

} // namespace
