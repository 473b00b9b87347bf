/*
 * Turns ringflow's command line into a Launch and carries out its run file requests.
 * parse_command_line first rewrites the words into forms getopt_long understands, then lets
 * walk_options hand each option to a callback that fills the Launch, and last refuses combinations
 * that contradict each other. take_saver_window comes after it, since it looks at what the command
 * line settled before it lets the environment name a window. start_playback and start_recording
 * act on the finished Launch; the first leaves a pointer into it in host_options, so that Launch
 * must outlive the run.
 */
#include "options.h"

#include "platform/command_line.h"
#include "platform/quote.h"
#include "platform/run_save.h"

#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>
#include <utility>
#include <vector>

const char* const ringflow_usage =
    "usage: ringflow [OPTIONS]\n"
    "\n"
    "A square glow of shifting colours, as the DOS-era original drew it. Opens a window where\n"
    "a display can be reached, otherwise draws in the terminal.\n"
    "\n"
    "  -f, --fullscreen    start in fullscreen (Alt+Enter or F11 toggles it)\n"
    "  -s, --size WxH      the window's inner size, at least 320x200\n"
    "  -t, --terminal      draw in the terminal even where a display is there\n"
    "      --terminal-graphics kitty|sixel|blocks|auto\n"
    "                      how the terminal draws: kitty's graphics, sixel, half blocks, or\n"
    "                      the best the terminal answers it has (default auto)\n"
    "      --seed N        the calendar time the program sees, 0 to 4294967295, which seeds\n"
    "                      the oscillators (default: the real time)\n"
    "      --record FILE   save the run in FILE as it goes, to play it again\n"
    "      --play FILE     show the run saved in FILE as it was (ESC ends it)\n"
    "      --root          as a screensaver: draw on the root window\n"
    "      --window-id ID  as a screensaver: draw into the X window ID (decimal or 0x hex);\n"
    "                      it wins over --root and over XSCREENSAVER_WINDOW\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Keys: q w e speed up red, green, blue; a s d slow them; r t y brighten them, f g h dim\n"
    "them. Each key, bound or not, moves the colours a step on at once. ESC ends it. F12\n"
    "saves a screenshot.\n";

