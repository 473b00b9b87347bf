/*
 * Checks how a browser's keydowns become the PC's pairs of character and scan code, in
 * table-driven tests at three levels. The first two tests go through press, which turns the result
 * of translate_web_key into one comparable pair. The third calls web_keydown, which also decides
 * whether a key belongs to the page or the browser before anything is typed. The last drives
 * web_press and web_release between live_keys_start and live_keys_stop, and checks what a held key
 * leaves in the keyboard buffer.
 */
#include "live_keys.h"
#include "named_keys.h"
#include "platform/web/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// KeyboardEvent.code of each named key, in the order of `Named`.
const char* const codes[] = {
    "Escape",    "Enter",      "Tab",  "Backspace", "Space",  "ArrowUp",  "ArrowDown",
    "ArrowLeft", "ArrowRight", "Home", "End",       "PageUp", "PageDown", "Insert",
    "Delete",    "F1",         "F2",   "F3",        "F4",     "F5",       "F6",
    "F7",        "F8",         "F9",   "F10",       "F11",    "F12"};

// What a keydown gives, with a break shown as {255, 255}, Pause as {253, 253} and nothing as
// {-1, -1}.
std::pair<int, int> press(const char* code, const char* key, WebModifiers m) {
    // Filled in by translate_web_key and read only when the action is type, so the other outcomes
    // don't depend on what it holds.
    PcKey k{};
    KeyAction a = translate_web_key(code, key, m, k);
    if (a == KeyAction::ctrl_break) return {255, 255};
    if (a == KeyAction::pause) return {253, 253};
    // Whatever action is left ends up here, so {-1, -1} says only that nothing was typed, not why.
    if (a != KeyAction::type) return {-1, -1};
    return {k.character, k.scan};
}

TEST(WebKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    // The two lists are paired by position, and codes[i] is indexed below with the other list's
    // index. ASSERT ends the test before a read past the end. It compares lengths only, so a
    // changed order shows up as wrong pairs further down.
    ASSERT_EQ(std::size(codes), named_keys().size());
    // The flags are shift, ctrl, alt and AltGr. The last stays false here, since named_key_gives
    // is asked about the first three only.
    const WebModifiers mods[] = {{},
                                 {true, false, false, false},
                                 {false, true, false, false},
                                 {false, false, true, false},
                                 {true, true, false, false},
                                 {true, true, true, false}};
    for_every_named_key([&](Named k, std::size_t i) {
        for (const WebModifiers& m : mods) {
            // The key's name as browsers give it; Space's is its character.
            const char* key = k == Named::space ? " " : codes[i];
            // Only the first entry of the expected result is compared, so named_key_gives must
            // return at least one for each key and modifier set.
            EXPECT_EQ(press(codes[i], key, m),
                      named_key_gives(k, {m.shift, m.ctrl, m.alt}, false).front())
                << codes[i] << " " << m.shift << m.ctrl << m.alt;
        }
    });
    // The keypad's Enter has a code of its own that is not in the list above, so it is tried
    // apart: with Ctrl it gives 10 and scan code 28. The parentheses round the pair keep the macro
    // from splitting it at its commas.
    EXPECT_EQ(press("NumpadEnter", "Enter", {false, true, false, false}),
              (std::pair<int, int>{10, 28}));
}

