// pc_keys.h: the key codes of the PC's keyboard, as its BIOS put them in the type-ahead buffer.
//
// One table for every host: the window, the terminal, the recorder's key names and the browser
// each find the key the user pressed (by its own names) and take its code from here. Pure data
// and lookups; no host's types.
//
// A key is a character code and a scan code. Character 0 marks an extended key: the program
// reads 0, then the scan code. Where Alt, Ctrl and Shift are held together the BIOS took Alt
// first, then Ctrl, then Shift, and so do the lookups here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct PcKey {
    std::uint8_t character, scan;
    friend bool operator==(PcKey, PcKey) = default;
};

// What a key press asks of a live host: nothing, a key for the PC's buffer, Ctrl+Break (see
// pc_type_break in host.h), or the host's own fullscreen toggle, which the PC never sees.
enum class KeyAction : std::uint8_t { none, type, ctrl_break, toggle_fullscreen };

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
};

// The keys that are no character of their own, in the order of `Named`.
// clang-format off
enum class Named : std::uint8_t {
    esc, enter, tab, backspace, space,
    up, down, left, right, home, end, pgup, pgdn, ins, del,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};
// clang-format on

struct NamedKey {
    std::string_view name; // as key scripts write it: "esc", "pgdn", "f11"
    PcKey plain, shift, ctrl, alt;
};

// Every named key, indexed by `Named`.
std::span<const NamedKey> named_keys();

inline const NamedKey& named_key(Named k) {
    return named_keys()[static_cast<std::size_t>(k)];
}

// The named key called `name`, or nothing.
std::optional<Named> find_named_key(std::string_view name);

// What a named key gives with these modifiers held.
PcKey with_modifiers(Named k, Modifiers m);

// Ctrl, or Alt, with a key of the typing area, named by the character it types unshifted on
// the PC's US keyboard ('a' to 'z', '0' to '9', '-', '=', '[', ']', '\\', ...). Ctrl gives the
// letters' control codes, Ctrl+[ 27, Ctrl+\ 28, Ctrl+] 29, Ctrl+6 30, Ctrl+- 31 and Ctrl+2 the
// extended (0, 3); Alt gives the extended keys of the letters, the digits, '-' and '='. Nothing
// for the other keys, which the BIOS ignored with these modifiers.
std::optional<PcKey> ctrl_char_key(char base);
std::optional<PcKey> alt_char_key(char base);

// The scan code of a letter key, 'a' to 'z'.
std::uint8_t letter_scan(char letter);

// Ctrl-C: the character on which DOS ends the program.
constexpr std::uint8_t ctrl_c = 3;

// The key that types the Unicode character `c`: its code page 437 code, and the scan code of
// the key of the PC's US keyboard that types it, Shift or not ('f' and 'F' 33, '@' 3), as the
// BIOS put it beside the character; 0 for the characters that keyboard has no key for. Nothing
// where code page 437 has no such character. Every host types text through this.
std::optional<PcKey> typed_key(char32_t c);

// The code page 437 character for a Unicode code point: ASCII 32 to 126 as themselves, and
// the accented letters, symbols, box drawing and Greek of codes 128 to 255. Nothing for the
// rest, which the PC could not type.
std::optional<std::uint8_t> cp437_from_unicode(char32_t c);

// Takes one UTF-8 encoded code point off the front of `s`; a broken or cut-short sequence
// yields U+FFFD and takes one byte. `s` must not be empty.
char32_t take_utf8(std::string_view& s);
