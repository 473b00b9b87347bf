// The terminal host: the terminal taken and given back, its keys, its signals, the picture
// sent (half blocks from blocks.cpp, or pixels from image.cpp).
#include "platform/terminal/terminal.h"

#include "platform/draw/picture.h"
#include "platform/draw/screenshot.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/terminal/answers.h"
#include "platform/terminal/blocks.h"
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

// --- The host ---------------------------------------------------------------------------

namespace {

// What turns the terminal back: attributes, line wrap, the cursor, the main screen.
constexpr char leave_sequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Before it, in the pixel modes: kitty's images deleted, or sixel's picture erased (a
// terminal may keep sixel images past the alternate screen, and repaint them in the colour
// registers put back), its cursor placement and colour registers as they were.
constexpr char leave_kitty[] = "\x1b_Ga=d,d=A,q=2\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char leave_sixel[] = "\x1b[2J\x1b[?8452l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char leave_sixel_registers[] =
    "\x1b[2J\x1b[?8452l\x1b[?1;2;0S\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// What ends a string (an image) cut short, sent only where one may have been: a terminal
// that is not inside one takes it for a stray ESC.
constexpr char string_terminator[] = "\x1b\\";
// Sixel: the cursor to the right of an image, not below it, so that one reaching the last row
// scrolls nothing.
constexpr char enter_sixel[] = "\x1b[?8452h";
// Sixel colour registers asked for where the terminal has fewer (xterm as a VT340 has 16).
constexpr char more_registers[] = "\x1b[?1;3;256S";
// How long the answers to the queries are awaited, in microseconds; and the sequence time: an
// ESC followed by nothing within it is the ESC key, a key's sequence cut short by as long a
// pause ends there. Long enough for a sequence that comes in two pieces, short enough that
// ESC still acts at once.
constexpr std::int64_t answer_wait_us = 200000, sequence_us = TermAnswerFilter::sequence_us;

struct Term {
    bool open; // the PC's display is open: the terminal is ours while in the foreground
    termios saved;
    TermColours colours;
    TermCanvas canvas;
    TermGraphics graphics; // chosen once the terminal has answered
    bool asked;            // what to draw with is chosen
    TermImage image;
    const char* leave; // leave_sequence, or that of the pixel mode
    std::size_t leave_size;
    bool passthrough;        // inside tmux, kitty's commands go in its passthrough form
    int pane_left, pane_top; // where tmux's pane lies in the terminal it runs in
    std::string wrapped;     // what is written, so wrapped
    std::string leave_tmux;  // the leave sequence, so wrapped
    TermAnswerFilter answers;
    std::string typed; // bytes passed on by the filter, for the key decoder
    TermKeyDecoder keys;
    std::int64_t last_byte_us;
    Picture picture; // what was last presented, for redrawing after a resize
    std::string out;
    bool text_changed; // the bars' text (live_bar_line) changed: the picture is drawn whole again
    std::terminate_handler previous_terminate;
    bool titled;          // our title is up, the terminal's own kept on its stack
    int messages = -1;    // while the terminal is ours, where stderr goes; -1: none
    int real_stderr = -1; // stderr as it was, where they are shown once it is given back
};

Term term;

// Raw mode and the alternate screen are on. Set last on the way in and cleared first on the
// way out, so that a fatal signal restores only what is there to restore.
volatile std::sig_atomic_t active;
volatile std::sig_atomic_t resized, suspend_asked, continued, denied;
// A write is under way, or one stopped short: a string sent may be open in the terminal.
volatile std::sig_atomic_t writing, cut;

void on_signal(int sig) {
    if (sig == SIGWINCH)
        resized = 1;
    else if (sig == SIGTSTP)
        suspend_asked = 1;
    else if (sig == SIGCONT)
        continued = 1;
    else if (sig == SIGTTOU || sig == SIGTTIN)
        denied = 1; // the terminal call that raised it fails with EINTR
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
void write_now(const char* s, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        ssize_t n = write(STDOUT_FILENO, s + at, size - at);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) at += static_cast<std::size_t>(n);
    }
}

void restore_now() {
    if (!active) return;
    active = 0;
    // A terminal that takes what is sent gets what was written, whole, and the end of a string
    // a signal cut it off inside. One that takes nothing for a tenth of a second, or a write a
    // handler broke into, has it dropped, and a string it may be inside ended.
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    bool taking = !writing && poll(&p, 1, 100) == 1 && (p.revents & POLLOUT);
    if (!taking) tcflush(STDOUT_FILENO, TCOFLUSH);
    if ((!taking || cut) && term.graphics != TermGraphics::blocks)
        write_now(string_terminator, sizeof string_terminator - 1);
    cut = 0;
    write_now(term.leave, term.leave_size);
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

void write_all(std::string_view s) {
    if (cut && term.graphics != TermGraphics::blocks) {
        cut = 0;
        write_all(string_terminator);
    }
    if (term.passthrough && s.find("\x1b_") != s.npos) {
        term.wrapped.clear();
        tmux_passthrough(s, term.wrapped, term.pane_left, term.pane_top);
        s = term.wrapped;
    }
    writing = 1;
    for (std::size_t at = 0; at < s.size();) {
        // A signal cuts a blocked write short (EINTR, or fewer bytes written): ending, or the
        // terminal no longer ours, lets go of the rest, and a string left open is ended later.
        if (live_signalled() || denied) {
            cut = ends_inside_string(s.substr(0, at));
            break;
        }
        ssize_t n = write(STDOUT_FILENO, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { // the terminal is gone; the next read will tell
            cut = 1;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    writing = 0;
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

// Where tmux's pane lies in the terminal tmux runs in, as tmux tells it (0, 0 if it does not).
void find_pane() {
    term.pane_left = term.pane_top = 0;
    FILE* f = popen("tmux display-message -p -t \"$TMUX_PANE\" '#{pane_left} #{pane_top}' "
                    "2>/dev/null </dev/null",
                    "r");
    if (!f) return;
    int left = 0, top = 0;
    if (std::fscanf(f, "%d %d", &left, &top) == 2 && left >= 0 && top >= 0 && left < 65536 &&
        top < 65536)
        term.pane_left = left, term.pane_top = top;
    pclose(f);
}

void fit() {
    if (term.passthrough) find_pane();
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

// Appends to term.out the bars' text (live_bar_line), white on black at the foot of the
// terminal, each line centred over the picture and cut to the terminal's width.
void draw_text() {
    std::string text = live_bar_line(true);
    if (text.empty()) return;
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    winsize ws = terminal_size();
    int rows = ws.ws_row, cols = ws.ws_col;
    std::size_t widest = 0;
    for (std::string_view l : lines) widest = std::max(widest, l.size());
    int width = static_cast<int>(std::min<std::size_t>(widest + 2, static_cast<std::size_t>(cols)));
    int first = std::max(1, rows - static_cast<int>(lines.size()) + 1);
    for (std::size_t i = 0; i < lines.size() && first + static_cast<int>(i) <= rows; ++i) {
        std::string line = " " + std::string(lines[i]);
        line.resize(static_cast<std::size_t>(width), ' ');
        term.out += "\x1b[" + std::to_string(first + static_cast<int>(i)) + ";" +
                    std::to_string((cols - width) / 2 + 1) + "H\x1b[0m" + line;
    }
}

// Appends the picture to term.out, drawn the way the terminal was given, and the bars' text
// over it; where that text changed, all of the picture again.
void draw(Picture p) {
    if (term.text_changed) {
        term.text_changed = false;
        fit();
        term.image.repaint();
    }
    if (term.graphics == TermGraphics::blocks)
        term.canvas.draw(p, term.out);
    else
        term.image.draw(p, term.out);
    draw_text();
}

void redraw() {
    if (!term.picture.pixels || !active) return;
    term.out.clear();
    term.image.repaint();
    draw(term.picture);
    write_all(term.out);
}

// What the terminal sends: its answers and strings taken out, the keys typed go on to the key
// decoder, by way of term.typed.
void take_input(std::string_view bytes) {
    term.last_byte_us = host_monotonic_us();
    term.answers.feed(bytes, term.typed, term.last_byte_us);
}

// Reads the terminal's answers until the `count`th DA1 answer is in, for at most the answer
// wait; keys typed meanwhile are kept.
void await_answers(int count) {
    std::int64_t end = host_monotonic_us() + answer_wait_us;
    while (term.answers.report().da1 < count && !live_signalled()) {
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
    // tmux passes kitty's commands on to the terminal it runs in, if it is set to, only in its
    // passthrough form (and without it takes them for a title); screen has no such form.
    const char* tmux = std::getenv("TMUX");
    term.passthrough = f == "kitty" && tmux && *tmux;
    if (f != "blocks" && (forced_one || !multiplexer)) {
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
    if (term.graphics == TermGraphics::kitty && term.passthrough) {
        tmux_passthrough(leave_kitty, term.leave_tmux, 0, 0);
        term.leave = term.leave_tmux.data(), term.leave_size = term.leave_tmux.size();
    } else if (term.graphics == TermGraphics::kitty) {
        term.leave = leave_kitty, term.leave_size = sizeof leave_kitty - 1;
    }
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
    if (host_options.playing) set_title(live_title());
    if (!term.asked) ask_terminal();
    enter_graphics();
    fit();
    redraw();
}

void leave() {
    if (!active) return;
    if (live_signalled()) {
        restore_now(); // it may be that nobody reads the terminal: wait on nothing
        return;
    }
    active = 0;
    if (term.titled) write_all("\x1b[23;2t"); // the title as it was
    term.titled = false;
    // (The leave sequence as it is written: write_all wraps it where it must.)
    write_all(term.passthrough ? std::string_view(leave_kitty)
                               : std::string_view(term.leave, term.leave_size));
    tcsetattr(STDIN_FILENO, TCSADRAIN, &term.saved);
    show_messages();
}

void suspend() {
    leave();
    handle(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // stops here until the shell continues us: fg, bg or kill
    handle(SIGTSTP, on_signal);
    continued = 0;
    live_check();
    enter(); // in the background this waits until the job is brought to the foreground
}

void check_signals() {
    live_check();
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
// 960), handed to the screenshot writer.
void screenshot() {
    winsize ws{};
    int w = 1280, h = 960;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel >= 320 && ws.ws_ypixel >= 200)
        w = ws.ws_xpixel, h = ws.ws_ypixel;
    screenshot_as_shown(term.picture, Layout{}, w, h);
}

// A screenshot's note in the title; with none, the title as it was (a replay's, for --play).
void show_title(const std::string& title, bool noted) {
    if (!active) return;
    if (noted || host_options.playing)
        set_title(title);
    else if (term.titled)
        write_all("\x1b[23;2t"), term.titled = false;
}

// The terminal cannot tell a held key's repeats from presses.
const LiveHost live = {
    .screenshot = screenshot,
    .note_done = screenshot_done,
    .show_title = show_title,
    .bars_changed = [] { term.text_changed = true; },
    .guesses_repeats = true,
    .shows_keys = true,
};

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
    std::int64_t now = host_monotonic_us();
    bool quiet = now - term.last_byte_us >= sequence_us;
    term.answers.timeout(term.typed, now);
    term.keys.feed(term.typed, keys);
    term.typed.clear();
    if (term.keys.pending() && quiet) term.keys.timeout(keys);
    for (const TermKey& k : keys) {
        PcKey key{k.character, k.scan};
        if (k.kind == TermKey::suspend)
            suspend();
        else if (k.kind == TermKey::pause_key || k.kind == TermKey::ctrl_break)
            live_keys({}, k.kind == TermKey::pause_key ? KeyAction::pause : KeyAction::ctrl_break,
                      false, host_monotonic_us());
        else
            live_keys({&key, 1}, KeyAction::none, false, host_monotonic_us());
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
    live_catch_signals({.quiet_term = false, .at_once = false});
    for (int sig : {SIGWINCH, SIGTSTP, SIGCONT, SIGTTOU, SIGTTIN}) handle(sig, on_signal);
    for (int sig : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                    SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        handle(sig, on_fatal, SA_RESETHAND);
#ifdef SIGSTKFLT // not on every processor's Linux (MIPS has none)
    handle(SIGSTKFLT, on_fatal, SA_RESETHAND);
#endif
    if (term.real_stderr < 0 && isatty(STDERR_FILENO)) {
        term.messages = memfd_create("ringflow-messages", MFD_CLOEXEC);
        term.real_stderr = term.messages >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    }
    std::terminate_handler previous = std::set_terminate(on_terminate);
    if (previous != on_terminate) term.previous_terminate = previous;
    term.open = true;
    live_open(&live);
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
    live_present(host_monotonic_us());
    term.out.clear();
    draw(p);
    if (!term.out.empty()) write_all(term.out);
}

void take_events() {
    check_signals();
    read_keys();
}

void wait_until(std::int64_t t) {
    for (;;) {
        check_signals();
        std::int64_t now = host_monotonic_us();
        if (now >= t) return;
        std::int64_t until = t;
        // What is held is decided when it is due (once the terminal is ours again).
        bool pending = active && (term.keys.pending() || term.answers.pending());
        if (pending && term.keys.pending())
            until = std::min(until, term.last_byte_us + sequence_us);
        if (pending && term.answers.pending()) until = std::min(until, term.answers.due());
        // In the background the terminal is not ours to read: only sleep.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ms = static_cast<int>(std::max<std::int64_t>(0, (until - now + 999) / 1000));
        int r = ::poll(&p, active ? 1 : 0, ms);
        if (r > 0 || pending) read_keys(r > 0 && (p.revents & (POLLHUP | POLLERR)));
    }
}

} // namespace

const Host term_host = {open_display,      close_display, present,          take_events,
                        host_monotonic_us, wait_until,    host_calendar_us, live_exit};
