#include "platform/terminal/answers.h"

#include <charconv>
#include <cstring>
#include <vector>

const char term_queries[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
                            "\x1b[16t"
                            "\x1b[c";
const char term_register_query[] = "\x1b[?1;1;0S\x1b[c";

namespace {

// Longest answers kept: a CSI's parameters, an APC string. A longer CSI is no answer; a longer
// APC string is taken out all the same, only its start kept.
constexpr std::size_t csi_limit = 64, apc_limit = 512;

// The numbers of "n;n;n" (empty ones 0); none if anything else is there.
std::vector<int> numbers(std::string_view s) {
    std::vector<int> out;
    for (;;) {
        std::size_t end = s.find(';');
        std::string_view part = s.substr(0, end);
        int v = 0;
        if (!part.empty()) {
            auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
            if (ec != std::errc() || ptr != part.data() + part.size()) return {};
        }
        out.push_back(v);
        if (end == s.npos) return out;
        s.remove_prefix(end + 1);
    }
}

// Kitty's answer: ESC _ G keys ; message, its terminator left out.
void kitty_answer(std::string_view s, TermReport& report) {
    s.remove_prefix(3);
    std::size_t semi = s.find(';');
    std::string_view control = s.substr(0, semi);
    std::string_view message = semi == s.npos ? std::string_view() : s.substr(semi + 1);
    bool ours = false;
    for (std::size_t at = 0; at <= control.size();) {
        std::size_t end = control.find(',', at);
        if (end == control.npos) end = control.size();
        if (control.substr(at, end - at) == "i=31") ours = true;
        at = end + 1;
    }
    if (!ours) return; // an answer to something else
    if (message == "OK")
        report.kitty = true;
    else
        report.kitty_error = true;
}

} // namespace

void TermAnswerFilter::feed(std::string_view bytes, std::string& keys, std::int64_t now_us) {
    for (char c : bytes) byte(c, keys, now_us);
    last_us_ = now_us;
}

void TermAnswerFilter::byte(char c, std::string& keys, std::int64_t now_us) {
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
    case State::ground:
        if (c == '\x1b')
            held_ = c, state_ = State::escape, start_us_ = now_us;
        else
            keys += c;
        return;
    case State::escape:
        if (c == '[') {
            held_ += c, state_ = State::csi;
        } else if (c == 'P' || c == '_' || c == ']' || c == '^') {
            held_ += c, state_ = State::string;
        } else if (c == '\x1b') {
            keys += held_; // an ESC of its own; this one may start a sequence
            start_us_ = now_us;
        } else {
            keys += held_, keys += c;
            held_.clear(), state_ = State::ground;
        }
        return;
    case State::csi:
        if (u < 0x20) {
            // Broken off by a control byte (ESC, Ctrl+C...): the key decoder drops what it
            // does not know, and the byte is read afresh.
            keys += held_;
            held_.clear(), state_ = State::ground;
            byte(c, keys, now_us);
            return;
        }
        held_ += c;
        if (c >= 0x40 && c <= 0x7E)
            finish_csi(keys);
        else if (held_.size() > csi_limit)
            keys += held_, held_.clear(), state_ = State::ground;
        return;
    case State::string:
        if (now_us - start_us_ > string_limit_us) {
            // Open too long: no terminal's, dropped, and the byte is read afresh.
            held_.clear(), state_ = State::ground;
            byte(c, keys, now_us);
            return;
        }
        if (c == '\x1b') {
            state_ = State::string_escape;
        } else if (c == '\a') {
            finish_string();
        } else if (u < 0x20) {
            // A control byte is no string's: the string is dropped and the byte goes on.
            held_.clear(), state_ = State::ground;
            keys += c;
        } else if (held_.size() < apc_limit) {
            held_ += c;
        }
        return;
    case State::string_escape:
        if (c == '\\') {
            finish_string();
            return;
        }
        // ESC ends the string without its terminator: the string is dropped, and the ESC read
        // afresh; a second ESC is the key's own.
        held_.assign(1, '\x1b'), state_ = State::escape, start_us_ = now_us;
        if (c != '\x1b') byte(c, keys, now_us);
        return;
    }
}

void TermAnswerFilter::finish_csi(std::string& keys) {
    std::string_view s = held_;
    char final = s.back();
    std::string_view params = s.substr(2, s.size() - 3);
    bool answer = false;
    if (params.starts_with('?') && final == 'c') {
        // DA1: ESC [ ? class ; attribute ; ... c
        std::vector<int> n = numbers(params.substr(1));
        if (!n.empty()) {
            answer = true;
            ++report_.da1;
            for (std::size_t i = 1; i < n.size(); ++i)
                if (n[i] == 4) report_.sixel = true;
        }
    } else if (params.starts_with('?') && final == 'S') {
        // XTSMGRAPHICS: ESC [ ? 1 ; status ; registers S
        std::vector<int> n = numbers(params.substr(1));
        if (n.size() >= 2 && n[0] == 1) {
            answer = true;
            if (n[1] == 0 && n.size() >= 3) report_.colour_registers = n[2];
        }
    } else if (final == 't') {
        // The cell size: ESC [ 6 ; height ; width t
        std::vector<int> n = numbers(params);
        if (n.size() == 3 && n[0] == 6) {
            answer = true;
            // A cell of more than 1000 pixels is no terminal's: taken as no answer.
            if (n[1] > 0 && n[2] > 0 && n[1] <= 1000 && n[2] <= 1000)
                report_.cell_height = n[1], report_.cell_width = n[2];
        }
    }
    if (!answer) keys += held_;
    held_.clear(), state_ = State::ground;
}

void TermAnswerFilter::finish_string() {
    if (std::string_view(held_).starts_with("\x1b_G")) kitty_answer(held_, report_);
    held_.clear(), state_ = State::ground;
}

bool TermAnswerFilter::held_long() const {
    // The answers asked for, ESC [ ? ... (DA1, the colour registers) and ESC [ 6 ; ... (the
    // cell size), and the strings.
    if (state_ == State::string) return true;
    if (state_ != State::csi) return false;
    std::string_view params = std::string_view(held_).substr(2);
    return params.empty() || params.starts_with('?') || params == "6" || params.starts_with("6;");
}

std::int64_t TermAnswerFilter::due() const {
    return held_long() ? start_us_ + string_limit_us : last_us_ + sequence_us;
}

void TermAnswerFilter::timeout(std::string& keys, std::int64_t now_us) {
    if (held_.empty() || now_us < due()) return;
    switch (state_) {
    case State::ground: break;
    case State::escape:
    case State::csi: keys += held_; break;
    case State::string:
        if (held_.size() == 2) keys += held_; // ESC P and nothing after it: Alt+P
        break;
    case State::string_escape: keys += '\x1b'; break;
    }
    held_.clear(), state_ = State::ground;
}

TermGraphics term_graphics(const char* forced, bool multiplexer, const TermReport& report,
                           bool pixels_known) {
    std::string_view f = forced ? forced : "";
    if (f == "kitty") return TermGraphics::kitty;
    if (f == "sixel") return TermGraphics::sixel;
    if (f == "blocks" || multiplexer || !pixels_known) return TermGraphics::blocks;
    if (report.kitty) return TermGraphics::kitty;
    if (report.sixel) return TermGraphics::sixel;
    return TermGraphics::blocks;
}

bool term_in_multiplexer(const char* term, const char* tmux, const char* sty) {
    std::string_view t = term ? term : "";
    return (tmux && *tmux) || (sty && *sty) || t.starts_with("screen") || t.starts_with("tmux");
}
