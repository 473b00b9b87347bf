#include "live_keys.h"
#include "named_keys.h"
#include "platform/sdl/keys.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// SDL's keycode for each named key, in the order of `Named`.
const SDL_Keycode sdl_named[] = {
    SDLK_ESCAPE, SDLK_RETURN, SDLK_TAB,  SDLK_BACKSPACE, SDLK_SPACE,  SDLK_UP,       SDLK_DOWN,
    SDLK_LEFT,   SDLK_RIGHT,  SDLK_HOME, SDLK_END,       SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_INSERT,
    SDLK_DELETE, SDLK_F1,     SDLK_F2,   SDLK_F3,        SDLK_F4,     SDLK_F5,       SDLK_F6,
    SDLK_F7,     SDLK_F8,     SDLK_F9,   SDLK_F10,       SDLK_F11,    SDLK_F12};

// Feeds events through the window's keyboard, settling at the end; returns what was typed,
// with a break shown as {255, 255}, a fullscreen toggle as {254, 254} and Pause as {253, 253}.
struct Ev {
    SDL_Keycode sym; // 0: a text event
    SDL_Scancode sc;
    Uint16 mod;
    const char* text;
};
std::vector<std::pair<int, int>> feed(std::initializer_list<Ev> events) {
    SdlKeys keys;
    std::vector<PcKey> out;
    std::vector<std::pair<int, int>> typed;
    auto take = [&](KeyAction a) {
        for (PcKey k : out) typed.emplace_back(k.character, k.scan);
        out.clear();
        if (a == KeyAction::ctrl_break) typed.emplace_back(255, 255);
        if (a == KeyAction::toggle_fullscreen) typed.emplace_back(254, 254);
        if (a == KeyAction::pause) typed.emplace_back(253, 253);
    };
    for (const Ev& ev : events) {
        SDL_Event e{};
        if (ev.sym) {
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = ev.sym, e.key.keysym.scancode = ev.sc, e.key.keysym.mod = ev.mod;
        } else {
            e.type = SDL_TEXTINPUT;
            std::snprintf(e.text.text, sizeof e.text.text, "%s", ev.text);
        }
        take(sdl_key_event(keys, e, out));
    }
    sdl_settle(keys, out);
    take(KeyAction::none);
    return typed;
}

using Typed = std::vector<std::pair<int, int>>;

TEST(SdlKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    ASSERT_EQ(std::size(sdl_named), named_keys().size());
    struct Mod {
        Uint16 mod;
        Modifiers m;
    } mods[] = {{0, {}},
                {KMOD_LSHIFT, {true, false, false}},
                {KMOD_RSHIFT | KMOD_CAPS, {true, false, false}},
                {KMOD_LCTRL, {false, true, false}},
                {KMOD_RCTRL | KMOD_NUM, {false, true, false}},
                {KMOD_LALT, {false, false, true}},
                {KMOD_RALT, {false, false, true}}, // no text to wait for: Alt
                {KMOD_LCTRL | KMOD_LSHIFT, {true, true, false}},
                {KMOD_LALT | KMOD_LCTRL | KMOD_LSHIFT, {true, true, true}}};
    for_every_named_key([&](Named n, std::size_t i) {
        for (const Mod& m : mods) {
            // The text a key may bring (Space's " ") is not typed again.
            EXPECT_EQ(feed({{sdl_named[i], SDL_SCANCODE_UNKNOWN, m.mod, nullptr},
                            {0, {}, 0, n == Named::space ? " " : ""}}),
                      named_key_gives(n, m.m, true))
                << named_key(n).name << " mod " << m.mod;
        }
    });
    EXPECT_EQ(feed({{SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_LCTRL, nullptr}}),
              (Typed{{10, 28}}));
}

