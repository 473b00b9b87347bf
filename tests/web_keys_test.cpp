#include "platform/web_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// KeyboardEvent.code of each named key, in the order of `Named`.
const char* const codes[] = {
    "Escape",    "Enter",      "Tab",  "Backspace", "Space",  "ArrowUp",  "ArrowDown",
    "ArrowLeft", "ArrowRight", "Home", "End",       "PageUp", "PageDown", "Insert",
    "Delete",    "F1",         "F2",   "F3",        "F4",     "F5",       "F6",
    "F7",        "F8",         "F9",   "F10",       "F11",    "F12"};

// What a keydown gives, with a break shown as {255, 255} and nothing as {-1, -1}.
std::pair<int, int> press(const char* code, const char* key, WebModifiers m) {
    PcKey k{};
    KeyAction a = web_key(code, key, m, k);
    if (a == KeyAction::ctrl_break) return {255, 255};
    if (a != KeyAction::type) return {-1, -1};
    return {k.character, k.scan};
}

TEST(WebKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    ASSERT_EQ(std::size(codes), named_keys().size());
    const WebModifiers mods[] = {{},
                                 {true, false, false, false},
                                 {false, true, false, false},
                                 {false, false, true, false},
                                 {true, true, false, false},
                                 {true, true, true, false}};
    for (std::size_t i = 0; i < std::size(codes); ++i)
        for (const WebModifiers& m : mods) {
            PcKey want = with_modifiers(static_cast<Named>(i), {m.shift, m.ctrl, m.alt});
            // The key's name as browsers give it; Space's is its character.
            const char* key = i == static_cast<std::size_t>(Named::space) ? " " : codes[i];
            EXPECT_EQ(press(codes[i], key, m), (std::pair<int, int>{want.character, want.scan}))
                << codes[i] << " " << m.shift << m.ctrl << m.alt;
        }
    EXPECT_EQ(press("NumpadEnter", "Enter", {false, true, false, false}),
              (std::pair<int, int>{10, 28}));
}

TEST(WebKeys, CharactersAndCtrlAndAltAsTheWindowTypesThem) {
    const WebModifiers none{}, shift{true, false, false, false}, ctrl{false, true, false, false},
        alt{false, false, true, false}, alt_graph{false, true, true, true};
    struct Case {
        const char *code, *key;
        WebModifiers m;
        std::pair<int, int> typed;
    } cases[] = {
        {"KeyQ", "q", none, {'q', 0}},
        {"KeyQ", "Q", shift, {'Q', 0}},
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
        {"KeyQ", "@", alt_graph, {'@', 0}}, // German AltGr+q
        {"KeyE", "\xe2\x82\xac", alt_graph, {-1, -1}},
        {"Pause", "Cancel", ctrl, {255, 255}},
        {"Pause", "Pause", none, {-1, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(press(c.code, c.key, c.m), c.typed) << c.code << " " << c.key;
}

} // namespace
