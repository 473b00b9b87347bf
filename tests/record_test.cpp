#include "app/record_options.h"
#include "platform/key_script.h"
#include "platform/pc_keys.h"
#include "recorder_run.h"
#include "run.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <random>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using Recorder = ScratchDir;

TEST_F(Recorder, BadInputSaysWhatAndWritesNothing) {
    struct Case {
        std::string args, says;
    } cases[] = {
        {"--bogus OUT.png", "unknown option \"--bogus\""},
        {"--seed", "--seed needs a value"},
        {"--seed -1 OUT.png", "--seed \"-1\""},
        {"--seed 4294967296 OUT.png", "0 to 4294967295"},
        {"--frames 0 OUT.png", "--frames \"0\""},
        {"--frames 10000001 OUT.png", "1 to 10000000"},
        {"--frames 12x OUT.png", "--frames \"12x\""},
        {"--scale 9 OUT.png", "--scale \"9\""},
        {"OUT.jpg", "must be a file name ending in .png, .gif, .mp4, .webm or .mkv"},
        {"", "no output file"},
        {"OUT.png OTHER.png", "more than one output file"},
        {"--keys '3:ab<foo>c' OUT.png", "unknown key \"<foo>\""},
        {"--keys '3:ab<x:256>' OUT.png", "unknown key \"<x:256>\""},
        {"--keys '3:<0>' OUT.png", "unknown key \"<0>\""},
        {"--keys '3:ab<esc' OUT.png", "unknown key \"<esc\""},
        {"--keys 'ab' OUT.png", "group \"ab\" is not FRAME:KEYS"},
        {"--keys '5:a;2:b' OUT.png", "group \"2:b\" is not after frame 5"},
        {"--keys '5:a;5:b' OUT.png", "group \"5:b\" is not after frame 5"},
        {"--keys 'x:a' OUT.png", "frame \"x\" is not a number"},
        {"--keys '1:a;' OUT.png", "empty group"},
        {"--keys '1:a\xe2\x82\xac' OUT.png", "\"\\xE2\\x82\\xAC\" is no character of the PC's"},
        {"--keys \"$(printf '1:a\\tb')\" OUT.png", "character 9 is not printable; write it as <9>"},
        // What was typed is shown escaped, so the message stays one line.
        {"--keys \"$(printf '1:a\\nb')\" OUT.png", "group \"1:a\\x0Ab\": character 10"},
        {"\"$(printf 'a\\nb.jpg')\"", "output \"a\\x0Ab.jpg\""},
        // A huge script is cut where it is quoted, with its length told.
        {"--keys \"1:$(printf 'a%.0s' $(seq 100000))<zz\" OUT.png",
         "group \"1:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"... (100005 bytes): unknown key "
         "\"<zz\""},
        {"--keys \"$(printf '1%.0s' $(seq 100000)):a\" OUT.png", "(100000 bytes) is not a number"},
    };
    for (const Case& c : cases) {
        std::string args = c.args;
        if (auto at = args.find("OUT.png"); at != std::string::npos)
            args.replace(at, 7, path("out.png"));
        RecorderResult r = record(args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_LT(r.err.size(), 300u) << r.err;
        EXPECT_TRUE(empty_dir()) << c.args;
    }
}

// What is in a folder, each entry as "path:type" (f file, l link, d folder, p FIFO, s socket).
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        fs::file_type t = e.symlink_status().type();
        char c = t == fs::file_type::regular     ? 'f'
                 : t == fs::file_type::symlink   ? 'l'
                 : t == fs::file_type::directory ? 'd'
                 : t == fs::file_type::fifo      ? 'p'
                 : t == fs::file_type::socket    ? 's'
                                                 : '?';
        out.push_back(e.path().lexically_relative(dir).string() + ":" + c);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Recorder, OutputThatCannotBeWrittenFailsAtOnceWithTheReason) {
    // Each run asks for ten million frames, minutes and gigabytes of GIF: the CPU limit would
    // end it long before, if it did not fail at once or at the first failed write.
    struct Case {
        std::string setup, output, says;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"mkdir d.gif", "d.gif", "\"d.gif\": Is a directory", {"d.gif:d"}},
        {"", "no/such/dir/out.gif", "\"no/such/dir/out.gif\": No such file or directory", {}},
        {"mkdir sub; ln -s sub link.gif", "link.gif", "Is a directory", {"link.gif:l", "sub:d"}},
        {"ln -s /dev/full full.gif",
         "full.gif",
         "\"full.gif\": No space left on device",
         {"full.gif:l"}},
        {"ulimit -f 64", "big.gif", "\"big.gif\": File too large", {}},
        {"", std::string(252, 'n') + ".gif", "\": File name too long", {}},
        {"ln -s a.gif b.gif; ln -s b.gif a.gif",
         "a.gif",
         "Too many levels of symbolic links",
         {"a.gif:l", "b.gif:l"}},
        {"SOCKET", "s.gif", "\"s.gif\": it is a socket", {"s.gif:s"}},
    };
    for (const Case& c : cases) {
        std::string setup = c.setup;
        if (setup == "SOCKET") {
            int sock = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path(c.output).c_str());
            ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            close(sock);
            setup = "";
        }
        RecorderResult r = record_in_shell("cd '" + dir.string() + "' || exit 99\n" + setup +
                                           "\nulimit -t 10; $R --frames 10000000 " + c.output);
        EXPECT_EQ(r.status, 2) << c.setup;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.setup << " said: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listing(dir), c.left) << c.setup;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