TEST(SdlKeys, CtrlAndAltWithTypingKeys) {
    struct Case {
        SDL_Keycode sym;
        SDL_Scancode sc;
        Uint16 mod;
        Typed typed;
    } cases[] = {
        {SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, {{3, 46}}}, // Ctrl-C goes to the PC, which ends
        {SDLK_a, SDL_SCANCODE_A, KMOD_RCTRL, {{1, 30}}},
        {SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL | KMOD_LSHIFT, {{26, 44}}},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, {{27, 26}}},
        {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, KMOD_LCTRL, {{28, 43}}},
        {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, KMOD_LCTRL, {{29, 27}}},
        {SDLK_6, SDL_SCANCODE_6, KMOD_LCTRL, {{30, 7}}},
        {SDLK_MINUS, SDL_SCANCODE_MINUS, KMOD_LCTRL, {{31, 12}}},
        {SDLK_2, SDL_SCANCODE_2, KMOD_LCTRL | KMOD_LSHIFT, {{0, 3}}},
        {SDLK_PERIOD, SDL_SCANCODE_PERIOD, KMOD_LCTRL, {}},
        {SDLK_q, SDL_SCANCODE_Q, KMOD_LALT, {{0, 16}}},
        {SDLK_m, SDL_SCANCODE_M, KMOD_LALT, {{0, 50}}},
        {SDLK_1, SDL_SCANCODE_1, KMOD_LALT, {{0, 120}}},
        {SDLK_0, SDL_SCANCODE_0, KMOD_LALT, {{0, 129}}},
        {SDLK_EQUALS, SDL_SCANCODE_EQUALS, KMOD_LALT, {{0, 131}}},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_LALT, {}},
        {SDLK_f, SDL_SCANCODE_F, KMOD_LALT | KMOD_LCTRL, {{0, 33}}}, // Alt over Ctrl
        // A French layout's A is where the US Q is: Alt goes by place, Ctrl by character.
        {SDLK_a, SDL_SCANCODE_Q, KMOD_LALT, {{0, 16}}},
        {SDLK_a, SDL_SCANCODE_Q, KMOD_LCTRL, {{1, 30}}},
        // The break, Pause, and keys that give nothing.
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_RCTRL, {{255, 255}}},
        {SDLK_CANCEL, SDL_SCANCODE_CANCEL, 0, {{255, 255}}},
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, 0, {{253, 253}}},
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_LSHIFT | KMOD_LALT, {{253, 253}}},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, {}},
        {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feed({{c.sym, c.sc, c.mod, nullptr}}), c.typed) << SDL_GetKeyName(c.sym);
}

TEST(SdlKeys, TextBelongsToThePressBeforeIt) {
    struct Case {
        const char* what;
        std::initializer_list<Ev> events;
        Typed typed;
    } cases[] = {
        {"plain", {{SDLK_q, SDL_SCANCODE_Q, 0, nullptr}, {0, {}, 0, "q"}}, {{'q', 16}}},
        {"Shift", {{SDLK_q, SDL_SCANCODE_Q, KMOD_LSHIFT, nullptr}, {0, {}, 0, "Q"}}, {{'Q', 16}}},
        // Alt released before the events are handled: the press's own modifiers count.
        {"Alt+f", {{SDLK_f, SDL_SCANCODE_F, KMOD_LALT, nullptr}, {0, {}, 0, "f"}}, {{0, 33}}},
        {"Ctrl+.", {{SDLK_PERIOD, SDL_SCANCODE_PERIOD, KMOD_LCTRL, nullptr}, {0, {}, 0, "."}}, {}},
        // Right Alt where it is Alt (US): the key's own character comes, or none.
        {"US Right Alt+f",
         {{SDLK_f, SDL_SCANCODE_F, KMOD_RALT, nullptr}, {0, {}, 0, "f"}},
         {{0, 33}}},
        {"US Right Alt+Shift+f",
         {{SDLK_f, SDL_SCANCODE_F, KMOD_RALT | KMOD_LSHIFT, nullptr}, {0, {}, 0, "F"}},
         {{0, 33}}},
        {"Right Alt+f, no text", {{SDLK_f, SDL_SCANCODE_F, KMOD_RALT, nullptr}}, {{0, 33}}},
        {"Right Alt+., no text", {{SDLK_PERIOD, SDL_SCANCODE_PERIOD, KMOD_RALT, nullptr}}, {}},
        {"Right Alt+f, then g",
         {{SDLK_f, SDL_SCANCODE_F, KMOD_RALT, nullptr},
          {SDLK_g, SDL_SCANCODE_G, 0, nullptr},
          {0, {}, 0, "g"}},
         {{0, 33}, {'g', 34}}},
        // AltGr (German layout): the character it makes is typed, if the PC has it.
        {"AltGr+q", {{SDLK_q, SDL_SCANCODE_Q, KMOD_RALT, nullptr}, {0, {}, 0, "@"}}, {{'@', 3}}},
        {"AltGr+e", {{SDLK_e, SDL_SCANCODE_E, KMOD_RALT, nullptr}, {0, {}, 0, "\xe2\x82\xac"}}, {}},
        // Characters beyond ASCII as code page 437 has them; others dropped.
        {"é", {{0xE9, SDL_SCANCODE_2, 0, nullptr}, {0, {}, 0, "\xc3\xa9"}}, {{130, 0}}},
        {"text alone",
         {{0, {}, 0, "\xc3\xbc\xc2\xa3\xe4\xb8\xad\xc3\x9f"}},
         {{129, 0}, {156, 0}, {225, 0}}},
        {"Ctrl-C's text",
         {{SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, nullptr}, {0, {}, 0, "c"}},
         {{3, 46}}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.events), c.typed) << c.what;
}

} // namespace

