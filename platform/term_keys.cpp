#include "term_keys.h"

#include <string>

namespace {

// The PC's scan codes of the letter keys, a to z.
constexpr std::uint8_t letter_scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// An extended key by its unmodified, Shift, Ctrl and Alt codes.
struct Extended {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr Extended up{72, 72, 141, 152}, down{80, 80, 145, 160}, right{77, 77, 116, 157},
    left{75, 75, 115, 155}, home{71, 71, 119, 151}, end{79, 79, 117, 159}, pgup{73, 73, 132, 153},
    pgdn{81, 81, 118, 161}, ins{82, 82, 146, 162}, del{83, 83, 147, 163};

constexpr Extended function_key(int n) { // F1 to F12
    return n <= 10
               ? Extended{static_cast<std::uint8_t>(58 + n), static_cast<std::uint8_t>(83 + n),
                          static_cast<std::uint8_t>(93 + n), static_cast<std::uint8_t>(103 + n)}
               : Extended{static_cast<std::uint8_t>(122 + n), static_cast<std::uint8_t>(124 + n),
                          static_cast<std::uint8_t>(126 + n), static_cast<std::uint8_t>(128 + n)};
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
void emit(const Extended& k, int modifier, std::vector<TermKey>& out) {
    int m = modifier > 1 ? modifier - 1 : 0;
    std::uint8_t code = m & 4 ? k.ctrl : m & 2 ? k.alt : m & 1 ? k.shift : k.plain;
    out.push_back({TermKey::key, 0, code});
}

// The final letters that xterm, VT220 and the Linux console share for SS3 and CSI.
bool final_letter(int c, int modifier, std::vector<TermKey>& out) {
    switch (c) {
    case 'A': emit(up, modifier, out); return true;
    case 'B': emit(down, modifier, out); return true;
    case 'C': emit(right, modifier, out); return true;
    case 'D': emit(left, modifier, out); return true;
    case 'H': emit(home, modifier, out); return true;
    case 'F': emit(end, modifier, out); return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': emit(function_key(c - 'P' + 1), modifier, out); return true;
    default: return false;
    }
}

void alt_key(unsigned char c, std::vector<TermKey>& out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z')
        out.push_back({TermKey::key, 0, letter_scans[c - 'a']});
    else if (c >= '1' && c <= '9')
        out.push_back({TermKey::key, 0, static_cast<std::uint8_t>(120 + c - '1')});
    else if (c == '0')
        out.push_back({TermKey::key, 0, 129});
    else if (c == '-')
        out.push_back({TermKey::key, 0, 130});
    else if (c == '=')
        out.push_back({TermKey::key, 0, 131});
    // other Alt combinations have no PC code: dropped
}

void plain_byte(unsigned char c, std::vector<TermKey>& out) {
    switch (c) {
    case 3: out.push_back({TermKey::interrupt, 0, 0}); return;
    case 26: out.push_back({TermKey::suspend, 0, 0}); return;
    case 13: out.push_back({TermKey::key, 13, 28}); return;
    case 9: out.push_back({TermKey::key, 9, 15}); return;
    case 8:
    case 127: out.push_back({TermKey::key, 8, 14}); return;
    case 0: out.push_back({TermKey::key, 0, 3}); return; // Ctrl+2 / Ctrl+@
    default: break;
    }
    if (c >= 1 && c <= 26)
        out.push_back({TermKey::key, c, letter_scans[c - 1]});
    else if (c < 127) // printable, and Ctrl+\ ] ^ _
        out.push_back({TermKey::key, c, 0});
}

} // namespace

void TermKeyDecoder::feed(std::string_view bytes, std::vector<TermKey>& out) {
    for (char ch : bytes) byte(static_cast<unsigned char>(ch), out);
}

void TermKeyDecoder::timeout(std::vector<TermKey>& out) {
    if (seq_ == "\x1b") out.push_back({TermKey::key, 27, 1});
    seq_.clear();
    utf8_left_ = 0;
}

void TermKeyDecoder::byte(unsigned char c, std::vector<TermKey>& out) {
    if (utf8_left_ > 0) {
        if ((c & 0xC0) == 0x80) {
            --utf8_left_;
            return;
        }
        utf8_left_ = 0; // broken: what came so far is dropped, this byte stands on its own
    }
    if (seq_.empty()) {
        if (c == 0x1b)
            seq_.assign(1, '\x1b');
        else if (c >= 0xC2 && c <= 0xF4)
            utf8_left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        else if (c < 0x80)
            plain_byte(c, out);
        return; // a stray continuation or invalid byte is dropped
    }

    if (seq_.size() == 1) { // after ESC
        if (c == '[' || c == 'O') {
            seq_ += static_cast<char>(c);
        } else if (c == 0x1b) {
            out.push_back({TermKey::key, 27, 1}); // ESC ESC: the first was the key
        } else {
            seq_.clear();
            if (c >= 32 && c < 127)
                alt_key(c, out);
            else
                byte(c, out);
        }
        return;
    }

    if (seq_[1] == 'O') { // SS3: one final byte, maybe after a modifier digit
        if (c >= '0' && c <= '9' && seq_.size() < 4) {
            seq_ += static_cast<char>(c);
            return;
        }
        int modifier = seq_.size() > 2 ? seq_.back() - '0' : 1;
        seq_.clear();
        if (final_letter(c, modifier, out)) return;
        if (c == 'M') { // keypad Enter
            out.push_back({TermKey::key, 13, 28});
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
            emit(function_key(c - 'A' + 1), 1, out);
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

void TermKeyDecoder::finish_csi(std::vector<TermKey>& out) {
    std::string_view body(seq_);
    body.remove_prefix(2);
    char final = body.back();
    body.remove_suffix(1);
    int params[4] = {0, 0, 0, 0};
    int n = 0;
    for (char ch : body) {
        if (ch >= '0' && ch <= '9') {
            if (params[n] > 999) return;
            params[n] = params[n] * 10 + (ch - '0');
        } else if (ch != ';' || ++n > 3) {
            return; // private markers, intermediates, too many parameters: not a key we know
        }
    }
    int modifier = params[1] ? params[1] : 1;
    if (final_letter(final, modifier, out)) return;
    if (final == 'Z') { // Shift+Tab
        out.push_back({TermKey::key, 0, 15});
        return;
    }
    if (final != '~') return;
    switch (params[0]) {
    case 1:
    case 7: emit(home, modifier, out); return;
    case 2: emit(ins, modifier, out); return;
    case 3: emit(del, modifier, out); return;
    case 4:
    case 8: emit(end, modifier, out); return;
    case 5: emit(pgup, modifier, out); return;
    case 6: emit(pgdn, modifier, out); return;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: emit(function_key(params[0] - 10), modifier, out); return;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: emit(function_key(params[0] - 11), modifier, out); return;
    case 23:
    case 24: emit(function_key(params[0] - 12), modifier, out); return;
    default: return;
    }
}
