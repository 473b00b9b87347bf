// live.h: what every live host (the windows, the screensaver's window, the terminal, the page)
// does alike, written once. A host keeps its connection, its events and its drawing; it reports
// here what its events mean (keys translated, an end asked for) and follows one set of rules
// for signals, for ending and for a display that resets.
//
// A host calls live_open() when its display opens, with the few things only it can do; then,
// from its events: live_keys() for each translated key press, live_end() for an ending its
// events asked for; live_check() once the events in hand are handled, which ends the program if
// an ending or a signal came; live_present() at each present, for the note F12 shows, and
// live_bar_line() where it draws its bars.
#pragma once

#include "platform/host.h"
#include "platform/pc_keys.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A screenshot's outcome, as the hosts show it: `title` for the window's or the terminal's
// title ("Screenshot saved as PATH" or "No screenshot: WHY": they differ in the first word,
// so that a title cut short still tells them apart), `brief` for the bars in fullscreen (the
// file's name alone, or the reason).
struct ScreenshotNote {
    std::string title, brief;
};

// What only the host can do, for the shared policy. Any entry may be null: the host has none.
struct LiveHost {
    // Alt+Enter or F11: the host's fullscreen toggle.
    void (*toggle_fullscreen)() = nullptr;
    // F12: hands the picture, as the host shows it, to take_screenshot (draw/screenshot.h).
    void (*screenshot)() = nullptr;
    // Where the notes of the screenshots taken come from: screenshot_done (draw/screenshot.h).
    std::optional<ScreenshotNote> (*note_done)() = nullptr;
    // Shows `title` in the window's (or the terminal's) title: a screenshot's note, or with
    // `noted` false the title with no note (live_title()), which a host may show its own way.
    void (*show_title)(const std::string& title, bool noted) = nullptr;
    // What live_bar_line() gives has changed: the host draws its bars again at its next
    // present. Null for a host that draws none.
    void (*bars_changed)() = nullptr;
    // What the host's events have left for live_check() to end on, where they could not ask
    // for it there and then (an error handler, a callback inside the toolkit's dispatch): the
    // status to end with, having said why where it is a fault; -1 for none.
    int (*ending)() = nullptr;
    // The host sees no key come up (a terminal), so cannot tell a held key's repeats from
    // presses: live_keys guesses them from their pace instead (live_press_starts).
    bool guesses_repeats = false;
    // A host the user types into (not a screensaver): its bars show the hint at the start, the
    // keys on F1, and a word while Pause holds the program (live_bar_line).
    bool shows_keys = false;
};

// How long the hint at the start and the keys F1 shows stay, unless a key takes them away.
constexpr std::int64_t live_hint_us = 6000000, live_keys_us = 20000000;

// What the bars say: the hint at the start, the keys F1 shows (lines ended by '\n'), and the
// word while Pause holds the program.
extern const char live_hint_text[], live_keys_text[], live_paused_text[];

// How long a screenshot's note stays shown, in microseconds.
constexpr std::int64_t live_note_us = 3000000;

// Called by a host's open_display: the host the shared policy acts for, until the next call.
// Forgets an ending asked for and a note shown before.
void live_open(const LiveHost* host);

// A held key is judged here alike for every host, from its keyboard's presses and releases: a
// press of a key that is down already (it has not come up since) is the keyboard repeating it,
// as is a host's own repeat of the key held. What a press brings after it (its text, the
// character an AltGr press settles on) is judged as the press was: the host hands the press's
// judgement on with it.

// A key of the host's keyboard went down (a press, or the host's own repeat of it); `id` is
// the host's own code for the key (a scan code, a key code). Returns whether it is a repeat:
// the key was down already.
bool live_key_down(std::uint32_t id);

// The key `id` came up.
void live_key_up(std::uint32_t id);

// Every key came up: the window lost the keyboard.
void live_keys_up();

// The sink for a key press, once the host has translated it (pc_keys.h): types `keys` into
// the PC's buffer; Ctrl+Break and Pause (not its repeats) go to the PC; the fullscreen toggle and
// F12 (the keys are F12 alone, which goes to the PC as well) go to the host, but not for a press
// the keyboard repeats (`repeated`, from live_key_down): F12 held takes one screenshot. A repeat
// never takes the buffer's last place, which stays for a key pressed. `now_us` is the host's
// clock. For a host that guesses repeats, `repeated` is guessed here (live_press_starts).
void live_keys(std::span<const PcKey> keys, KeyAction action, bool repeated, std::int64_t now_us);

