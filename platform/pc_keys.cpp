// The PC's key codes: the BIOS's tables for the keys the hosts map onto, and code page 437.
#include "platform/pc_keys.h"

#include <algorithm>
#include <iterator>

namespace {

// Narrows the scan code to a byte without a check, so callers must stay within 255; the largest
// passed here is 165, for Alt with tab.
constexpr PcKey x(int scan) { // an extended key
    return {0, static_cast<std::uint8_t>(scan)};
}

// F1 to F10 take one run of ten scan codes per modifier, while F11 and F12 sit in pairs above
// them, hence the two sets of offsets. F1 gives 59, 84, 94 and 104; F11 gives 133, 135, 137 and
// 139.
constexpr NamedKey fkey(std::string_view name, int n) { // F1 to F12
    return n <= 10 ? NamedKey{name, x(58 + n), x(83 + n), x(93 + n), x(103 + n)}
                   : NamedKey{name, x(122 + n), x(124 + n), x(126 + n), x(128 + n)};
}

// clang-format off
constexpr NamedKey table[] = {
    // name       plain      Shift      Ctrl        Alt
    {"esc",       {27, 1},   {27, 1},   {27, 1},    x(1)},
    {"enter",     {13, 28},  {13, 28},  {10, 28},   x(28)},
    {"tab",       {9, 15},   x(15),     x(148),     x(165)},
    {"backspace", {8, 14},   {8, 14},   {127, 14},  x(14)},
    {"space",     {32, 57},  {32, 57},  {32, 57},   {32, 57}},
    {"up",        x(72),     x(72),     x(141),     x(152)},
    {"down",      x(80),     x(80),     x(145),     x(160)},
    {"left",      x(75),     x(75),     x(115),     x(155)},
    {"right",     x(77),     x(77),     x(116),     x(157)},
    {"home",      x(71),     x(71),     x(119),     x(151)},
    {"end",       x(79),     x(79),     x(117),     x(159)},
    {"pgup",      x(73),     x(73),     x(132),     x(153)},
    {"pgdn",      x(81),     x(81),     x(118),     x(161)},
    {"ins",       x(82),     x(82),     x(146),     x(162)},
    {"del",       x(83),     x(83),     x(147),     x(163)},
    fkey("f1", 1), fkey("f2", 2), fkey("f3", 3),   fkey("f4", 4),   fkey("f5", 5),   fkey("f6", 6),
    fkey("f7", 7), fkey("f8", 8), fkey("f9", 9),   fkey("f10", 10), fkey("f11", 11), fkey("f12", 12),
};
// clang-format on
static_assert(std::size(table) == static_cast<std::size_t>(Named::f12) + 1);

// The letter keys' scan codes, a to z: their places in the rows Q..P (16..25), A..L (30..38)
// and Z..M (44..50).
constexpr std::uint8_t letter_scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The typing keys of the US keyboard, each row unshifted and shifted from its first scan code.
struct TypingRow {
    // The scan code of the row's first key; a key's own code is this plus its position, so both
    // strings must list the keys in scan code order without gaps.
    std::uint8_t first;
    std::string_view plain, shifted;
};
constexpr TypingRow typing_rows[] = {
    {2, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {57, " ", " "},
};

// Unicode of code page 437's characters 128 to 255.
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
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

} // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it
// and references into it.
std::span<const NamedKey> named_keys() {
    return table;
}

// The index of the matching row is itself the Named value, so the rows must stay in the enum's
// order; the static_assert checks their number, not their order. The match is exact, case
// included.
std::optional<Named> find_named_key(std::string_view name) {
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (table[i].name == name) return static_cast<Named>(i);
    return std::nullopt;
}

// The first held modifier in the chain picks the column and the others are ignored: Ctrl+Shift
// with tab gives the Ctrl code, 148.
PcKey with_modifiers(Named k, Modifiers m) {
    const NamedKey& n = named_key(k);
    return m.alt ? n.alt : m.ctrl ? n.ctrl : m.shift ? n.shift : n.plain;
}

// There is no range check: anything but 'a' to 'z' would index outside the table. Both callers
// here test the range first.
std::uint8_t letter_scan(char letter) {
    return letter_scans[letter - 'a'];
}

// A letter's code is its place in the alphabet, so 'c' gives character 3 with scan code 46.
std::optional<PcKey> ctrl_char_key(char base) {
    if (base >= 'a' && base <= 'z')
        return PcKey{static_cast<std::uint8_t>(base - 'a' + 1), letter_scan(base)};
    switch (base) {
    case '[': return PcKey{27, 26};
    case '\\': return PcKey{28, 43};
    case ']': return PcKey{29, 27};
    case '6': return PcKey{30, 7};
    case '-': return PcKey{31, 12};
    case '2': return x(3);
    default: return std::nullopt;
    }
}

std::optional<PcKey> alt_char_key(char base) {
    if (base >= 'a' && base <= 'z') return x(letter_scan(base));
    // The digits run on in keyboard order, where 0 follows 9: '1' gives 120, '9' gives 128, then
    // '0', '-' and '=' take 129 to 131.
    if (base >= '1' && base <= '9') return x(120 + (base - '1'));
    switch (base) {
    case '0': return x(129);
    case '-': return x(130);
    case '=': return x(131);
    default: return std::nullopt;
    }
}

std::optional<KeyAction> decide_key(const KeyPress& p, PcKey& out) {
    const Modifiers& m = p.mods;
    // Writes `out` only when there is a key, and turns an empty lookup into KeyAction::none, which
    // ends the decision, unlike the empty result at the end, which leaves it to the text.
    auto give = [&](std::optional<PcKey> k) {
        if (k) out = *k;
        return k ? KeyAction::type : KeyAction::none;
    };
    // Both toggles must come before the named keys, whose table has codes for these presses too.
    // F11 with a modifier fails the next test and goes on to the table.
    if (p.named == Named::enter && m.alt) return KeyAction::toggle_fullscreen;
    if (p.named == Named::f11 && !m.shift && !m.ctrl && !m.alt && !p.altgr)
        return KeyAction::toggle_fullscreen;
    if (p.cancel || (m.ctrl && p.pause)) return KeyAction::ctrl_break;
    if (p.pause) return KeyAction::pause;
    if (p.named) return give(with_modifiers(*p.named, m));
    // Alt is tested before Ctrl, so Ctrl+Alt with the key at 'c' gives the extended key 46, not
    // character 3.
    if (m.alt) return give(alt_char_key(p.place));
    if (m.ctrl) return give(ctrl_char_key(p.base));
    return std::nullopt;
}

std::optional<std::uint8_t> cp437_from_unicode(char32_t c) {
    if (c >= 32 && c <= 126) return static_cast<std::uint8_t>(c);
    // Turns away control characters and 127, and code points too large for the table's 16-bit
    // entries.
    if (c < 0x80 || c > 0xFFFF) return std::nullopt;
    const char16_t* at = std::find(std::begin(cp437_high), std::end(cp437_high), c);
    if (at == std::end(cp437_high)) return std::nullopt;
    // The table starts at code 128, so U+00E9, at index 2, becomes 130.
    return static_cast<std::uint8_t>(128 + (at - std::begin(cp437_high)));
}

std::optional<PcKey> typed_key(char32_t c) {
    auto code = cp437_from_unicode(c);
    if (!code) return std::nullopt;
    // Looks for the character in both strings of each row; its position gives the scan code. '?'
    // is at position 10 of the row starting at 43, so it gets 53.
    for (const TypingRow& row : typing_rows)
        for (std::string_view keys : {row.plain, row.shifted})
            if (auto at = keys.find(static_cast<char>(*code)); *code < 0x80 && at != keys.npos)
                return PcKey{*code, static_cast<std::uint8_t>(row.first + at)};
    // The rows hold every character from 32 to 126, so what arrives here is a code of 128 or more.
    return PcKey{*code, 0};
}

// Decodes by the lead byte's length and payload, then adds six bits per continuation byte: E2 82
// AC goes 0x2, 0x82, 0x20AC.
char32_t take_utf8(std::string_view& s) {
    auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    // Length 0 marks a byte that cannot lead: a stray continuation byte, C0 or C1 (which could
    // only start overlong forms), or anything above F4.
    std::size_t n = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    // The length must be checked before the loop, since indexing a string_view has no bounds
    // check.
    bool ok = n > 0 && s.size() >= n;
    for (std::size_t i = 1; ok && i < n; ++i) {
        ok = (byte(i) & 0xC0) == 0x80;
        c = c << 6 | (byte(i) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (ok && n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (ok && n == 4 && (c < 0x10000 || c > 0x10FFFF)) ok = false;
    // Dropping a single byte on failure lets decoding pick up at the next good character: E2 82 41
    // yields U+FFFD twice, then 'A'. It also ensures progress, so a loop over the text ends.
    s.remove_prefix(ok ? n : 1);
    return ok ? c : 0xFFFD;
}
