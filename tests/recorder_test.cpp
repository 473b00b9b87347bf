/*
 * Checks the recorder from the outside: arguments go through a shell, and the exit status, the
 * stderr text and what is left in the scratch folder are then judged. Pictures are read back and
 * compared with two independent sources, an in-process run of the same seed and keys, and palette
 * levels recomputed here from the sine formula. The fixture's folder starts empty, which is what
 * lets a test tell that a failed run left nothing behind. The key script parser is tested by
 * direct calls, without the binary.
 */
#include "recording.h"
#include "run.h"
#include "tools/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Recorder = ScratchDir;

TEST_F(Recorder, BadInputSaysWhatAndWritesNothing) {
    struct Case {
        // args is pasted into a shell command, so quotes and $(printf ...) are interpreted there;
        // that is how a real tab or newline gets inside one argument. says need only occur
        // somewhere in the message.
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
        {"OUT.jpg", "must be a file name ending in .png or .gif"},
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
        {"--keys \"$(printf '1:a\\tb')\" OUT.png", "character 9 is not printable; write it as <9>"},
        // What was typed is shown escaped, so the message stays one line.
        {"--keys \"$(printf '1:a\\nb')\" OUT.png", "group \"1:a\\x0Ab\": character 10"},
        {"\"$(printf 'a\\nb.jpg')\"", "output \"a\\x0Ab.jpg\""},
    };
    for (const Case& c : cases) {
        std::string args = c.args;
        // Only the first OUT.png becomes a path in the scratch folder, where the emptiness check
        // below would notice it. The 7 is the length of that placeholder.
        if (auto at = args.find("OUT.png"); at != std::string::npos)
            args.replace(at, 7, path("out.png"));
        RecorderResult r = record(args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(empty_dir()) << c.args;
    }
}

TEST_F(Recorder, UnwritableOutputFailsAtOnce) {
    // This is the largest frame count accepted, so a recorder that tried the output only after
    // running would take very long to fail here.
    RecorderResult r = record("--frames 10000000 " + path("no/such/dir/out.png"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(empty_dir());
}

TEST_F(Recorder, HelpAndSuccessPrintNothingToStderr) {
    EXPECT_EQ(record("--help").status, 0);
    RecorderResult r = record("--seed 1 " + path("a.png"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Counts directory entries: a.png alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Levels of seed 1 after n palette steps, from its start values.
std::array<int, 3> levels_after(int steps, const int speed[3]) {
    // Starting phases in 1/16384 radian: 5758 is about 0.351.
    const int units[3] = {5758, 17515, 5627};
    const double two_pi = std::atan(1.0) * 8.0;
    std::array<int, 3> l{};
    for (int i = 0; i < 3; ++i) {
        double p = units[i] / 16384.0;
        for (int s = 0; s < steps; ++s) {
            // Speeds are in 1/1024 radian per step, so red at 70 goes from 0.351 to 0.420 in one
            // step.
            p = speed[i] / 1024.0 + p;
            while (p >= two_pi) p -= two_pi;
        }
        // Gives 1 to 63, truncated. Red after one step: sin(0.420) * 31 + 32 = 44.6, so 44.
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
    // Fatal on failure, because the checks below index the palette directly.
    ASSERT_EQ(img->palette.size(), 256u);

    // One frame without keys is enough for comparison: the pixel indices are expected to stay the
    // same through later frames and keys, with only the palette moving.
    Outcome direct = run_program(1, {}, 1);
    EXPECT_TRUE(std::equal(img->pixels.begin(), img->pixels.end(), direct.pixels.begin()));

    // Green and blue, which the keys leave alone, have taken 10 steps by frame 5: start-up,
    // the two "f" turns, the pauses before frames 2 and 3, the pause turn after frame 3, the
    // three key turns ("<up>" is one key), and the pause before frame 5.
    const int speed[3] = {70, 65, 75};
    std::array<int, 3> l = levels_after(1 + 2 + 2 + 3 + 2, speed);
    for (int k = 1; k <= 65; ++k) {
        // Red is left out because the keys change its speed during the run, while levels_after
        // takes one constant speed per channel.
        for (int c : {1, 2}) {
            // Each entry is one level darker than the one before, down to 0. Levels never exceed
            // 63, so the last entries checked are black.
            int v = std::max(l[c] - k, 0);
            // Widens 6 bits to 8 by repeating the top bits at the bottom: 45 gives 180 | 2 = 182,
            // and 63 gives 255 rather than 252.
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
    // Two steps: start-up and the turn that takes the Esc key. Red is then 46, so entry 1 holds
    // 45, stored as 182.
    std::array<int, 3> l = levels_after(2, speed);
    EXPECT_EQ(img->palette[1].red, ((l[0] - 1) << 2) | ((l[0] - 1) >> 4));
    // Row 100, column 160 is the middle of the picture, and it uses the entry just checked.
    EXPECT_EQ(img->pixels[100 * 320 + 160], 1);
}

TEST_F(Recorder, EscAfterAFrameGivesThatFramesColours) {
    // The PNG's colours are those of the last frame taken, wherever the keys before it fell.
    struct Case {
        std::string keys;
        std::vector<ScriptGroup> groups;
        // The frame whose colours the PNG must carry. It is the Esc group's own frame, even when
        // another key precedes Esc in that group.
        long last;
    };
    static const ScriptKey q{'q', 16}, esc{27, 1};
    const Case cases[] = {
        {"5:<esc>", {{5, {&esc, 1}}}, 5},
        {"2:q;6:q<esc>", {{2, {&q, 1}}, {6, {&q, 1}}}, 6},
        {"0:q;1:<esc>", {{0, {&q, 1}}, {1, {&esc, 1}}}, 1},
    };
    for (const Case& c : cases) {
        // 50 frames is well beyond every case's Esc, so the key ends the recording, not the count.
        ASSERT_EQ(record("--seed 1 --frames 50 --keys '" + c.keys + "' " + path("a.png")).status,
                  0);
        auto img = read_png(path("a.png"));
        ASSERT_TRUE(img);
        // Stops as soon as frame c.last is taken, so the last colours kept are that frame's.
        Outcome run = run_program(1, c.groups, c.last);
        ASSERT_EQ(run.frames, c.last);
        const auto& want = run.colours.back();
        // Red is the channel that q alters, so a picture taken a turn too late would show here.
        // Each entry is three values, red first.
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(img->palette[k].red, dac_to_8bit(want[k * 3])) << c.keys << " entry " << k;
    }
}

TEST(KeyScript, ParsesNamesCodesAndGroups) {
    std::string error;
    // Since ; separates groups and < opens a name, those two keys are spelt <semi> and <lt>. A
    // colon after the group's first one is an ordinary key, and so is the trailing blank.
    auto s = parse_key_script("0:a<esc><lt><semi>:;7:<x:0><255><f12><space> ", error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->groups.size(), 2u);
    EXPECT_EQ(s->groups[0].frame, 0);
    EXPECT_EQ(s->groups[1].frame, 7);
    std::vector<std::pair<int, int>> got;
    for (const auto& g : s->groups)
        for (ScriptKey k : g.keys) got.emplace_back(k.character, k.scan);
    // Named keys can carry a scan code where typed characters have 0: <space> is (32, 57) but a
    // plain blank is (' ', 0). F12 has character 0 and is told apart by its scan code alone.
    std::vector<std::pair<int, int>> want = {{'a', 0}, {27, 1},  {'<', 0}, {';', 0}, {':', 0},
                                             {0, 0},   {255, 0}, {0, 134}, {32, 57}, {' ', 0}};
    EXPECT_EQ(got, want);
}

} // namespace
