/*
 * Sends single key codes to demo::handle_key and checks what they do to the speed and brightness
 * of the three channels, on a headless PC that the fixture starts afresh. A palette rebuild is
 * detected indirectly: mark() writes 50 into entry 1 through the VGA ports and entry1() reads it
 * back, so a surviving 50 means that nothing rebuilt the palette. Marking therefore has to come
 * after SetUp() and before the key.
 */
#include "demo/driver.h"
#include "demo/keys.h"
#include "platform/headless.h"
#include "platform/host.h"
#include "platform/pc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class Keys : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_setup({1, {}, nullptr, nullptr, nullptr});
        pc_start(&headless_host);
        demo::two_pi = std::atan(1.0) * 8.0;
        for (int i = 0; i < 3; ++i)
            demo::speed[i] = 80, demo::brightness[i] = 127, demo::level[i] = 40;
    }
    // Marks entry 1 so that a palette rebuild shows.
    static void mark() {
        // Port 0x3C8 picks the palette entry to write, and three writes to 0x3C9 then fill its
        // red, green and blue. The value 50 cannot pass for a rebuilt entry, which at level 40
        // holds 38 or 39 here.
        port_out(0x3C8, 1);
        for (int i = 0; i < 3; ++i) port_out(0x3C9, 50);
    }
    static int entry1(int channel) { return pc_picture().colours[3 + channel]; }
};

TEST_F(Keys, EachBoundKeyStepsItsChannel) {
    struct Case {
        char key;
        int channel, speed, brightness;
        bool rebuilds;
    } cases[] = {
        {'q', 0, 81, 127, false},
        {'a', 0, 79, 127, false},
        {'f', 0, 80, 126, true},
        {'w', 1, 81, 127, false},
        {'s', 1, 79, 127, false},
        {'g', 1, 80, 126, true},
        {'e', 2, 81, 127, false},
        {'d', 2, 79, 127, false},
        {'h', 2, 80, 126, true},
        // Raising brightness only works below 63, so at the start value it does nothing.
        {'r', 0, 80, 127, false},
        {'t', 1, 80, 127, false},
        {'y', 2, 80, 127, false},
    };
    for (const Case& c : cases) {
        SetUp();
        mark();
        demo::handle_key(c.key);
        for (int ch = 0; ch < 3; ++ch) {
            bool mine = ch == c.channel;
            EXPECT_EQ(demo::speed[ch], mine ? c.speed : 80) << c.key;
            EXPECT_EQ(demo::brightness[ch], mine ? c.brightness : 127) << c.key;
            // After a rebuild entry 1 holds level * brightness / 127 - 1.
            EXPECT_EQ(entry1(ch), c.rebuilds ? 40 * demo::brightness[ch] / 127 - 1 : 50) << c.key;
        }
    }
}

TEST_F(Keys, LimitsHold) {
    struct Case {
        char key;
        int speed, brightness; // before
        int speed_after, brightness_after;
    } cases[] = {
        {'q', 1023, 127, 1023, 127}, {'a', 0, 127, 0, 127}, {'q', 1022, 127, 1023, 127},
        {'a', 1, 127, 0, 127},       {'f', 80, 0, 80, 0},   {'f', 80, 1, 80, 0},
        {'r', 80, 62, 80, 63},       {'r', 80, 63, 80, 63}, {'r', 80, 100, 80, 100},
    };
    // There is no SetUp() between cases: the four keys used act on channel 0, whose two values are
    // set anew each time.
    for (const Case& c : cases) {
        demo::speed[0] = c.speed, demo::brightness[0] = c.brightness;
        demo::handle_key(c.key);
        EXPECT_EQ(demo::speed[0], c.speed_after) << c.key << " from " << c.speed;
        EXPECT_EQ(demo::brightness[0], c.brightness_after) << c.key << " from " << c.brightness;
    }
}

TEST_F(Keys, OtherCodesDoNothing) {
    // Codes above 255 check that a key is not cut to its low byte: 256 + 'q' is 369, whose low
    // byte is 'q' again.
    for (int key : {int{'Q'}, int{'F'}, int{'R'}, int{'1'}, int{' '}, 27, 13, 0, 255, 256 + 'q',
                    256 + 72, 283, 511}) {
        SetUp();
        mark();
        demo::handle_key(key);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(demo::speed[ch], 80) << key;
            EXPECT_EQ(demo::brightness[ch], 127) << key;
            EXPECT_EQ(entry1(ch), 50) << key;
        }
    }
}

} // namespace
