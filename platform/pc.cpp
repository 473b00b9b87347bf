// The emulated PC: VGA (mode, framebuffer, DAC), the BIOS keyboard buffer, the timer and the
// DOS time of day, the C library's calendar time and generator. All of its state is in `pc`, but
// the DAC's, which is `pc_dac` (pc.h) so that port_out can be inline.
#include "platform/pc.h"

#include "platform/host.h"
#include "platform/recording.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

std::uint8_t framebuffer[64000];
PcDac pc_dac;

namespace {

constexpr std::int64_t timer_hz = 1193182;       // the PIT's input clock
constexpr std::int64_t tick_divisor = 65536;     // one tick per 65,536 input cycles
constexpr std::int64_t ticks_per_day = 0x1800B0; // where the BIOS rolls the count over
constexpr std::int64_t us_per_divisor = tick_divisor * 1000000;
constexpr std::int64_t ms_per_day = 86400000;
constexpr int keyboard_size = 15;
constexpr std::int64_t refresh_us = 16667; // present a key burst no more often than this

struct BiosKey {
    std::uint8_t character, scan;
};

struct Pc {
    const Host* host;

    // VGA
    bool display_open; // the DAC is pc_dac, in pc.h

    // BIOS type-ahead buffer and the DOS console's pending second half of an extended key
    BiosKey keys[keyboard_size];
    int key_head, key_count;
    int pending_scan;   // -1 when none
    bool break_pressed; // Ctrl+Break, for DOS to act on at the next key call
    // Pause: pressed, the program is held at its next wait until a key; `holding` while it is
    // (the hold's look and frames so far, for the recorder).
    bool paused, holding;
    std::uint64_t hold_look;
    long hold_frames;

    // Clock: monotonic microseconds at which tick 0 (a local midnight) fell.
    std::int64_t midnight_us;
    std::int64_t last_present_us; // latest present or pause end, for presenting key bursts

    std::uint32_t random_state;

    // What a recorded run needs: the looks at the keyboard, whether one is under way, the
    // frames, whether wait_key waited since the last present (its next present is a frame
    // then, as it is on the headless host, whose clock moves only in waits), whether the seed
    // has been reported, and the next input of a run being played.
    std::uint64_t looks;
    bool in_look;
    long frames;
    bool waited;
    bool seed_reported;
    std::size_t next_input;
    bool escape_typed; // ESC during a playback: it ends at the next look, after the host's events