// Ctrl takes its code from the character: "c" is 99, and its low five bits give 3; "[" is 91, less
// 64 is 27. The 6 and minus keys give 30 and 31, the codes of ^ and _, which share those keys on a
// US keyboard. Alt gives character 0 and a scan code found by the key's place.
TEST(WebKeys, CharactersAndCtrlAndAltAsTheWindowTypesThem) {
    // AltGr comes with Ctrl and Alt set too, so its flag has to outweigh both: Q bringing "@" must
    // give {'@', 3}, where Alt alone would give {0, 16}. The 3 is the scan code of the US key that
    // types @.
    const WebModifiers none{}, shift{true, false, false, false}, ctrl{false, true, false, false},
        alt{false, false, true, false}, alt_graph{false, true, true, true};
    struct Case {
        const char *code, *key;
        WebModifiers m;
        std::pair<int, int> typed;
    } cases[] = {
        {"KeyQ", "q", none, {'q', 16}},
        {"KeyQ", "Q", shift, {'Q', 16}},
        {"Digit2", "\xc3\xa9", none, {130, 0}},   // é on a French layout
        {"KeyE", "\xe2\x82\xac", none, {-1, -1}}, // € is none of the PC's
        {"Quote", "Dead", none, {-1, -1}},
        {"ShiftLeft", "Shift", shift, {-1, -1}},
        {"KeyC", "c", ctrl, {3, 46}},
        {"KeyQ", "a", ctrl, {1, 30}}, // AZERTY: Ctrl by the letter
        {"KeyQ", "a", alt, {0, 16}},  // Alt by the place
        {"BracketLeft", "[", ctrl, {27, 26}},
        {"Backslash", "\\", ctrl, {28, 43}},
        {"BracketRight", "]", ctrl, {29, 27}},
        {"Digit6", "6", ctrl, {30, 7}},
        {"Minus", "-", ctrl, {31, 12}},
        {"Digit2", "@", {true, true, false, false}, {0, 3}},
        {"Period", ".", ctrl, {-1, -1}},
        {"KeyF", "f", alt, {0, 33}},
        {"Digit0", "0", alt, {0, 129}},
        {"Equal", "=", alt, {0, 131}},
        {"KeyQ", "@", alt_graph, {'@', 3}}, // German AltGr+q
        {"KeyE", "\xe2\x82\xac", alt_graph, {-1, -1}},
        {"Pause", "Cancel", ctrl, {255, 255}},
        {"Pause", "Pause", none, {253, 253}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(press(c.code, c.key, c.m), c.typed) << c.code << " " << c.key;
}

// Bits to be joined with |, unlike the separate flags of WebModifiers: C | A | G is AltGr reported
// together with Ctrl and Alt.
constexpr unsigned S = web_shift, C = web_ctrl, A = web_alt, M = web_meta, G = web_altgr;

struct Case {
    const char* code;
    const char* key;
    unsigned modifiers;
    WebKey::Action action;
    // Compared for rows of type only; in the others the zeros are filler.
    int character, scan;
};

// The same key can go to different owners by its modifiers: Enter is typed, but with Alt it
// switches fullscreen; F11 is typed, while F12 stays with the browser even with Shift. Ctrl+C is
// typed as 3, yet Ctrl+T and Ctrl+W are left to the browser. Alt with the digit row gives the
// plain scan code plus 118: 1 is 2 and becomes 120, 0 is 11 and becomes 129, = is 13 and becomes
// 131.
TEST(WebKeys, ThePageKeepsTheBrowsersKeysAndGivesThePcTheRest) {
    const Case cases[] = {
        // The layout decides the character; the PC's US keyboard, the scan code of the key typing
        // it.
        {"KeyQ", "q", 0, WebKey::type, 'q', 16},
        {"KeyA", "q", 0, WebKey::type, 'q', 16}, // French layout
        {"KeyQ", "Q", S, WebKey::type, 'Q', 16},
        {"Space", " ", 0, WebKey::type, 32, 57},
        {"Digit2", "\xc3\xa9", 0, WebKey::type, 130, 0},      // é
        {"BracketLeft", "\xc3\xbc", 0, WebKey::type, 129, 0}, // ü
        {"Digit3", "\xc2\xa3", S, WebKey::type, 156, 0},      // £
        {"KeyE", "\xe2\x82\xac", G, WebKey::ignore, 0, 0},    // € is not in code page 437
        {"KeyQ", "@", C | A | G, WebKey::type, '@', 3},       // AltGr+Q on a German layout
        {"Numpad7", "7", 0, WebKey::type, '7', 8},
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
        {"Pause", "Cancel", C, WebKey::ctrl_break, 0, 0},
        {"Pause", "Pause", 0, WebKey::hold, 0, 0},
        {"Pause", "Pause", S, WebKey::hold, 0, 0},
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
        WebKey k = web_keydown(c.code, c.key, c.modifiers);
        SCOPED_TRACE(std::string(c.code) + " \"" + c.key + "\" modifiers " +
                     std::to_string(c.modifiers));
        EXPECT_EQ(k.action, c.action);
        // A wrong action has already been reported above; comparing the codes then would only add
        // failures that follow from it.
        if (c.action == WebKey::type && k.action == WebKey::type) {
            EXPECT_EQ(k.character, c.character);
            EXPECT_EQ(k.scan, c.scan);
        }
    }
}

} // namespace

namespace {

TEST(WebKeys, AKeyHeldLeavesTheLastPlaceForAKeyPressed) {
    // The browser's keydowns of a held key, then the next key: Q held while the program is
    // slow fills the buffer but for its last place, which the next key pressed takes.
    struct Held {
        const char* what;
        const char *code, *key;
        // Q has to be let go before it can count as a new press; without that, another keydown of
        // it is one more repeat. A different key needs no release first.
        bool q_released;
        std::pair<int, int> want;
    } cases[] = {
        {"Esc with Q still held", "Escape", "Escape", false, {27, 1}},
        {"a letter after Q", "KeyW", "w", true, {'w', 17}},
        {"Q pressed again", "KeyQ", "q", true, {'q', 16}},
    };
    for (const Held& c : cases) {
        live_keys_start();
        // No release comes between these keydowns, so the first is the press and the other 39 are
        // repeats. Fourteen are kept and the rest dropped, which leaves room for one.
        for (int i = 0; i < 40; ++i) web_press("KeyQ", "q", 0, true, 0);
        EXPECT_EQ(pc_keyboard_room(), 1) << c.what;
        if (c.q_released) web_release("KeyQ");
        EXPECT_EQ(web_press(c.code, c.key, 0, true, 0).action, WebKey::type) << c.what;
        // Fourteen Qs and the new key. The count must hold before back() is read, as back() on an
        // empty vector is undefined; it also shows that nothing is carried over from the previous
        // case.
        ASSERT_EQ(live_keys_test::got.size(), 15u) << c.what;
        EXPECT_EQ(live_keys_test::got.back(), c.want) << c.what;
        // Paired with the start at the top of the loop, so that each case begins with an empty
        // buffer and no key held.
        live_keys_stop();
    }
}

} // namespace
