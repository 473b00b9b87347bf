#include "platform/headless.h"
#include "platform/host.h"
#include "platform/key_script.h"
#include "platform/pc.h"
#include "platform/recording.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A host whose clock and calendar the test sets.
struct Fake {
    std::int64_t now = 1000000, calendar = 0;
    int opened = 0, closed = 0, presents = 0;
    int held_presents = 0; // presents while Pause held the program
    std::vector<std::pair<std::uint8_t, std::uint8_t>> typed_at_poll; // keys a poll delivers
    std::int64_t typed_from = 0; // ... once the clock has reached this
    bool break_typed = false;    // after them, Ctrl+Break
} fake;

// The program's end through the host, with its status.
struct Ended {
    int status;
};

const Host fake_host = {
    [] { return ++fake.opened, true; },
    [] { ++fake.closed; },
    [](Picture) { ++fake.presents, fake.held_presents += pc_held(); },
    [] {
        if (fake.now < fake.typed_from) return;
        for (auto [c, s] : fake.typed_at_poll) pc_type_key(c, s);
        fake.typed_at_poll.clear();
        if (fake.break_typed) pc_type_break();
        fake.break_typed = false;
    },
    [] { return fake.now; },
    [](std::int64_t t) { fake.now = std::max(fake.now, t); },
    [] { return fake.calendar; },
    [](int status) { throw Ended{status}; },
};

// First microsecond of tick n after midnight.
std::int64_t tick_start(std::int64_t n) {
    return (n * 65536000000 + 1193181) / 1193182;
}

class Pc : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        boot(0);
    }
    // Boots with the clock at the start of tick n of the day.
    static void boot(std::int64_t n) {
        fake = Fake{};
        fake.calendar = 20000LL * 86400 * 1000000 + tick_start(n);
        pc_start(&fake_host);
    }
    static std::array<int, 3> dac(int k) {
        const std::uint8_t* c = pc_picture().colours + k * 3;
        return {c[0], c[1], c[2]};
    }
};

TEST_F(Pc, DacTakesThreeWritesPerEntryAndMovesOn) {
    port_out(0x3C8, 10);
    for (int v : {1, 2, 3, 4, 5, 6, 0x47}) port_out(0x3C9, v); // third entry incomplete
    EXPECT_EQ(dac(10), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(dac(11), (std::array<int, 3>{4, 5, 6}));
    std::array<int, 3> twelve = dac(12);
    port_out(0x3C8, 255); // a new index drops the half-written entry
    EXPECT_EQ(dac(12), twelve);
    for (int v : {0x40 | 9, 0xFF, 0x100 | 7, 20, 21, 22}) port_out(0x3C9, v);
    EXPECT_EQ(dac(255), (std::array<int, 3>{9, 63, 7})); // low 6 bits of the low byte
    EXPECT_EQ(dac(0), (std::array<int, 3>{20, 21, 22})); // index wraps to 0
    port_out(0x3C7, 1);                                  // other ports are not the DAC's
    port_out(0x3C9, 30), port_out(0x3C9, 31), port_out(0x3C9, 32);
    EXPECT_EQ(dac(1), (std::array<int, 3>{30, 31, 32}));
}

TEST_F(Pc, Mode13hClearsThePictureAndLoadsTheDefaultPalette) {
    framebuffer[123] = 9;
    port_out(0x3C8, 0), port_out(0x3C9, 5), port_out(0x3C9, 5), port_out(0x3C9, 5);
    set_video_mode(0x13);
    EXPECT_EQ(fake.opened, 1);
    EXPECT_EQ(framebuffer[123], 0);
    struct Case {
        int k;
        std::array<int, 3> rgb;
    } cases[] = {{0, {0, 0, 0}},      {1, {0, 0, 42}},     {6, {42, 21, 0}},   {15, {63, 63, 63}},
                 {16, {0, 0, 0}},     {23, {24, 24, 24}},  {31, {63, 63, 63}}, {32, {0, 0, 63}},
                 {36, {63, 0, 63}},   {40, {63, 0, 0}},    {44, {63, 63, 0}},  {48, {0, 63, 0}},
                 {52, {0, 63, 63}},   {55, {0, 16, 63}},   {56, {31, 31, 63}}, {104, {0, 0, 28}},
                 {224, {11, 11, 16}}, {247, {11, 12, 16}}, {248, {0, 0, 0}},   {255, {0, 0, 0}}};
    for (const Case& c : cases) EXPECT_EQ(dac(c.k), c.rgb) << "entry " << c.k;
    set_video_mode(0x03);
    set_video_mode(0x03);
    EXPECT_EQ(fake.closed, 1);
}

TEST_F(Pc, KeyboardHoldsFifteenKeysAndSplitsExtendedOnes) {
    EXPECT_FALSE(key_waiting());
    pc_type_key(0, 72);
    for (int i = 0; i < 16; ++i) pc_type_key(static_cast<std::uint8_t>('a' + i), 0);
    EXPECT_EQ(pc_keyboard_room(), 0);
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(wait_key(), 0);
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(wait_key(), 72);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(wait_key(), 'a' + i); // 'o' and 'p' were dropped
    EXPECT_FALSE(key_waiting());
}

TEST_F(Pc, CtrlCAndCtrlBreakEndTheProgramAtTheNextKeyCall) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;
        bool ctrl_break; // pressed after the keys
        std::vector<int> read;
        bool ends;
    } cases[] = {
        {"Ctrl-C first", {{3, 46}, {'f', 33}}, false, {}, true},
        {"Ctrl-C as <3> gives it", {{3, 0}}, false, {}, true},
        {"Ctrl-C behind keys", {{'f', 33}, {0, 72}, {3, 46}, {'g', 34}}, false, {'f', 0, 72}, true},
        {"Ctrl+2 is no Ctrl-C", {{0, 3}, {'f', 33}}, false, {0, 3, 'f'}, false},
        {"Ctrl+Break with keys buffered", {{'f', 33}, {'g', 34}}, true, {}, true},
        {"Ctrl+Break on an empty buffer", {}, true, {}, true},
    };
    for (const Case& c : cases) {
        boot(0);
        set_video_mode(0x13);
        for (auto [ch, scan] : c.keys) pc_type_key(ch, scan);
        if (c.ctrl_break) {
            pc_type_break();
            EXPECT_EQ(pc_keyboard_room(), 15) << c.what; // the BIOS emptied the buffer
        }
        std::vector<int> read;
        int status = -1;
        try {
            while (key_waiting()) read.push_back(wait_key());
        } catch (const Ended& e) {
            status = e.status;
        }
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(status, c.ends ? 130 : -1) << c.what;
        EXPECT_EQ(fake.closed, c.ends ? 1 : 0) << c.what; // the display closes, as at ESC
    }
}