    // Kept through pc_start.
    const PcRecorder* recorder;
    const PcPlayback* playback;
};

Pc pc;

// Whole ticks elapsed in `us` microseconds; split so that the products stay in 64 bits.
std::int64_t ticks_in(std::int64_t us) {
    std::int64_t q = us / us_per_divisor, r = us % us_per_divisor;
    return q * timer_hz + r * timer_hz / us_per_divisor;
}

// First microsecond at which tick n has begun.
std::int64_t start_of_tick(std::int64_t n) {
    std::int64_t q = n / timer_hz, r = n % timer_hz;
    return q * us_per_divisor + (r * us_per_divisor + timer_hz - 1) / timer_hz;
}

std::int64_t tick_now() {
    return ticks_in(pc.host->now_us() - pc.midnight_us);
}

// The DOS time of day at tick n, read as pause_ms reads it: (h*3600 + m*60 + s) * 1000 +
// hundredths * 10. DOS spreads the day's ticks evenly over its 8,640,000 hundredths.
std::int64_t dos_ms_at(std::int64_t n) {
    return n % ticks_per_day * (ms_per_day / 10) / ticks_per_day * 10;
}

void load_default_palette() {
    static const std::uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                            {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                            {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                            {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const std::uint8_t greys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                           28, 32, 36, 40, 45, 50, 56, 63};
    // Nine hue circles of 24 entries: three intensities, each at three saturations. Each row
    // holds the five steps from the low component to the high one.
    static const std::uint8_t steps[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    std::uint8_t* e = pc_dac.colours;
    for (const auto& c : ega) e = static_cast<std::uint8_t*>(std::memcpy(e, c, 3)) + 3;
    for (std::uint8_t g : greys) *e++ = g, *e++ = g, *e++ = g;
    for (const auto& s : steps) {
        // From blue round through magenta, red, yellow, green and cyan back towards blue:
        // in each sixth one component moves while the other two stay put.
        for (int h = 0; h < 24; ++h) {
            int sixth = h / 4, i = h % 4;
            int up = s[i], down = s[4 - i], lo = s[0], hi = s[4];
            std::uint8_t rgb[3];
            switch (sixth) {
            case 0: rgb[0] = up, rgb[1] = lo, rgb[2] = hi; break;
            case 1: rgb[0] = hi, rgb[1] = lo, rgb[2] = down; break;
            case 2: rgb[0] = hi, rgb[1] = up, rgb[2] = lo; break;
            case 3: rgb[0] = down, rgb[1] = hi, rgb[2] = lo; break;
            case 4: rgb[0] = lo, rgb[1] = hi, rgb[2] = up; break;
            default: rgb[0] = lo, rgb[1] = down, rgb[2] = hi; break;
            }
            *e++ = rgb[0], *e++ = rgb[1], *e++ = rgb[2];
        }
    }
    std::memset(e, 0, pc_dac.colours + sizeof pc_dac.colours - e); // 248 to 255 black
}

// The key that ends a Pause: the hold is over, and told to the recorder if it had begun (a key
// between the Pause and the wait in which it would have held the program ends it unseen).
void end_pause() {
    pc.paused = false;
    if (pc.holding && pc.recorder && pc.recorder->input)
        pc.recorder->input({pc.hold_look, 0, 0, false, true, pc.hold_frames});
    pc.holding = false;
}

// A key into the buffer, told to the recorder when it is taken; while Pause holds the program,
// the key that ends the hold, swallowed.
void take_key(std::uint8_t character, std::uint8_t scan) {
    if (pc.paused) return end_pause();
    if (pc.key_count == keyboard_size) return; // full: the PC beeped and dropped it
    pc.keys[(pc.key_head + pc.key_count++) % keyboard_size] = {character, scan};
    if (pc.recorder && pc.recorder->input)
        pc.recorder->input({pc.in_look ? pc.looks : pc.looks + 1, character, scan, false});
}

void take_break() {
    if (pc.paused) end_pause();
    pc.key_head = pc.key_count = 0;
    pc.break_pressed = true;
    if (pc.recorder && pc.recorder->input)
        pc.recorder->input({pc.in_look ? pc.looks : pc.looks + 1, 0, 0, true});
}

// An input of a run being played, as the host typed it.
void play_input(const PcInput& in) {
    if (in.ctrl_break)
        take_break();
    else
        take_key(in.character, in.scan);
}

// A look at the keyboard: the host's take_events, then the inputs of a run being played for it.
void look() {
    ++pc.looks;
    pc.in_look = true;
    pc.host->take_events();
    if (pc.escape_typed) pc_exit(0);
    if (const PcPlayback* play = pc.playback) {
        for (; pc.next_input < play->inputs.size(); ++pc.next_input) {
            const PcInput& in = play->inputs[pc.next_input];
            if (in.look > pc.looks) break;
            if (!in.pause)
                play_input(in); // a pause whose wait never came (a file made by hand): none
        }
    }
    pc.in_look = false;
}

// A played run with an end is over: its last frame has shown, and its last look at the
// keyboard has come (a run without an end line: its inputs have all been typed).
void end_playback_if_over() {
    const PcPlayback* play = pc.playback;
    if (!play || !play->end || !pc.display_open) return;
    // Past the last frame the run is over even if its file names more looks than it made.
    bool over = play->frames > 0 ? (pc.frames >= play->frames && pc.looks >= play->looks) ||
                                       pc.frames > play->frames
                                 : pc.next_input == play->inputs.size();
    if (over) pc_exit(0);
}

void present() {
    pc.waited = false;
    pc.host->present(pc_picture());
    pc.last_present_us = pc.host->now_us();
}

// The next tick of the clock, handling the host's events meanwhile and after.
void wait_tick() {
    pc.host->wait_until(start_of_tick(tick_now() + 1) + pc.midnight_us);
    pc.host->take_events();
    if (pc.escape_typed) pc_exit(0);
}

// Where the program waits (its pause, its wait for a key), a Pause pressed before holds it as
// the BIOS held it: tick by tick, a frame at each tick, until the key that ends it. A playback
// holds where its run was held, for as many frames.
void hold_if_paused() {
    bool held = false;
    auto frame = [] {
        if (!pc.display_open) return;
        ++pc.frames;
        present();
    };
    if (const PcPlayback* play = pc.playback) {
        std::span<const PcInput> inputs = play->inputs;
        for (;;) {
            // A pause among the inputs seen at the coming look; the keys before it came in the
            // same wait, before the Pause.
            std::size_t i = pc.next_input;
            while (i < inputs.size() && inputs[i].look == pc.looks + 1 && !inputs[i].pause) ++i;
            if (i == inputs.size() || inputs[i].look != pc.looks + 1) break;
            for (; pc.next_input < i; ++pc.next_input) play_input(inputs[pc.next_input]);
            long frames = inputs[pc.next_input++].hold_frames;
            held = true;
            for (long f = 0;; ++f) {
                wait_tick();
                end_playback_if_over(); // a run that ended while held
                if (f == frames) break;
                frame();
            }
        }
    } else if (pc.paused) {
        held = pc.holding = true;
        pc.hold_look = pc.looks + 1;
        pc.hold_frames = 0;
        for (wait_tick(); pc.paused; wait_tick()) {
            ++pc.hold_frames;
            frame();
        }
    }
    if (held) pc.last_present_us = pc.host->now_us();
}

// DOS's look at the console before a key call: a break pressed since the last one, or Ctrl-C
// as the next character (not the second half of an extended key, which DOS already holds),
// ends the program through its default Ctrl-C handler, leaving the display as it is.
void check_break() {
    bool ctrl_c_next =
        pc.pending_scan < 0 && pc.key_count > 0 && pc.keys[pc.key_head].character == ctrl_c;
    if (pc.break_pressed || ctrl_c_next) pc_exit(130);
}

} // namespace

void pc_start(const Host* host) {
    const PcRecorder* recorder = pc.recorder;
    const PcPlayback* playback = pc.playback;
    pc = Pc{};
    pc.recorder = recorder;
    pc.playback = playback;
    pc_dac = PcDac{};
    pc.host = host;
    pc.pending_scan = -1;
    load_default_palette();
    std::memset(framebuffer, 0, sizeof framebuffer);

    // Tick 0 is the local midnight before the host's calendar time, so the DOS time of day
    // reads as the wall clock did.
    std::int64_t cal = host->calendar_us(), now = host->now_us();
    std::time_t secs =
        static_cast<std::time_t>(cal >= 0 ? cal / 1000000 : (cal - 999999) / 1000000);
    std::tm local{};
    localtime_r(&secs, &local);
    std::int64_t since_midnight =
        (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * std::int64_t{1000000} +
        (cal - static_cast<std::int64_t>(secs) * 1000000);
    pc.midnight_us = now - since_midnight;
    pc.last_present_us = now;
}

void pc_type_key(std::uint8_t character, std::uint8_t scan) {
    if (!pc.playback)
        take_key(character, scan);
    else if (character == 27)
        pc.escape_typed = true; // ESC ends a playback, once the host is out of its events
}

void pc_type_break() {
    if (!pc.playback) take_break();
}

void pc_type_pause() {
    if (pc.playback) return;
    if (pc.paused)
        end_pause(); // a key, like any other
    else
        pc.paused = true;
}

bool pc_held() {
    return pc.holding;
}

bool pc_holding(PcInput& out) {
    if (!pc.holding) return false;
    out = {pc.hold_look, 0, 0, false, true, pc.hold_frames};
    return true;
}

void pc_record(const PcRecorder* recorder) {
    pc.recorder = recorder;
}

void pc_play(const PcPlayback* playback) {
    pc.playback = playback;
    pc.next_input = 0;
}

long pc_frames() {
    return pc.frames;
}

std::uint64_t pc_looks() {
    return pc.looks;
}

Picture pc_picture() {
    return {framebuffer, pc_dac.colours};
}

int pc_keyboard_room() {
    return keyboard_size - pc.key_count;
}

void pc_exit(int status) {
    if (pc.host) {
        pc.host->close_display();
        pc.host->exit(status);
    }
    std::exit(status); // no host yet, or one whose exit returned
}

void set_video_mode(int mode) {
    if (mode == 0x13) {
        std::memset(framebuffer, 0, sizeof framebuffer);
        load_default_palette();
        pc_dac.index = pc_dac.component = 0;
        if (!pc.display_open && !pc.host->open_display()) pc_exit(1);
        pc.display_open = true;
    } else if (mode == 0x03) {
        if (pc.display_open) pc.host->close_display();
        pc.display_open = false;
    }
}

int key_waiting() {
    look();
    check_break();
    if (pc.key_count > 0 || pc.pending_scan >= 0) return 1;
    return 0;
}

int wait_key() {
    check_break();
    if (pc.pending_scan >= 0) {
        int scan = pc.pending_scan;
        pc.pending_scan = -1;
        return scan;
    }
    // Keys typed in a burst are worked off without a pause; keep the display moving.
    if (pc.display_open && pc.host->now_us() - pc.last_present_us >= refresh_us) {
        if (pc.waited) ++pc.frames;
        present();
    }
    for (look(); check_break(), pc.key_count == 0; look()) {
        end_playback_if_over(); // nothing more will be typed
        pc.waited = true;
        pc.host->wait_until(start_of_tick(tick_now() + 1) + pc.midnight_us);
        hold_if_paused();
        pc.waited = true; // the hold's last tick is a wait, whatever it presented before
    }
    BiosKey k = pc.keys[pc.key_head];
    pc.key_head = (pc.key_head + 1) % keyboard_size;
    --pc.key_count;
    if (k.character == 0) pc.pending_scan = k.scan;
    return k.character;
}

void pause_ms(int ms) {
    // The PC read the time of day until it reached the start plus ms, less 5 ms per hundredth
    // of the latest step of the hundredths when that step was 2 to 10. The reading only moves
    // at ticks, so find the tick at which the loop would have returned.
    std::int64_t tick = tick_now();
    std::int64_t start = dos_ms_at(tick), previous = start, step = 0;
    auto reading = [start](std::int64_t n) {
        std::int64_t r = dos_ms_at(n);
        return r < start ? r + ms_per_day : r;
    };
    while (reading(tick) < start + ms - (step >= 2 && step <= 10 ? 5 * step : 0)) {
        std::int64_t r = reading(++tick);
        if (r != previous) step = (r - previous) / 10, previous = r;
    }
    if (pc.display_open) {
        ++pc.frames;
        present();
    }
    pc.host->wait_until(start_of_tick(tick) + pc.midnight_us);
    pc.last_present_us = pc.host->now_us();
    end_playback_if_over(); // once its last frame has shown for its tick
    hold_if_paused();
}

std::int64_t calendar_time() {
    std::int64_t secs;
    if (pc.playback) {
        secs = pc.playback->seed;
    } else {
        std::int64_t us = pc.host->calendar_us();
        secs = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
        secs += us - secs * 1000000 >= 500000 ? 1 : 0; // the DOS hundredths round
    }
    if (!pc.seed_reported && pc.recorder && pc.recorder->seed) pc.recorder->seed(secs);
    pc.seed_reported = true;
    return secs;
}

void seed_random(std::uint32_t seed) {
    pc.random_state = seed;
}

int random_value() {
    pc.random_state = pc.random_state * 1103515245u + 12345u;
    return static_cast<int>((pc.random_state >> 16) & 0x7FFF);
}