namespace {

// Options without a short letter are numbered from 256, above any character code, so one switch
// can tell them from 'f' or 's'.
enum { opt_seed = 256, opt_root, opt_window_id, opt_terminal_graphics, opt_record, opt_play };

// Both getopt_long and takes_next read this table, so a long option added here with
// required_argument is known to both. The entry of nulls ends it for getopt_long, and takes_next
// skips it by its null name.
const option long_options[] = {
    {"fullscreen", no_argument, nullptr, 'f'},
    {"size", required_argument, nullptr, 's'},
    {"terminal", no_argument, nullptr, 't'},
    {"terminal-graphics", required_argument, nullptr, opt_terminal_graphics},
    {"seed", required_argument, nullptr, opt_seed},
    {"record", required_argument, nullptr, opt_record},
    {"play", required_argument, nullptr, opt_play},
    {"root", no_argument, nullptr, opt_root},
    {"window-id", required_argument, nullptr, opt_window_id},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// An X window id as --window-id and XSCREENSAVER_WINDOW (`what`) give it: decimal, or hex
// after 0x, from 1 to 2^32 - 1, nothing else around it. Sets `host`'s window; else says why
// not in `error` and returns false.
bool take_window_id(const char* what, std::string_view value, HostOptions& host,
                    std::string& error) {
    // The prefix only picks the base and is cut off before the digits are read: "0x1F" is read as
    // "1F" in base 16, giving 31. Zero is out of range because a window_id of 0 means elsewhere in
    // this code that no window was given.
    bool hex = value.starts_with("0x") || value.starts_with("0X");
    auto id = whole_number(hex ? value.substr(2) : value, 1, 0xFFFFFFFFULL, hex ? 16 : 10);
    if (!id) {
        error = std::string(what) + " " + quoted(value) +
                " is not a window id (decimal, or hex after 0x)";
        return false;
    }
    host.window_id = static_cast<unsigned long>(*id);
    return true;
}

// Whether the word takes the next one as its value, as getopt_long will read it: a long option
// (or its abbreviation) that needs one, written without "=", or short options ending in -s.
bool takes_next(std::string_view a) {
    // A bare "--" and a word with "=" take nothing further. "--term" has to be ruled out by hand,
    // because it also begins "terminal-graphics", which does need a value; "--terminal-g" is no
    // beginning of "terminal" and so reaches the table.
    if (a.starts_with("--")) {
        std::string_view name = a.substr(2);
        if (name.empty() || name.find('=') != std::string_view::npos ||
            std::string_view("terminal").starts_with(name))
            return false;
        for (const option& o : long_options)
            if (o.name && o.has_arg == required_argument &&
                std::string_view(o.name).starts_with(name))
                return true;
        return false;
    }
    // The first 's' must be the last letter: "-fs" takes the next word, while "-s640x400" already
    // holds its value, and in "-ss" the second letter is the value.
    return a.size() >= 2 && a[0] == '-' && a.find('s', 1) == a.size() - 1;
}

} // namespace

std::optional<Launch> parse_command_line(int argc, char** argv, std::string& error) {
    // getopt_long permutes what it is given: hand it a copy, with -root and -window-id (as
    // screensavers write them) in their long forms.
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // A value must not be rewritten, so this test comes before the others: in "--play -root"
        // the second word is a file's name and keeps its single dash.
        if (!words.empty() && takes_next(words.back())) {
            words.emplace_back(a); // a value, left as it is
            continue;
        }
        // The "--" itself is copied along with all that follows, so getopt_long still sees where
        // the options end and later words such as "-root" stay operands.
        if (a == "--") {
            for (; i < argc; ++i) words.emplace_back(argv[i]);
            break;
        }
        // With one dash getopt_long would read "-root" as the short options r, o, o and t; a
        // second dash in front makes it the long one. Beginnings such as "--t" are spelled out
        // because they fit two long options and would be refused as ambiguous. The length test
        // keeps "-" and an empty word, which also begin "--terminal", out of that.
        if (a == "-root" || a == "-window-id" || a.starts_with("-window-id="))
            words.push_back(std::string("-").append(a));
        else if (a.size() > 2 && std::string_view("--terminal").starts_with(a))
            words.emplace_back("--terminal"); // as before --terminal-graphics came beside it
        else
            words.emplace_back(a);
    }
    Launch l;
    // Takes one option into `l`; false stops the parse, with `error` already set. A repeated
    // option overwrites what the earlier one stored.
    auto take = [&](int c, std::string_view value) {
        switch (c) {
        case 'f': l.host.fullscreen = true; break;
        case 't': l.terminal = true; break;
        case 'h': l.help = true; break;
        case 'V': l.version = true; break;
        case 's': {
            // "640x400" splits at index 3 into 640 and 400. Without an 'x' the height stays empty,
            // so a lone "640" is refused.
            std::size_t x = value.find('x');
            auto w = whole_number(value.substr(0, x), 320, 16384),
                 h = x == value.npos ? std::nullopt : whole_number(value.substr(x + 1), 200, 16384);
            if (!w || !h) {
                error =
                    "--size " + quoted(value) + " is not WIDTHxHEIGHT from 320x200 to 16384x16384";
                return false;
            }
            l.host.width = static_cast<int>(*w), l.host.height = static_cast<int>(*h);
            break;
        }
        case opt_seed: {
            auto s = whole_number(value, 0, 4294967295ULL);
            if (!s) {
                error = "--seed " + quoted(value) + " is not a whole number from 0 to 4294967295";
                return false;
            }
            // Any seed given is zero or more, which the --play check below relies on: a negative
            // seed there means none was given.
            l.host.seed = static_cast<std::int64_t>(*s);
            break;
        }
        case opt_terminal_graphics: {
            // Null stands for auto. Clearing it first lets a later "auto" undo an earlier "kitty".
            // The names stored are string literals, so the pointer stays good when the Launch is
            // copied.
            l.host.terminal_graphics = nullptr;
            for (const char* g : {"kitty", "sixel", "blocks"})
                if (value == g) l.host.terminal_graphics = g;
            if (!l.host.terminal_graphics && value != "auto") {
                error =
                    "--terminal-graphics " + quoted(value) + " is not kitty, sixel, blocks or auto";
                return false;
            }
            break;
        }
        case opt_record:
        case opt_play:
            // An empty name means "no file" in a Launch, so "--record=" would otherwise be
            // silently ignored.
            if (value.empty()) {
                error = std::string(c == opt_record ? "--record" : "--play") + " needs a file";
                return false;
            }
            (c == opt_record ? l.record : l.play) = value;
            break;
        case opt_root: l.host.root = true; break;
        case opt_window_id:
            if (!take_window_id("--window-id", value, l.host, error)) return false;
            break;
        default: break;
        }
        return true;
    };
    auto operands = walk_options(std::move(words), "fs:thV", long_options, take, error);
    if (!operands) return std::nullopt;
    if (!operands->empty()) {
        error = "unexpected argument " + quoted(operands->front());
        return std::nullopt;
    }
    // A screensaver's settings preview adds --window-id to the hack's own command line, which
    // may already say --root: the window given wins.
    if (l.host.window_id) l.host.root = false;
    // Worked out after root may have been cleared. In the checks below a nonzero width tells that
    // --size was given, since the smallest one accepted is 320.
    bool saver = l.host.root || l.host.window_id;
    if (saver && (l.terminal || l.host.fullscreen || l.host.width)) {
        error = "--root and --window-id draw into a window given them: no --terminal, "
                "--fullscreen or --size with them";
        return std::nullopt;
    }
    if (saver && (!l.record.empty() || !l.play.empty())) {
        error = "--root and --window-id read no keys: no --record or --play with them";
        return std::nullopt;
    }
    if (!l.record.empty() && !l.play.empty()) {
        error = "--record and --play do not go together";
        return std::nullopt;
    }
    if (!l.play.empty() && l.host.seed >= 0) {
        error = "--play shows a run with its own seed: no --seed with it";
        return std::nullopt;
    }
    // --terminal-graphics is accepted without --terminal, as the terminal may also be chosen when
    // no display can be reached.
    if (l.terminal && (l.host.fullscreen || l.host.width)) {
        error = "--fullscreen and --size are for the window, not --terminal";
        return std::nullopt;
    }
    return l;
}

