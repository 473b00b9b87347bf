// The live hosts' shared policy (platform/live.h): what a translated key press does, the note
// F12 shows and when it goes, the title, ending after events, the signals' statuses and the
// display's retry.
#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/pc.h"
#include "platform/recording.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the sink asked of the host and gave the PC.
struct Seen {
    std::vector<PcInput> inputs; // keys and breaks the PC took
    int toggles = 0, screenshots = 0;
    std::vector<ScreenshotNote> waiting; // notes of screenshots done, not yet shown
    std::vector<std::string> lines;      // the notes shown; "" for the title put back
    int bar_changes = 0;                 // the host was told to draw its bars again
};
Seen seen;

const PcRecorder recorder = {nullptr, [](const PcInput& in) { seen.inputs.push_back(in); }};

// A host that takes screenshots at once, each done with the note "saved N".
const LiveHost fake = {
    .toggle_fullscreen = [] { ++seen.toggles; },
    .screenshot =
        [] {
            ++seen.screenshots;
            seen.waiting.push_back({"saved " + std::to_string(seen.screenshots), "brief"});
        },
    .note_done = []() -> std::optional<ScreenshotNote> {
        if (seen.waiting.empty()) return std::nullopt;
        ScreenshotNote n = seen.waiting.front();
        seen.waiting.erase(seen.waiting.begin());
        return n;
    },
    .show_title = [](const std::string& title,
                     bool noted) { seen.lines.emplace_back(noted ? title : ""); },
    .bars_changed = [] { ++seen.bar_changes; },
};

class Live : public ::testing::Test {
  protected:
    void SetUp() override {
        seen = Seen{};
        headless_setup({});
        pc_start(&headless_host);
        pc_record(&recorder);
        live_open(&fake);
    }
    void TearDown() override { pc_record(nullptr); }
};

constexpr PcKey f12{0, 134}, a_key{'a', 30}, shift_f12{0, 135};

TEST_F(Live, KeyPressesGoToThePcAndTheHost) {
    struct Case {
        const char* what;
        std::vector<PcKey> keys;
        KeyAction action;
        bool repeated;
        int typed, breaks, toggles, screenshots;
    };
    const Case cases[] = {
        {"a key", {a_key}, KeyAction::type, false, 1, 0, 0, 0},
        {"two keys of one press", {a_key, a_key}, KeyAction::type, false, 2, 0, 0, 0},
        {"Ctrl+Break", {}, KeyAction::ctrl_break, false, 0, 1, 0, 0},
        {"Ctrl+Break held", {}, KeyAction::ctrl_break, true, 0, 1, 0, 0},
        {"Alt+Enter", {}, KeyAction::toggle_fullscreen, false, 0, 0, 1, 0},
        {"Alt+Enter held: one toggle only", {}, KeyAction::toggle_fullscreen, true, 0, 0, 0, 0},
        {"F12: a key and a screenshot", {f12}, KeyAction::type, false, 1, 0, 0, 1},
        {"F12 held: the key again, no screenshot", {f12}, KeyAction::type, true, 1, 0, 0, 0},
        {"Shift+F12 is only a key", {shift_f12}, KeyAction::type, false, 1, 0, 0, 0},
        {"F12 with another key is no screenshot", {f12, a_key}, KeyAction::type, false, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        live_keys(c.keys, c.action, c.repeated, 0);
        int typed = 0, breaks = 0;
        for (const PcInput& in : seen.inputs) in.ctrl_break ? ++breaks : ++typed;
        EXPECT_EQ(typed, c.typed) << c.what;
        EXPECT_EQ(breaks, c.breaks) << c.what;
        EXPECT_EQ(seen.toggles, c.toggles) << c.what;
        EXPECT_EQ(seen.screenshots, c.screenshots) << c.what;
        for (std::size_t i = 0; i < c.keys.size() && i < seen.inputs.size(); ++i)
            EXPECT_EQ((PcKey{seen.inputs[i].character, seen.inputs[i].scan}), c.keys[i]) << c.what;
    }
}

TEST_F(Live, AKeyHeldNeverTakesTheLastPlaceOfTheBuffer) {
    // The program is slow to take its keys: q held fills the buffer but for one place, which
    // ESC pressed then takes; a press goes in where a repeat would not, as long as there is room.
    constexpr PcKey q{'q', 16}, esc{27, 1};
    for (int i = 0; i < 40; ++i) live_keys(std::vector<PcKey>{q}, KeyAction::type, i > 0, 0);
    EXPECT_EQ(pc_keyboard_room(), 1);
    live_keys(std::vector<PcKey>{esc}, KeyAction::type, false, 0);
    EXPECT_EQ(pc_keyboard_room(), 0);
    ASSERT_EQ(seen.inputs.size(), 15u);
    EXPECT_EQ(seen.inputs.back().character, 27);
    live_keys(std::vector<PcKey>{a_key}, KeyAction::type, false, 0);
    EXPECT_EQ(seen.inputs.size(), 15u) << "a full buffer drops a press, as the PC's did";
}

TEST_F(Live, AKeyIsHeldFromItsPressToItsRelease) {
    EXPECT_FALSE(live_key_down(30));
    EXPECT_TRUE(live_key_down(30)) << "down again before it came up: the keyboard's repeat";
    EXPECT_FALSE(live_key_down(31)) << "another key is its own";
    live_key_up(30);
    EXPECT_FALSE(live_key_down(30)) << "pressed again";
    live_keys_up();
    EXPECT_FALSE(live_key_down(30)) << "the window lost the keyboard, and had it back";
    EXPECT_FALSE(live_key_down(31));
    live_open(&fake);
    EXPECT_FALSE(live_key_down(30)) << "a display opened again has no key down";
}

TEST_F(Live, AHostWithoutAnActionStillTypesItsKeys) {
    live_open(nullptr);
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 0);
    live_keys({}, KeyAction::toggle_fullscreen, false, 0);
    ASSERT_EQ(seen.inputs.size(), 1u);
    EXPECT_EQ(seen.inputs[0].scan, 134);
    EXPECT_EQ(seen.screenshots + seen.toggles, 0);
}

