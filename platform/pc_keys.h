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
#include <vector>

struct PcKey {
    std::uint8_t character, scan;
    friend bool operator==(PcKey, PcKey) = default;
};

// What a key press asks of a live host: nothing, a key for the PC's buffer, Ctrl+Break (see
// pc_type_break in host.h), Pause (pc_type_pause), or the host's own fullscreen toggle, which
// the PC never sees.
enum class KeyAction : std::uint8_t { none, type, ctrl_break, pause, toggle_fullscreen };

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

// A key press as a window's translator (SDL's, Wayland's, Windows') found it, in the terms of
// the order they decide a press in (decide_key).
struct KeyPress {
    std::optional<Named> named; // the key, where it is one of the named keys
    bool pause;                 // the Pause key: Ctrl+Break with Ctrl, else Pause
    bool cancel;                // Cancel (or the keymap's Break): Ctrl+Break
    char place; // the typing key at its place on a US keyboard, as alt_char_key takes it; 0: none
    char base;  // the character it types unshifted, as ctrl_char_key takes it; 0: none
    Modifiers mods;
    bool altgr; // the third level (AltGr) is held: F11 is then no toggle
};

// Decides a press in the order SDL's, Wayland's and Windows' translators go by (the page's and
// the terminal's read other events, their own way): Alt+Enter and F11 alone are the host's
// fullscreen toggle; Ctrl+Pause and Cancel are Ctrl+Break, Pause with any other modifiers the
// PC's Pause; a named key is the PC's key with its modifiers; with Alt, a typing key goes by
// its place, as the BIOS went by scan code; with Ctrl, by its character. A key for the PC goes
// into `out` (KeyAction::type); a press that gives the PC nothing is KeyAction::none. Nothing
// for a typing key without Ctrl or Alt: its text (the host's to read) decides.
std::optional<KeyAction> decide_key(const KeyPress& press, PcKey& out);

// A press with Right Alt whose text has not come yet: on layouts where Right Alt is AltGr it
// makes a character of its own, elsewhere it is Alt, and only the text tells which. Shared by
// the translators whose text comes after the press.
struct AltGrWait {
    bool waiting = false;
    std::optional<PcKey> as_alt; // what the press gives as Alt (or Ctrl+Alt)

    // The press waits, with what it gives as Alt.
    void start(std::optional<PcKey> alt) { waiting = true, as_alt = alt; }
    // No text came (the next press, or no more events): Right Alt was Alt.
    void settle(std::vector<PcKey>& out) {
        if (waiting && as_alt) out.push_back(*as_alt);
        *this = {};
    }
    // Its text came: the key's own where `own` (Right Alt was Alt: its Alt key is typed), else
    // a character AltGr made (the host types it). Returns whether the text is to be typed.
    bool resolve(bool own, std::vector<PcKey>& out) {
        if (own && as_alt) out.push_back(*as_alt);
        *this = {};
        return !own;
    }
};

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