// True means carry on, whether or not a window was taken. When something on the command line
// decides, the value is not even parsed, so a malformed one goes unreported. --root is not among
// those conditions: a window named here replaces it.
bool take_saver_window(Launch& l, const char* value, std::string& error) {
    // XScreenSaver names the window of a hack it gave no other in XSCREENSAVER_WINDOW; with
    // --root it is the root the screensaver gives. A window, the terminal, a window id or a
    // run to record or play asked for on the command line decides instead.
    if (!value || !*value || l.host.window_id || l.terminal || l.host.fullscreen || l.host.width ||
        !l.record.empty() || !l.play.empty() || l.help || l.version)
        return true;
    if (!take_window_id("XSCREENSAVER_WINDOW", value, l.host, error)) return false;
    l.host.root = false;
    return true;
}

bool start_playback(const Launch& l, std::string& line) {
    if (l.play.empty()) return true;
    // pc_play is given the address of `playback`, which therefore has to last after this function
    // returns.
    static std::optional<Run> run;
    static PcPlayback playback;
    std::string why;
    run = run_load(l.play, why);
    // After a successful load `why` is overwritten with the verdict on the run's length, so the
    // one test below covers both a run that cannot be read and one past run_play_most. Nothing is
    // handed to pc_play until both have passed.
    if (run) why = run_past(*run, run_play_most);
    if (!run || !why.empty()) {
        line = "ringflow: " + quoted(l.play) + ": " + why;
        return false;
    }
    playback = run_playback(*run, true);
    pc_play(&playback);
    // Points into `l`, not to a copy: the caller must keep the Launch alive and its play name
    // unchanged while host_options is in use.
    host_options.playing = l.play.c_str();
    return true;
}

// Returns 0 when there is nothing to record or the recording has started, and otherwise the status
// of run_save_start. `line` is set only on failure, without a newline.
int start_recording(const Launch& l, std::string& line) {
    std::string why;
    int failed = l.record.empty() ? 0 : run_save_start(l.record, why);
    if (failed) line = "ringflow: cannot write " + quoted(l.record) + ": " + why;
    return failed;
}
