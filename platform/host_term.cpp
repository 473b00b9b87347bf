// The terminal host.
#include "term_host.h"

#include "picture.h"
#include "term_keys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// --- The picture ------------------------------------------------------------------------

void TermCanvas::resize(int cols, int rows) {
    cols_ = cols, rows_ = rows;
    // Half cells are square. Fit 4:3 into cols x (2 * rows).
    int w = cols, h = 2 * rows;
    if (w * 3 > h * 4)
        w = h * 4 / 3;
    else
        h = w * 3 / 4;
    h &= ~1;
    width_ = std::max(w, 1), height_ = std::max(h, 2);
    x0_ = (cols - width_) / 2, y0_ = (rows - height_ / 2) / 2;
    pixels_.clear();
    repaint_ = true;
}

namespace {

// Which source pixels, and how much of each, one output span covers: [j * n / m, (j+1) * n / m).
struct Cover {
    int first;
    std::vector<std::uint32_t> weights; // out of 65536 per source pixel from `first`
};

std::vector<Cover> covers(int n, int m) {
    std::vector<Cover> out(m);
    for (int j = 0; j < m; ++j) {
        // In units of 1/m source pixels: the span is [j * n, (j + 1) * n).
        long a = static_cast<long>(j) * n, b = a + n;
        out[j].first = static_cast<int>(a / m);
        for (long i = a / m; i * m < b; ++i) {
            long lo = std::max(a, i * m), hi = std::min(b, (i + 1) * m);
            out[j].weights.push_back(static_cast<std::uint32_t>((hi - lo) * 65536 / n));
        }
    }
    return out;
}

void sgr(std::string& out, bool background, std::uint32_t rgb) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38,
                          rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
    out.append(buf, n);
}

} // namespace

void TermCanvas::layout(const std::uint8_t* pixels) {
    pixels_.assign(pixels, pixels + 64000);
    std::vector<Cover> cx = covers(320, width_), cy = covers(200, height_);
    share_start_.assign(1, 0);
    shares_.clear();
    std::uint32_t sum[256];
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            std::fill(std::begin(sum), std::end(sum), 0u);
            for (std::size_t r = 0; r < cy[y].weights.size(); ++r)
                for (std::size_t c = 0; c < cx[x].weights.size(); ++c) {
                    int sx = cx[x].first + static_cast<int>(c),
                        sy = cy[y].first + static_cast<int>(r);
                    if (sx >= 320 || sy >= 200) continue;
                    sum[pixels[sy * 320 + sx]] += static_cast<std::uint32_t>(
                        static_cast<std::uint64_t>(cx[x].weights[c]) * cy[y].weights[r] >> 16);
                }
            for (int i = 0; i < 256; ++i)
                if (sum[i]) shares_.push_back({static_cast<std::uint8_t>(i), sum[i]});
            share_start_.push_back(static_cast<std::uint32_t>(shares_.size()));
        }
}

void TermCanvas::draw(Picture picture, std::string& out) {
    if (cols_ <= 0 || rows_ <= 0) return;
    if (pixels_.empty() || std::memcmp(pixels_.data(), picture.pixels, 64000) != 0) {
        layout(picture.pixels);
        repaint_ = true;
    }
    // Colour of each half cell: the weighted average of the palette colours it covers.
    std::uint32_t rgb[256];
    colours_to_argb(picture.colours, rgb);
    auto half = [&](int x, int y) {
        std::uint64_t r = 0, g = 0, b = 0, w = 0;
        for (std::uint32_t s = share_start_[y * width_ + x]; s < share_start_[y * width_ + x + 1];
             ++s) {
            std::uint32_t c = rgb[shares_[s].index], k = shares_[s].weight;
            r += (c >> 16 & 0xFF) * k, g += (c >> 8 & 0xFF) * k, b += (c & 0xFF) * k, w += k;
        }
        if (!w) return std::uint32_t{0};
        return static_cast<std::uint32_t>((r + w / 2) / w << 16 | (g + w / 2) / w << 8 |
                                          (b + w / 2) / w);
    };

    if (repaint_) {
        // Black everywhere first, bars included; then every cell of the picture is new.
        out += "\x1b[0m\x1b[48;2;0;0;0m\x1b[2J";
        drawn_.assign(static_cast<std::size_t>(width_) * height_, 0);
        fg_ = -1, bg_ = 0;
        repaint_ = false;
    }
    std::int64_t& fg = fg_;
    std::int64_t& bg = bg_;
    for (int row = 0; row < height_ / 2; ++row) {
        bool at_cursor = false;
        for (int x = 0; x < width_; ++x) {
            std::uint32_t top = half(x, 2 * row), bottom = half(x, 2 * row + 1);
            std::uint32_t* was = &drawn_[(static_cast<std::size_t>(row) * width_ + x) * 2];
            if (was[0] == top && was[1] == bottom) {
                at_cursor = false;
                continue;
            }
            was[0] = top, was[1] = bottom;
            if (!at_cursor) {
                char buf[24];
                int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y0_ + row + 1, x0_ + x + 1);
                out.append(buf, n);
                at_cursor = true;
            }
            if (top == bottom) {
                // One colour: a space needs only the background, a full block only the
                // foreground.
                if (bg == top)
                    out += ' ';
                else if (fg == top)
                    out += "\xe2\x96\x88";
                else
                    sgr(out, true, top), bg = top, out += ' ';
                continue;
            }
            if (fg != top) sgr(out, false, top), fg = top;
            if (bg != bottom) sgr(out, true, bottom), bg = bottom;
            out += "\xe2\x96\x80"; // upper half block: top in the foreground
        }
    }
}

