#include "live_keys.h"
#include "named_keys.h"
#include "platform/pc_keys.h"
#include "platform/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<std::tuple<int, int, int>> decode(const std::vector<std::string>& pieces,
                                              bool then_timeout = true) {
    TermKeyDecoder d;
    std::vector<TermKey> out;
    for (const std::string& p : pieces) d.feed(p, out);
    if (then_timeout) d.timeout(out);
    std::vector<std::tuple<int, int, int>> r;
    for (TermKey k : out) r.emplace_back(k.kind, k.character, k.scan);
    return r;
}

constexpr int K = TermKey::key;

TEST(TerminalKeys, DecodeWhatTerminalsSend) {
    using T = std::vector<std::tuple<int, int, int>>;
    struct Case {
        std::vector<std::string> in;
        T want;
    } cases[] = {
        {{"qA~ "}, {{K, 'q', 16}, {K, 'A', 30}, {K, '~', 41}, {K, ' ', 57}}},
        {{"\r", "\t", "\x7f", "\x08"}, {{K, 13, 28}, {K, 9, 15}, {K, 8, 14}, {K, 8, 14}}},
        {{"\x01\x1a"}, {{K, 1, 30}, {TermKey::suspend, 0, 0}}},
        // Ctrl-C for the PC to act on; Ctrl+2, Ctrl+[ \ ] ^ _
        {{"\x03"}, {{K, 3, 46}}},
        {{std::string("\0", 1), "\x1c\x1d\x1e\x1f"},
         {{K, 0, 3}, {K, 28, 43}, {K, 29, 27}, {K, 30, 7}, {K, 31, 12}}},
        // xterm and VT220 cursor and editing keys, normal and application mode
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {{K, 0, 72}, {K, 0, 80}, {K, 0, 77}, {K, 0, 75}}},
        {{"\x1bOA\x1bOD\x1bOH\x1bOF"}, {{K, 0, 72}, {K, 0, 75}, {K, 0, 71}, {K, 0, 79}}},
        {{"\x1b[H\x1b[F\x1b[1~\x1b[4~"}, {{K, 0, 71}, {K, 0, 79}, {K, 0, 71}, {K, 0, 79}}},
        {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {{K, 0, 82}, {K, 0, 83}, {K, 0, 73}, {K, 0, 81}}},
        {{"\x1b[1;5D\x1b[1;5C\x1b[5;5~"}, {{K, 0, 115}, {K, 0, 116}, {K, 0, 132}}},
        {{"\x1b[Z"}, {{K, 0, 15}}},
        // Pause and Ctrl+Pause where the kitty keyboard protocol sends them; other keys of
        // that protocol are none of ours
        {{"\x1b[57362u\x1b[57362;5u\x1b[57363u"},
         {{TermKey::pause_key, 0, 0}, {TermKey::ctrl_break, 0, 0}}},
        // function keys: xterm SS3 and CSI, VT220, the Linux console
        {{"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[23~\x1b[24~"},
         {{K, 0, 59}, {K, 0, 62}, {K, 0, 63}, {K, 0, 68}, {K, 0, 133}, {K, 0, 134}}},
        {{"\x1b[11~\x1b[[A\x1b[[E\x1b[1;2P"}, {{K, 0, 59}, {K, 0, 59}, {K, 0, 63}, {K, 0, 84}}},
        // ESC before a key is Alt: letters, digits, Ctrl+letters, and keys of their own; but
        // Ctrl+C is Ctrl+C whatever came before it
        {{"\x1bq\x1bM\x1b"
          "1\x1b=\x1b\x01\x1b\x1a"},
         {{K, 0, 16}, {K, 0, 50}, {K, 0, 120}, {K, 0, 131}, {K, 0, 30}, {K, 0, 44}}},
        {{"\x1b\x03", "\x1b\x1b\x03"}, {{K, 3, 46}, {K, 3, 46}}},
        {{"\x1b.\x1b\xc3\xa9q"}, {{K, 'q', 16}}}, // Alt+. and Alt+é have no code
        {{"\x1bO"}, {{K, 0, 24}}},                // ESC O and nothing after: Alt+O
        // a lone ESC; ESC ESC is Alt+Esc, also before a sequence
        {{"\x1b"}, {{K, 27, 1}}},
        {{"\x1b\x1b"}, {{K, 0, 1}}},
        {{"\x1b\x1b\x1b"}, {{K, 0, 1}, {K, 27, 1}}},
        {{"\x1b\x1b[A"}, {{K, 0, 152}}},
        {{"\x1b", "\x1b", "[1;5", "A"}, {{K, 0, 152}}},
        // characters beyond ASCII that code page 437 has
        {{"\xc3\xa9\xc3", "\xbc\xc2\xa3\xe2\x96\x91"},
         {{K, 130, 0}, {K, 129, 0}, {K, 156, 0}, {K, 176, 0}}},
        // sequences in pieces
        {{"\x1b", "[", "1", ";5", "A"}, {{K, 0, 141}}},
        {{"\x1b[2", "4~q"}, {{K, 0, 134}, {K, 'q', 16}}},
        // unknown, broken and foreign input is dropped whole
        {{"\x1b[200~x"}, {{K, 'x', 45}}},
        {{"\x1b[?1;2c\x1b[99X"}, {}},
        {{"\x1b[1;5", "\x1b[B"}, {{K, 0, 80}}},
        {{"\x1b[12"}, {}},
        {{"\xe4\xb8\xad", "\xe2\x96", "q\x80\xff\xc3"}, {{K, 'q', 16}}},
        {{"\x1b[" + std::string(100, '1') + "~z"}, {{K, 'z', 44}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& p : c.in) shown += p + "|";
        EXPECT_EQ(decode(c.in), c.want) << shown;
    }
}