TEST_F(Pc, KeyReadsSeeABreakThatComesWhileTheyRun) {
    // While wait_key waits for a key, Ctrl-C arrives: it ends there.
    fake.typed_at_poll = {{3, 46}};
    int status = -1;
    try {
        wait_key();
    } catch (const Ended& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 130);
    // Between the two halves of an extended key, Ctrl+Break: the second read ends.
    boot(0);
    pc_type_key(0, 72);
    EXPECT_EQ(wait_key(), 0);
    pc_type_break();
    EXPECT_THROW(wait_key(), Ended);
}

TEST_F(Pc, PauseEndsAtTheTickTheBusyWaitWouldHaveReached) {
    // Hundredths of the day at ticks 0..4: 0, 5, 10, 16, 21. A pause returns once the reading
    // reaches start + ms, less 5 ms per hundredth of the latest step when that is 2 to 10.
    struct Case {
        std::int64_t start_tick;
        int ms;
        std::int64_t ticks;
    } cases[] = {
        {0, 0, 0},           {0, 10, 1},    {3, 10, 1}, {0, 55, 1}, {0, 60, 1}, // 50 >= 60 - 25
        {0, 80, 2},          {2, 80, 1},                                        // 160 >= 180 - 30
        {0, 100, 2},         {0, 1000, 18},                                     // 980 >= 1000 - 25
        {1573039, 10, 1},                                                       // across midnight
        {1573030, 1000, 18},
    };
    for (const Case& c : cases) {
        boot(c.start_tick);
        std::int64_t before = fake.now;
        pause_ms(c.ms);
        EXPECT_EQ(fake.now - before, tick_start(c.start_tick + c.ticks) - tick_start(c.start_tick))
            << "from tick " << c.start_tick << " pause " << c.ms;
    }
}

