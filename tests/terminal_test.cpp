// The terminal host on a pty: the terminal left as it was found, keys typed before the answers,
// the picture erased before the screen goes back.
#include "platform/pc.h"
#include "platform/terminal/answers.h"
#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pty: `master` the terminal's side, `slave` the program's.
void open_pty(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
}

// An exception nobody catches, as std::terminate sees it.
[[noreturn]] void uncaught_bad_alloc() {
    try {
        throw std::bad_alloc();
    } catch (...) {
        std::terminate();
    }
}

TEST(TerminalHost, AnUncaughtExceptionLeavesTheTerminalAsItWas) {
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_pty(master, slave));
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    EXPECT_EXIT(
        {
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            setenv("TERM", "xterm-256color", 1);
            if (term_host.open_display()) uncaught_bad_alloc();
        },
        testing::KilledBySignal(SIGABRT), "bad_alloc");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) sent.append(buf, n);
    // Sent only when it had the terminal; what it drew before may have been dropped.
    EXPECT_TRUE(sent.ends_with("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l")) << sent;
    close(slave);
    close(master);
}

// The terminal's answers, as kitty with sixel's DA1 sends them.
const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
const std::string da1_sixel = "\x1b[?63;1;2;4;6;9;22c";

// --- The host ------------------------------------------------------------------------------

// In a child: the host on the pty `slave`; ends with 42 if the PC got q, Up and w in order.
[[noreturn]] void on_the_pty(int slave) {
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("TMUX");
    unsetenv("STY");
    unsetenv("RINGFLOW_TERMINAL_GRAPHICS");
    pc_start(&term_host);
    if (!term_host.open_display()) std::_Exit(1);
    term_host.take_events();
    int keys[4] = {-1, -1, -1, -1};
    for (int& k : keys)
        if (key_waiting()) k = wait_key();
    bool ok = keys[0] == 'q' && keys[1] == 0 && keys[2] == 72 && keys[3] == 'w' && !key_waiting();
    term_host.close_display();
    std::_Exit(ok ? 42 : 2);
}

// The terminal host on a pty whose other end has already sent `answers`, in a child process:
// its status tells what the PC got.
TEST(TerminalHost, KeysTypedBeforeTheAnswersReachThePc) {
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_pty(master, slave));
    winsize ws{24, 80, 800, 480};
    ioctl(slave, TIOCSWINSZ, &ws);
    // Typed ahead: q, Up, then the answers (kitty's among them), then w.
    std::string typed = "q\x1b[A" + kitty_ok + "\x1b[6;20;10t" + da1_sixel + "w";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EXIT(on_the_pty(slave), testing::ExitedWithCode(42), "");
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) sent.append(buf, n);
    // Asked once; kitty chosen, so no register query; its images deleted on the way out.
    EXPECT_TRUE(sent.find(term_queries) != sent.npos);
    EXPECT_EQ(sent.find(term_register_query), sent.npos);
    EXPECT_TRUE(sent.ends_with("\x1b_Ga=d,d=A,q=2\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"))
        << sent.substr(sent.size() > 80 ? sent.size() - 80 : 0);
    close(slave);
    close(master);
}

// In a child: the host on the pty `slave` shows one lit frame, then leaves.
[[noreturn]] void one_frame_on_the_pty(int slave) {
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("TMUX");
    unsetenv("STY");
    unsetenv("RINGFLOW_TERMINAL_GRAPHICS");
    pc_start(&term_host);
    if (!term_host.open_display()) std::_Exit(1);
    Picture p = pc_picture();
    std::vector<std::uint8_t> pixels(64000, 0), colours(768, 0);
    for (int y = 80; y < 120; ++y) std::fill_n(&pixels[y * 320 + 140], 40, 1);
    colours[3] = 255;
    p.pixels = pixels.data(), p.colours = colours.data();
    term_host.present(p);
    term_host.close_display();
    std::_Exit(42);
}

TEST(TerminalHost, LeavingSixelErasesThePictureBeforeTheScreenAndColoursGoBack) {
    // A terminal that shows pixels on a screen it keeps apart from the main one may still show
    // them after it: the picture is erased on the alternate screen first, then the colour
    // registers and the main screen are put back, with nothing drawn after.
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_pty(master, slave));
    winsize ws{45, 120, 960, 765};
    ioctl(slave, TIOCSWINSZ, &ws);
    // A VT340's answers: sixel, 16 colour registers.
    std::string answers = "\x1b[6;17;8t" + da1_sixel + "\x1b[?1;0;16S" + da1_sixel;
    ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    EXPECT_EXIT(one_frame_on_the_pty(slave), testing::ExitedWithCode(42), "");
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) sent.append(buf, n);
    std::size_t image = sent.rfind("\x1bP"), back = sent.rfind("\x1b[?1049l");
    ASSERT_NE(image, sent.npos);
    ASSERT_NE(back, sent.npos);
    std::size_t erased = sent.find("\x1b[2J", image), registers = sent.find("\x1b[?1;2;0S", image);
    EXPECT_LT(erased, registers);
    EXPECT_LT(registers, back);
    EXPECT_EQ(sent.find("\x1bP", erased), sent.npos); // no image after the erase
    EXPECT_EQ(back + 8, sent.size());
    close(slave);
    close(master);
}

} // namespace
