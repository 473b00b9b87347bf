// The Wayland window's keys: xkbcommon's symbols and text mapped onto the PC's keyboard.
#include "platform/wayland/keys.h"

namespace {

std::optional<Named> named(xkb_keysym_t sym) {
    switch (sym) {
    case XKB_KEY_Escape: return Named::esc;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return Named::enter;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return Named::tab; // Shift+Tab
    case XKB_KEY_BackSpace: return Named::backspace;
    case XKB_KEY_space: return Named::space;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return Named::up;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return Named::down;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return Named::left;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return Named::right;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return Named::home;
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return Named::end;
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return Named::pgup;
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return Named::pgdn;
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert: return Named::ins;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return Named::del;
    default: break;
    }
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12)
        return static_cast<Named>(static_cast<int>(Named::f1) + static_cast<int>(sym - XKB_KEY_F1));
    return std::nullopt;
}

// The key at this place on a US keyboard, by the character it types unshifted. Evdev codes
// number the keys as the PC's scan codes do.
char us_key_at(std::uint32_t key) {
    constexpr std::string_view rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`"};
    constexpr std::uint32_t starts[] = {2, 16, 30};
    for (int r = 0; r < 3; ++r)
        if (key >= starts[r] && key < starts[r] + rows[r].size()) return rows[r][key - starts[r]];
    if (key >= 44 && key <= 53) return "zxcvbnm,./"[key - 44];
    return key == 43 ? '\\' : 0;
}

KeyAction give(std::optional<PcKey> k, std::vector<PcKey>& out) {
    if (!k) return KeyAction::none;
    out.push_back(*k);
    return KeyAction::none;
}

bool printable_ascii(xkb_keysym_t sym) {
    return sym >= 0x20 && sym <= 0x7E;
}

void type_text(std::string_view text, std::vector<PcKey>& out) {
    while (!text.empty())
        if (auto k = typed_key(take_utf8(text))) out.push_back(*k);
}

} // namespace

KeyAction translate_xkb_key(const XkbPress& p, std::vector<PcKey>& out) {
    // A key the modifiers turn into a symbol of no character (Ctrl+Alt+F1 switches consoles)
    // is still the key itself; one that makes a character (the keypad's digits) is that.
    auto n = named(p.sym);
    if (!n && xkb_keysym_to_utf32(p.sym) == 0) n = named(p.base);
    KeyPress press{n,
                   p.base == XKB_KEY_Pause,
                   p.sym == XKB_KEY_Break || p.sym == XKB_KEY_Cancel,
                   us_key_at(p.key),
                   printable_ascii(p.base) ? static_cast<char>(p.base) : '\0',
                   {p.shift, p.ctrl, p.alt},
                   p.altgr};
    PcKey k{};
    if (auto a = decide_key(press, k)) {
        if (*a != KeyAction::type) return *a;
        out.push_back(k);
        return KeyAction::none;
    }
    if (p.altgr) {
        // AltGr makes a character of its own; where it makes none, the key's own comes and
        // Right Alt is taken as Alt.
        std::string_view peek = p.text;
        char32_t first = peek.empty() ? 0 : take_utf8(peek);
        char32_t own = xkb_keysym_to_utf32(p.base);
        if (!first || first == own || first == xkb_keysym_to_utf32(xkb_keysym_to_upper(p.base)))
            return give(alt_char_key(us_key_at(p.key)), out);
    }
    type_text(p.text, out);
    return KeyAction::none;
}

XkbPress xkb_press(xkb_state* state, std::uint32_t key, std::string& text) {
    xkb_keycode_t code = key + 8; // xkb numbers keys 8 above evdev
    XkbPress p{};
    p.sym = xkb_state_key_get_one_sym(state, code);
    xkb_keymap* keymap = xkb_state_get_keymap(state);
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, xkb_state_key_get_layout(state, code), 0,
                                         &syms) == 1)
        p.base = syms[0];
    p.key = key;
    int n = xkb_state_key_get_utf8(state, code, nullptr, 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) xkb_state_key_get_utf8(state, code, text.data(), text.size() + 1);
    p.text = text;
    auto active = [state](const char* name) {
        return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    p.shift = active(XKB_MOD_NAME_SHIFT);
    p.ctrl = active(XKB_MOD_NAME_CTRL);
    p.alt = active(XKB_MOD_NAME_ALT);
    p.altgr = !p.alt && active("Mod5"); // where xkeyboard-config's rules put the third level
    return p;
}
