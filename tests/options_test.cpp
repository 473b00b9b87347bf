// Both programs' command lines: ringflow's parser in-process, then the programs themselves for
// what they print and the status they end with.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs parse_command_line on the words, with a program name in front.
std::optional<Launch> ringflow_args(std::vector<std::string> words, std::string& error) {
    // The name goes in before any pointer is taken, since an insertion moves the strings and would
    // leave earlier pointers dangling. `words` is the function's own copy, so the caller's list
    // stays as it was.
    words.insert(words.begin(), "ringflow");
    std::vector<char*> argv;
    // `argv` points into the strings' own buffers, so `words` must not change or go away until the
    // parser has returned.
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null mirrors what `main` receives: it sits at `argv[argc]` and is not counted,
    // because argc comes from `words.size()`.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(words.size()), argv.data(), error);
}

// A case names only the fields its words should change; the rest keep the defaults below and are
// compared too, so an option that sets something extra also fails. The sizes and seeds include the
// largest accepted, 16384x16384 and 4294967295.
TEST(RingflowCommandLine, ReadsOptionsInEveryUsualSpelling) {
    struct Case {
        std::vector<std::string> args{};
        bool fullscreen = false, terminal = false, help = false, version = false, root = false;
        int width = 0, height = 0;
        // -1 stands for no seed given. It can't be 0, which is a seed of its own, as `-t --seed 0`
        // checks.
        std::int64_t seed = -1;
        unsigned long window_id = 0;
        std::string record{}, play{};
    } cases[] = {
        {.args = {}},
        {.args = {"--record", "a.run", "--seed", "3"}, .seed = 3, .record = "a.run"},
        {.args = {"-t", "--pla=b.run"}, .terminal = true, .play = "b.run"},
        {.args = {"-f"}, .fullscreen = true},
        {.args = {"--fullscreen", "--size", "800x600"},
         .fullscreen = true,
         .width = 800,
         .height = 600},
        {.args = {"-fs", "320x200"}, .fullscreen = true, .width = 320, .height = 200},
        {.args = {"--size=16384x16384"}, .width = 16384, .height = 16384},
        {.args = {"--si", "1024x768"}, .width = 1024, .height = 768},
        {.args = {"-t", "--seed", "0"}, .terminal = true, .seed = 0},
        {.args = {"--term", "--seed=4294967295"}, .terminal = true, .seed = 4294967295},
        {.args = {"-h"}, .help = true},
        {.args = {"--he"}, .help = true},
        {.args = {"-V"}, .version = true},
        {.args = {"--version"}, .version = true},
        // As screensavers start their programs.
        {.args = {"--root"}, .root = true},
        {.args = {"-root"}, .root = true},
        {.args = {"-window-id", "0x1F"}, .window_id = 31},
        {.args = {"--window-id=123456"}, .window_id = 123456},
        {.args = {"-window-id=0X00ff"}, .window_id = 255},
        // A settings preview adds its window to a command line that says --root: it wins.
        {.args = {"--root", "--window-id", "0x203173"}, .window_id = 0x203173},
        {.args = {"-window-id", "5", "-root"}, .window_id = 5},
        {.args = {"--seed", "7", "--"}, .seed = 7},
        // A value that looks like an abbreviation of --terminal stays a value.
        {.args = {"--play", "--te"}, .play = "--te"},
        {.args = {"--rec", "--t", "-t"}, .terminal = true, .record = "--t"},
        {.args = {"--seed", "5", "--te"}, .terminal = true, .seed = 5},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        std::string error;
        auto l = ringflow_args(c.args, error);
        // An ASSERT, because the lines below dereference `l`. A refused case therefore ends the
        // whole test, and the cases after it are not run.
        ASSERT_TRUE(l) << what << "said: " << error;
        EXPECT_EQ(l->host.fullscreen, c.fullscreen) << what;
        EXPECT_EQ(l->terminal, c.terminal) << what;
        EXPECT_EQ(l->help, c.help) << what;
        EXPECT_EQ(l->version, c.version) << what;
        EXPECT_EQ(l->host.root, c.root) << what;
        EXPECT_EQ(l->host.width, c.width) << what;
        EXPECT_EQ(l->host.height, c.height) << what;
        EXPECT_EQ(l->host.seed, c.seed) << what;
        EXPECT_EQ(l->host.window_id, c.window_id) << what;
        EXPECT_EQ(l->record, c.record) << what;
        EXPECT_EQ(l->play, c.play) << what;
    }
}

