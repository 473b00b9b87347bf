/*
 * Checks how keys and characters turn into the PC's key codes, each test running a table of inputs
 * against expected results. A key is a pair of character and scan code. A named key is looked up
 * first and then changed by its modifiers, while Ctrl or Alt with a typing key goes straight from
 * the base character to its pair. Plain text takes another path: bytes become a code point, which
 * becomes a code page 437 character and, where a US key types it, that key's scan code. An empty
 * optional means there is no such key or character. The tests share no state and can run in any
 * order.
 */
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(PcKeys, TheBiosCodesOfNamedKeys) {
    // The PC's codes as its keyboard gave them, key by key; Alt over Ctrl over Shift.
    struct Case {
        const char* name;
        // The braces fill shift, ctrl and alt in that order, so {false, true, false} is Ctrl
        // alone.
        Modifiers m;
        // Character first, then scan code. With character 0 the second number alone tells the key,
        // and it may differ from the plain key's: F1 is 59, with Shift 84.
        PcKey key;
    } cases[] = {
        {"esc", {}, {27, 1}},
        {"esc", {false, true, false}, {27, 1}},
        {"esc", {false, false, true}, {0, 1}},
        {"enter", {false, true, false}, {10, 28}},
        {"enter", {false, false, true}, {0, 28}},
        {"backspace", {false, true, false}, {127, 14}},
        {"backspace", {false, false, true}, {0, 14}},
        {"tab", {true, false, false}, {0, 15}},
        {"tab", {false, true, false}, {0, 148}},
        {"tab", {true, true, true}, {0, 165}},
        {"space", {false, false, true}, {32, 57}},
        {"up", {true, false, false}, {0, 72}},
        {"up", {false, true, false}, {0, 141}},
        {"down", {false, false, true}, {0, 160}},
        {"left", {false, true, false}, {0, 115}},
        {"right", {false, false, true}, {0, 157}},
        {"home", {false, true, false}, {0, 119}},
        {"end", {false, false, true}, {0, 159}},
        {"pgup", {false, true, false}, {0, 132}},
        {"pgdn", {false, true, false}, {0, 118}},
        {"ins", {false, true, false}, {0, 146}},
        {"del", {false, false, true}, {0, 163}},
        {"f1", {}, {0, 59}},
        {"f1", {true, false, false}, {0, 84}},
        {"f1", {false, true, false}, {0, 94}},
        {"f1", {false, false, true}, {0, 104}},
        {"f10", {}, {0, 68}},
        {"f10", {false, false, true}, {0, 113}},
        {"f11", {}, {0, 133}},
        {"f11", {true, false, false}, {0, 135}},
        {"f12", {false, true, false}, {0, 138}},
        {"f12", {false, true, true}, {0, 140}},
    };
    for (const Case& c : cases) {
        auto k = find_named_key(c.name);
        // Must stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(with_modifiers(*k, c.m), c.key)
            << c.name << " " << c.m.shift << c.m.ctrl << c.m.alt;
    }
    // Ctrl+Break has no code pair; it is typed through pc_type_break instead.
    EXPECT_FALSE(find_named_key("break"));
    // Names match in lower case only.
    EXPECT_FALSE(find_named_key("F1"));
}

TEST(PcKeys, CtrlAndAltWithTypingKeys) {
    struct Case {
        char base;
        // Ctrl keeps the low five bits of a letter or bracket: 'c' is 0x63, which gives 3. Ctrl+6
        // and Ctrl+- follow the shifted '^' and '_', giving 30 and 31. Ctrl+2 follows '@' and
        // gives character 0, so its 3 is a scan code and not Ctrl-C.
        std::optional<PcKey> ctrl, alt;
    } cases[] = {
        {'a', PcKey{1, 30}, PcKey{0, 30}},
        {'c', PcKey{3, 46}, PcKey{0, 46}},
        {'q', PcKey{17, 16}, PcKey{0, 16}},
        {'p', PcKey{16, 25}, PcKey{0, 25}},
        {'l', PcKey{12, 38}, PcKey{0, 38}},
        {'z', PcKey{26, 44}, PcKey{0, 44}},
        {'m', PcKey{13, 50}, PcKey{0, 50}},
        {'[', PcKey{27, 26}, {}},
        {'\\', PcKey{28, 43}, {}},
        {']', PcKey{29, 27}, {}},
        {'6', PcKey{30, 7}, PcKey{0, 125}},
        {'-', PcKey{31, 12}, PcKey{0, 130}},
        {'2', PcKey{0, 3}, PcKey{0, 121}},
        {'1', {}, PcKey{0, 120}},
        {'0', {}, PcKey{0, 129}},
        {'=', {}, PcKey{0, 131}},
        {'.', {}, {}},
        {'`', {}, {}},
    };
    for (const Case& c : cases) {
        // Two empty optionals compare equal, so a {} row demands that no key comes back.
        EXPECT_EQ(ctrl_char_key(c.base), c.ctrl) << c.base;
        EXPECT_EQ(alt_char_key(c.base), c.alt) << c.base;
    }
}