TEST_F(Live, ANoteStaysItsTimeThenTheTitleComesBack) {
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 1000);
    EXPECT_TRUE(seen.lines.empty()) << "shown only once the screenshot is done, at a present";
    live_present(1000);
    ASSERT_EQ(seen.lines, std::vector<std::string>{"saved 1"});
    live_present(1000 + live_note_us - 1);
    EXPECT_EQ(seen.lines.size(), 1u) << "put back before its time";
    // A second note meanwhile starts its time again.
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 2000000);
    live_present(2000000);
    live_present(1000 + live_note_us);
    EXPECT_EQ(seen.lines.size(), 2u) << "the second note went with the first one's time";
    live_present(2000000 + live_note_us);
    live_present(2000000 + 2 * live_note_us);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"saved 1", "saved 2", ""}))
        << "the title put back once";
}

TEST_F(Live, TheNotesBriefIsOnTheBarsInFullscreenWhileItShows) {
    EXPECT_EQ(live_bar_line(true), "");
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 0);
    live_present(0);
    EXPECT_EQ(live_bar_line(true), "brief");
    EXPECT_EQ(live_bar_line(false), "") << "a window has its title for it";
    EXPECT_EQ(seen.bar_changes, 1);
    live_present(live_note_us);
    EXPECT_EQ(live_bar_line(true), "");
    EXPECT_EQ(seen.bar_changes, 2) << "the bars drawn bare again";
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 2 * live_note_us);
    live_present(2 * live_note_us);
    live_open(&fake);
    EXPECT_EQ(live_bar_line(true), "") << "a display opened again has bare bars";
}

TEST_F(Live, OpeningAgainForgetsANoteShown) {
    live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, 0);
    live_present(0);
    live_open(&fake);
    live_present(live_note_us);
    EXPECT_EQ(seen.lines.size(), 1u);
}

