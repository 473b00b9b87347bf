#include "live_keys.h"
#include "named_keys.h"
#include "platform/wayland/keys.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace {

// Evdev codes of the keys the tests press.
enum : std::uint32_t {
    esc = 1,
    key_1 = 2,
    key_2 = 3,
    minus = 12,
    key_q = 16,
    key_e = 18,
    bracket_left = 26,
    enter = 28,
    left_ctrl = 29,
    key_a = 30,
    key_f = 33,
    left_shift = 42,
    key_c = 46,
    dot = 52,
    left_alt = 56,
    caps_lock = 58,
    num_lock = 69,
    kp_8 = 72,
    kp_enter = 96,
    right_ctrl = 97,
    right_alt = 100,
    pause = 119,
};

// The evdev code of each named key, in the order of `Named`.
const std::uint32_t named_codes[] = {1,   28,  15,  14,  57,  103, 108, 105, 106,
                                     102, 107, 104, 109, 110, 111, 59,  60,  61,
                                     62,  63,  64,  65,  66,  67,  68,  87,  88};

// A keyboard with one of the layouts xkeyboard-config ships, as a compositor hands it over.
class Keyboard {
  public:
    explicit Keyboard(const char* layout) {
        xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        keymap_ = xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
    }
    ~Keyboard() {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    bool ok() const { return state_ != nullptr; }

    // Presses `key` with the modifier keys `held` down; a break shows as {255, 255}, the
    // fullscreen toggle as {254, 254}, Pause as {253, 253}.
    std::vector<std::pair<int, int>> press(std::uint32_t key,
                                           std::initializer_list<std::uint32_t> held = {}) {
        for (std::uint32_t m : held) xkb_state_update_key(state_, m + 8, XKB_KEY_DOWN);
        std::string text;
        std::vector<PcKey> out;
        KeyAction a = translate_xkb_key(xkb_press(state_, key, text), out);
        for (auto m = std::rbegin(held); m != std::rend(held); ++m)
            xkb_state_update_key(state_, *m + 8, XKB_KEY_UP);
        std::vector<std::pair<int, int>> typed;
        for (PcKey k : out) typed.emplace_back(k.character, k.scan);
        if (a == KeyAction::ctrl_break) typed.emplace_back(255, 255);
        if (a == KeyAction::toggle_fullscreen) typed.emplace_back(254, 254);
        if (a == KeyAction::pause) typed.emplace_back(253, 253);
        return typed;
    }

    // Presses and releases a lock key (Caps Lock, Num Lock).
    void toggle(std::uint32_t key) {
        xkb_state_update_key(state_, key + 8, XKB_KEY_DOWN);
        xkb_state_update_key(state_, key + 8, XKB_KEY_UP);
    }

  private:
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context_{
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref};
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

using Typed = std::vector<std::pair<int, int>>;

TEST(WaylandKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    ASSERT_EQ(std::size(named_codes), named_keys().size());
    Keyboard us("us");
    ASSERT_TRUE(us.ok());
    struct Mod {
        std::initializer_list<std::uint32_t> keys;
        Modifiers m;
    } mods[] = {{{}, {}},
                {{left_shift}, {true, false, false}},
                {{left_ctrl}, {false, true, false}},
                {{right_ctrl}, {false, true, false}},
                {{left_alt}, {false, false, true}},
                {{right_alt}, {false, false, true}}, // Alt on a US layout
                {{left_ctrl, left_shift}, {true, true, false}},
                {{left_ctrl, left_alt}, {false, true, true}}, // F1 to F12 switch consoles here
                {{left_alt, left_ctrl, left_shift}, {true, true, true}}};
    for_every_named_key([&](Named n, std::size_t i) {
        for (const Mod& m : mods)
            EXPECT_EQ(us.press(named_codes[i], m.keys), named_key_gives(n, m.m, true))
                << named_key(n).name << " with " << m.m.shift << m.m.ctrl << m.m.alt;
    });
    // Caps Lock shifts no named key; the keypad's Enter is Enter.
    us.toggle(caps_lock);
    EXPECT_EQ(us.press(esc), (Typed{{27, 1}}));
    EXPECT_EQ(us.press(key_q), (Typed{{'Q', 16}}));
    us.toggle(caps_lock);
    EXPECT_EQ(us.press(kp_enter, {left_ctrl}), (Typed{{10, 28}}));
    EXPECT_EQ(us.press(kp_enter, {left_alt}), (Typed{{254, 254}}));
    // The keypad: arrows without Num Lock, digits with it.
    EXPECT_EQ(us.press(kp_8), (Typed{{0, 72}}));
    us.toggle(num_lock);
    EXPECT_EQ(us.press(kp_8), (Typed{{'8', 9}}));
}

TEST(WaylandKeys, CtrlAndAltWithTypingKeys) {
    Keyboard us("us"), fr("fr");
    ASSERT_TRUE(us.ok() && fr.ok());
    struct Case {
        Keyboard& kb;
        std::uint32_t key;
        std::initializer_list<std::uint32_t> held;
        Typed typed;
    } cases[] = {
        {us, key_c, {left_ctrl}, {{3, 46}}}, // Ctrl-C goes to the PC, which ends
        {us, key_a, {right_ctrl}, {{1, 30}}},
        {us, bracket_left, {left_ctrl}, {{27, 26}}},
        {us, minus, {left_ctrl}, {{31, 12}}},
        {us, key_2, {left_ctrl, left_shift}, {{0, 3}}}, // not Ctrl+@: by the unshifted key
        {us, dot, {left_ctrl}, {}},
        {us, key_q, {left_alt}, {{0, 16}}},
        {us, key_1, {left_alt, left_shift}, {{0, 120}}},
        {us, bracket_left, {left_alt}, {}},
        {us, key_f, {left_alt, left_ctrl}, {{0, 33}}}, // Alt over Ctrl
        {us, key_f, {right_alt}, {{0, 33}}},
        // AZERTY's A is where the US Q is: Alt goes by place, Ctrl by character.
        {fr, key_q, {left_alt}, {{0, 16}}},
        {fr, key_q, {left_ctrl}, {{1, 30}}},
        // The break (Ctrl+Pause, which the keymap turns into Break), Pause, and keys that give
        // nothing.
        {us, pause, {right_ctrl}, {{255, 255}}},
        {us, pause, {}, {{253, 253}}},
        {us, pause, {left_shift}, {{253, 253}}},
        {us, left_shift, {}, {}},
        {us, caps_lock, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) EXPECT_EQ(c.kb.press(c.key, c.held), c.typed) << "case " << n++;
}

TEST(WaylandKeys, TextAndAltGrAsTheLayoutTypesThem) {
    Keyboard us("us"), de("de"), fr("fr");
    ASSERT_TRUE(us.ok() && de.ok() && fr.ok());
    struct Case {
        const char* what;
        Keyboard& kb;
        std::uint32_t key;
        std::initializer_list<std::uint32_t> held;
        Typed typed;
    } cases[] = {
        {"q", us, key_q, {}, {{'q', 16}}},
        {"Shift+q", us, key_q, {left_shift}, {{'Q', 16}}},
        {"AltGr+q on German", de, key_q, {right_alt}, {{'@', 3}}},
        {"AltGr+e is no PC character", de, key_e, {right_alt}, {}},
        {"German ü", de, bracket_left, {}, {{129, 0}}},
        {"French é", fr, key_2, {}, {{130, 0}}},
        {"French Shift+é is 2", fr, key_2, {left_shift}, {{'2', 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kb.press(c.key, c.held), c.typed) << c.what;

    // AltGr with a key it makes nothing of, or only the key's own character: Alt by place.
    struct Pure {
        XkbPress press;
        Typed typed;
    } pure[] = {
        {{XKB_KEY_f, XKB_KEY_f, key_f, "f", false, false, false, true}, {{0, 33}}},
        {{XKB_KEY_F, XKB_KEY_f, key_f, "F", true, false, false, true}, {{0, 33}}},
        {{XKB_KEY_NoSymbol, XKB_KEY_f, key_f, "", false, false, false, true}, {{0, 33}}},
        {{XKB_KEY_period, XKB_KEY_period, dot, ".", false, false, false, true}, {}},
        {{XKB_KEY_Cancel, XKB_KEY_Cancel, 0, "", false, false, false, false}, {{255, 255}}},
    };
    for (const Pure& p : pure) {
        std::vector<PcKey> out;
        KeyAction a = translate_xkb_key(p.press, out);
        Typed typed;
        for (PcKey k : out) typed.emplace_back(k.character, k.scan);
        if (a == KeyAction::ctrl_break) typed.emplace_back(255, 255);
        EXPECT_EQ(typed, p.typed) << p.press.text << " " << p.press.sym;
    }
}

} // namespace

namespace {

TEST(WaylandKeys, AKeyHeldLeavesTheLastPlaceForAKeyPressed) {
    // As the window hands its keys on: each press, and each repeat of its timer, a key down for
    // the layer; Q held while the program is slow fills the buffer but for its last place.
    Keyboard us("us");
    ASSERT_TRUE(us.ok());
    const std::uint32_t q = 16, esc = 1, w = 17;
    struct Case {
        const char* what;
        std::uint32_t next;
        bool q_released;
        std::pair<int, int> want;
    } cases[] = {
        {"Esc with Q still held", esc, false, {27, 1}},
        {"a letter after Q", w, true, {'w', 17}},
    };
    for (const Case& c : cases) {
        live_keys_start();
        auto down = [&](std::uint32_t key) {
            bool repeated = live_key_down(key);
            std::vector<std::pair<int, int>> typed = us.press(key);
            std::vector<PcKey> keys;
            for (auto [ch, sc] : typed)
                keys.push_back({static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(sc)});
            live_keys(keys, KeyAction::none, repeated, 0);
        };
        for (int i = 0; i < 40; ++i) down(q);
        EXPECT_EQ(pc_keyboard_room(), 1) << c.what;
        if (c.q_released) live_key_up(q);
        down(c.next);
        ASSERT_EQ(live_keys_test::got.size(), 15u) << c.what;
        EXPECT_EQ(live_keys_test::got.back(), c.want) << c.what;
        live_keys_stop();
    }
}

} // namespace