// Whether the keys of one press are F12 alone (extended key 134).
bool live_is_screenshot_key(std::span<const PcKey> keys);

// For a host that sees no key come up: whether the press of `keys` arriving at `now_us` starts
// a press, not a repeat of one held. Repeats are the keys of the press before, within
// live_repeat_us of it; the first of them after the terminal's repeat delay. (A keyboard
// repeats only the key pressed last.)
bool live_press_starts(std::span<const PcKey> keys, std::int64_t now_us);
constexpr std::int64_t live_repeat_us = 700000;

// Called at each present: shows the note of a screenshot done since the last call for
// live_note_us (in the title, and its brief on the bars), then puts back the title with none;
// times the hint and the keys, and follows Pause's hold, for the bars.
void live_present(std::int64_t now_us);

// What a host shows on its black bars now, for a window in fullscreen or not: a screenshot's
// brief while its note shows, in fullscreen (where there is no title); else, for a host that
// shows keys, the paused word while Pause holds the program, the keys for live_keys_us after
// F1 (F1 again takes them away), the hint for live_hint_us from the first present; empty for
// none. Any key other than F1 takes the hint and the keys away; a replay (--play) shows
// neither. A host draws it with fill_bar_line (draw/bar_text.h) over what it drew, never into
// a screenshot; it may be several lines, each ended by '\n'.
std::string live_bar_line(bool fullscreen);

// The title a host shows when no note is in it: "ringflow", or for --play "ringflow: replay
// of NAME" (the saved run's file name), so that a replay never looks like a live run.
std::string live_title();

// Asks for the program to end with `status` once the events in hand are handled, never from
// inside their handling (a window being destroyed there races with its toolkit). The first
// ending asked for stands.
void live_end(int status);

// Called by a host after it has handled its events: ends the program (pc_exit) with the
// status of a signal caught, else of an ending asked for (by live_end or the host's
// LiveHost::ending); returns when there is neither.
void live_check();

// Says on stderr that the connection to the display is lost, and returns the status to end
// with (1). Async-signal-safe: a host may say it from a handler that cannot return.
int live_display_lost();

// The live hosts' exit (Host::exit): ends the process with `status`, or with 1 in place of 0
// when the run being saved could not be written whole (run_save.h). The run file's end line is
// written on the way out.
[[noreturn]] void live_exit(int status);

// --- Signals (POSIX) ---------------------------------------------------------------------------

// Which signals end the program, and how. SIGINT, SIGTERM and SIGHUP end it, with 128 + the
// signal's number (SIGTERM gives 0 where `quiet_term`: screensavers are ended that way). The
// run being saved gets its end line whichever ends it, so that it replays to its end.
struct LiveSignals {
    bool quiet_term; // SIGTERM ends with 0
    // End from the handler, at once: for hosts whose loop may be held by a display that holds
    // a grab or has stopped answering. Otherwise the host's next live_check() ends it, and any
    // wait of the host is cut short by the signal (handlers are installed without SA_RESTART).
    bool at_once;
};

// The status a signal ends the program with under `rules`; -1 for a signal that does not end
// it.
int live_signal_status(LiveSignals rules, int sig);

// Installs the handlers for the signals that end the program: called by a host's open_display,
// never by its probe (a probe changes nothing). On Windows the console's Ctrl+C, Ctrl+Break
// and its closing are caught instead, each ending the program as a break does, with 130, at
// the host's next live_check().
void live_catch_signals(LiveSignals rules);

// Whether a signal (or a console's event) that ends the program has come (for hosts that must
// let go of a blocking write at once). Async-signal-safe.
bool live_signalled();

// --- A display that resets -----------------------------------------------------------------------

// How long, and how often, a display that refuses the connection is tried again: an X server
// with no other client resets when its last one leaves (a probe, or a run that just ended), and
// a connection that meets the reset is refused.
constexpr std::int64_t live_retry_us = 2000000, live_retry_every_us = 20000;

// Calls `attempt` (a function of no arguments returning something that tests true on success)
// until it succeeds or live_retry_us has passed; returns its last result.
template <class Attempt> auto live_retry(Attempt attempt) -> decltype(attempt());

// Sleeps live_retry_every_us, and tells the time, for live_retry.
void live_retry_pause();
std::int64_t live_retry_clock_us();

template <class Attempt> auto live_retry(Attempt attempt) -> decltype(attempt()) {
    std::int64_t t0 = live_retry_clock_us();
    for (;;) {
        auto got = attempt();
        if (got || live_retry_clock_us() - t0 > live_retry_us) return got;
        live_retry_pause();
    }
}
