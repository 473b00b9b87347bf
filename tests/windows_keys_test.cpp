#include "live_keys.h"
#include "named_keys.h"
#include "platform/windows/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Windows' virtual-key codes of each named key, in the order of `Named`.
const unsigned named_vks[] = {0x1B, 0x0D, 0x09, 0x08, 0x20, 0x26, 0x28, 0x25, 0x27,
                              0x24, 0x23, 0x21, 0x22, 0x2D, 0x2E, 0x70, 0x71, 0x72,
                              0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B};
// Takes f12 as the last Named, so its value plus one is the number of keys, 27. A missing code
// stops the build; a misplaced one fails the test below.
static_assert(std::size(named_vks) == static_cast<std::size_t>(Named::f12) + 1);

enum : unsigned { vk_shift = 0x10, vk_control = 0x11, vk_menu = 0x12, vk_cancel = 0x03 };

TEST(WindowsKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    for_every_named_key([](Named k, std::size_t i) {
        for (Modifiers m : every_modifier) {
            PcKey out{};
            KeyAction a =
                translate_win_key({named_vks[i], 0, false, m.shift, m.ctrl, m.alt, false}, out);
            std::vector<std::pair<int, int>> got = {{out.character, out.scan}};
            if (a == KeyAction::toggle_fullscreen) got = {{254, 254}};
            EXPECT_TRUE(a == KeyAction::type || a == KeyAction::toggle_fullscreen)
                << named_key(k).name << m.shift << m.ctrl << m.alt;
            EXPECT_EQ(got, named_key_gives(k, m, true))
                << named_key(k).name << m.shift << m.ctrl << m.alt;
        }
    });
}

TEST(WindowsKeys, CtrlByTheKeysCharacterAltByItsPlace) {
    struct Case {
        unsigned vk, scan;
        bool ctrl, alt;
        KeyAction action;
        PcKey key;
    } cases[] = {
        {'C', 46, true, false, KeyAction::type, {3, 46}},   // Ctrl+C: DOS's break character
        {'A', 30, true, false, KeyAction::type, {1, 30}},   // US layout
        {'A', 16, true, false, KeyAction::type, {1, 30}},   // AZERTY: A where US has Q
        {'A', 16, false, true, KeyAction::type, {0, 16}},   // Alt goes by the place: Alt+Q
        {'Z', 44, false, true, KeyAction::type, {0, 44}},   // Alt+Z
        {'2', 3, true, false, KeyAction::type, {0, 3}},     // Ctrl+2: an extended key
        {'6', 7, true, false, KeyAction::type, {30, 7}},    // Ctrl+6
        {0xBD, 12, true, false, KeyAction::type, {31, 12}}, // Ctrl+-
        {0xDB, 26, true, false, KeyAction::type, {27, 26}}, // Ctrl+[ is ESC
        {0xDC, 43, true, false, KeyAction::type, {28, 43}}, // Ctrl+backslash
        {0xBB, 13, false, true, KeyAction::type, {0, 131}}, // Alt+=
        {'1', 2, false, true, KeyAction::type, {0, 120}},   // Alt+1
        {0xBE, 52, true, false, KeyAction::none, {}},       // Ctrl+. : nothing on the PC
        {'F', 33, false, false, KeyAction::none, {}},       // plain letters come as WM_CHAR
        {vk_shift, 42, false, false, KeyAction::none, {}},  // modifiers alone give nothing
        {vk_cancel, 70, true, false, KeyAction::ctrl_break, {}},
        {0x13, 69, true, false, KeyAction::ctrl_break, {}}, // Ctrl+Pause
        {0x13, 69, false, false, KeyAction::pause, {}},     // Pause alone: the PC's
        {0x13, 69, false, true, KeyAction::pause, {}},      // Alt+Pause
    };
    for (const Case& c : cases) {
        PcKey out{};
        KeyAction a = translate_win_key({c.vk, c.scan, false, false, c.ctrl, c.alt, false}, out);
        EXPECT_EQ(a, c.action) << c.vk << " " << c.scan;
        if (a == KeyAction::type) {
            EXPECT_EQ(out, c.key) << c.vk << " " << c.scan;
        }
    }
}

// A keyboard as the window's messages bring it: presses, then the WM_CHAR that
// TranslateMessage posts behind each, then the end of the messages waiting; a press that is not
// the keyboard's repeat comes after the key before it came up. Through the shared layer, as the
// window hands them on.
struct Typing {
    WinKeys keys;
    std::vector<PcKey> typed;       // what the PC took
    std::vector<KeyAction> actions; // breaks and fullscreen toggles, as the PC and host had them
    unsigned down_vk = 0, down_scan = 0; // the key held

    Typing() { live_keys_start(); }
    ~Typing() { live_keys_stop(); }
    Typing(const Typing&) = delete;
    Typing& operator=(const Typing&) = delete;

    void press(unsigned vk, unsigned scan, std::u16string chars = u"", bool shift = false,
               bool ctrl = false, bool alt = false, bool right_alt = false, bool repeat = false) {
        if (!repeat && down_vk) win_take_release(down_vk, down_scan);
        down_vk = vk, down_scan = scan;
        win_take_press(keys, {vk, scan, repeat, shift, ctrl, alt, right_alt}, 0);
        for (char16_t c : chars) win_take_char(keys, c, 0);
        take();
    }
    void settle() {
        win_settle_keys(keys, 0);
        take();
    }
    void take() {
        for (auto [c, s] : live_keys_test::got)
            if (c == 255)
                actions.push_back(KeyAction::ctrl_break);
            else if (c == 254)
                actions.push_back(KeyAction::toggle_fullscreen);
            else if (c != 253)
                typed.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(s)});
        live_keys_test::got.clear();
    }
};

