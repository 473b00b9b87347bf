// The terminal host.
#include "platform/terminal/terminal.h"

#include "platform/draw/picture.h"
#include "platform/draw/screenshot.h"
#include "platform/terminal/answers.h"
#include "platform/terminal/image.h"
#include "platform/terminal/keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

// --- The picture ------------------------------------------------------------------------

void TermCanvas::resize(int cols, int rows) {
    cols_ = cols, rows_ = rows;
    // Half cells are square. Fit 4:3 into cols x (2 * rows), and into 320 x 240: more half
    // cells than the picture has pixels across would show nothing more.
    int w = std::min(cols, 320), h = std::min(2 * rows, 240);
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

void TermCanvas::set_colours(TermColours colours) {
    colours_ = colours;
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

// 0 to 255 in decimal, for the colour codes.
struct Decimal {
    char text[3];
    std::uint8_t size;
};
constexpr auto decimals = [] {
    std::array<Decimal, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Decimal& d = t[v];
        if (v >= 100) d.text[d.size++] = static_cast<char>('0' + v / 100);
        if (v >= 10) d.text[d.size++] = static_cast<char>('0' + v / 10 % 10);
        d.text[d.size++] = static_cast<char>('0' + v % 10);
    }
    return t;
}();

void append_decimal(std::string& out, std::uint32_t v) {
    out.append(decimals[v].text, decimals[v].size);
}

// The Linux console's default colours, in the order of SGR 30 to 37 and 90 to 97.
constexpr std::uint32_t console_palette[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

int distance(std::uint32_t a, std::uint32_t b) {
    int dr = static_cast<int>(a >> 16 & 0xFF) - static_cast<int>(b >> 16 & 0xFF);
    int dg = static_cast<int>(a >> 8 & 0xFF) - static_cast<int>(b >> 8 & 0xFF);
    int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

} // namespace

std::uint8_t nearest_xterm256(std::uint32_t rgb) {
    static constexpr int cube[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    int r = level(rgb >> 16 & 0xFF), g = level(rgb >> 8 & 0xFF), b = level(rgb & 0xFF);
    std::uint32_t in_cube = static_cast<std::uint32_t>(cube[r] << 16 | cube[g] << 8 | cube[b]);
    int mean = static_cast<int>((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3;
    int grey = std::clamp((mean - 3) / 10, 0, 23), v = 8 + 10 * grey;
    std::uint32_t in_greys = static_cast<std::uint32_t>(v << 16 | v << 8 | v);
    if (distance(rgb, in_greys) < distance(rgb, in_cube))
        return static_cast<std::uint8_t>(232 + grey);
    return static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
}

std::uint8_t nearest_console16(std::uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, console_palette[i]) < distance(rgb, console_palette[best])) best = i;
    return static_cast<std::uint8_t>(best);
}

TermColours term_colours(const char* term, const char* colorterm, bool terminfo_direct) {
    std::string_view ct = colorterm ? colorterm : "";
    if (ct == "truecolor" || ct == "24bit" || terminfo_direct) return TermColours::direct;
    if (term && std::string_view(term).starts_with("linux")) return TermColours::console16;
    return TermColours::xterm256;
}

// The code a colour is drawn with: the colour itself in 24-bit, else its palette entry.
std::uint32_t TermCanvas::code(std::uint32_t rgb) const {
    switch (colours_) {
    case TermColours::xterm256: return nearest_xterm256(rgb);
    case TermColours::console16: return nearest_console16(rgb);
    case TermColours::direct: break;
    }
    return rgb;
}

void TermCanvas::sgr(std::string& out, bool background, std::uint32_t c) const {
    switch (colours_) {
    case TermColours::direct:
        out += background ? "\x1b[48;2;" : "\x1b[38;2;";
        append_decimal(out, c >> 16 & 0xFF), out += ';';
        append_decimal(out, c >> 8 & 0xFF), out += ';';
        append_decimal(out, c & 0xFF);
        break;
    case TermColours::xterm256:
        out += background ? "\x1b[48;5;" : "\x1b[38;5;";
        append_decimal(out, c);
        break;
    case TermColours::console16:
        // Bright foregrounds are 90 to 97; backgrounds are only ever the first 8.
        out += "\x1b[";
        out += background ? '4' : c >= 8 ? '9' : '3';
        out += static_cast<char>('0' + (c & 7));
        break;
    }
    out += 'm';
}

void TermCanvas::layout(const std::uint8_t* pixels) {
    pixels_.assign(pixels, pixels + 64000);
    std::vector<Cover> cx = covers(320, width_), cy = covers(200, height_);
    share_start_.assign(1, 0);
    shares_.clear();
    divide_.clear();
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
            std::uint64_t total = 0;
            for (int i = 0; i < 256; ++i)
                if (sum[i])
                    shares_.push_back({sum[i], static_cast<std::uint32_t>(i)}), total += sum[i];
            std::size_t count = shares_.size() - share_start_.back();
            share_start_.push_back(static_cast<std::uint32_t>(shares_.size()));
            // What is divided stays below 2^25 (255 times the total weight, at most 2^16, plus
            // half of it): with 2^shift >= 2^25 * total, rounding the multiplier up is exact.
            Divide d{0, static_cast<std::uint16_t>(total / 2), 0};
            if (count > 1) {
                d.shift = static_cast<std::uint8_t>(25 + std::bit_width(total - 1));
                d.magic = static_cast<std::uint32_t>(((std::uint64_t{1} << d.shift) + total - 1) /
                                                     total); // at most 2^26 + 1
            }
            divide_.push_back(d);
        }
}

void TermCanvas::draw(Picture picture, std::string& out) {
    if (cols_ <= 0 || rows_ <= 0) return;
    if (pixels_.empty() || std::memcmp(pixels_.data(), picture.pixels, 64000) != 0) {
        layout(picture.pixels);
        repaint_ = true;
    }
    // Colour of each half cell: the weighted average of the palette colours it covers.
    std::uint32_t rgb[256], red[256], green[256], blue[256];
    colours_to_argb(picture.colours, rgb);
    for (int i = 0; i < 256; ++i)
        red[i] = rgb[i] >> 16 & 0xFF, green[i] = rgb[i] >> 8 & 0xFF, blue[i] = rgb[i] & 0xFF;
    halves_.resize(divide_.size());
    for (std::size_t at = 0; at < divide_.size(); ++at) {
        std::uint32_t first = share_start_[at], end = share_start_[at + 1];
        const Divide& d = divide_[at];
        if (!d.magic) {
            halves_[at] = first == end ? 0 : rgb[shares_[first].index] & 0xFFFFFF;
            continue;
        }
        std::uint64_t r = d.half, g = d.half, b = d.half; // rounded to nearest
        for (std::uint32_t s = first; s < end; ++s) {
            std::uint32_t i = shares_[s].index, k = shares_[s].weight;
            r += red[i] * k, g += green[i] * k, b += blue[i] * k;
        }
        halves_[at] =
            static_cast<std::uint32_t>((r * d.magic >> d.shift) << 16 |
                                       (g * d.magic >> d.shift) << 8 | (b * d.magic >> d.shift));
    }
    if (colours_ != TermColours::direct)
        for (std::uint32_t& c : halves_) c = code(c);
    auto half = [&](int x, int y) { return halves_[static_cast<std::size_t>(y) * width_ + x]; };
    // Where backgrounds are only the first 8 colours, a cell of two others takes the second's
    // darker twin; otherwise the block is turned over so that the background can be one.
    bool any_background = colours_ != TermColours::console16;
    auto background_ok = [&](std::uint32_t c) { return any_background || c < 8; };

    if (repaint_) {
        // Black everywhere first, bars included; then every cell of the picture is new.
        std::uint32_t black = code(0);
        out += "\x1b[0m";
        sgr(out, true, black);
        out += "\x1b[2J";
        drawn_.assign(static_cast<std::size_t>(width_) * height_, black);
        fg_ = -1, bg_ = black;
        repaint_ = false;
    }
    std::int64_t& fg = fg_;
    std::int64_t& bg = bg_;
    for (int row = 0; row < height_ / 2; ++row) {
        bool at_cursor = false;
        for (int x = 0; x < width_; ++x) {
            std::uint32_t top = half(x, 2 * row), bottom = half(x, 2 * row + 1);
            if (top != bottom && !background_ok(top) && !background_ok(bottom)) bottom -= 8;
            std::uint32_t* was = &drawn_[(static_cast<std::size_t>(row) * width_ + x) * 2];
            if (was[0] == top && was[1] == bottom) {
                at_cursor = false;
                continue;
            }
            was[0] = top, was[1] = bottom;
            if (!at_cursor) {
                char buf[16];
                out += "\x1b[";
                out.append(buf, std::to_chars(buf, buf + sizeof buf, y0_ + row + 1).ptr);
                out += ';';
                out.append(buf, std::to_chars(buf, buf + sizeof buf, x0_ + x + 1).ptr);
                out += 'H';
                at_cursor = true;
            }
            if (top == bottom) {
                // One colour: a space needs only the background, a full block only the
                // foreground.
                if (bg == top)
                    out += ' ';
                else if (fg == top)
                    out += "\xe2\x96\x88";
                else if (background_ok(top))
                    sgr(out, true, top), bg = top, out += ' ';
                else
                    sgr(out, false, top), fg = top, out += "\xe2\x96\x88";
                continue;
            }
            if (!background_ok(bottom)) {
                // Lower half block: the bottom in the foreground, the top behind it.
                if (fg != bottom) sgr(out, false, bottom), fg = bottom;
                if (bg != top) sgr(out, true, top), bg = top;
                out += "\xe2\x96\x84";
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

// What turns the terminal back: attributes, line wrap, the cursor, the main screen.
constexpr char leave_sequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Before it, in the pixel modes: a string cut short ended (ST), then kitty's images deleted,
// or sixel's picture erased (a terminal may keep sixel images past the alternate screen, and
// repaint them in the colour registers put back), its cursor placement and colour registers
// as they were.
constexpr char leave_kitty[] = "\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char leave_sixel[] = "\x1b\\\x1b[2J\x1b[?8452l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char leave_sixel_registers[] =
    "\x1b\\\x1b[2J\x1b[?8452l\x1b[?1;2;0S\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Sixel: the cursor to the right of an image, not below it, so that one reaching the last row
// scrolls nothing.
constexpr char enter_sixel[] = "\x1b[?8452h";
// Sixel colour registers asked for where the terminal has fewer (xterm as a VT340 has 16).
constexpr char more_registers[] = "\x1b[?1;3;256S";
// How long the answers to the queries are awaited, and the lone-ESC time, in microseconds.
constexpr std::int64_t answer_wait_us = 200000, lone_esc_us = 30000;

struct Term {
    bool open; // the PC's display is open: the terminal is ours while in the foreground
    termios saved;
    TermColours colours;
    TermCanvas canvas;
    TermGraphics graphics; // chosen once the terminal has answered
    bool asked;            // what to draw with is chosen
    bool queried;          // the queries were sent: answers are taken out of the input
    TermImage image;
    const char* leave; // leave_sequence, or that of the pixel mode
    std::size_t leave_size;
    TermAnswerFilter answers;
    std::string typed; // bytes passed on by the filter, for the key decoder
    TermKeyDecoder keys;
    std::int64_t last_byte_us;
    Picture picture; // what was last presented, for redrawing after a resize
    std::string out;
    std::terminate_handler previous_terminate;
    std::int64_t title_until_us; // when a screenshot's line leaves the title; 0: none there
    bool titled;                 // our title is up, the terminal's own kept on its stack
    int messages = -1;           // while the terminal is ours, where stderr goes; -1: none
    int real_stderr = -1;        // stderr as it was, where they are shown once it is given back
};

Term term;

// Raw mode and the alternate screen are on. Set last on the way in and cleared first on the
// way out, so that a fatal signal restores only what is there to restore.
volatile std::sig_atomic_t active;
volatile std::sig_atomic_t signal_status; // 128 + the signal that asks us to end
volatile std::sig_atomic_t resized, suspend_asked, continued, denied;

void on_signal(int sig) {
    if (sig == SIGWINCH)
        resized = 1;
    else if (sig == SIGTSTP)
        suspend_asked = 1;
    else if (sig == SIGCONT)
        continued = 1;
    else if (sig == SIGTTOU || sig == SIGTTIN)
        denied = 1; // the terminal call that raised it fails with EINTR
    else
        signal_status = 128 + sig;
}

// Installs a handler without SA_RESTART: a signal breaks a write the terminal is not taking.
void handle(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// While the terminal is ours, what is written to stderr is kept (the alternate screen would
// take it away with it) and shown once the terminal is given back. Both with
// async-signal-safe calls only.
void keep_messages() {
    if (term.messages < 0 || term.real_stderr < 0) return;
    dup2(term.messages, STDERR_FILENO);
}

void show_messages() {
    if (term.messages < 0 || term.real_stderr < 0) return;
    dup2(term.real_stderr, STDERR_FILENO);
    char buf[1024];
    for (off_t at = 0;;) {
        ssize_t n = pread(term.messages, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(term.real_stderr, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
    }
    if (ftruncate(term.messages, 0) == 0) lseek(term.messages, 0, SEEK_SET);
}

// Puts the terminal back with async-signal-safe calls only, dropping output it has not
// taken yet (the rest of a picture on the screen being left), so that nothing waits on it.
void restore_now() {
    if (!active) return;
    active = 0;
    tcflush(STDOUT_FILENO, TCOFLUSH);
    for (std::size_t at = 0; at < term.leave_size;) {
        ssize_t n = write(STDOUT_FILENO, term.leave + at, term.leave_size - at);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) at += static_cast<std::size_t>(n);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    show_messages();
}

// A signal that ends the program by default: restore, then end by it as it would have.
void on_fatal(int sig) {
    int saved_errno = errno;
    restore_now();
    errno = saved_errno;
    raise(sig); // the handler was reset on entry: delivered, by default, when this returns
}

[[noreturn]] void on_terminate() {
    restore_now();
    if (term.previous_terminate) term.previous_terminate(); // says what was thrown, aborts
    std::abort();
}

// In the terminal's foreground job, or on a terminal that is not our controlling one (no job
// control there).
bool foreground() {
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group < 0 || group == getpgrp();
}

void write_all(const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        // A signal cuts a blocked write short (EINTR, or fewer bytes written): ending, or the
        // terminal no longer ours, lets go of the rest.
        if (signal_status || denied) return;
        ssize_t n = write(STDOUT_FILENO, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the terminal is gone; the next read will tell
        at += static_cast<std::size_t>(n);
    }
}

// Our title in the terminal's, the terminal's own kept on its stack (and its control
// characters shown as '?').
void set_title(std::string line) {
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    write_all((term.titled ? "" : "\x1b[22;2t") + std::string("\x1b]2;") + line + "\x07");
    term.titled = true;
}

// The terminal's size, in cells and (0 where it does not say) in pixels.
winsize terminal_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        ws = {24, 80, 0, 0};
    return ws;
}

void fit() {
    winsize ws = terminal_size();
    if (term.graphics == TermGraphics::blocks) {
        term.canvas.resize(ws.ws_col, ws.ws_row);
        return;
    }
    // Pixels from the terminal's size, else from the cell size it told, else cells of 10 x 20.
    const TermReport& r = term.answers.report();
    int cw = r.cell_width ? r.cell_width : 10, ch = r.cell_height ? r.cell_height : 20;
    int w = ws.ws_xpixel ? ws.ws_xpixel : ws.ws_col * cw; // at most 65535 x 1000: no overflow
    int h = ws.ws_ypixel ? ws.ws_ypixel : ws.ws_row * ch;
    term.image.resize(ws.ws_col, ws.ws_row, w, h);
}

// Appends the picture to term.out, drawn the way the terminal was given.
void draw(Picture p) {
    if (term.graphics == TermGraphics::blocks)
        term.canvas.draw(p, term.out);
    else
        term.image.draw(p, term.out);
}

void redraw() {
    if (!term.picture.pixels || !active) return;
    term.out.clear();
    term.image.repaint();
    draw(term.picture);
    write_all(term.out);
}

// Keys typed meanwhile go on to the key decoder, by way of term.typed.
void take_input(std::string_view bytes) {
    if (term.queried)
        term.answers.feed(bytes, term.typed);
    else
        term.typed.append(bytes); // nothing asked, nothing to take out
    term.last_byte_us = host_monotonic_us();
}

// Reads the terminal's answers until the `count`th DA1 answer is in, for at most the answer
// wait; keys typed meanwhile are kept.
void await_answers(int count) {
    std::int64_t end = host_monotonic_us() + answer_wait_us;
    while (term.answers.report().da1 < count && !signal_status) {
        std::int64_t now = host_monotonic_us();
        if (now >= end) return;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>((end - now + 999) / 1000));
        if (r <= 0) continue; // a signal, or the time is up
        char buf[4096];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0)
            take_input({buf, static_cast<std::size_t>(n)});
        else if (n == 0 || errno == EIO)
            return; // the terminal went away: the reading of keys will tell
    }
}

// Asks the terminal what it can show and waits, a bounded time, for the answers; then picks
// how to draw. Called once, the first time the terminal is ours.
void ask_terminal() {
    term.asked = true;
    const char* forced = host_options.terminal_graphics;
    if (!forced) forced = std::getenv("RINGFLOW_TERMINAL_GRAPHICS");
    bool multiplexer =
        term_in_multiplexer(std::getenv("TERM"), std::getenv("TMUX"), std::getenv("STY"));
    std::string_view f = forced ? forced : "";
    bool forced_one = f == "kitty" || f == "sixel" || f == "blocks";
    if (f != "blocks" && (forced_one || !multiplexer)) {
        term.queried = true;
        write_all(term_queries);
        await_answers(1);
        const TermReport& r = term.answers.report();
        if (r.da1 && r.sixel && !r.kitty && f != "kitty") {
            write_all(term_register_query);
            await_answers(2);
        }
    }
    winsize ws = terminal_size();
    const TermReport& report = term.answers.report();
    bool pixels_known = (ws.ws_xpixel && ws.ws_ypixel) || report.cell_width;
    term.graphics = term_graphics(forced, multiplexer, report, pixels_known);
    term.image.set_graphics(term.graphics);
    term.leave = leave_sequence, term.leave_size = sizeof leave_sequence - 1;
    if (term.graphics == TermGraphics::kitty)
        term.leave = leave_kitty, term.leave_size = sizeof leave_kitty - 1;
    if (term.graphics == TermGraphics::sixel) {
        bool few = report.colour_registers && report.colour_registers < 256;
        term.leave = few ? leave_sixel_registers : leave_sixel;
        term.leave_size = few ? sizeof leave_sixel_registers - 1 : sizeof leave_sixel - 1;
    }
}

// What a pixel mode sets up each time it takes the terminal.
void enter_graphics() {
    if (term.graphics != TermGraphics::sixel) return;
    write_all(enter_sixel);
    int registers = term.answers.report().colour_registers;
    if (registers && registers < 256) write_all(more_registers);
}

// Takes the terminal, if the job is in the foreground; a job in the background waits for it.
// TCSADRAIN, not TCSAFLUSH: keys typed ahead, or while stopped, reach the program.
void enter() {
    if (!term.open || !foreground()) return;
    termios raw = term.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST); // what is written goes as it is
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    denied = 0;
    keep_messages();
    active = 1; // from here a fatal signal puts back what may have been changed
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
        active = 0;
        show_messages();
        if (errno == EINTR) return; // moved to the background meanwhile: wait for the foreground
        pc_exit(129);               // the terminal went away
    }
    write_all("\x1b[?1049h\x1b[?25l\x1b[?7l");
    if (host_options.playing) set_title(window_title());
    if (!term.asked) ask_terminal();
    enter_graphics();
    fit();
    redraw();
}

void leave() {
    if (!active) return;
    if (signal_status) {
        restore_now(); // it may be that nobody reads the terminal: wait on nothing
        return;
    }
    active = 0;
    if (term.titled) write_all("\x1b[23;2t"); // the title as it was
    term.titled = false;
    term.title_until_us = 0;
    write_all(std::string(term.leave, term.leave_size));
    tcsetattr(STDIN_FILENO, TCSADRAIN, &term.saved);
    show_messages();
}

void suspend() {
    leave();
    handle(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // stops here until the shell continues us: fg, bg or kill
    handle(SIGTSTP, on_signal);
    continued = 0;
    if (signal_status) pc_exit(signal_status);
    enter(); // in the background this waits until the job is brought to the foreground
}

void check_signals() {
    if (signal_status) pc_exit(signal_status);
    if (suspend_asked) suspend_asked = 0, suspend();
    if (denied && active) {
        // A terminal call from the background (stopped by SIGSTOP, then bg): the terminal is
        // the shell's now; take it again in the foreground.
        active = 0;
    }
    if (continued) {
        // Continued after a stop we did not arrange: the terminal may have been changed.
        continued = 0;
        active = 0;
        enter();
    }
    if (term.open && !active) enter();
    if (resized) {
        // Half blocks are redrawn at once; pixels at the next present, so that a storm of
        // resizes sends one picture a frame at most.
        resized = 0;
        fit();
        if (term.graphics == TermGraphics::blocks) redraw();
    }
}

// F12: the picture at 4:3, at the terminal's size in pixels where it tells it (else 1280 x
// 960), handed to the screenshot writer; a held F12's repeats take none.
void screenshot() {
    if (!screenshot_press_starts(host_monotonic_us())) return;
    winsize ws{};
    int w = 1280, h = 960;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel >= 320 && ws.ws_ypixel >= 200)
        w = ws.ws_xpixel, h = ws.ws_ypixel;
    take_screenshot(term.picture.pixels ? term.picture : pc_picture(), fit_4_3(w, h));
}

// A screenshot's line in the title for a while, then the title as it was.
void show_screenshot_notes() {
    std::int64_t now = host_monotonic_us();
    if (std::optional<ScreenshotNote> n = screenshot_done()) {
        set_title(n->title);
        term.title_until_us = now + screenshot_title_us;
    } else if (term.title_until_us && now >= term.title_until_us) {
        if (host_options.playing)
            set_title(window_title());
        else
            write_all("\x1b[23;2t"), term.titled = false;
        term.title_until_us = 0;
    }
}

// Reads what is waiting on stdin (without blocking) and types the keys it makes. `hung_up`:
// the wait saw the terminal hang up, so that nothing to read means it has gone.
void read_keys(bool hung_up = false) {
    if (!active) return;
    char buf[4096];
    std::vector<TermKey> keys;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            if (denied) return;
            continue;
        }
        if (n == 0) {
            // End of input: with VMIN 0 this is "nothing waiting" unless the terminal hung up.
            if (hung_up) pc_exit(129);
            break;
        }
        if (n < 0 && errno == EIO) pc_exit(129); // the terminal went away
        if (n < 0) break;
        take_input({buf, static_cast<std::size_t>(n)});
        if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
    bool quiet = host_monotonic_us() - term.last_byte_us >= lone_esc_us;
    if (term.answers.pending() && quiet) term.answers.timeout(term.typed);
    term.keys.feed(term.typed, keys);
    term.typed.clear();
    if (term.keys.pending() && quiet) term.keys.timeout(keys);
    for (const TermKey& k : keys) {
        if (k.kind == TermKey::suspend)
            suspend();
        else
            pc_type_key(k.character, k.scan);
        if (k.kind != TermKey::suspend && k.character == 0 && k.scan == 134) screenshot();
    }
}

bool open_display() {
    const char* name = std::getenv("TERM");
    if (!name || !*name || std::strcmp(name, "dumb") == 0) {
        if (name && *name)
            std::fprintf(stderr, "ringflow: the terminal (TERM=%s) cannot show the picture\n",
                         name);
        else
            std::fputs("ringflow: TERM is not set: no terminal to show the picture in\n", stderr);
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &term.saved) != 0) {
        std::fprintf(stderr, "ringflow: standard input is not a terminal\n");
        return false;
    }
    term.colours = term_colours(name, std::getenv("COLORTERM"), terminfo_direct_colour());
    term.leave = leave_sequence, term.leave_size = sizeof leave_sequence - 1;
    term.canvas.set_colours(term.colours);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT, SIGTTOU, SIGTTIN})
        handle(sig, on_signal);
    for (int sig :
         {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
          SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        handle(sig, on_fatal, SA_RESETHAND);
    if (term.real_stderr < 0 && isatty(STDERR_FILENO)) {
        term.messages = memfd_create("ringflow-messages", MFD_CLOEXEC);
        term.real_stderr = term.messages >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    }
    std::terminate_handler previous = std::set_terminate(on_terminate);
    if (previous != on_terminate) term.previous_terminate = previous;
    term.open = true;
    enter();
    return true;
}

void close_display() {
    leave();
    term.open = false;
}

void present(Picture p) {
    check_signals();
    term.picture = p; // the PC's own memory, which stays where it is
    if (!active) return;
    show_screenshot_notes();
    term.out.clear();
    draw(p);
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
        bool pending = term.keys.pending() || term.answers.pending();
        if (pending) until = std::min(until, term.last_byte_us + lone_esc_us);
        // In the background the terminal is not ours to read: only sleep.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ms = static_cast<int>(std::max<std::int64_t>(0, (until - now + 999) / 1000));
        int r = ::poll(&p, active ? 1 : 0, ms);
        if (r > 0 || pending) read_keys(r > 0 && (p.revents & (POLLHUP | POLLERR)));
    }
}

} // namespace

const Host term_host = {open_display,      close_display, present,          poll_keys,
                        host_monotonic_us, wait_until,    host_calendar_us, host_exit};
