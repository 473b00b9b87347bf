// A browser's key presses mapped onto the PC's keyboard.
#include "platform/web/keys.h"

#include "platform/live.h"

#include <optional>

namespace {

// The named keys by KeyboardEvent.code, in the order of `Named`.
constexpr std::string_view named_codes[] = {
    "Escape",    "Enter",      "Tab",  "Backspace", "Space",  "ArrowUp",  "ArrowDown",
    "ArrowLeft", "ArrowRight", "Home", "End",       "PageUp", "PageDown", "Insert",
    "Delete",    "F1",         "F2",   "F3",        "F4",     "F5",       "F6",
    "F7",        "F8",         "F9",   "F10",       "F11",    "F12"};

// The table index is cast straight to `Named`, so the two must keep the same order. Enter on the
// keypad has a code of its own and is folded into the main one.
std::optional<Named> named(std::string_view code) {
    if (code == "NumpadEnter") return Named::enter;
    for (std::size_t i = 0; i < std::size(named_codes); ++i)
        if (named_codes[i] == code) return static_cast<Named>(i);
    return std::nullopt;
}

// The character that the key at `code` types unshifted on a US keyboard, or 0.
char us_key_at(std::string_view code) {
    // The length is tested before code[3] is read. "KeyQ" gives 'q'; keypad digits such as
    // "Numpad7" match nothing here and give 0.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<char>(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return code[5];
    if (code == "Minus") return '-';
    if (code == "Equal") return '=';
    if (code == "BracketLeft") return '[';
    if (code == "BracketRight") return ']';
    if (code == "Backslash") return '\\';
    return 0;
}

// The one character `key` holds, or nothing when it is a name or several characters.
std::optional<char32_t> character(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::string_view rest = key;
    char32_t c = take_utf8(rest);
    // Anything left after the first character means a name: "Shift" leaves "hift". U+FFFD is
    // refused as the mark of malformed text.
    if (!rest.empty() || c == 0xFFFD) return std::nullopt;
    return c;
}

// Ctrl combinations the browser keeps for itself: tabs, windows, reload, location, zoom.
bool browser_ctrl_key(std::string_view code, bool shift) {
    if (shift) return true; // Ctrl+Shift: developer tools, reopened tabs, private windows
    constexpr std::string_view kept[] = {"KeyT",  "KeyW",   "KeyN",      "KeyR",           "KeyL",
                                         "KeyQ",  "Tab",    "PageUp",    "PageDown",       "Equal",
                                         "Minus", "Digit0", "NumpadAdd", "NumpadSubtract", "F4"};
    for (std::string_view k : kept)
        if (k == code) return true;
    return false;
}

// `out` is written only when there is a key; otherwise the caller's value stays as it was.
KeyAction give(std::optional<PcKey> k, PcKey& out) {
    if (!k) return KeyAction::none;
    out = *k;
    return KeyAction::type;
}

} // namespace

KeyAction translate_web_key(std::string_view code, std::string_view key, WebModifiers m,
                            PcKey& out) {
    // Ctrl+Pause has to be tested before plain Pause, which would otherwise claim it.
    if ((m.ctrl && code == "Pause") || key == "Cancel") return KeyAction::ctrl_break;
    if (code == "Pause" || key == "Pause") return KeyAction::pause;
    auto n = named(code);
    // The code goes first, then the key's name: with NumLock off, "Numpad7" is not in the table
    // but its key, "Home", is.
    if (!n) n = named(key);
    if (n) return give(with_modifiers(*n, {m.shift, m.ctrl, m.alt}), out);
    auto c = character(key);
    if (m.alt_graph) { // its own character (some systems report Ctrl and Alt with it, too)
        return give(c ? typed_key(*c) : std::nullopt, out);
    }
    // Alt goes by the key's position, since with Alt held `key` may be another character on some
    // systems.
    if (m.alt) return give(alt_char_key(us_key_at(code)), out);
    if (m.ctrl) {
        // A Latin letter counts as the layout types it, with 0x20 folding case ('C' 0x43 to 'c'
        // 0x63). Any other character falls back to the position, so a Cyrillic layout still gives
        // Ctrl+C at "KeyC".
        bool letter = c && ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'));
        char base = letter ? static_cast<char>(*c | 0x20) : us_key_at(code);
        return give(ctrl_char_key(base), out);
    }
    return give(c ? typed_key(*c) : std::nullopt, out);
}

WebKey web_keydown(std::string_view code, std::string_view key, unsigned modifiers) {
    bool altgr = modifiers & web_altgr;
    // AltGr may be reported as Ctrl+Alt. Without clearing both, '@' on a German keyboard (AltGr at
    // "KeyQ") would be taken for Ctrl+Q and left to the browser.
    bool ctrl = (modifiers & web_ctrl) && !altgr, alt = (modifiers & web_alt) && !altgr;
    if (modifiers & web_meta || key == "F5" || key == "F12" ||
        (ctrl && browser_ctrl_key(code, modifiers & web_shift)) || (alt && key == "F4"))
        return {WebKey::browser, 0, 0};
    // Tested before the translation, which would type Enter as a named key.
    if (alt && key == "Enter") return {WebKey::fullscreen, 0, 0};
    PcKey k{};
    switch (translate_web_key(code, key, {bool(modifiers & web_shift), ctrl, alt, altgr}, k)) {
    case KeyAction::type: return {WebKey::type, k.character, k.scan};
    case KeyAction::ctrl_break: return {WebKey::ctrl_break, 0, 0};
    case KeyAction::pause: return {WebKey::hold, 0, 0};
    default: return {WebKey::ignore, 0, 0};
    }
}

namespace {

// The layer's code for the key at `code` (FNV-1a).
std::uint32_t key_id(std::string_view code) {
    // Unsigned arithmetic wraps modulo 2^32, as the hash needs; the cast keeps bytes above 0x7F
    // from being sign-extended.
    std::uint32_t h = 2166136261u;
    for (char c : code) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

} // namespace

WebKey web_press(std::string_view code, std::string_view key, unsigned modifiers, bool running,
                 std::int64_t now_us) {
    WebKey k = web_keydown(code, key, modifiers);
    // Noted for every press, even one left to the browser or made while nothing runs, so that
    // web_release() has its match. The id comes from `code`, because `key` can change while held:
    // 'A' becomes 'a' once Shift is let go.
    bool repeated = live_key_down(key_id(code));
    PcKey typed{k.character, k.scan};
    if (k.action == WebKey::type && running)
        live_keys({&typed, 1}, KeyAction::none, repeated, now_us);
    if (k.action == WebKey::ctrl_break && running)
        live_keys({}, KeyAction::ctrl_break, repeated, now_us);
    if (k.action == WebKey::hold && running) live_keys({}, KeyAction::pause, repeated, now_us);
    // Returned whether or not the PC is running, so the caller can still act on browser and
    // fullscreen keys.
    return k;
}

void web_release(std::string_view code) {
    live_key_up(key_id(code));
}
