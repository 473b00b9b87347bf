#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/sdl/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

namespace {

// SDL's keycode for each named key, in the order of `Named`.
const SDL_Keycode sdl_named[] = {
    SDLK_ESCAPE, SDLK_RETURN, SDLK_TAB,  SDLK_BACKSPACE, SDLK_SPACE,  SDLK_UP,       SDLK_DOWN,
    SDLK_LEFT,   SDLK_RIGHT,  SDLK_HOME, SDLK_END,       SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_INSERT,
    SDLK_DELETE, SDLK_F1,     SDLK_F2,   SDLK_F3,        SDLK_F4,     SDLK_F5,       SDLK_F6,
    SDLK_F7,     SDLK_F8,     SDLK_F9,   SDLK_F10,       SDLK_F11,    SDLK_F12};

// Feeds events through the window's keyboard, settling at the end; returns what was typed,
// with a break shown as {255, 255} and a fullscreen toggle as {254, 254}.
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

TEST(WindowKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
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
    for (std::size_t i = 0; i < std::size(sdl_named); ++i)
        for (const Mod& m : mods) {
            auto n = static_cast<Named>(i);
            PcKey want = with_modifiers(n, m.m);
            Typed expect = {{want.character, want.scan}};
            if ((n == Named::enter && m.m.alt) || (n == Named::f11 && !m.mod))
                expect = {{254, 254}};
            // The text a key may bring (Space's " ") is not typed again.
            EXPECT_EQ(feed({{sdl_named[i], SDL_SCANCODE_UNKNOWN, m.mod, nullptr},
                            {0, {}, 0, n == Named::space ? " " : ""}}),
                      expect)
                << named_key(n).name << " mod " << m.mod;
        }
    EXPECT_EQ(feed({{SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_LCTRL, nullptr}}),
              (Typed{{10, 28}}));
}

TEST(WindowKeys, CtrlAndAltWithTypingKeys) {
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
        // The break, and keys that give nothing.
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_RCTRL, {{255, 255}}},
        {SDLK_CANCEL, SDL_SCANCODE_CANCEL, 0, {{255, 255}}},
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, 0, {}},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, {}},
        {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feed({{c.sym, c.sc, c.mod, nullptr}}), c.typed) << SDL_GetKeyName(c.sym);
}