TEST(PcKeys, CodePage437) {
    struct Case {
        char32_t unicode;
        int code; // -1: none
    } cases[] = {{U'a', 'a'}, {U'~', '~'}, {U'é', 130}, {U'ü', 129},  {U'ä', 132},
                 {U'ö', 148}, {U'ß', 225}, {U'£', 156}, {U'ñ', 164},  {U'Ç', 128},
                 {U'░', 176}, {U'■', 254}, {0xA0, 255}, {U'€', -1},   {U'中', -1},
                 {U'\t', -1}, {0x7F, -1},  {0x80, -1},  {0x1F600, -1}};
    for (const Case& c : cases) {
        auto got = cp437_from_unicode(c.unicode);
        EXPECT_EQ(got ? *got : -1, c.code) << static_cast<unsigned>(c.unicode);
    }
    // Every code from 128 to 255 comes from one character of its own.
    std::set<int> codes;
    // Starting above ASCII keeps the codes that stand for themselves out of the set, so its lowest
    // member must be 128.
    for (char32_t u = 0x80; u < 0x10000; ++u)
        if (auto got = cp437_from_unicode(u)) codes.insert(*got);
    EXPECT_EQ(codes.size(), 128u);
    EXPECT_EQ(*codes.begin(), 128);
}

TEST(PcKeys, TypedCharactersCarryTheScanCodeOfTheirKey) {
    struct Case {
        char32_t unicode;
        int character, scan; // -1: no key
    } cases[] = {
        {U'f', 'f', 33},   {U'F', 'F', 33}, {U'q', 'q', 16}, {U'1', '1', 2},  {U'!', '!', 2},
        {U'0', '0', 11},   {U'=', '=', 13}, {U'+', '+', 13}, {U'@', '@', 3},  {U'[', '[', 26},
        {U'}', '}', 27},   {U';', ';', 39}, {U'"', '"', 40}, {U'`', '`', 41}, {U'~', '~', 41},
        {U'\\', '\\', 43}, {U'|', '|', 43}, {U'z', 'z', 44}, {U'/', '/', 53}, {U'?', '?', 53},
        {U' ', ' ', 57},   {U'é', 130, 0},  {U'ß', 225, 0},  {U'€', -1, -1},  {U'\t', -1, -1}};
    for (const Case& c : cases) {
        auto k = typed_key(c.unicode);
        EXPECT_EQ(k ? k->character : -1, c.character) << static_cast<unsigned>(c.unicode);
        // Scan 0 differs from -1: 'é' has a character code, 130, but no US key types it, while '€'
        // gives no key at all.
        EXPECT_EQ(k ? k->scan : -1, c.scan) << static_cast<unsigned>(c.unicode);
    }
    // The US keyboard types all of printable ASCII, two characters a key but the space bar.
    std::map<int, int> per_key;
    for (char32_t u = 32; u < 127; ++u) {
        auto k = typed_key(u);
        // The test for a key comes first, so an empty result fails here before its scan code is
        // read.
        ASSERT_TRUE(k && k->scan != 0) << static_cast<char>(u);
        ++per_key[k->scan];
    }
    // The 95 characters from 32 to 126 are the space and 47 keys with two each, as '1' and '!'
    // both count under scan 2.
    for (auto [scan, n] : per_key) EXPECT_EQ(n, scan == 57 ? 1 : 2) << scan;
}

TEST(PcKeys, Utf8TakesOneCharacterOrOneBrokenByte) {
    struct Case {
        std::string in;
        char32_t first;
        std::size_t left;
    } cases[] = {
        {"a", U'a', 0},
        {"\xc3\xa9x", U'é', 1},
        {"\xe2\x82\xac", U'€', 0},
        {"\xf0\x9f\x98\x80", 0x1F600, 0},
        {"\xc3", 0xFFFD, 0},             // cut short
        {"\xe2\x82q", 0xFFFD, 2},        // broken: one byte taken
        {"\xc0\xaf", 0xFFFD, 1},         // overlong
        {"\xed\xa0\x80", 0xFFFD, 2},     // a surrogate
        {"\xf4\x90\x80\x80", 0xFFFD, 3}, // past U+10FFFF
        {"\x80", 0xFFFD, 0},             // a stray continuation
    };
    for (const Case& c : cases) {
        std::string_view s = c.in;
        // The call shortens the view s by the bytes it took and leaves c.in whole for the message.
        // Taking one byte of a broken sequence keeps what follows: after E2 of "\xe2\x82q", the 82
        // and the 'q' are still to be read.
        EXPECT_EQ(take_utf8(s), c.first) << c.in;
        EXPECT_EQ(s.size(), c.left) << c.in;
    }
}

} // namespace