TEST_F(Pc, PauseHoldsTheProgramAtItsNextWaitUntilAKeyWhichItSwallows) {
    struct Case {
        const char* what;
        bool in_key_wait;      // pressed while the program waits for a key, not in its pause
        bool ctrl_break;       // the hold ended by Ctrl+Break, not by keys
        std::vector<int> read; // what the program reads after the hold
    } cases[] = {
        {"in a pause, ended by a key", false, false, {'y'}},
        {"in a wait for a key, ended by a key", true, false, {'y'}},
        {"in a pause, ended by Ctrl+Break", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot(100);
        set_video_mode(0x13);
        std::int64_t start = fake.now;
        std::vector<std::uint8_t> colours(pc_picture().colours, pc_picture().colours + 768);
        pc_type_pause();
        EXPECT_FALSE(pc_held()) << "held from the next wait on, not before";
        // The keys come eight ticks on: the first ends the hold and is swallowed.
        fake.typed_from = start + tick_start(108) - tick_start(100);
        if (c.ctrl_break)
            fake.break_typed = true;
        else
            fake.typed_at_poll = {{'x', 45}, {'y', 21}};
        std::vector<int> read;
        int status = -1;
        try {
            if (c.in_key_wait)
                read.push_back(wait_key());
            else
                pause_ms(10);
            while (key_waiting()) read.push_back(wait_key());
        } catch (const Ended& e) {
            status = e.status;
        }
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(status, c.ctrl_break ? 130 : -1);
        EXPECT_FALSE(pc_held());
        // The wait ended at tick 101; held from there tick by tick to the eighth (the clock went
        // on), the picture shown at each tick it was still held (102 to 107), and nothing of
        // the program ran meanwhile.
        EXPECT_EQ(fake.now, fake.typed_from);
        EXPECT_EQ(fake.held_presents, 6);
        EXPECT_EQ(pc_frames(), c.in_key_wait ? 6 : 7);
        EXPECT_TRUE(std::equal(colours.begin(), colours.end(), pc_picture().colours));
    }
    // Pause, then a key before the program waits: the key ends it unseen, and is swallowed.
    boot(0);
    pc_type_pause();
    pc_type_key('x', 45);
    pc_type_key('y', 21);
    pause_ms(10);
    EXPECT_EQ(fake.held_presents, 0);
    EXPECT_EQ(wait_key(), 'y');
}

TEST_F(Pc, PausesKeepTheirPaceAcrossMidnightAndWithoutDrift) {
    boot(1573040 - 100);
    std::int64_t base = fake.now;
    for (int i = 1; i <= 300; ++i) {
        fake.now += 1234; // the turn's own work takes time; the next tick is still the next
        pause_ms(10);
        ASSERT_EQ(fake.now - base, tick_start(1573040 - 100 + i) - tick_start(1573040 - 100));
    }
    EXPECT_EQ(fake.presents, 0); // no display open, nothing to present
}

TEST_F(Pc, CalendarTimeRoundsToTheSecond) {
    struct Case {
        std::int64_t us, seconds;
    } cases[] = {{0, 0},
                 {499999, 0},
                 {500000, 1},
                 {1700000000999999, 1700000001},
                 {4294967295000000, 4294967295}};
    for (const Case& c : cases) {
        fake.calendar = c.us;
        EXPECT_EQ(calendar_time(), c.seconds) << c.us;
    }
}

TEST_F(Pc, GeneratorFollowsItsRecurrence) {
    seed_random(1);
    EXPECT_EQ(random_value(), 16838);
    EXPECT_EQ(random_value(), 5758);
    EXPECT_EQ(random_value(), 10113);
    seed_random(0);
    EXPECT_EQ(random_value(), 0); // 12345 >> 16
    seed_random(0xFFFFFFFF);
    std::uint32_t s = 0xFFFFFFFFu * 1103515245u + 12345u;
    EXPECT_EQ(random_value(), static_cast<int>((s >> 16) & 0x7FFF));
}

// Runs a key script in-process on seed 1, for at most `frames` frames.
Outcome run_script(const char* keys, long frames) {
    std::string error;
    KeyScript script = *parse_key_script(keys, error);
    return run_program(1, script.groups, frames);
}

TEST(CtrlC, EndsTheProgramAtItsNextKeyCall) {
    // Green, which no key here touches, counts the palette steps taken: the start-up's, one
    // per key handled and one per pause.
    struct Case {
        const char* keys;
        int status; // 130: the PC ended it; -1: still running at frame 4
        long frames;
        int red_brightness, steps;
    } cases[] = {
        {"0:<3>ffff", 130, 0, 127, 1},      // at the head: no key handled, no further step
        {"0:ff<3>ff", 130, 0, 125, 3},      // behind other keys
        {"0:ff<esc>", 0, 0, 125, 4},        // ESC, for comparison: its turn still steps
        {"2:ff<3>ff", 130, 2, 125, 5},      // in a later group
        {"0:ff<break>ff", 130, 0, 127, 1},  // Ctrl+Break: the keys before it are lost
        {"2:f;3:<break>", 130, 3, 126, 5},  // and it ends at the next key call
        {"0:<x:3>ff<x:46>", -1, 4, 125, 8}, // Ctrl+2, the extended (0, 3), is no Ctrl-C
        {"0:<3>", 130, 0, 127, 1},          // Ctrl-C alone
    };
    for (const Case& c : cases) {

        Outcome r = run_script(c.keys, 4);
        EXPECT_EQ(r.status, c.status) << c.keys;
        EXPECT_EQ(r.frames, c.frames) << c.keys;
        EXPECT_EQ(r.closed, c.status != -1) << c.keys; // the display closes, as at ESC
        EXPECT_EQ(demo::brightness[0], c.red_brightness) << c.keys;
        double green = 17515 / 16384.0; // seed 1: start phase, speed 65
        for (int i = 0; i < c.steps; ++i) green += 65 / 1024.0;
        EXPECT_DOUBLE_EQ(demo::phase[1], green) << c.keys;
    }
}

} // namespace