TEST(WindowsKeys, CharactersPressesAndAltGr) {
    // The fields go to press in order; repeat is absent, so each step is a first press.
    struct Step {
        unsigned vk, scan;
        std::u16string chars;
        bool shift, ctrl, alt, right_alt;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<PcKey> typed;
    } cases[] = {
        {"f types its character", {{'F', 33, u"f", false, false, false, false}}, {{'f', 33}}},
        {"Shift+a types A", {{'A', 30, u"A", true, false, false, false}}, {{'A', 30}}},
        {"é as code page 437", {{'2', 3, u"é", false, false, false, false}}, {{130, 0}}},
        {"a character the PC lacks is dropped", {{'E', 18, u"€", false, false, false, false}}, {}},
        {"Ctrl+C once, its control character not again",
         {{'C', 46, u"\x03", false, true, false, false}},
         {{3, 46}}},
        {"Enter once, not its character again",
         {{0x0D, 28, u"\r", false, false, false, false}},
         {{13, 28}}},
        {"Esc", {{0x1B, 1, u"\x1b", false, false, false, false}}, {{27, 1}}},
        {"AltGr+Q on a German layout types @",
         {{'Q', 16, u"@", false, true, true, true}},
         {{'@', 3}}},
        {"Ctrl+Right Alt+Q where it makes nothing is Alt+Q",
         {{'Q', 16, u"", false, true, true, true}},
         {{0, 16}}},
        {"AltGr+E making € types nothing", {{'E', 18, u"€", false, true, true, true}}, {}},
        {"Ctrl+Left Alt+Q is Alt+Q whatever it makes",
         {{'Q', 16, u"@", false, true, true, false}},
         {{0, 16}}},
        {"a waiting AltGr press without a character gives way to the next press",
         {{'Q', 16, u"", false, true, true, true}, {'F', 33, u"f", false, false, false, false}},
         {{0, 16}, {'f', 33}}},
        {"a character beyond the first plane is dropped, the next typed",
         {{'X', 45, u"\U0001F600", false, false, false, false},
          {'F', 33, u"f", false, false, false, false}},
         {{'f', 33}}},
    };
    for (const Case& c : cases) {
        // A new keyboard for each case, so that no press left waiting reaches the next one.
        Typing t;
        for (const Step& s : c.steps)
            t.press(s.vk, s.scan, s.chars, s.shift, s.ctrl, s.alt, s.right_alt);
        t.settle();
        EXPECT_EQ(t.typed, c.typed) << c.what;
        EXPECT_TRUE(t.actions.empty()) << c.what;
    }
}

TEST(WindowsKeys, FullscreenOnAFirstPressOnlyAndBreak) {
    Typing t;
    t.press(0x0D, 28, u"\r", false, false, true);                         // Alt+Enter
    t.press(0x0D, 28, u"\r", false, false, true, false, /*repeat=*/true); // held: no toggle
    t.press(0x7A, 87);                                                    // F11
    t.press(vk_cancel, 70, u"\x03", false, true);                         // Ctrl+Break
    t.settle();
    // Four presses give three actions: the held Alt+Enter adds none, so the second toggle is
    // F11's.
    EXPECT_EQ(t.actions,
              (std::vector<KeyAction>{KeyAction::toggle_fullscreen, KeyAction::toggle_fullscreen,
                                      KeyAction::ctrl_break}));
    EXPECT_TRUE(t.typed.empty()); // none of them, nor their characters, reach the PC
}

TEST(WindowsKeys, AKeyHeldLeavesTheLastPlaceForAKeyPressed) {
    // Q held while the program is slow to take its keys: the repeats fill the buffer but for
    // its last place, which whatever is pressed next takes, however its character comes.
    struct Step {
        unsigned vk, scan;
        std::u16string chars;
        bool ctrl, alt, right_alt;
    };
    struct Case {
        const char* what;
        Step next;
        PcKey want;
    } cases[] = {
        {"Esc", {0x1B, 1, u"\x1b", false, false, false}, {27, 1}},
        {"a letter, by its WM_CHAR", {'W', 17, u"w", false, false, false}, {'w', 17}},
        {"AltGr+Q, by its WM_CHAR", {'Q', 16, u"@", true, true, true}, {'@', 3}},
        {"Ctrl+Right Alt+Q, settled as Alt+Q", {'Q', 16, u"", true, true, true}, {0, 16}},
    };
    for (const Case& c : cases) {
        Typing t;
        for (int i = 0; i < 40; ++i)
            t.press('Q', 16, u"q", false, false, false, false, /*repeat=*/i > 0);
        t.settle();
        EXPECT_EQ(pc_keyboard_room(), 1) << c.what;
        const Step& n = c.next;
        t.press(n.vk, n.scan, n.chars, false, n.ctrl, n.alt, n.right_alt);
        t.settle();
        ASSERT_EQ(t.typed.size(), 15u) << c.what;
        EXPECT_EQ(t.typed.back(), c.want) << c.what;
    }
}

} // namespace
