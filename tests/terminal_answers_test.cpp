// The terminal's answers picked out of what it sends, and the choice of pixels made from them.
#include "app/options.h"
#include "platform/terminal/answers.h"
#include "platform/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one run through the filter leaves: the answers it recognised, and the bytes it passed on as
// keys, in the order they came.
struct Filtered {
    TermReport report;
    std::string keys;
};

// Each piece stands for one read, so a test can cut an answer at any byte. One filter takes them
// all, since a half-read sequence is kept inside it between calls to feed.
Filtered filter(const std::vector<std::string>& pieces, bool then_timeout = true) {
    TermAnswerFilter f;
    Filtered out;
    for (const std::string& p : pieces) f.feed(p, out.keys);
    // The longest wait the filter knows, so both a lone ESC and a string still open are decided
    // here: the ESC goes to `keys`, the unfinished string is dropped.
    if (then_timeout) f.timeout(out.keys, TermAnswerFilter::string_limit_us);
    // With nothing more to come, bytes still held here would be keys lost to the program.
    EXPECT_FALSE(f.pending());
    out.report = f.report();
    return out;
}

// The id 31 is what marks a kitty answer as ours: the same OK under id 7 sets neither `kitty` nor
// `kitty_error`.
const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
// Sixel is told by a 4 among the parameters after the first. The first is the terminal's class, so
// "?63;1;2;4" has sixel, while "?4;6" and "?62;22" have not.
const std::string da1 = "\x1b[?62;22c", da1_sixel = "\x1b[?63;1;2;4;6;9;22c";