TEST_F(Recorder, FullDiskStopsAtOnceAndLeavesNothing) {
    // A file system of 64 kB of its own, in a mount namespace of our own.
    RecorderResult r = record_in_shell(
        "unshare -rm sh -c 'mount -t tmpfs -o size=64k none \"$1\" 2>/dev/null || exit 77\n"
        "ulimit -t 10; \"$0\" --frames 10000000 \"$1/out.gif\"; echo \"status $?\"; ls -A \"$1\"'"
        " \"$R\" '" +
        dir.string() + "'");
    if (r.status == 77 || r.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no small file system can be mounted here: " << r.err;
    EXPECT_EQ(r.err, "ringflow-record: cannot write \"" + path("out.gif") +
                         "\": No space left on device\nstatus 2\n");
}

TEST_F(Recorder, ReplacingOrWritingThroughKeepsWhatTheOutputWas) {
    struct Case {
        std::string setup, output, after;
        std::string png; // where the picture lands
        int mode;        // its permissions, or -1
        std::vector<std::string> left;
    };
    std::vector<Case> cases = {
        {"echo old > o.png; chmod 0600 o.png", "o.png", "", "o.png", 0600, {"o.png:f"}},
        {"umask 027", "n.png", "", "n.png", 0640, {"n.png:f"}},
        // Through a link to its target, beside the target; through a dangling chain of two.
        {"mkdir sub; echo old > sub/t.png; chmod 0604 sub/t.png; ln -s sub/t.png o.png",
         "o.png",
         "",
         "sub/t.png",
         0604,
         {"o.png:l", "sub/t.png:f", "sub:d"}},
        {"umask 022; mkdir sub; ln -s t.png sub/l.png; ln -s sub/l.png o.png",
         "o.png",
         "",
         "sub/t.png",
         0644,
         {"o.png:l", "sub/l.png:l", "sub/t.png:f", "sub:d"}},
        // Straight into a FIFO, and into standard output through a link to /dev/stdout.
        {"mkfifo o.png; cat o.png > copy.png &",
         "o.png",
         "wait",
         "copy.png",
         -1,
         {"copy.png:f", "o.png:p"}},
        {"ln -s /dev/stdout o.png", "o.png > cap.png", "", "cap.png", -1, {"cap.png:f", "o.png:l"}},
        {"", "--format png /dev/stdout > cap.png", "", "cap.png", -1, {"cap.png:f"}},
    };
    // The longest names a folder holds; the temporary file must not make them longer.
    for (std::size_t n : {248, 255}) {
        std::string name = std::string(n - 4, 'n') + ".png";
        cases.push_back({"", name, "", name, -1, {name + ":f"}});
    }
    for (const Case& c : cases) {
        RecorderResult r =
            record_in_shell("cd '" + dir.string() + "' || exit 99\n" + c.setup + "\n$R --seed 1 " +
                            c.output + "; echo \"status $?\"\n" + c.after);
        EXPECT_EQ(r.err, "status 0\n") << c.setup;
        auto img = read_png(path(c.png));
        ASSERT_TRUE(img) << c.setup;
        EXPECT_EQ(img->width, 320);
        if (c.mode >= 0) {
            auto perms = fs::status(path(c.png)).permissions() & fs::perms::all;
            EXPECT_EQ(static_cast<int>(perms), c.mode) << c.setup;
        }
        EXPECT_EQ(listing(dir), c.left) << c.setup;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

TEST_F(Recorder, WithoutProcTheTemporaryFileHasAShortNameAndGoesAway) {
    // With /proc hidden, in a mount namespace of our own, an unnamed temporary file could not
    // be linked in at the end: the recorder names it instead.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers cannot work without /proc";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers cannot work without /proc";
#endif
#endif
    struct Case {
        std::string setup, run, says;
        std::vector<std::string> left;
    };
    const std::string longest = std::string(251, 'n') + ".gif";
    const std::string status = "; echo \"status $?\"";
    const Case cases[] = {
        {"", "$R --seed 1 " + longest + status, "status 0\n", {longest + ":f"}},
        {"echo old > o.gif; chmod 0600 o.gif",
         "$R o.gif" + status + "; stat -c %a o.gif",
         "status 0\n600\n",
         {"o.gif:f"}},
        {"ulimit -f 64", "$R --frames 1000000 o.gif" + status, "File too large\nstatus 2\n", {}},
        {"",
         "$R --frames 1000000 o.gif & sleep 0.2; kill $!; wait $!" + status,
         "status 143\n",
         {}},
    };
    const std::string script = dir.string() + ".sh";
    for (const Case& c : cases) {
        std::ofstream(script) << "mount -t tmpfs none /proc 2>/dev/null || exit 77\ncd '"
                              << dir.string() << "' || exit 99\n"
                              << c.setup << "\n"
                              << c.run << "\n";
        RecorderResult r = record_in_shell("export R; unshare -rm sh '" + script + "'");
        if (r.status == 77 || r.err.find("unshare") != std::string::npos)
            GTEST_SKIP() << "no mount namespace here: " << r.err;
        EXPECT_TRUE(r.err.ends_with(c.says)) << c.run << " said: " << r.err;
        EXPECT_EQ(listing(dir), c.left) << c.run;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    fs::remove(script);
}

TEST_F(Recorder, AFileThatCannotBeReplacedIsRefusedBeforeTheRun) {
    // In a folder with the sticky bit (as /tmp), a file of another user cannot be replaced,
    // though anyone may write it: the recorder says so before the run, and leaves it as it was.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(path("theirs.gif")) << "theirs";
    chmod(path("theirs.gif").c_str(), 0666);
    RecorderResult r = record_in_shell("setpriv --reuid 65534 --regid 65534 --clear-groups \"$R\" "
                                       "--seed 1 --frames 3 '" +
                                       path("theirs.gif") + "'; echo \"status $?\"");
    EXPECT_NE(r.err.find("ringflow-record: cannot write \"" + path("theirs.gif") + "\": "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("sticky"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nstatus 2\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    std::ifstream kept(path("theirs.gif"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Recorder, SignalsAtAnyMomentLeaveTheOldFileOrTheNewOne) {
    // A reference run, to know the whole file and to spread the signals over a run's length.
    const std::string out = path("o.gif");
    const char* args[] = {RECORDER, "--seed", "1", "--frames", "2000", out.c_str(), nullptr};
    auto start = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            execv(RECORDER, const_cast<char* const*>(args));
            _exit(127);
        }
        return pid;
    };
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    ASSERT_EQ(status, 0);
    long run_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    std::ifstream f(out, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(whole.size(), 1000u);

    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU};
    std::mt19937 rng(12345);
    for (int i = 0; i < 80; ++i) {
        fs::remove(out);
        bool existing = i % 2;
        if (existing) std::ofstream(out) << "old";
        // Half of them in the first milliseconds, when the output is being claimed.
        long most = i % 4 < 2 ? 3000 : run_us * 5 / 4;
        pid_t pid = start();
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, most)(rng)));
        int sig = signals[i % std::size(signals)];
        kill(pid, sig);
        waitpid(pid, &status, 0);
        std::vector<std::string> left = listing(dir);
        if (!existing && left.empty()) continue; // ended before its file was in place
        ASSERT_EQ(left, std::vector<std::string>{"o.gif:f"}) << "signal " << sig << " run " << i;
        std::ifstream g(out, std::ios::binary);
        std::string now((std::istreambuf_iterator<char>(g)), {});
        EXPECT_TRUE(now == whole || (existing && now == "old"))
            << "signal " << sig << " run " << i << ": " << now.size() << " bytes";
    }
}

TEST_F(Recorder, HelpAndSuccessPrintNothingToStderr) {
    EXPECT_EQ(record("--help").status, 0);
    RecorderResult r = record("--seed 1 " + path("a.png"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Levels of seed 1 after n palette steps, from its start values.
std::array<int, 3> levels_after(int steps, const int speed[3]) {
    const int units[3] = {5758, 17515, 5627};
    const double two_pi = std::atan(1.0) * 8.0;
    std::array<int, 3> l{};
    for (int i = 0; i < 3; ++i) {
        double p = units[i] / 16384.0;
        for (int s = 0; s < steps; ++s) {
            p = speed[i] / 1024.0 + p;
            while (p >= two_pi) p -= two_pi;
        }
        l[i] = static_cast<int>(std::sin(p) * 31.0 + 32.0);
    }
    return l;
}

TEST_F(Recorder, KnownSeedAndScriptGiveAKnownPicture) {
    // Seed 1 starts at speeds 70, 65, 75. "ff" lowers red to 125 before the start; at frame 3
    // "qq" speeds red up to 72 and "<up>" costs one more turn.
    ASSERT_EQ(record("--seed 1 --frames 5 --keys '0:ff;3:qq<up>' " + path("a.png")).status, 0);
    auto img = read_png(path("a.png"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 320);
    EXPECT_EQ(img->height, 200);
    EXPECT_EQ(img->colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(img->bit_depth, 8);
    ASSERT_EQ(img->palette.size(), 256u);

    Outcome direct = run_program(1, {}, 1);
    EXPECT_TRUE(std::equal(img->pixels.begin(), img->pixels.end(), direct.pixels.begin()));

    // Green and blue, which the keys leave alone, have taken 10 steps by frame 5: start-up,
    // the two "f" turns, the pauses before frames 2 and 3, the pause turn after frame 3, the
    // three key turns ("<up>" is one key), and the pause before frame 5.
    const int speed[3] = {70, 65, 75};
    std::array<int, 3> l = levels_after(1 + 2 + 2 + 3 + 2, speed);
    for (int k = 1; k <= 65; ++k) {
        for (int c : {1, 2}) {
            int v = std::max(l[c] - k, 0);
            png_byte want = static_cast<png_byte>((v << 2) | (v >> 4));
            png_byte got = c == 1 ? img->palette[k].green : img->palette[k].blue;
            EXPECT_EQ(got, want) << "entry " << k << " channel " << c;
        }
    }
    // Entry 0 and the default palette above 65 are as the mode switch left them.
    EXPECT_EQ(img->palette[0].red + img->palette[0].green + img->palette[0].blue, 0);
    EXPECT_EQ(img->palette[100].red, 182); // default entry 100 is (45, 63, 63)
    EXPECT_EQ(img->palette[100].green, 255);
}

TEST_F(Recorder, EscBeforeTheFirstFrameStillWritesThePicture) {
    ASSERT_EQ(record("--seed 1 --keys '0:<esc>' " + path("a.png")).status, 0);
    auto img = read_png(path("a.png"));
    ASSERT_TRUE(img);
    const int speed[3] = {70, 65, 75};
    std::array<int, 3> l = levels_after(2, speed);
    EXPECT_EQ(img->palette[1].red, ((l[0] - 1) << 2) | ((l[0] - 1) >> 4));
    EXPECT_EQ(img->pixels[100 * 320 + 160], 1);
}

// Runs a key script in-process on seed 1, for at most `frames` frames.
Outcome run_script(const char* keys, long frames, KeyScript& script) {
    std::string error;
    script = *parse_key_script(keys, error);
    return run_program(1, script.groups, frames);
}

TEST_F(Recorder, CtrlCAndCtrlBreakWriteTheRecordingAsAtEsc) {
    struct Case {
        const char* keys;
        long frames_before; // frames taken before the end
    } cases[] = {{"0:ff<3>ff", 0}, {"2:ff<3>ff", 2}, {"0:<break>", 0}, {"1:f;2:<break>", 2}};
    for (const Case& c : cases) {
        std::string keys = std::string(" --keys '") + c.keys + "' ";
        RecorderResult r = record("--seed 1 --frames 9" + keys + path("a.png"));
        EXPECT_EQ(r.status, 0) << c.keys;
        EXPECT_EQ(r.err, "") << c.keys;
        ASSERT_EQ(record("--seed 1 --frames 9" + keys + path("a.gif")).status, 0) << c.keys;
        auto img = read_png(path("a.png"));
        ASSERT_TRUE(img) << c.keys;

        // The PNG is the last frame taken, or the picture as it stood if none was.
        KeyScript script;
        Outcome run = run_script(c.keys, 9, script);
        ASSERT_EQ(run.frames, c.frames_before) << c.keys;
        const std::uint8_t* want =
            c.frames_before ? run.colours.back().data() : pc_picture().colours;
        for (int k = 0; k < 256; ++k) {
            EXPECT_EQ(img->palette[k].red, dac_to_8bit(want[k * 3])) << c.keys << " entry " << k;
            EXPECT_EQ(img->palette[k].blue, dac_to_8bit(want[k * 3 + 2])) << c.keys;
        }
        EXPECT_TRUE(std::equal(img->pixels.begin(), img->pixels.end(), run.pixels.begin()));

        // The GIF holds the frames so far, at least one.
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path("a.gif").c_str(), &error);
        ASSERT_TRUE(gif) << c.keys;
        ASSERT_EQ(DGifSlurp(gif), GIF_OK);
        EXPECT_EQ(gif->ImageCount, std::max(1L, c.frames_before)) << c.keys;
        DGifCloseFile(gif, &error);
    }
}

TEST_F(Recorder, EscAfterAFrameGivesThatFramesColours) {
    // The PNG's colours are those of the last frame taken, wherever the keys before it fell.
    struct Case {
        std::string keys;
        std::vector<ScriptGroup> groups;
        long last;
    };
    static const ScriptKey q{'q', 16}, esc{27, 1};
    const Case cases[] = {
        {"5:<esc>", {{5, {&esc, 1}}}, 5},
        {"2:q;6:q<esc>", {{2, {&q, 1}}, {6, {&q, 1}}}, 6},
        {"0:q;1:<esc>", {{0, {&q, 1}}, {1, {&esc, 1}}}, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(record("--seed 1 --frames 50 --keys '" + c.keys + "' " + path("a.png")).status,
                  0);
        auto img = read_png(path("a.png"));
        ASSERT_TRUE(img);
        Outcome run = run_program(1, c.groups, c.last);
        ASSERT_EQ(run.frames, c.last);
        const auto& want = run.colours.back();
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(img->palette[k].red, dac_to_8bit(want[k * 3])) << c.keys << " entry " << k;
    }
}

} // namespace

namespace {

// What a terminal would show of `bytes`: carriage returns, newlines and "erase to the end of
// the line" applied, trailing empty lines dropped.
std::vector<std::string> screen_of(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), col));
            i += 2;
        } else if (bytes[i] == '\r') {
            col = 0;
        } else if (bytes[i] == '\n') {
            lines.emplace_back();
            col = 0;
        } else {
            if (col < line.size())
                line[col] = bytes[i];
            else
                line += bytes[i];
            ++col;
        }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

struct TerminalRun {
    int status = -1;
    std::string bytes; // all the recorder wrote to the terminal, its stderr
};

// Runs the recorder with its stderr on a pseudo-terminal of `columns` (0: a size unknown; its
// stdout to /dev/null) and reads all it writes there, with `env` added to its environment
// ("NAME=value"); `signal` (0: none) is sent once the first progress line has come.
TerminalRun record_on_a_terminal(const std::vector<std::string>& args, unsigned short columns = 0,
                                 const std::vector<std::string>& env = {}, int signal = 0) {
    std::vector<char*> argv{const_cast<char*>(RECORDER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    winsize size{};
    size.ws_row = 24, size.ws_col = columns;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execv(RECORDER, argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    char buf[4096];
    bool sent = signal == 0;
    for (;;) {
        ssize_t n = read(terminal, buf, sizeof buf);
        if (n > 0)
            run.bytes.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break; // EIO: the recorder and all it started are gone
        if (!sent && run.bytes.find("frame") != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(terminal);
    int st = 0;
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

TEST(RecorderProgress, SaysFramesSpeedAndTimeLeft) {
    struct Case {
        long frame, total;
        double seconds;
        const char* line;
    } cases[] = {
        {0, 3, 0, "ringflow-record: frame 0 of 3"},
        {0, -1, 0, "ringflow-record: frame 0"},
        {1200, 10920, 1.25, "ringflow-record: frame 1200 of 10920, 960 frames/s, 0:10 left"},
        {500, -1, 2, "ringflow-record: frame 500, 250 frames/s"},
        {90, 10000000, 1, "ringflow-record: frame 90 of 10000000, 90 frames/s, 30:51:50 left"},
        {10, 10, 0.5, "ringflow-record: frame 10 of 10, 20 frames/s, 0:00 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_line(c.frame, c.total, c.seconds), c.line);

    // Narrower terminals get less of it, never their last column.
    struct Fit {
        int columns;
        const char* line;
    } fits[] = {
        {0, "ringflow-record: frame 1200 of 10920, 960 frames/s, 0:10 left"},
        {62, "ringflow-record: frame 1200 of 10920, 960 frames/s, 0:10 left"},
        {61, "frame 1200 of 10920, 960 frames/s, 0:10 left"},
        {40, "frame 1200 of 10920"},
        {19, "1200/10920"},
        {8, "1200/10"},
        {1, ""},
    };
    for (const Fit& f : fits) EXPECT_EQ(progress_fitted(1200, 10920, 1.25, f.columns), f.line);
}

TEST_F(Recorder, ProgressIsShownOnATerminalAndClearedAtTheEnd) {
    std::ofstream(path("long.run")) << "ringflow-run 1\nseed 5\nend 40 2000\n";
    struct Case {
        std::vector<std::string> args;
        std::string first;               // the first line shown; empty: nothing at all
        std::vector<std::string> at_end; // what the terminal shows when the recorder is done
        int status;
    } cases[] = {
        {{"--seed", "1", "--frames", "3", path("a.png")}, "ringflow-record: frame 0 of 3", {}, 0},
        {{"--replay", path("long.run"), path("b.gif")}, "ringflow-record: frame 0 of 40", {}, 0},
        {{"--seed", "1", "--keys", "2:<esc>", path("c.gif"), "--frames", "50"},
         "ringflow-record: frame 0 of 50",
         {},
         0},
        // Silenced, or not started: nothing but what went wrong.
        {{"--quiet", "--seed", "1", "--frames", "3", path("d.png")}, "", {}, 0},
        {{"-q", "--seed", "1", "--frames", "3", path("e.png")}, "", {}, 0},
        {{"--seed", "1", path("no/such/dir/f.png")},
         "",
         {"ringflow-record: cannot write \"" + path("no/such/dir/f.png") +
          "\": No such file or directory"},
         2},
        // A failure during the run: the line is cleared, then the reason alone is shown.
        {{"--seed", "1", "--frames", "3000", "--format", "gif", "/dev/full"},
         "ringflow-record: frame 0 of 3000",
         {"ringflow-record: cannot write \"/dev/full\": No space left on device"},
         2},
    };
    for (const Case& c : cases) {
        TerminalRun run = record_on_a_terminal(c.args);
        std::string shown = c.args.back();
        EXPECT_EQ(run.status, c.status) << shown << ": " << run.bytes;
        if (c.first.empty())
            EXPECT_EQ(run.bytes.find("frame"), std::string::npos) << shown << ": " << run.bytes;
        else
            EXPECT_EQ(run.bytes.rfind("\r" + c.first + "\x1b[K", 0), 0u)
                << shown << ": " << run.bytes;
        EXPECT_EQ(screen_of(run.bytes), c.at_end) << shown << ": " << run.bytes;
    }
}

TEST_F(Recorder, ProgressFitsItsTerminalOrIsNotShown) {
    // Each update is one line shorter than the terminal, so that none wraps into a row of its
    // own; a terminal without the erase of a line's end gets spaces instead; a signal that
    // ends the recorder clears the line as its end does.
    std::vector<std::string> long_run{"--seed",   "1",   "--frames", "400000",
                                      "--format", "gif", "/dev/null"};
    for (unsigned short columns : {10, 30, 200}) {
        SCOPED_TRACE(columns);
        TerminalRun run = record_on_a_terminal(long_run, columns);
        EXPECT_EQ(run.status, 0) << run.bytes;
        ASSERT_NE(run.bytes.find("400000"), std::string::npos) << run.bytes;
        std::size_t at = 0;
        for (std::size_t cr; (cr = run.bytes.find('\r', at + 1)) != std::string::npos; at = cr) {
            std::string shown = run.bytes.substr(at + 1, cr - at - 1);
            if (shown.ends_with("\x1b[K")) shown.resize(shown.size() - 3);
            EXPECT_LT(shown.size(), columns) << shown;
        }
        EXPECT_TRUE(screen_of(run.bytes).empty()) << run.bytes;
    }

    TerminalRun dumb = record_on_a_terminal(long_run, 80, {"TERM=dumb"});
    EXPECT_EQ(dumb.status, 0);
    EXPECT_NE(dumb.bytes.find("frame"), std::string::npos) << dumb.bytes;
    EXPECT_EQ(dumb.bytes.find('\x1b'), std::string::npos) << dumb.bytes;
    std::vector<std::string> blank = screen_of(dumb.bytes);
    EXPECT_TRUE(blank.size() == 1 && blank[0].find_first_not_of(' ') == std::string::npos)
        << dumb.bytes;

    long_run[3] = "10000000";
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TerminalRun cut = record_on_a_terminal(long_run, 80, {}, sig);
        EXPECT_NE(cut.bytes.find("frame"), std::string::npos) << cut.bytes;
        EXPECT_TRUE(screen_of(cut.bytes).empty()) << cut.bytes;
    }
}

TEST_F(Recorder, AWholeRunIsWrittenOnlyWithinTheLimitOfFrames) {
    // Without --frames, a run that goes past the frames --frames may ask for is refused before
    // anything is written, at the first line the program could reach only after them: its end
    // line, or a key no sooner than that far into a run cut short (which plays to its last key).
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"ringflow-run 1\nseed 5\nend 2000000000 1\n",
         "line 3: a run of 2000000000 frames, more than the 10000000"},
        {"ringflow-run 1\nseed 5\nkey 1000000000000000 113 16\n",
         "line 3: look 1000000000000000 comes after frame 10000000"},
        {"ringflow-run 1\nseed 5\nkey 2 113 16\nkey 30000000 113 16\n",
         "line 4: look 30000000 comes after frame 10000000"},
        {"ringflow-run 1\nseed 5\nbreak 10000020\n", "line 3: look 10000020 comes after frame"},
        // A Pause that holds it so long, and one short of it with a key after.
        {"ringflow-run 1\nseed 5\npause 3 10000000\n",
         "line 3: a pause that holds past frame 10000000"},
        {"ringflow-run 1\nseed 5\npause 2 9999999\nkey 9 113 16\n",
         "line 4: look 9 comes after frame 10000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path("crafted.run")) << c.text;
        std::ofstream(path("out.gif")) << "kept";
        RecorderResult r = record("--replay " + path("crafted.run") + " " + path("out.gif"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("take a part of it with --frames"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        std::ifstream kept(path("out.gif"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }

    // With --frames, a part of it.
    std::ofstream(path("crafted.run")) << "ringflow-run 1\nseed 5\nend 2000000000 1\n";
    RecorderResult r = record("--replay " + path("crafted.run") + " --frames 5 " + path("out.gif"));
    EXPECT_EQ(r.status, 0) << r.err;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path("out.gif").c_str(), &error);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_GE(gif->ImageCount, 1);
    EXPECT_LE(gif->ImageCount, 5);
    DGifCloseFile(gif, &error);
}

} // namespace