// --- The host ---------------------------------------------------------------------------

namespace {

struct Term {
    bool active; // raw mode and the alternate screen are on
    termios saved;
    TermCanvas canvas;
    TermKeyDecoder keys;
    std::int64_t last_byte_us;
    Picture picture; // what was last presented, for redrawing after a resize
    std::string out;
};

Term term;

volatile std::sig_atomic_t signal_status; // 128 + the signal that asks us to end
volatile std::sig_atomic_t resized, suspend_asked, continued;

void on_signal(int sig) {
    if (sig == SIGWINCH)
        resized = 1;
    else if (sig == SIGTSTP)
        suspend_asked = 1;
    else if (sig == SIGCONT)
        continued = 1;
    else
        signal_status = 128 + sig;
}

void write_all(const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        ssize_t n = write(STDOUT_FILENO, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the terminal is gone; the next read will tell
        at += static_cast<std::size_t>(n);
    }
}

void fit() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
        ws.ws_col = 80, ws.ws_row = 24;
    term.canvas.resize(ws.ws_col, ws.ws_row);
}

void redraw() {
    if (!term.picture.pixels) return;
    term.out.clear();
    term.canvas.draw(term.picture, term.out);
    write_all(term.out);
}

void enter() {
    termios raw = term.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    write_all("\x1b[?1049h\x1b[?25l\x1b[?7l");
    term.active = true;
    fit();
}

void leave() {
    if (!term.active) return;
    write_all("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &term.saved);
    term.active = false;
}

void suspend() {
    leave();
    std::signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // stops here until the shell continues us
    std::signal(SIGTSTP, on_signal);
    continued = 0;
    enter();
    redraw();
}

void check_signals() {
    if (signal_status) pc_exit(signal_status);
    if (suspend_asked) suspend_asked = 0, suspend();
    if (continued && term.active) {
        // Continued after a stop we did not arrange: the terminal may have been changed.
        continued = 0;
        enter();
        redraw();
    }
    if (resized) resized = 0, fit(), redraw();
}

// Reads what is waiting on stdin (without blocking) and types the keys it makes.
void read_keys() {
    char buf[4096];
    std::vector<TermKey> keys;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // End of input: with VMIN 0 this is "nothing waiting" unless the terminal hung up.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) pc_exit(129);
            break;
        }
        if (n < 0 && errno == EIO) pc_exit(129); // the terminal went away
        if (n < 0) break;
        term.keys.feed({buf, static_cast<std::size_t>(n)}, keys);
        term.last_byte_us = host_monotonic_us();
        if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
    if (term.keys.pending() && host_monotonic_us() - term.last_byte_us >= 30000)
        term.keys.timeout(keys);
    for (const TermKey& k : keys) {
        if (k.kind == TermKey::suspend)
            suspend();
        else
            pc_type_key(k.character, k.scan);
    }
}

bool open_display() {
    if (tcgetattr(STDIN_FILENO, &term.saved) != 0) {
        std::fprintf(stderr, "ringflow: standard input is not a terminal\n");
        return false;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT})
        std::signal(sig, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    enter();
    return true;
}

void close_display() {
    leave();
}

void present(Picture p) {
    check_signals();
    if (!term.active) return;
    term.picture = p; // the PC's own memory, which stays where it is
    term.out.clear();
    term.canvas.draw(p, term.out);
    if (!term.out.empty()) write_all(term.out);
}

void poll_keys() {
    check_signals();
    read_keys();
}

void wait_until(std::int64_t t) {
    for (;;) {
        check_signals();
        std::int64_t now = host_monotonic_us();
        if (now >= t) return;
        std::int64_t until = t;
        if (term.keys.pending()) until = std::min(until, term.last_byte_us + 30000);
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ms = static_cast<int>(std::max<std::int64_t>(0, (until - now + 999) / 1000));
        int r = ::poll(&p, 1, ms);
        if (r > 0 || term.keys.pending()) read_keys();
    }
}

} // namespace

const Host term_host = {open_display,      close_display, present,          poll_keys,
                        host_monotonic_us, wait_until,    host_calendar_us, host_exit};