// Answers must vanish from the keys and everything else must pass byte for byte. Strings (DCS,
// OSC, PM, APC) are removed even when nobody asked for them, but a CSI that is no known answer is
// passed on, since it may be a key. Ctrl+C gets through in the middle of either, so the user can
// still stop the program.
TEST(TerminalAnswers, PickedOutOfWhatTheTerminalSends) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        // A count, not a flag: two DA1 answers give 2, and the sixel found in the first stays set
        // though the second lacks it.
        int da1;
        // `kitty_error` means an answer with our id but a text other than OK. Both kitty flags
        // false means no complete answer of ours came.
        bool sixel, kitty, kitty_error;
        std::string keys;
        // Zero means not told. "\x1b[6;20;10t" gives the height first, so it makes cell_h 20 and
        // cell_w 10; a width of 1000000000 is refused and leaves both at 0. "\x1b[?1;0;16S" gives
        // 16 registers.
        int cell_w = 0, cell_h = 0, registers = 0;
    } cases[] = {
        {"no answer", {}, 0, false, false, false, ""},
        {"DA1 only", {da1}, 1, false, false, false, ""},
        {"DA1 with sixel", {da1_sixel}, 1, true, false, false, ""},
        {"DA1 with 4 first is the class, not sixel", {"\x1b[?4;6c"}, 1, false, false, false, ""},
        {"kitty OK", {kitty_ok + da1}, 1, false, true, false, ""},
        {"kitty error", {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\" + da1}, 1, false, false, true, ""},
        {"kitty answer to another id", {"\x1b_Gi=7;OK\x1b\\" + da1}, 1, false, false, false, ""},
        {"cell size", {"\x1b[6;20;10t" + da1}, 1, false, false, false, "", 10, 20},
        {"a cell size no terminal has",
         {"\x1b[6;20;1000000000t" + da1},
         1,
         false,
         false,
         false,
         ""},
        {"colour registers", {"\x1b[?1;0;16S" + da1_sixel}, 1, true, false, false, "", 0, 0, 16},
        {"split across reads",
         {"\x1b", "_G", "i=31;O", "K\x1b", "\\\x1b[", "6;20;1", "0t\x1b[?6", "2;4c"},
         1,
         true,
         true,
         false,
         "",
         10,
         20},
        {"keys before, between and after",
         {"q\x1b[A" + kitty_ok + "w\x1b[6;5~", da1_sixel + "e\x1bOP"},
         1,
         true,
         true,
         false,
         "q\x1b[Aw\x1b[6;5~e\x1bOP"},
        {"a lone ESC typed before the answers",
         {"\x1b", kitty_ok + da1},
         1,
         false,
         true,
         false,
         "\x1b"},
        {"ESC ESC and Alt keys",
         {"\x1b\x1b[B\x1bq\x1bx"},
         0,
         false,
         false,
         false,
         "\x1b\x1b[B\x1bq\x1bx"},
        {"Alt+P, Alt+_, Alt+] and Alt+^ with nothing after them",
         {"\x1bP"},
         0,
         false,
         false,
         false,
         "\x1bP"},
        {"strings no one asked for: DCS, OSC (ST or BEL), PM, APC",
         {"\x1bP1$r0m\x1b\\q\x1b]11;rgb:0/0/0\aw\x1b]2;t\x1b\\\x1b^x\x1b\\\x1b_x\x1b\\e"},
         0,
         false,
         false,
         false,
         "qwe"},
        {"a string cut short is dropped", {"\x1bP1$r0m"}, 0, false, false, false, ""},
        {"Ctrl+C ends a string and acts", {"\x1b_Gi=31;OK\x03r"}, 0, false, false, false, "\x03r"},
        {"... and a CSI", {"\x1b[?6\x03"}, 0, false, false, false, "\x1b[?6\x03"},
        {"a sequence cut short goes on", {"\x1b[1;5"}, 0, false, false, false, "\x1b[1;5"},
        {"an answer cut short is dropped", {"a\x1b_Gi=31;O"}, 0, false, false, false, "a"},
        {"an ESC inside an answer ends it",
         {"\x1b_Gi=31;OK\x1b[Bz"},
         0,
         false,
         false,
         false,
         "\x1b[Bz"},
        {"unknown CSI answers are keys' business",
         {"\x1b[?1;2$y"},
         0,
         false,
         false,
         false,
         "\x1b[?1;2$y"},
        {"two DA1 answers", {da1_sixel, da1}, 2, true, false, false, ""},
        {"UTF-8 passes", {"\xc3\xa9"}, 0, false, false, false, "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        Filtered f = filter(c.in);
        EXPECT_EQ(f.report.da1, c.da1) << c.what;
        EXPECT_EQ(f.report.sixel, c.sixel) << c.what;
        EXPECT_EQ(f.report.kitty, c.kitty) << c.what;
        EXPECT_EQ(f.report.kitty_error, c.kitty_error) << c.what;
        EXPECT_EQ(f.keys, c.keys) << c.what;
        EXPECT_EQ(f.report.cell_width, c.cell_w) << c.what;
        EXPECT_EQ(f.report.cell_height, c.cell_h) << c.what;
        EXPECT_EQ(f.report.colour_registers, c.registers) << c.what;
    }
}

// One filter goes through the whole test, so the order of the steps matters: each part starts from
// the state the one before left, with nothing pending.
TEST(TerminalAnswers, HoldsOnlyUntilItIsDecided) {
    TermAnswerFilter f;
    std::string keys;
    f.feed("ab\x1b", keys);
    // Plain bytes before the ESC are not delayed by it; only the ESC is held, as it may begin an
    // answer.
    EXPECT_EQ(keys, "ab");
    EXPECT_TRUE(f.pending());
    f.feed("[A", keys);
    // The sequence turns out to be a cursor key, so the held ESC is released together with the
    // rest, in its place.
    EXPECT_EQ(keys, "ab\x1b[A");
    EXPECT_FALSE(f.pending());
    // An answer longer than any asked for is taken out whole, and what follows it is keys.
    f.feed("\x1b_Gi=31;" + std::string(100000, 'x'), keys);
    EXPECT_TRUE(f.pending());
    f.feed("q\x1b\\z", keys);
    EXPECT_EQ(keys, "ab\x1b[Az");
    // The id was ours but the text was not OK, so even this overlong answer counts as an error.
    EXPECT_TRUE(f.report().kitty_error);
    EXPECT_FALSE(f.pending());
    // A string stays open for a bounded time, however quickly bytes follow.
    constexpr std::int64_t limit = TermAnswerFilter::string_limit_us;
    keys.clear();
    f.feed("\x1b_Gi=31;OK", keys, 5000000);
    // These bytes are swallowed and do not restart the clock: the limit runs from the string's
    // start.
    f.feed("qq", keys, 5000000 + limit / 2);
    // The sequence time has passed since the last byte, but it does not apply to an open string,
    // which stays pending until its own limit.
    f.timeout(keys, 5000000 + limit / 2 + TermAnswerFilter::sequence_us);
    EXPECT_TRUE(f.pending());
    EXPECT_EQ(f.due(), 5000000 + limit);
    // No timeout call comes first: feed itself must see that the string has expired and give it up
    // before it takes the new bytes, or "ww" would be swallowed too.
    f.feed("ww", keys, 5000000 + limit + 1);
    EXPECT_EQ(keys, "ww");
    EXPECT_FALSE(f.pending());
    // The text was OK, but without its terminator the answer never counted.
    EXPECT_FALSE(f.report().kitty);
    // A lone ESC is decided by the sequence time from when it came.
    f.feed("\x1b", keys, 9000000);
    EXPECT_EQ(f.due(), 9000000 + TermAnswerFilter::sequence_us);
    // One microsecond early nothing is released; at the exact time, below, the ESC is. The bound
    // is inclusive, so a caller that wakes at due() makes progress.
    f.timeout(keys, 9000000 + TermAnswerFilter::sequence_us - 1);
    EXPECT_EQ(keys, "ww");
    f.timeout(keys, 9000000 + TermAnswerFilter::sequence_us);
    EXPECT_EQ(keys, "ww\x1b");
}

// What the program gets from `pieces`, each followed by a pause as long as the sequence time
// (an empty piece: as long as a string may stay open), as the host reads them: the filter
// first, then the key decoder.
std::vector<TermKey> typed_after_pauses(const std::vector<std::string>& pieces,
                                        TermReport* report = nullptr) {
    // Filter and decoder both live across all the pieces, so an answer or a key begun in one piece
    // can be finished in a later one.
    TermAnswerFilter f;
    TermKeyDecoder d;
    std::vector<TermKey> keys;
    std::int64_t now = 0;
    for (const std::string& p : pieces) {
        std::string bytes;
        f.feed(p, bytes, now);
        // The clock only moves here. An empty piece feeds nothing and just lets the string limit
        // pass: in {"\x1b_G", "q", "", "q", "w"} the first q falls inside the string and is lost,
        // then the string expires, and the second q and the w are typed.
        now += p.empty() ? TermAnswerFilter::string_limit_us : TermAnswerFilter::sequence_us;
        // The filter's timeout must come before the decoder is fed, so that bytes it releases now,
        // such as a lone ESC, are decoded in the same round.
        f.timeout(bytes, now);
        d.feed(bytes, keys);
        // The decoder may be left with an ESC or a part of a sequence of its own; the pause has
        // been long enough to settle that as well.
        if (d.pending()) d.timeout(keys);
    }
    if (report) *report = f.report();
    return keys;
}

// If the filter let go of an answer's start at a pause, the rest would reach the program as typed
// keys: "0;10t" would be a 0, a semicolon and so on. Each case therefore checks the decoded keys,
// not just the bytes.
TEST(TerminalAnswers, AnAnswerInPiecesOrTooLongNeverReachesTheProgram) {
    // Filled with q, a key the program would take, so any part that leaks out shows up in the
    // result.
    const std::string long_kitty = "\x1b_Gi=31;" + std::string(3000, 'q');
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::pair<int, int>> keys; // character, scan
        // Checked only where true; false makes no claim about the report.
        bool cell = false;                     // the answers told a cell of 10 x 20
    } cases[] = {
        {"the cell size", {"\x1b[6;2", "0;10t"}, {}, true},
        {"the cell size after its CSI", {"\x1b[", "6;20;10t"}, {}, true},
        {"DA1", {"\x1b[?62;", "4c"}, {}},
        {"kitty's answer in its message", {"\x1b_Gi=31;O", "K\x1b\\"}, {}},
        {"kitty's answer before G", {"\x1b_", "Gi=31;OK\x1b\\"}, {}},
        {"a long kitty answer, then a key", {long_kitty, "qqq\x1b\\", "f"}, {{'f', 33}}},
        {"a late answer after a key", {"f", "\x1b[6;20;10t" + da1}, {{'f', 33}}, true},
        {"a lone ESC", {"\x1b"}, {{27, 1}}},
        {"ESC while an answer's start is held", {"\x1b[6;2", "\x1b"}, {{27, 1}}},
        {"ESC after an APC string cut short", {"\x1b_Gi=31;O", "\x1b"}, {{27, 1}}},
        {"ESC inside a string", {"\x1b_Gqq\x1b"}, {{27, 1}}},
        {"ESC _ G typed, then keys, Ctrl+C", {"\x1b_G", "q", "\x03"}, {{3, 46}}},
        {"... then ESC", {"\x1b_G", "q", "\x1b"}, {{27, 1}}},
        {"... then, once it is given up, keys",
         {"\x1b_G", "q", "", "q", "w"},
         {{'q', 16}, {'w', 17}}},
        {"kitty's answer without its terminator, then keys",
         {"\x1b_Gi=31;OK", "", "q", "q"},
         {{'q', 16}, {'q', 16}}},
        {"an unasked DCS, then a key", {"\x1bP1$r0m\x1b\\", "r"}, {{'r', 19}}},
        {"an unasked DCS cut short, then a key", {"\x1bP1$r0m", "", "f"}, {{'f', 33}}},
        {"Alt+P alone", {"\x1bP", ""}, {{0, 25}}},
        {"an answer split after its ESC, within the sequence time",
         {"\x1b"
          "[?62;c"},
         {}},
        {"a key's sequence cut by a pause is dropped", {"\x1b[1;5", "q"}, {{'q', 16}}},
    };
    for (const Case& c : cases) {
        TermReport report;
        std::vector<std::pair<int, int>> got;
        for (const TermKey& k : typed_after_pauses(c.in, &report))
            got.emplace_back(k.character, k.scan);
        EXPECT_EQ(got, c.keys) << c.what;
        if (c.cell) {
            EXPECT_EQ(report.cell_width, 10) << c.what;
            EXPECT_EQ(report.cell_height, 20) << c.what;
        }
    }
}

// A valid forced name wins over everything, even a multiplexer or `pixels` false. With null,
// "auto" or an unknown name, a multiplexer or `pixels` false gives blocks; otherwise kitty comes
// before sixel, and sixel before blocks.
TEST(TerminalAnswers, TheChoiceBestFirst) {
    using enum TermGraphics;
    TermReport none, sixel_only, kitty_only, both;
    sixel_only.sixel = true;
    kitty_only.kitty = true;
    both.sixel = both.kitty = true;
    struct Case {
        const char* forced;
        bool multiplexer;
        // Refers to the locals above, which must be filled in before the table is used and must
        // outlive it.
        const TermReport& report;
        bool pixels;
        TermGraphics want;
    } cases[] = {
        {nullptr, false, none, true, blocks},         {nullptr, false, sixel_only, true, sixel},
        {nullptr, false, kitty_only, true, kitty},    {nullptr, false, both, true, kitty},
        {"auto", false, both, true, kitty},           {nullptr, false, both, false, blocks},
        {nullptr, true, both, true, blocks},          {"kitty", true, none, false, kitty},
        {"sixel", false, kitty_only, true, sixel},    {"blocks", false, both, true, blocks},
        {"nonsense", false, sixel_only, true, sixel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term_graphics(c.forced, c.multiplexer, c.report, c.pixels), c.want)
            << (c.forced ? c.forced : "-") << " " << c.multiplexer << " " << c.pixels;
    // The arguments have the form of TERM, TMUX and STY. Any one of them is enough to tell a
    // multiplexer; an empty string counts as unset, and null is accepted for all three.
    EXPECT_TRUE(term_in_multiplexer("xterm", "/tmp/tmux-0/default,1,0", nullptr));
    EXPECT_TRUE(term_in_multiplexer("xterm", nullptr, "1234.pts-0"));
    EXPECT_TRUE(term_in_multiplexer("screen-256color", nullptr, nullptr));
    EXPECT_TRUE(term_in_multiplexer("tmux-256color", "", ""));
    EXPECT_FALSE(term_in_multiplexer("xterm-kitty", "", nullptr));
    EXPECT_FALSE(term_in_multiplexer(nullptr, nullptr, nullptr));
}

// An option may be shortened or repeated: the last value wins, so a later "auto" undoes "kitty"
// and leaves null. "--term" and "--termina" begin both option names and must still mean
// --terminal.
TEST(TerminalAnswers, ForcedFromTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* want; // null: auto
        bool terminal = false;
    } cases[] = {
        {{}, nullptr},
        {{"--terminal-graphics", "kitty"}, "kitty"},
        {{"--terminal-graphics=sixel", "-t"}, "sixel", true},
        {{"--terminal-g", "blocks"}, "blocks"},
        {{"--terminal-graphics", "kitty", "--terminal-graphics", "auto"}, nullptr},
        {{"--term"}, nullptr, true}, // --terminal, as before the graphics came beside it
        {{"--termina"}, nullptr, true},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("ringflow")};
        // The pointers go into the strings of `c.args`, which stay in place while the parsed
        // result is read.
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        std::string error;
        auto l = parse_command_line(static_cast<int>(argv.size()), argv.data(), error);
        ASSERT_TRUE(l) << error;
        // Null is turned into "-" on both sides, so that texts are compared rather than pointers
        // and no string is made from null.
        EXPECT_EQ(l->host.terminal_graphics ? std::string(l->host.terminal_graphics) : "-",
                  c.want ? c.want : "-");
        EXPECT_EQ(l->terminal, c.terminal);
    }
    // Here an unknown name is an error that quotes the value, unlike in term_graphics, which
    // treats one as auto.
    std::string error;
    char* bad[] = {const_cast<char*>("ringflow"), const_cast<char*>("--terminal-graphics"),
                   const_cast<char*>("iterm")};
    EXPECT_FALSE(parse_command_line(3, bad, error));
    EXPECT_EQ(error, "--terminal-graphics \"iterm\" is not kitty, sixel, blocks or auto");
}

} // namespace