TEST_F(Live, AHostThatCannotTellRepeatsTakesOneScreenshotForF12Held) {
    // Presses 0.7 s apart start anew; repeats come faster, the first after the repeat delay.
    LiveHost guessing = fake;
    guessing.guesses_repeats = true;
    live_open(&guessing);
    std::int64_t t = 10000000;
    struct Step {
        std::int64_t after_us;
        bool starts;
    } steps[] = {{0, true},      {500000, false}, {33000, false}, {33000, false},
                 {700000, true}, {800000, true},  {100, false}};
    int want = 0;
    for (const Step& s : steps) {
        t += s.after_us;
        live_keys(std::vector<PcKey>{f12}, KeyAction::type, false, t);
        want += s.starts;
        EXPECT_EQ(seen.screenshots, want) << t;
    }
    EXPECT_EQ(seen.inputs.size(), std::size(steps)) << "every F12 still goes to the PC";
}

// The hint at the start, the keys on F1, the paused word: on the bars of a host the user types
// into, for their time or until a key, and never in a replay or a screensaver.
TEST_F(Live, TheHintAndTheKeysComeAndGo) {
    LiveHost typing = fake;
    typing.shows_keys = true;
    constexpr PcKey f1{0, 59};
    auto press = [](PcKey k, std::int64_t t, bool repeated = false) {
        live_keys(std::vector<PcKey>{k}, KeyAction::type, repeated, t);
    };
    live_open(&typing);
    EXPECT_EQ(live_bar_line(false), live_hint_text);
    live_present(1000000); // its time starts with the first picture
    live_present(1000000 + live_hint_us - 1);
    EXPECT_EQ(live_bar_line(true), live_hint_text);
    EXPECT_EQ(seen.bar_changes, 0);
    live_present(1000000 + live_hint_us);
    EXPECT_EQ(live_bar_line(false), "");
    EXPECT_EQ(seen.bar_changes, 1);

    // F1 shows the keys, and still goes to the PC; F1 again, or another key, takes them away;
    // so does their time. A repeat of F1 changes nothing.
    struct Step {
        PcKey key;
        bool repeated;
        std::int64_t at_us;
        const char* shown;
    } steps[] = {{f1, false, 10000000, live_keys_text},
                 {f1, true, 10500000, live_keys_text},
                 {f1, false, 11000000, ""},
                 {f1, false, 12000000, live_keys_text},
                 {a_key, false, 13000000, ""},
                 {f1, false, 14000000, live_keys_text}};
    for (const Step& s : steps) {
        press(s.key, s.at_us, s.repeated);
        EXPECT_EQ(live_bar_line(false), s.shown) << s.at_us;
    }
    live_present(14000000 + live_keys_us - 1);
    EXPECT_EQ(live_bar_line(false), live_keys_text);
    live_present(14000000 + live_keys_us);
    EXPECT_EQ(live_bar_line(false), "");
    EXPECT_EQ(seen.inputs.size(), std::size(steps)) << "every key still goes to the PC";

    // The hint goes on the first key, whatever it is (here Alt+Enter).
    live_open(&typing);
    live_present(0);
    live_keys({}, KeyAction::toggle_fullscreen, false, 1000);
    EXPECT_EQ(live_bar_line(false), "");

    // Neither in a replay, nor for a host that reads no keys.
    host_options.playing = "morning.run";
    live_open(&typing);
    press(f1, 0);
    EXPECT_EQ(live_bar_line(false), "");
    host_options.playing = nullptr;
    live_open(&fake);
    press(f1, 0);
    EXPECT_EQ(live_bar_line(false), "");
}