// Several cases sit one step outside what the test above accepts: width 319 against 320, 16385
// against 16384, seed 4294967296 against 4294967295. Abbreviations are refused only while they fit
// more than one option: `--s` fits --size and --seed, while `--se` is already --seed and fails
// just for its missing value.
TEST(RingflowCommandLine, RefusesBadInputInOneLine) {
    struct Case {
        std::vector<std::string> args{};
        std::string says;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-fx"}, "unknown option \"-x\""},
        {{"-xf"}, "unknown option \"-x\""},
        {{"--s", "800x600"}, "option \"--s\" is ambiguous: --size, --seed"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"--seed"}, "option --seed needs a value"},
        {{"--se"}, "option --seed needs a value"},
        {{"-s"}, "option -s needs a value"},
        {{"extra"}, "unexpected argument \"extra\""},
        {{"--", "-f"}, "unexpected argument \"-f\""},
        {{"--size", "319x200"}, "--size \"319x200\" is not WIDTHxHEIGHT"},
        {{"--size", "800x199"}, "--size \"800x199\""},
        {{"--size", "16385x200"}, "--size \"16385x200\""},
        {{"--size", "800"}, "--size \"800\""},
        {{"--size", "800x600x2"}, "--size \"800x600x2\""},
        {{"--size", "+800x600"}, "--size \"+800x600\""},
        {{"--seed", "4294967296"}, "--seed \"4294967296\" is not a whole number"},
        {{"--seed", "-1"}, "--seed \"-1\""},
        {{"--seed", "1e3"}, "--seed \"1e3\""},
        {{"--window-id", "0"}, "--window-id \"0\" is not a window id"},
        {{"--window-id", "0x"}, "--window-id \"0x\""},
        {{"--window-id", "0x100000000"}, "--window-id \"0x100000000\""},
        {{"--window-id", "12ab"}, "--window-id \"12ab\""},
        {{"--root", "-f"}, "no --terminal, --fullscreen or --size"},
        {{"-window-id", "5", "-t"}, "no --terminal, --fullscreen or --size"},
        {{"-t", "-s", "800x600"}, "not --terminal"},
        {{"--record", "a", "--play", "b"}, "--record and --play do not go together"},
        {{"--play", "b", "--seed", "1"}, "no --seed with it"},
        {{"--root", "--record", "a"}, "no --record or --play"},
        {{"--record="}, "--record needs a file"},
        {{"--r", "a"}, "ambiguous"},
        // What was typed is shown escaped, so the message stays one line.
        {{"--size", "8\n00x600"}, "--size \"8\\x0A00x600\""},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so a message left by an earlier refusal cannot satisfy the
        // search below.
        std::string error;
        EXPECT_FALSE(ringflow_args(c.args, error)) << c.says;
        // `says` need only occur somewhere in the message, so a case can quote just the part that
        // matters to it.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.says << " / said: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// XSCREENSAVER_WINDOW is read as strictly as --window-id, and only where the command line