// What xterm sends for a named key with its modifier parameter (1 + Shift 1, Alt 2, Ctrl 4),
// where it has a way to say it.
std::optional<std::string> xterm(Named k, int modifier) {
    std::string m = std::to_string(modifier);
    static const char letters[] = "ABCDHF";  // up down right left home end
    static const int tilde[] = {2, 3, 5, 6}; // ins del pgup pgdn
    int i = static_cast<int>(k);
    if (k >= Named::up && k <= Named::end) {
        const Named order[] = {Named::up,   Named::down, Named::right,
                               Named::left, Named::home, Named::end};
        char letter = letters[std::find(order, order + 6, k) - order];
        return modifier == 1 ? std::string("\x1b[") + letter : "\x1b[1;" + m + letter;
    }
    if (k >= Named::pgup && k <= Named::del) {
        const Named order[] = {Named::ins, Named::del, Named::pgup, Named::pgdn};
        int n = tilde[std::find(order, order + 4, k) - order];
        return "\x1b[" + std::to_string(n) + (modifier == 1 ? "" : ";" + m) + "~";
    }
    if (k >= Named::f1 && k <= Named::f4) {
        char letter = static_cast<char>('P' + i - static_cast<int>(Named::f1));
        return modifier == 1 ? std::string("\x1bO") + letter : "\x1b[1;" + m + letter;
    }
    if (k >= Named::f5) {
        static const int codes[] = {15, 17, 18, 19, 20, 21, 23, 24};
        int n = codes[i - static_cast<int>(Named::f5)];
        return "\x1b[" + std::to_string(n) + (modifier == 1 ? "" : ";" + m) + "~";
    }
    // Esc, Enter, Tab, Backspace, Space: plain bytes, Shift+Tab, and ESC before them for Alt.
    static const char plain[] = "\x1b\r\t\x7f ";
    std::string byte(1, plain[i]);
    if (modifier == 1) return byte;
    if (modifier == 2 && k == Named::tab) return std::string("\x1b[Z");
    if (modifier == 2 && (k == Named::esc || k == Named::space)) return byte;
    if (modifier == 3) return "\x1b" + byte;
    return std::nullopt; // Shift+Enter, Ctrl+Tab and the like come as the plain byte, or not
}

TEST(TerminalKeys, EveryNamedKeyWithEveryModifierAsThePcTable) {
    struct Mod {
        int parameter;
        Modifiers m;
    } mods[] = {{1, {}},
                {2, {true, false, false}},
                {5, {false, true, false}},
                {3, {false, false, true}},
                {6, {true, true, false}},
                {8, {true, true, true}}};
    // As the decoder gives a key: {K, character, scan}.
    auto as_decoded = [](std::pair<int, int> key) {
        return std::vector<std::tuple<int, int, int>>{{K, key.first, key.second}};
    };
    for_every_named_key([&](Named n, std::size_t) {
        for (const Mod& m : mods) {
            auto seq = xterm(n, m.parameter);
            if (!seq) continue;
            EXPECT_EQ(decode({*seq}), as_decoded(named_key_gives(n, m.m, false).front()))
                << named_key(n).name << " modifier " << m.parameter;
            // The same key after an ESC, as terminals send Alt: Alt+ the key.
            if (*seq != "\x1b\x1b") {
                EXPECT_EQ(
                    decode({"\x1b" + *seq}),
                    as_decoded(named_key_gives(n, {m.m.shift, m.m.ctrl, true}, false).front()))
                    << "ESC " << named_key(n).name << " modifier " << m.parameter;
            }
        }
    });
}

TEST(TerminalKeys, EscWaitsForWhatFollows) {
    TermKeyDecoder d;
    std::vector<TermKey> out;
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.feed("[", out);
    d.timeout(out); // a sequence cut short is not the ESC key
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(d.pending());
}
} // namespace

namespace {

TEST(TerminalKeys, AKeyHeldLeavesTheLastPlaceForAKeyPressed) {
    // A terminal sends no key's release: a held key is its bytes again at the keyboard's pace,
    // and the layer tells its repeats by that. Q held while the program is slow fills the
    // buffer but for its last place, which the next key pressed takes.
    struct Case {
        const char* what;
        std::string next;
        std::pair<int, int> want;
    } cases[] = {
        {"Esc", "\x1b", {27, 0}},
        {"another letter", "w", {'w', 0}},
        {"Q again after a pause", "q", {'q', 0}},
    };
    for (const Case& c : cases) {
        live_keys_start(/*guesses=*/true);
        TermKeyDecoder d;
        std::int64_t t = 0;
        auto type = [&](const std::string& bytes) {
            std::vector<TermKey> keys;
            d.feed(bytes, keys);
            d.timeout(keys);
            for (TermKey k : keys) {
                PcKey key{k.character, k.scan};
                live_keys({&key, 1}, KeyAction::none, false, t); // as the terminal hands it on
            }
        };
        type("q");
        for (int i = 1; i < 40; ++i) {
            t += i == 1 ? 500000 : 33000; // the repeat delay, then the rate
            type("q");
        }
        EXPECT_EQ(pc_keyboard_room(), 1) << c.what;
        t += c.next == "q" ? 1000000 : 20000;
        type(c.next);
        ASSERT_EQ(live_keys_test::got.size(), 15u) << c.what;
        EXPECT_EQ(live_keys_test::got.back().first, c.want.first) << c.what;
        live_keys_stop();
    }
}

} // namespace
