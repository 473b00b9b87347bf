#include "platform/terminal/keys.h"

#include "platform/host.h"
#include "platform/pc_keys.h"

#include <string>

namespace {

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta); an ESC before the
// sequence is Alt too.
Modifiers modifiers(int parameter, bool alt) {
    int m = parameter > 1 ? parameter - 1 : 0;
    return {(m & 1) != 0, (m & 4) != 0, alt || (m & 10) != 0};
}

void emit(Named k, Modifiers m, std::vector<TermKey>& out) {
    PcKey key = with_modifiers(k, m);
    out.push_back({TermKey::key, key.character, key.scan});
}

void emit(std::optional<PcKey> key, std::vector<TermKey>& out) {
    if (key) out.push_back({TermKey::key, key->character, key->scan});
}

Named function_key(int n) { // F1 to F12
    return static_cast<Named>(static_cast<int>(Named::f1) + n - 1);
}

// The final letters that xterm, VT220 and the Linux console share for SS3 and CSI.
bool final_letter(int c, Modifiers m, std::vector<TermKey>& out) {
    switch (c) {
    case 'A': emit(Named::up, m, out); return true;
    case 'B': emit(Named::down, m, out); return true;
    case 'C': emit(Named::right, m, out); return true;
    case 'D': emit(Named::left, m, out); return true;
    case 'H': emit(Named::home, m, out); return true;
    case 'F': emit(Named::end, m, out); return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': emit(function_key(c - 'P' + 1), m, out); return true;
    default: return false;
    }
}

// A byte on its own, or after an ESC (Alt). Printable ASCII is itself; the control bytes are
// Enter, Tab, Backspace and the Ctrl keys that make them.
void plain_byte(unsigned char c, bool alt, std::vector<TermKey>& out) {
    Modifiers m{false, false, alt};
    switch (c) {
    case 13: emit(Named::enter, m, out); return;
    case 9: emit(Named::tab, m, out); return;
    case 8:
    case 127: emit(Named::backspace, m, out); return;
    case ' ': emit(Named::space, m, out); return;
    case 26:
        if (!alt) {
            out.push_back({TermKey::suspend, 0, 0});
            return;
        }
        break;
    default: break;
    }
    // Ctrl+@ (Ctrl+2) and Ctrl+A to Ctrl+Z, Ctrl+\ ] ^ _ come as bytes 0 to 31.
    static const char ctrl_base[32 + 1] = "2abcdefghijklmnopqrstuvwxyz[\\]6-";
    if (c < 32) {
        char base = ctrl_base[c];
        // Ctrl+C acts whatever came before it.
        emit(alt && c != ctrl_c ? alt_char_key(base) : ctrl_char_key(base), out);
    } else if (c < 127 && !alt) {
        emit(typed_key(c), out);
    } else if (c < 127) {
        emit(alt_char_key(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                               : static_cast<char>(c)),
             out);
    }
}

} // namespace

void TermKeyDecoder::feed(std::string_view bytes, std::vector<TermKey>& out) {
    for (char ch : bytes) byte(static_cast<unsigned char>(ch), out);
}

void TermKeyDecoder::timeout(std::vector<TermKey>& out) {
    if (seq_ == "\x1b") // a lone ESC is the key; after another ESC, Alt+Esc
        emit(Named::esc, {false, false, alt_}, out);
    else if (seq_ == "\x1bO") // ESC O is Alt+O when nothing follows
        plain_byte('O', true, out);
    seq_.clear();
    utf8_.clear();
    alt_ = false;
}

