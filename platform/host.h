// host.h: the seam between the emulated PC and the modern machine that presents it.
//
// A host is a table of functions: headless (headless.cpp), a desktop window on X11
// (x11/window.cpp) or on Wayland (wayland/window.cpp), a screensaver's window (x11/saver.cpp),
// a terminal (terminal/terminal.cpp) and a web page (web/page.cpp). The start-up picks one and
// hands it to pc_start(); from then on only the emulated PC calls it. Hosts call back into the
// PC through the pc_* functions below, to type keys and to end the program.
//
// So a host and the PC call each other, but only in this shape: the PC reaches a host through
// the table it was given, never by name, and a host reaches the PC through pc_*; the PC
// includes no host's header and links to none.
//
// Times are microseconds of the host's monotonic clock. The PC derives its ticks from a fixed
// base on that clock, so no error builds up however long it runs.
#pragma once

#include <cstdint>
#include <span>

// The picture as the PC shows it: 64,000 palette indices and 256 colour table entries of
// three 6-bit components (red, green, blue). The pointers are the PC's own memory, valid for
// the whole run, so a host may keep them to redraw.
struct Picture {
    const std::uint8_t* pixels;
    const std::uint8_t* colours;
};

struct Host {
    // Mode 13h: make the 320 x 200 display appear. Returns false if it cannot, in which case
    // the PC ends the program with status 1 (the host has said why on stderr).
    bool (*open_display)();

    // Text mode: make the display go away. Also called by pc_exit(). Safe to call twice.
    void (*close_display)();

    // Show the picture. Called at every pause, before the wait, and at most once per display
    // refresh while a burst of typed keys keeps the program from pausing. A host may skip the
    // work when nothing changed since its last present. Must not block on the display.
    void (*present)(Picture picture);

    // Moves typed input into the keyboard buffer (pc_type_key) and handles other events,
    // without blocking.
    void (*poll)();

    // Monotonic time, in microseconds.
    std::int64_t (*now_us)();

    // Sleeps until now_us() reaches the given time, handling events meanwhile (typed keys go
    // into the keyboard buffer). Never spins. May return late, never early.
    void (*wait_until)(std::int64_t time_us);

    // Calendar time: microseconds since 1 January 1970, UTC.
    std::int64_t (*calendar_us)();

    // Ends the program with the given status, once pc_exit() has closed the display. Does not
    // return: the live hosts end the process (host_exit), the headless host ends the run and
    // returns the status from headless_run(), the page waits for a key to start it again.
    void (*exit)(int status);
};

// Boots the emulated PC on a host: empty keyboard buffer, the clock set from the host's
// calendar time of day, display closed. Called by the start-up before the program's main;
// may be called again to run the program afresh.
void pc_start(const Host* host);

// For hosts: a key typed, as the BIOS holds it (character code, scan code; character 0 for
// an extended key). Dropped when the 15-key buffer is full, as on the PC.
void pc_type_key(std::uint8_t character, std::uint8_t scan);

// For hosts: Ctrl+Break was pressed. The BIOS empties the keyboard buffer, and at its next key
// call (key_waiting or wait_key) the program ends as DOS ends it, with status 130.
void pc_type_break();

// For hosts: the picture as it stands now.
Picture pc_picture();

// For hosts: how many more keys the buffer takes now.
int pc_keyboard_room();

// For hosts and start-up code: ends the program at once with the given status (130 after a
// break, 143 after SIGTERM, 0 when the window was closed), closing the display first, then
// through the host's exit.
[[noreturn]] void pc_exit(int status);

// A key the PC took into its keyboard buffer (a key dropped by the full buffer is none), or a
// Ctrl+Break, with the moment the program sees it: `poll` counts the PC's looks at the
// keyboard (each key call's poll of the host) from 1, and a key taken during look P, or in the
// waits between look P-1 and look P, is seen at look P, since nothing observes the buffer in
// between. Typed again at the same looks, the same inputs give the same run.
struct PcInput {
    std::uint64_t poll;
    std::uint8_t character, scan; // as pc_type_key; both 0 for a break
    bool ctrl_break;
};

// What decides a run's frames, as the PC reports it to whoever records the run (run_file.h).
// Either function may be null.
struct PcRecorder {
    void (*seed)(std::int64_t calendar_s); // what calendar_time() gave, at its first call
    void (*input)(const PcInput& input);   // each key taken, each Ctrl+Break, as it happens
};

// Sets the recorder the PC reports to (null: none). It stays through pc_start.
void pc_record(const PcRecorder* recorder);

// A recorded run for the PC to play instead of the host's keys: calendar_time() gives `seed`
// and each input is typed at its look at the keyboard. Keys the host types are not given to
// the program, but ESC (character 27) ends it with status 0, as closing the window does.
// With `end`, the PC ends the program with status 0 once frame `frames` has shown for its
// tick and look `polls` has come, where the run ended (or, when `frames` is 0, at the first
// frame or wait for a key after the last input has been typed).
struct PcPlayback {
    std::int64_t seed;
    std::span<const PcInput> inputs; // in rising order of poll
    long frames;
    std::uint64_t polls;
    bool end;
};

// Sets the run the PC plays (null: none; it and its inputs must outlive the run). It stays
// through pc_start, which starts it again from its beginning.
void pc_play(const PcPlayback* playback);

// Frames shown so far, counted from 1: the presents at the program's pauses, and those of
// wait_key after it has waited for a key (the headless host's frames, as its clock moves only
// in waits). Presents during a burst of keys are not frames.
long pc_frames();

// Looks at the keyboard so far (the count PcInput::poll is in).
std::uint64_t pc_polls();

// How the user asked the live hosts to present the PC, from the command line. The start-up
// fills it before pc_start(); hosts read it when they open the display. Its defaults are what
// the program does with no options.
struct HostOptions {
    bool fullscreen = false;     // window: start in desktop fullscreen
    int width = 0, height = 0;   // window: inner size; 0 x 0: chosen to suit the screen
    bool root = false;           // screensaver: draw on the (virtual) root window
    unsigned long window_id = 0; // screensaver: draw into this X window; 0: none
    std::int64_t seed = -1;      // calendar seconds the program sees at start; -1: real time
    const char* terminal_graphics = nullptr; // terminal: "kitty", "sixel" or "blocks"; null: auto
    const char* playing = nullptr;           // --play: the saved run shown; null: a live run
};
extern HostOptions host_options;

// For hosts on the real machine: its monotonic clock and its calendar, in microseconds, as
// their now_us and calendar_us. With host_options.seed set, the calendar starts at the seed
// on its first reading and runs on with the monotonic clock from there.
std::int64_t host_monotonic_us();
std::int64_t host_calendar_us();

// For hosts on the real machine, as their exit: ends the process with the status.
void host_exit(int status);

// The 6-bit DAC component shown as 8 bits, the same everywhere: 0 -> 0, 63 -> 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