// While Pause holds the program the bars say so, at the presents of the hold; the key that
// ends it takes the word away.
TEST_F(Live, TheBarsSayWhilePauseHolds) {
    LiveHost typing = fake;
    typing.shows_keys = true;
    static std::vector<std::string> lines; // the bars' line at each present
    static int presents;
    lines.clear();
    presents = 0;
    static const Host host = {
        headless_host.open_display,
        headless_host.close_display,
        [](Picture) {
            live_present(headless_host.now_us());
            lines.push_back(live_bar_line(false));
        },
        [] {
            if (++presents == 5) live_keys(std::vector<PcKey>{a_key}, KeyAction::type, false, 0);
        },
        headless_host.now_us,
        headless_host.wait_until,
        headless_host.calendar_us,
        headless_host.exit,
    };
    pc_start(&host);
    live_open(&typing);
    live_keys(std::vector<PcKey>{a_key}, KeyAction::type, false, 0); // the hint goes
    live_keys({}, KeyAction::pause, false, 0);
    live_keys({}, KeyAction::pause, true, 0); // a repeat is no key that ends it
    set_video_mode(0x13);
    pause_ms(10);
    std::vector<std::string> want = {""};
    want.insert(want.end(), 4, live_paused_text);
    EXPECT_EQ(lines, want);
    EXPECT_FALSE(pc_held());
    live_present(0);
    EXPECT_EQ(live_bar_line(false), "");
    ASSERT_EQ(seen.inputs.size(), 2u) << "the key that ended the hold was swallowed";
    EXPECT_TRUE(seen.inputs[1].pause);
    EXPECT_EQ(seen.inputs[1].hold_frames, 4);
}

TEST(LiveTitle, SaysAReplayIsOne) {
    EXPECT_EQ(live_title(), "ringflow");
    host_options.playing = "/tmp/runs/morning.run";
    EXPECT_EQ(live_title(), "ringflow: replay of morning.run");
    host_options.playing = "plain.run";
    EXPECT_EQ(live_title(), "ringflow: replay of plain.run");
    host_options.playing = nullptr;
}

// A program that asks for two endings while its events are handled, then checks.
int ends_twice(int, char**) {
    live_end(5);
    live_end(7);
    live_check();
    return 99; // not reached: the first ending stands
}

int ends_never(int, char**) {
    live_check();
    return 3;
}

TEST(LiveEnd, TheFirstEndingAskedForStandsAndComesAtTheCheck) {
    headless_setup({});
    live_open(nullptr);
    EXPECT_EQ(headless_run(ends_twice), 5);
    live_open(nullptr); // a display opened again has no ending waiting
    EXPECT_EQ(headless_run(ends_never), 3);
}

// A host whose events leave an ending for the check: none the first time it is asked, then
// 4 (a window closed inside the toolkit's dispatch, say).
int host_asks = 0;
const LiveHost ends_later = {.ending = [] { return ++host_asks > 1 ? 4 : -1; }};

int checks_twice(int, char**) {
    live_check();
    live_check();
    return 99; // not reached: the host's ending comes at the second check
}

int asks_then_checks(int, char**) {
    live_end(6);
    live_check();
    return 99;
}

TEST(LiveEnd, AHostsEndingComesAtTheCheckAfterOneAskedForFirst) {
    headless_setup({});
    host_asks = 0;
    live_open(&ends_later);
    EXPECT_EQ(headless_run(checks_twice), 4);
    EXPECT_EQ(host_asks, 2);
    host_asks = 1;
    live_open(&ends_later);
    EXPECT_EQ(headless_run(asks_then_checks), 6) << "the first ending asked for stands";
    live_open(nullptr);
}

TEST(LiveSignals, WhichSignalsEndTheProgramWithWhichStatus) {
    struct Case {
        LiveSignals rules;
        int sig, status;
    };
    const Case cases[] = {
        {{false, true}, SIGTERM, 143}, {{false, false}, SIGINT, 130},  {{false, true}, SIGHUP, 129},
        {{true, true}, SIGTERM, 0},    {{true, false}, SIGINT, 130},   {{true, true}, SIGHUP, 129},
        {{false, true}, SIGUSR1, -1},  {{false, false}, SIGWINCH, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(live_signal_status(c.rules, c.sig), c.status)
            << "signal " << c.sig << (c.rules.quiet_term ? " (quiet SIGTERM)" : "");
}

TEST(LiveRetry, TriesAgainUntilTheDisplayAnswers) {
    int tries = 0;
    EXPECT_TRUE(live_retry([&] { return ++tries == 3; }));
    EXPECT_EQ(tries, 3);
    tries = 0;
    EXPECT_TRUE(live_retry([&] { return ++tries > 0; }));
    EXPECT_EQ(tries, 1) << "a display that answers at once is asked once";
}

} // namespace