void TermKeyDecoder::byte(unsigned char c, std::vector<TermKey>& out) {
    if (!utf8_.empty()) {
        if ((c & 0xC0) == 0x80) {
            utf8_ += static_cast<char>(c);
            if (utf8_.size() == utf8_size_) {
                std::string_view s(utf8_);
                char32_t code = take_utf8(s);
                auto k = s.empty() ? typed_key(code) : std::nullopt;
                if (k && !utf8_alt_) emit(k, out); // Alt+é: no key
                utf8_.clear();
            }
            return;
        }
        utf8_.clear(); // broken: what came so far is dropped, this byte stands on its own
    }
    if (seq_.empty()) {
        if (c == 0x1b) {
            seq_.assign(1, '\x1b');
            alt_ = false;
        } else if (c >= 0xC2 && c <= 0xF4) {
            start_utf8(c, false);
        } else if (c < 0x80) {
            plain_byte(c, false, out);
        }
        return; // a stray continuation or invalid byte is dropped
    }

    if (seq_.size() == 1) { // after ESC
        if (c == '[' || c == 'O') {
            seq_ += static_cast<char>(c);
        } else if (c == 0x1b) {
            if (alt_) emit(Named::esc, {false, false, true}, out); // ESC ESC ESC: Alt+Esc first
            alt_ = !alt_; // ESC ESC: Alt, and the second ESC starts what follows
        } else if (c >= 0xC2 && c <= 0xF4) {
            seq_.clear();
            start_utf8(c, true);
        } else {
            seq_.clear();
            if (c < 0x80) plain_byte(c, true, out);
        }
        return;
    }

    bool alt = alt_;
    if (seq_[1] == 'O') { // SS3: one final byte, maybe after a modifier digit
        if (c >= '0' && c <= '9' && seq_.size() < 4) {
            seq_ += static_cast<char>(c);
            return;
        }
        int modifier = seq_.size() > 2 ? seq_.back() - '0' : 1;
        seq_.clear();
        if (final_letter(c, modifiers(modifier, alt), out)) return;
        if (c == 'M') { // keypad Enter
            emit(Named::enter, modifiers(modifier, alt), out);
            return;
        }
        if (c < 0x20 || c == 0x7f) byte(c, out); // a control byte ends it and stands alone
        return;
    }

    // CSI: parameters, intermediates, one final byte. The Linux console sends F1 to F5 as
    // ESC [ [ A to E.
    if (seq_ == "\x1b[[") {
        seq_.clear();
        if (c >= 'A' && c <= 'E')
            emit(function_key(c - 'A' + 1), {false, false, alt}, out);
        else if (c < 0x20 || c == 0x7f)
            byte(c, out);
        return;
    }
    if (c == '[' && seq_.size() == 2) {
        seq_ += '[';
        return;
    }
    if (c >= 0x20 && c <= 0x3f) {
        if (seq_.size() < 32)
            seq_ += static_cast<char>(c);
        else
            seq_ = "\x1b[!"; // too long: drop it when it ends
        return;
    }
    if (c >= 0x40 && c <= 0x7e) {
        seq_ += static_cast<char>(c);
        finish_csi(out);
        seq_.clear();
        return;
    }
    seq_.clear(); // broken: dropped, and the byte that broke it stands alone
    byte(c, out);
}

void TermKeyDecoder::start_utf8(unsigned char lead, bool alt) {
    utf8_.assign(1, static_cast<char>(lead));
    utf8_size_ = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    utf8_alt_ = alt;
}

void TermKeyDecoder::finish_csi(std::vector<TermKey>& out) {
    std::string_view body(seq_);
    body.remove_prefix(2);
    char final = body.back();
    body.remove_suffix(1);
    int params[4] = {0, 0, 0, 0};
    int n = 0;
    for (char ch : body) {
        if (ch >= '0' && ch <= '9') {
            if (params[n] > 9999) return; // five digits at most (57362 is Pause)
            params[n] = params[n] * 10 + (ch - '0');
        } else if (ch != ';' || ++n > 3) {
            return; // private markers, intermediates, too many parameters: not a key we know
        }
    }
    Modifiers m = modifiers(params[1] ? params[1] : 1, alt_);
    if (final_letter(final, m, out)) return;
    if (final == 'u' && params[0] == 57362) { // Pause, as the kitty keyboard protocol sends it
        out.push_back({m.ctrl ? TermKey::ctrl_break : TermKey::pause_key, 0, 0});
        return;
    }
    if (final == 'Z') { // Shift+Tab
        m.shift = true;
        emit(Named::tab, m, out);
        return;
    }
    if (final != '~') return;
    switch (params[0]) {
    case 1:
    case 7: emit(Named::home, m, out); return;
    case 2: emit(Named::ins, m, out); return;
    case 3: emit(Named::del, m, out); return;
    case 4:
    case 8: emit(Named::end, m, out); return;
    case 5: emit(Named::pgup, m, out); return;
    case 6: emit(Named::pgdn, m, out); return;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: emit(function_key(params[0] - 10), m, out); return;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: emit(function_key(params[0] - 11), m, out); return;
    case 23:
    case 24: emit(function_key(params[0] - 12), m, out); return;
    default: return;
    }
}
