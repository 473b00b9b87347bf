// The window's keys: SDL's key and text events mapped onto the PC's keyboard.
#include "platform/sdl/keys.h"

#include "platform/live.h"

#include <string_view>

namespace {

std::optional<Named> named(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_ESCAPE: return Named::esc;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Named::enter;
    case SDLK_TAB: return Named::tab;
    case SDLK_BACKSPACE: return Named::backspace;
    case SDLK_SPACE: return Named::space;
    case SDLK_UP: return Named::up;
    case SDLK_DOWN: return Named::down;
    case SDLK_LEFT: return Named::left;
    case SDLK_RIGHT: return Named::right;
    case SDLK_HOME: return Named::home;
    case SDLK_END: return Named::end;
    case SDLK_PAGEUP: return Named::pgup;
    case SDLK_PAGEDOWN: return Named::pgdn;
    case SDLK_INSERT: return Named::ins;
    case SDLK_DELETE: return Named::del;
    case SDLK_F11: return Named::f11;
    case SDLK_F12: return Named::f12;
    default: break;
    }
    // SDL numbers F1 to F10 in a row, so F3 becomes Named::f1 + 2. This holds only while Named
    // lists f1 to f10 consecutively and in that order.
    if (sym >= SDLK_F1 && sym <= SDLK_F10)
        return static_cast<Named>(static_cast<int>(Named::f1) + (sym - SDLK_F1));
    return std::nullopt;
}

// The key at this place on a US keyboard, by the character it types unshifted.
char us_key_at(SDL_Scancode sc) {
    // SDL's scancodes run A to Z and then 1 to 9, with 0 after 9, so zero needs a case of its own
    // below.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return static_cast<char>('1' + (sc - SDL_SCANCODE_1));
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    default: return 0;
    }
}

} // namespace

KeyAction translate_sdl_key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod, PcKey& out) {
    // The keycode is passed as a character only from 1 to 127. A cast alone would turn SDLK_UP
    // (0x40000052) into 'R'.
    KeyPress press{named(sym),
                   sym == SDLK_PAUSE,
                   sym == SDLK_CANCEL,
                   us_key_at(sc),
                   sym > 0 && sym < 128 ? static_cast<char>(sym) : '\0',
                   {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0},
                   false};
    // Printable keys come as text; modifiers alone give nothing.
    return decide_key(press, out).value_or(KeyAction::none);
}

void sdl_settle(SdlKeys& keys, std::vector<PcKey>& out) {
    // The waiting key must be handed over before the reset, which would drop it.
    keys.altgr.settle(out);
    keys = SdlKeys{};
}

namespace {

KeyAction key_down(SdlKeys& keys, const SDL_Keysym& key, std::vector<PcKey>& out) {
    sdl_settle(keys, out); // a press still waiting for its text had none
    keys.mod = key.mod;
    PcKey k{};
    KeyAction a = translate_sdl_key(key.sym, key.scancode, key.mod, k);
    bool right_alt_alone = (key.mod & KMOD_RALT) && !(key.mod & (KMOD_LALT | KMOD_CTRL));
    // Space and Delete lie in this range too, but named() claims them, so they never wait for
    // text.
    bool printable = key.sym >= 32 && !(key.sym & SDLK_SCANCODE_MASK) && !named(key.sym);
    if (right_alt_alone && printable) {
        // Keeps the Alt key ready, if there is one, for text() or sdl_settle to decide on.
        keys.altgr.start(a == KeyAction::type ? std::optional<PcKey>(k) : std::nullopt);
        keys.sym = key.sym;
        return KeyAction::none;
    }
    // Set before either return, so that a host action suppresses the press's text just as a typed
    // key does.
    keys.took_key = a != KeyAction::none;
    if (a != KeyAction::type) return a;
    out.push_back(k);
    return KeyAction::none;
}

void text(SdlKeys& keys, std::string_view text, std::vector<PcKey>& out) {
    bool typed = !keys.took_key && !(keys.mod & (KMOD_CTRL | KMOD_LALT));
    if (keys.altgr.waiting) {
        // AltGr makes a character of its own; where Right Alt is Alt, the key's own comes.
        std::string_view peek = text;
        // Read through a copy, so that the loop below still has the whole text to type.
        char32_t first = text.empty() ? 0 : take_utf8(peek);
        char32_t sym = static_cast<char32_t>(keys.sym);
        // With sym 'q' (113), the text "q" or "Q" (81 = 113 - 32) is the key's own, while "@" is a
        // character made by AltGr. The result says whether the text itself is typed.
        typed = keys.altgr.resolve(first == sym || (sym >= 'a' && sym <= 'z' && first == sym - 32),
                                   out);
    }
    // Once used, the press no longer counts: further text without a new press is typed whatever
    // the modifiers were.
    keys = SdlKeys{};
    while (typed && !text.empty())
        if (auto k = typed_key(take_utf8(text))) out.push_back(*k);
}

} // namespace

KeyAction sdl_key_event(SdlKeys& keys, const SDL_Event& e, std::vector<PcKey>& out) {
    if (e.type == SDL_KEYDOWN) return key_down(keys, e.key.keysym, out);
    if (e.type == SDL_TEXTINPUT) text(keys, e.text.text, out);
    return KeyAction::none;
}

void sdl_take_key(SdlKeys& keys, const SDL_Event& e, std::int64_t now_us) {
    std::vector<PcKey> out;
    if (e.type == SDL_KEYUP) {
        live_key_up(e.key.keysym.scancode);
    } else if (e.type == SDL_KEYDOWN) {
        // Done before the new press is judged, so that the waiting key goes out with its own
        // repeat flag. The settling inside key_down then finds nothing waiting.
        sdl_settle_keys(keys, now_us); // a press still waiting for its text had none
        bool repeated = live_key_down(e.key.keysym.scancode);
        KeyAction a = sdl_key_event(keys, e, out);
        // Stored only now, because key_down resets the whole state.
        keys.repeated = repeated;
        live_keys(out, a, repeated, now_us);
    } else if (e.type == SDL_TEXTINPUT) {
        // Copied first, as text() clears the flag along with the rest.
        bool repeated = keys.repeated;
        sdl_key_event(keys, e, out);
        live_keys(out, KeyAction::none, repeated, now_us);
    }
}

void sdl_settle_keys(SdlKeys& keys, std::int64_t now_us) {
    // Read before sdl_settle resets it.
    bool repeated = keys.repeated;
    std::vector<PcKey> out;
    sdl_settle(keys, out);
    live_keys(out, KeyAction::none, repeated, now_us);
}
