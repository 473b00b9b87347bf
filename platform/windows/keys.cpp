// The Win32 window's keys: virtual keys, scan codes and WM_CHAR mapped onto the PC's keyboard.
#include "platform/windows/keys.h"

#include "platform/live.h"

namespace {

// Windows' virtual-key codes that matter here.
enum : unsigned {
    vk_cancel = 0x03,
    vk_back = 0x08,
    vk_tab = 0x09,
    vk_return = 0x0D,
    vk_pause = 0x13,
    vk_escape = 0x1B,
    vk_space = 0x20,
    vk_prior = 0x21,
    vk_next = 0x22,
    vk_end = 0x23,
    vk_home = 0x24,
    vk_left = 0x25,
    vk_up = 0x26,
    vk_right = 0x27,
    vk_down = 0x28,
    vk_insert = 0x2D,
    vk_delete = 0x2E,
    vk_f1 = 0x70,
    vk_f11 = 0x7A,
    vk_f12 = 0x7B,
    vk_oem_plus = 0xBB,  // = on US layouts
    vk_oem_minus = 0xBD, // -
    vk_oem_4 = 0xDB,     // [
    vk_oem_5 = 0xDC,     // backslash
    vk_oem_6 = 0xDD,     // ]
};

std::optional<Named> named(unsigned vk) {
    switch (vk) {
    case vk_escape: return Named::esc;
    case vk_return: return Named::enter;
    case vk_tab: return Named::tab;
    case vk_back: return Named::backspace;
    case vk_space: return Named::space;
    case vk_up: return Named::up;
    case vk_down: return Named::down;
    case vk_left: return Named::left;
    case vk_right: return Named::right;
    case vk_home: return Named::home;
    case vk_end: return Named::end;
    case vk_prior: return Named::pgup;
    case vk_next: return Named::pgdn;
    case vk_insert: return Named::ins;
    case vk_delete: return Named::del;
    default: break;
    }
    if (vk >= vk_f1 && vk <= vk_f12)
        return static_cast<Named>(static_cast<unsigned>(Named::f1) + (vk - vk_f1));
    return std::nullopt;
}

// The character a key types unshifted, by its virtual key (which follows the layout).
char base_char(unsigned vk) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<char>(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
    switch (vk) {
    case vk_oem_minus: return '-';
    case vk_oem_plus: return '=';
    case vk_oem_4: return '[';
    case vk_oem_5: return '\\';
    case vk_oem_6: return ']';
    default: return 0;
    }
}

// The key at this place on a US keyboard, by its set 1 scan code, as the character it types
// unshifted.
char us_key_at(unsigned scan) {
    constexpr const char* digits = "1234567890-="; // scan codes 2 to 13
    constexpr const char* top = "qwertyuiop";      // 16 to 25
    constexpr const char* middle = "asdfghjkl";    // 30 to 38
    constexpr const char* bottom = "zxcvbnm";      // 44 to 50
    if (scan >= 2 && scan <= 13) return digits[scan - 2];
    if (scan >= 16 && scan <= 25) return top[scan - 16];
    if (scan >= 30 && scan <= 38) return middle[scan - 30];
    if (scan >= 44 && scan <= 50) return bottom[scan - 44];
    return 0;
}

void type_unit(WinKeys& keys, char16_t unit, std::vector<PcKey>& out) {
    char32_t c = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
        keys.high = unit; // the rest comes in the next WM_CHAR
        return;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
        if (!keys.high) return;
        c = 0x10000 + ((static_cast<char32_t>(keys.high) - 0xD800) << 10) + (unit - 0xDC00);
    }
    keys.high = 0;
    if (auto k = typed_key(c)) out.push_back(*k);
}

} // namespace

KeyAction translate_win_key(const WinPress& p, PcKey& out) {
    KeyPress press{named(p.vk),
                   p.vk == vk_pause,
                   p.vk == vk_cancel,
                   us_key_at(p.scan),
                   base_char(p.vk),
                   {p.shift, p.ctrl, p.alt},
                   false};
    return decide_key(press, out).value_or(KeyAction::none);
}

void win_settle(WinKeys& keys, std::vector<PcKey>& out) {
    keys.altgr.settle(out);
    keys = WinKeys{};
}

KeyAction win_key_down(WinKeys& keys, const WinPress& press, std::vector<PcKey>& out) {
    char16_t high = keys.high;
    win_settle(keys, out); // a press still waiting for its character had none
    keys.high = high;
    PcKey k{};
    KeyAction a = translate_win_key(press, k);
    bool typing_key = !named(press.vk) && press.vk != vk_cancel && press.vk != vk_pause;
    if (press.ctrl && press.alt && press.right_alt && typing_key) {
        keys.altgr.start(a == KeyAction::type ? std::optional<PcKey>(k) : std::nullopt);
        return KeyAction::none;
    }
    keys.typing = a == KeyAction::none && !press.ctrl && !press.alt;
    if (a == KeyAction::type) {
        out.push_back(k);
        return KeyAction::none;
    }
    return a;
}

void win_char(WinKeys& keys, char16_t unit, std::vector<PcKey>& out) {
    if (keys.altgr.waiting) {
        // AltGr made a character; a control character is Ctrl+Alt's own.
        if (unit < 32) return;
        keys.typing = keys.altgr.resolve(false, out);
    }
    if (keys.typing) type_unit(keys, unit, out);
}

namespace {

// The layer's code for the key `vk` at `scan`.
std::uint32_t key_id(unsigned vk, unsigned scan) {
    return vk << 8 | scan;
}

} // namespace

void win_take_press(WinKeys& keys, const WinPress& press, std::int64_t now_us) {
    // A press still waiting for its character had none: its keys, judged as it was.
    char16_t high = keys.high;
    win_settle_keys(keys, now_us);
    keys.high = high;
    bool repeated = live_key_down(key_id(press.vk, press.scan));
    std::vector<PcKey> out;
    KeyAction a = win_key_down(keys, press, out);
    keys.repeated = repeated;
    live_keys(out, a, repeated, now_us);
}

void win_take_release(unsigned vk, unsigned scan) {
    live_key_up(key_id(vk, scan));
}

void win_take_char(WinKeys& keys, char16_t unit, std::int64_t now_us) {
    std::vector<PcKey> out;
    win_char(keys, unit, out);
    live_keys(out, KeyAction::none, keys.repeated, now_us);
}

void win_settle_keys(WinKeys& keys, std::int64_t now_us) {
    bool repeated = keys.repeated;
    std::vector<PcKey> out;
    win_settle(keys, out);
    live_keys(out, KeyAction::none, repeated, now_us);
}