// names no window, terminal or window id of its own.
TEST(RingflowCommandLine, TakesXScreenSaverWindowOnlyWhereNothingElseDecides) {
    // Some refused values would pass if cut or wrapped to a plausible id: 4297064448 is 2^32 +
    // 0x200000, and -18446744073707454464 wraps in 64 bits to 0x200000. The leading blank and the
    // plus sign are forms that `strtoul` would let through.
    struct Case {
        const char* env;
        std::vector<std::string> args{};
        unsigned long window_id = 0;
        bool root = false, terminal = false;
        // Null means the case is accepted and the three fields above are compared. With a text
        // here those fields are not looked at; they are filled in only to reach this one.
        const char* says = nullptr; // refused, saying this
    } cases[] = {
        {"0x200001", {}, 0x200001},
        {"2097153", {}, 2097153},
        {"0x200001", {"--root"}, 0x200001}, // the root the screensaver gives
        {"0x200001", {"-root"}, 0x200001},
        {"0x200001", {"--window-id", "7"}, 7},
        {"0x200001", {"-t"}, 0, false, true},
        {"junk", {"-t"}, 0, false, true},
        {"junk", {"-f"}},
        {"junk", {"-s", "800x600"}},
        {"junk", {"--record", "a.run"}}, // a run saved or played is a window's or terminal's
        {"0x200001", {"--play", "a.run"}},
        {"junk", {"--root", "--window-id", "9"}, 9},
        {"", {"--root"}, 0, true},
        {"4297064448",
         {},
         0,
         false,
         false,
         "XSCREENSAVER_WINDOW \"4297064448\" is not a window id"},
        {"0x100200000", {}, 0, false, false, "XSCREENSAVER_WINDOW \"0x100200000\""},
        {"-18446744073707454464", {"--root"}, 0, false, false, "XSCREENSAVER_WINDOW \"-1844"},
        {" 0x200001", {}, 0, false, false, "XSCREENSAVER_WINDOW \" 0x200001\""},
        {"+2097153", {}, 0, false, false, "XSCREENSAVER_WINDOW \"+2097153\""},
        {"0", {}, 0, false, false, "XSCREENSAVER_WINDOW \"0\""},
        {"junk", {}, 0, false, false, "XSCREENSAVER_WINDOW \"junk\""},
    };
    for (const Case& c : cases) {
        std::string what = std::string("XSCREENSAVER_WINDOW=") + c.env;
        for (const std::string& a : c.args) what += " " + a;
        std::string error;
        auto l = ringflow_args(c.args, error);
        // The variable is consulted only after the words have parsed, and may change the `Launch`
        // or refuse it. Emptying `l` on refusal makes both kinds of failure look the same to the
        // checks below.
        if (l && !take_saver_window(*l, c.env, error)) l.reset(); // as the start-up takes it
        if (c.says) {
            EXPECT_FALSE(l) << what;
            EXPECT_NE(error.find(c.says), std::string::npos) << what << " / said: " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(l) << what << " said: " << error;
        EXPECT_EQ(l->host.window_id, c.window_id) << what;
        EXPECT_EQ(l->host.root, c.root) << what;
        EXPECT_EQ(l->terminal, c.terminal) << what;
    }
}

// `status` is the exit status, or -1 when the shell that ran the command did not exit normally;
// real exit statuses are 0 to 255, so the two can't be confused.
struct Ran {
    int status;
    std::string out, err;
};

// Runs a shell command, capturing its standard output and error apart.
Ran run(const std::string& command) {
    // A writable array, not a pointer to a literal, because `mkstemp` replaces the X's in place.
    char err_path[] = "/tmp/ringflow-options-test-XXXXXX";
    int fd = mkstemp(err_path);
    // Only the unique name is wanted: the shell opens the file again by its path.
    close(fd);
    // `popen` gives one pipe, which carries standard output, so standard error goes to the file.
    // The redirection is added at the end and so applies to the last command of whatever is passed
    // in.
    std::FILE* p = popen((command + " 2>" + err_path).c_str(), "r");
    std::string out;
    char buf[512];
    // Reads to the end of the pipe before `pclose`; closing earlier could cut off a program still
    // writing. The bytes are appended by count, so a zero byte in the output is kept.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = pclose(p);
    // Opened only after `pclose` has waited for the command, when its error output is complete.
    std::ifstream f(err_path);
    std::stringstream err;
    err << f.rdbuf();
    unlink(err_path);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, err.str()};
}

TEST(CommandLines, HelpVersionAndRefusalsAsTheProgramsPrintThem) {
    for (std::string name : {"ringflow", "ringflow-record"}) {
        std::string program = name == "ringflow" ? RINGFLOW : RECORDER;
        // No display and no terminal: nothing may start whatever the parsing does.
        std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY ";

        // With /dev/null as input, a program that did read from it would meet end of file instead
        // of hanging the test.
        Ran help = run(env + program + " --help </dev/null");
        EXPECT_EQ(help.status, 0) << name;
        // `rfind` with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(help.out.rfind("usage: " + name + " [OPTIONS]", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << name;
        EXPECT_EQ(help.err, "") << name;

        for (const char* v : {" -V", " --version", " --vers"}) {
            Ran version = run(env + program + v + " </dev/null");
            EXPECT_EQ(version.status, 0) << name << v;
            // The whole output is compared. The version is joined to the literals around it, so
            // the macro must itself be a string literal.
            EXPECT_EQ(version.out, name + " " RINGFLOW_VERSION "\n") << name << v;
            EXPECT_EQ(version.err, "") << name << v;
        }

        // A refusal ends with status 2, leaves standard output empty and writes one line that
        // starts with the program's name. One newline counted, together with the ending checked,
        // means the only line break is the last character.
        for (const char* bad : {" --bogus", " --seed", " --seed x", " -- -x -y"}) {
            Ran r = run(env + program + bad + " </dev/null");
            EXPECT_EQ(r.status, 2) << name << bad;
            EXPECT_EQ(r.out, "") << name << bad;
            EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
            EXPECT_TRUE(r.err.ends_with(" (see --help)\n")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }

        // Output that cannot be written is a failure.
        for (const char* what : {" --help", " --version"}) {
            // Writes to /dev/full fail with a full-disk error. Short buffered output may meet that
            // only when flushed, so the program has to notice a failed flush as well. The
            // redirection also takes the output away from the pipe, leaving `full.out` empty.
            Ran full = run(env + program + what + " >/dev/full </dev/null");
            EXPECT_NE(full.status, 0) << name << what;
            // Needed beside the check above, which -1 would pass.
            EXPECT_NE(full.status, -1) << name << what << ": killed, not ended";
        }
    }
}

} // namespace
