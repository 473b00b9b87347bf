// The recorder's command line, parsed in-process: its options in every usual spelling, what
// getopt refuses, and the key scripts of --keys.
#include "app/record_options.h"
#include "platform/key_script.h"
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The words are the arguments alone, with no program name before them. The views handed to the
// parser point into `words`, so the strings must outlive the parse; a braced list in a call lives
// to the end of that full expression.
std::optional<Options> recorder_args(const std::vector<std::string>& words, std::string& error) {
    return parse_arguments(std::vector<std::string_view>(words.begin(), words.end()), error);
}

// Each case names just the fields it changes. The rest keep the defaults in Case, which are thus
// the values expected of the parser when an option is not given, so a changed default in the
// parser must be changed here too.
TEST(RecorderCommandLine, ReadsOptionsInEveryUsualSpelling) {
    struct Case {
        std::vector<std::string> args{};
        std::string output{}, keys{};
        // Optional, to tell a seed of 0 from no seed: "--se 0" expects 0, while "a.png" alone
        // expects an empty one.
        std::optional<std::uint32_t> seed{};
        long frames = 1;
        int scale = 1;
        bool gif = false;
        // Empty for a PNG or GIF, else the video format, taken from the output's ending or from
        // --format where the output is "-".
        std::string video{};
        int width = 1440, height = 1080;
        std::string replay{};
    } cases[] = {
        {.args = {"a.png"}, .output = "a.png"},
        {.args = {"--seed=5", "--frames=7", "--scale=3", "--keys=1:q", "x/a.gif"},
         .output = "x/a.gif",
         .keys = "1:q",
         .seed = 5,
         .frames = 7,
         .scale = 3,
         .gif = true},
        {.args = {"--fr", "9", "--sc", "2", "--se", "0", "a.png"},
         .output = "a.png",
         .seed = 0,
         .frames = 9,
         .scale = 2},
        // Options may follow the output; after -- everything is the output.
        {.args = {"a.gif", "--frames", "2"}, .output = "a.gif", .frames = 2, .gif = true},
        {.args = {"--keys", "--", "--", "-.png"}, .output = "-.png", .keys = "--"},
        {.args = {"--", "--seed.png"}, .output = "--seed.png"},
        // --format decides where the name cannot.
        {.args = {"--format=gif", "/dev/stdout"}, .output = "/dev/stdout", .gif = true},
        {.args = {"--format", "png", "a.gif"}, .output = "a.gif"},
        // Videos, at their default size or --size's.
        {.args = {"a.mp4"}, .output = "a.mp4", .video = "mp4"},
        {.args = {"--size=320x200", "a.webm"},
         .output = "a.webm",
         .video = "webm",
         .width = 320,
         .height = 200},
        {.args = {"--format=mkv", "--replay", "r.run", "-"},
         .output = "-",
         .video = "mkv",
         .replay = "r.run"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto o = recorder_args(c.args, error);
        // Stops the test on a refusal, since the checks below dereference `o`.
        ASSERT_TRUE(o) << c.output << " said: " << error;
        EXPECT_EQ(o->output, c.output);
        EXPECT_EQ(o->keys, c.keys) << c.output;
        EXPECT_EQ(o->seed, c.seed) << c.output;
        EXPECT_EQ(o->frames, c.frames) << c.output;
        EXPECT_EQ(o->scale, c.scale) << c.output;
        EXPECT_EQ(o->gif, c.gif) << c.output;
        EXPECT_EQ(o->video, c.video) << c.output;
        EXPECT_EQ(o->width, c.width) << c.output;
        EXPECT_EQ(o->height, c.height) << c.output;
        EXPECT_EQ(o->replay, c.replay) << c.output;
        EXPECT_FALSE(o->help || o->version) << c.output;
    }
    // Both are accepted with no output file, and "--he" is enough to mean --help.
    std::string error;
    EXPECT_TRUE(recorder_args({"-V"}, error)->version);
    EXPECT_TRUE(recorder_args({"--he"}, error)->help);
}

TEST(RecorderCommandLine, RefusesWhatGetoptRefuses) {
    // The values' own checks are in the recorder's tests, through the program.
    struct Case {
        std::vector<std::string> args{};
        // A part of the message is enough. In the first case --size also begins with "--s", but
        // the text looked for ends at --scale.
        std::string says;
    } cases[] = {
        {{"--s", "1", "a.png"}, "option \"--s\" is ambiguous: --seed, --scale"},
        {{"--help=1"}, "option --help takes no value"},
        {{"--fra"}, "option --frames needs a value"},
        {{"-Vz", "a.png"}, "unknown option \"-z\""},
        {{"--nope=3", "a.png"}, "unknown option \"--nope\""},
        {{"--", "--seed", "a.png"}, "more than one output file: \"--seed\" and \"a.png\""},
        {{"--", "-"}, "output \"-\" must be a file name"},
        {{"--format=jpg", "a.png"}, "--format \"jpg\" is not png, gif, mp4, webm or mkv"},
        {{"--size", "640x480", "a.png"}, "--size is for a video"},
        {{"--scale", "2", "a.mp4"}, "--scale is for a PNG or GIF"},
        {{"--size", "641x480", "a.mkv"}, "--size \"641x480\" is not WIDTHxHEIGHT, even"},
        {{"--size", "7682x480", "a.mkv"}, "--size \"7682x480\""},
        {{"--replay", "r", "--keys", "1:a", "a.mkv"}, "no --seed or --keys"},
        {{"--format=gif", "dir/"}, "output \"dir/\" is not a file name"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(recorder_args(c.args, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.says << " / said: " << error;
    }
}

// Only the first colon of a group ends its frame number, so the later one is a key, while a
// semicolon has to be written <semi> to be one. The space at the end counts as a key too.
TEST(KeyScript, ParsesNamesCodesAndGroups) {
    std::string error;
    auto s = parse_key_script("0:a<esc><lt><semi>:;7:<x:0><255><f12><space> ", error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->groups.size(), 2u);
    EXPECT_EQ(s->groups[0].frame, 0);
    EXPECT_EQ(s->groups[1].frame, 7);
    // Both groups' keys run together in script order, five from each.
    std::vector<std::pair<int, int>> got;
    for (const auto& g : s->groups)
        for (ScriptKey k : g.keys) got.emplace_back(k.character, k.scan);
    // Pairs of character and scan code. <space> carries scan code 57 but a typed space carries 0;
    // <x:0> and <f12> both have character 0, so only the scan code 134 tells them apart.
    std::vector<std::pair<int, int>> want = {{'a', 0}, {27, 1},  {'<', 0}, {';', 0}, {':', 0},
                                             {0, 0},   {255, 0}, {0, 134}, {32, 57}, {' ', 0}};
    EXPECT_EQ(got, want);
}

// Looks up each name of the table through the parser, so a key added there is covered without a
// change here.
TEST(KeyScript, NamesTheTableKeysAndCodePage437) {
    for (const NamedKey& k : named_keys()) {
        std::string error;
        auto s = parse_key_script("0:<" + std::string(k.name) + ">", error);
        ASSERT_TRUE(s) << k.name << ": " << error;
        ASSERT_EQ(s->keys.size(), 1u);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ((PcKey{s->keys[0].character, s->keys[0].scan}), k.plain) << k.name;
        EXPECT_FALSE(s->keys[0].ctrl_break);
    }
    std::string error;
    // The six escaped bytes are three characters in UTF-8, two bytes each, so with <break> and <3>
    // the script holds five keys.
    auto s = parse_key_script("0:<break>\xc3\xa9\xc2\xa3\xc3\x9f<3>", error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->keys.size(), 5u);
    EXPECT_TRUE(s->keys[0].ctrl_break);
    std::vector<int> chars;
    // Starts at 1 to pass over <break>, which is checked by its flag instead.
    for (std::size_t i = 1; i < 5; ++i) chars.push_back(s->keys[i].character);
    // The code page 437 numbers of é, £ and ß, then the 3 given directly as a code.
    EXPECT_EQ(chars, (std::vector<int>{130, 156, 225, 3}));
}

} // namespace