namespace {

// Events through the window's keyboard and the shared layer, as the window hands them on.
struct Window {
    SdlKeys keys;
    Window() { live_keys_start(); }
    ~Window() { live_keys_stop(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void key(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = sym, e.key.keysym.scancode = sc, e.key.keysym.mod = mod;
        e.key.repeat = repeat;
        sdl_take_key(keys, e, 0);
    }
    void text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
        sdl_take_key(keys, e, 0);
    }
    void settle() { sdl_settle_keys(keys, 0); }
};

TEST(SdlKeys, AKeyHeldLeavesTheLastPlaceForAKeyPressed) {
    // Q held while the program is slow to take its keys: the repeats fill the buffer but for
    // its last place, which whatever is pressed next takes, however its character comes.
    struct Case {
        const char* what;
        SDL_Keycode sym;
        SDL_Scancode sc;
        Uint16 mod;
        const char* text; // null: none comes
        std::pair<int, int> want;
    } cases[] = {
        {"Esc", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, nullptr, {27, 1}},
        {"a letter, by its text", SDLK_w, SDL_SCANCODE_W, 0, "w", {'w', 17}},
        {"AltGr+Q, by its text", SDLK_q, SDL_SCANCODE_Q, KMOD_RALT, "@", {'@', 3}},
        {"Right Alt+Q with no text, settled as Alt+Q",
         SDLK_q,
         SDL_SCANCODE_Q,
         KMOD_RALT,
         nullptr,
         {0, 16}},
    };
    for (const Case& c : cases) {
        Window w;
        for (int i = 0; i < 40; ++i) {
            w.key(SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_Q, 0, i > 0);
            w.text("q");
        }
        w.settle();
        EXPECT_EQ(pc_keyboard_room(), 1) << c.what;
        w.key(SDL_KEYUP, SDLK_q, SDL_SCANCODE_Q);
        w.key(SDL_KEYDOWN, c.sym, c.sc, c.mod);
        if (c.text) w.text(c.text);
        w.settle();
        ASSERT_EQ(live_keys_test::got.size(), 15u) << c.what;
        EXPECT_EQ(live_keys_test::got.back(), c.want) << c.what;
    }
}

TEST(SdlKeys, FullscreenOnAFirstPressOnly) {
    Window w;
    w.key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11);
    w.key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11, 0, true); // held
    w.key(SDL_KEYUP, SDLK_F11, SDL_SCANCODE_F11);
    w.key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11);
    EXPECT_EQ(live_keys_test::got, (Typed{{254, 254}, {254, 254}}));
}

} // namespace