TEST(WindowKeys, TextBelongsToThePressBeforeIt) {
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

TEST(Scaling, FitsAtFourToThreeAndCentres) {
    struct Case {
        int w, h, x, y, width, height;
    } cases[] = {{1280, 960, 0, 0, 1280, 960},
                 {1920, 1080, 240, 0, 1440, 1080},
                 {800, 1000, 0, 200, 800, 600},
                 {321, 240, 0, 0, 320, 240}};
    for (const Case& c : cases) {
        Layout l = fit_4_3(c.w, c.h);
        EXPECT_EQ(l.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(l.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(l.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(l.height, c.height) << c.w << "x" << c.h;
    }
}

TEST(Scaling, EveryPixelGetsTheSameShareAndOnlyEdgesBlend) {
    for (int m : {200, 240, 400, 480, 720, 960, 1080, 1200, 333}) {
        std::vector<Tap> t = sharp_taps(200, m);
        double scale = m / 200.0;
        std::vector<double> share(200, 0.0); // output rows' worth each source row gets
        std::vector<int> pure(200, 0);
        int blended = 0;
        for (std::size_t j = 0; j < t.size(); ++j) {
            share[t[j].a] += (256 - t[j].w) / 256.0;
            share[t[j].b] += t[j].w / 256.0;
            if (t[j].w == 0) {
                ++pure[t[j].a];
            } else {
                ++blended;
                EXPECT_EQ(t[j].b, t[j].a + 1); // neighbours only
            }
            if (j) {
                EXPECT_GE(t[j].a, t[j - 1].a); // in order
            }
        }
        // Rows of even height, as plain nearest-neighbour at a fractional scale cannot give.
        for (int i = 1; i < 199; ++i) EXPECT_NEAR(share[i], scale, 0.25) << m << " row " << i;
        if (m % 200 == 0) {
            EXPECT_EQ(blended, 0) << m; // a whole-number scale is pure replication
            for (int i = 0; i < 200; ++i) EXPECT_EQ(pure[i], m / 200) << m;
        } else if (scale >= 2) {
            // Replicated by the whole part: each row keeps most of its own pixels.
            for (int i = 1; i < 199; ++i) EXPECT_GE(pure[i], static_cast<int>(scale) - 1) << m;
        }
    }
}

TEST(Scaling, DrawsColoursAndBlendsTheRest) {
    Layout l = fit_4_3(640, 480); // 2x across, 2.4x down
    std::vector<std::uint8_t> pixels(64000, 0);
    for (int x = 0; x < 320; ++x) pixels[100 * 320 + x] = 1; // one white row
    std::uint32_t colours[256] = {0xFF000000u, 0xFFFFFFFFu};
    std::vector<std::uint32_t> surface(640 * 480, 0x12345678u), scratch;
    Rect out = output_rect(l, {0, 0, 320, 200});
    draw_scaled(l, pixels.data(), colours, out, reinterpret_cast<std::uint8_t*>(surface.data()),
                640 * 4, scratch);
    double light = 0;
    for (int y = 0; y < 480; ++y) {
        std::uint32_t v = surface[y * 640 + 7];
        EXPECT_EQ(v >> 24, 0xFFu);
        EXPECT_EQ(v & 0xFF, (v >> 8) & 0xFF); // grey: a mix of the two, nothing else
        EXPECT_EQ(v & 0xFF, (v >> 16) & 0xFF);
        light += (v & 0xFF) / 255.0;
    }
    EXPECT_NEAR(light, 2.4, 0.05);                             // the row's share of the 480 rows
    for (std::uint32_t v : surface) ASSERT_NE(v, 0x12345678u); // every pixel drawn

    // Only the rectangle that reads row 100 is drawn for a change of that row's colour.
    Rect changed = output_rect(l, {0, 100, 320, 101});
    EXPECT_LE(changed.y1 - changed.y0, 4);
    EXPECT_EQ(changed.x1 - changed.x0, 640);
}

// The scaler as it was first written, one output pixel at a time: each row blended vertically
// at source resolution, then each column looked up or blended. The drawing must match it.
void reference_draw(const Layout& l, const std::uint8_t* pixels, const std::uint32_t* colours,
                    Rect out, std::uint8_t* dst, int pitch) {
    auto blend = [](std::uint32_t x, std::uint32_t y, std::uint32_t w) {
        std::uint32_t rb = ((x & 0xFF00FFu) * (256 - w) + (y & 0xFF00FFu) * w) >> 8;
        std::uint32_t ag = ((x >> 8 & 0xFF00FFu) * (256 - w) + (y >> 8 & 0xFF00FFu) * w) >> 8;
        return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
    };
    std::uint32_t line[320];
    for (int y = out.y0 - l.y; y < out.y1 - l.y; ++y) {
        const Tap& t = l.rows[y];
        const std::uint8_t* a = pixels + t.a * 320;
        const std::uint8_t* b = pixels + t.b * 320;
        for (int sx = 0; sx < 320; ++sx)
            line[sx] = t.w ? blend(colours[a[sx]], colours[b[sx]], t.w) : colours[a[sx]];
        auto* d =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y + l.y) * pitch) +
            l.x;
        for (int x = out.x0 - l.x; x < out.x1 - l.x; ++x) {
            const Tap& c = l.columns[x];
            d[x] = c.w ? blend(line[c.a], line[c.b], c.w) : line[c.a];
        }
    }
}

TEST(Scaling, DrawsExactlyAsOnePixelAtATime) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> pixels(64000);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random());
    for (int x = 0; x < 320; ++x) pixels[50 * 320 + x] = 7; // a flat row and column too
    for (int y = 0; y < 200; ++y) pixels[y * 320 + 100] = 7;
    std::uint32_t colours[256];
    for (std::uint32_t& c : colours) c = static_cast<std::uint32_t>(random()); // every byte counts
    struct Size {
        int w, h;
    } sizes[] = {{4, 3},      {100, 75},    {319, 199},   {320, 200},   {320, 240},
                 {321, 241},  {333, 250},   {640, 400},   {640, 480},   {641, 479},
                 {800, 600},  {1000, 1000}, {1024, 768},  {1280, 960},  {1280, 1024},
                 {1366, 768}, {1919, 1079}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (const Size& size : sizes) {
        Layout l = fit_4_3(size.w, size.h);
        // Changed source rectangles, as the window asks for them, and any output rectangle.
        std::vector<Rect> rects = {output_rect(l, {0, 0, 320, 200}),
                                   output_rect(l, {91, 31, 230, 170})};
        for (int i = 0; i < 6; ++i) {
            int sx0 = static_cast<int>(random() % 320), sy0 = static_cast<int>(random() % 200);
            int sx1 = sx0 + 1 + static_cast<int>(random() % (320 - sx0));
            int sy1 = sy0 + 1 + static_cast<int>(random() % (200 - sy0));
            rects.push_back(output_rect(l, {sx0, sy0, sx1, sy1}));
            int ox0 = static_cast<int>(random() % l.width),
                oy0 = static_cast<int>(random() % l.height);
            int ox1 = ox0 + 1 + static_cast<int>(random() % (l.width - ox0));
            int oy1 = oy0 + 1 + static_cast<int>(random() % (l.height - oy0));
            rects.push_back({ox0 + l.x, oy0 + l.y, ox1 + l.x, oy1 + l.y});
        }
        int pitch = size.w * 4 + 12; // rows need not be aligned
        std::vector<std::uint8_t> want(static_cast<std::size_t>(pitch) * size.h, 0xA5), got = want;
        std::vector<std::uint32_t> scratch;
        for (const Rect& r : rects) {
            reference_draw(l, pixels.data(), colours, r, want.data(), pitch);
            draw_scaled(l, pixels.data(), colours, r, got.data(), pitch, scratch);
            ASSERT_TRUE(want == got) << size.w << "x" << size.h << " rect " << r.x0 << "," << r.y0
                                     << " to " << r.x1 << "," << r.y1;
        }
    }
}

// The output rectangle of a source rectangle holds exactly the output pixels that read any
// source pixel inside it, at every size, shrinking ones included.
TEST(Scaling, OutputRectIsEveryPixelThatReadsTheSource) {
    auto reads = [](const std::vector<Tap>& taps, int s0, int s1, int& first, int& last) {
        first = static_cast<int>(taps.size()), last = 0;
        for (int j = 0; j < static_cast<int>(taps.size()); ++j)
            if ((taps[j].a >= s0 && taps[j].a < s1) || (taps[j].b >= s0 && taps[j].b < s1))
                first = std::min(first, j), last = j + 1;
    };
    for (int w : {4, 100, 266, 319, 320, 333, 641, 1280, 1366, 3840}) {
        Layout l = fit_4_3(w, w * 3 / 4 + 7);
        for (int s0 = 0; s0 < 320; s0 += 3)
            for (int s1 : {s0, s0 + 1, s0 + 2, s0 + 17, 320}) {
                int y0 = s0 * 200 / 320, y1 = s1 * 200 / 320;
                Rect want{}, got = output_rect(l, {s0, y0, s1, y1});
                reads(l.columns, s0, s1, want.x0, want.x1);
                reads(l.rows, y0, y1, want.y0, want.y1);
                if (want.empty()) {
                    EXPECT_TRUE(got.empty()) << w << " " << s0 << ".." << s1;
                    continue;
                }
                want = {want.x0 + l.x, want.y0 + l.y, want.x1 + l.x, want.y1 + l.y};
                ASSERT_TRUE(got.x0 == want.x0 && got.x1 == want.x1 && got.y0 == want.y0 &&
                            got.y1 == want.y1)
                    << w << " " << s0 << ".." << s1;
            }
    }
}

TEST(Scaling, AZeroedBufferNeedsOnlyThePixelsThatAreNotBlack) {
    // Index 5 (red) in a block; index 7 black, in it and far outside; index 9 red but unused.
    std::vector<std::uint8_t> pixels(64000, 0);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 121; ++x) pixels[y * 320 + x] = (x == 110) ? 7 : 5;
    pixels[190 * 320 + 5] = 7;
    std::uint8_t palette[768] = {};
    palette[5 * 3] = 63, palette[9 * 3] = 40;
    static ShownPicture shown; // large: not on the stack
    shown.valid = false;
    take_picture(shown, {pixels.data(), palette});
    Rect lit = lit_rect(shown);
    EXPECT_EQ(std::vector<int>({lit.x0, lit.y0, lit.x1, lit.y1}),
              std::vector<int>({100, 50, 121, 60}));

    // Drawn whole, or only where it is lit into a black buffer: the same picture.
    std::uint32_t colours[256];
    colours_to_argb(palette, colours);
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1000, 600}}) {
        Layout l = fit_4_3(w, h);
        std::vector<std::uint32_t> whole(static_cast<std::size_t>(w) * h, 0), part = whole, scratch;
        draw_scaled(l, pixels.data(), colours, output_rect(l, {0, 0, 320, 200}),
                    reinterpret_cast<std::uint8_t*>(whole.data()), w * 4, scratch);
        draw_scaled(l, pixels.data(), colours, output_rect(l, lit),
                    reinterpret_cast<std::uint8_t*>(part.data()), w * 4, scratch);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole.size(); ++i)
            differ += (whole[i] & 0xFFFFFF) != (part[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0u) << w << "x" << h;
    }

    // All black: nothing to draw.
    std::uint8_t dark[768] = {};
    take_picture(shown, {pixels.data(), dark});
    EXPECT_TRUE(lit_rect(shown).empty());
}

} // namespace
