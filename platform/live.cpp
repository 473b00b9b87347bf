// What every live host does alike: the keys' policy, ending, signals, a display's retry.
#include "platform/live.h"

#include "platform/host_options.h"
#include "platform/real_time.h"
#include "platform/run_save.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

const LiveHost* live_host;
int end_status = -1;        // an ending asked for while events were handled; -1: none
std::int64_t note_until_us; // when a screenshot's note leaves; 0: none shown
std::string note_brief;     // the note's brief, for the bars; empty: none shown

// What the bars show besides a note: the hint or the keys until `shown_until_us` (0: from the
// first present on), and whether the paused word is up.
enum class Shown : std::uint8_t { none, hint, keys };
Shown shown;
std::int64_t shown_until_us;
bool held_shown;
std::int64_t last_press_us = -live_repeat_us;
std::vector<PcKey> last_press; // the keys of the press before, for a host that guesses repeats
std::vector<std::uint32_t> keys_down; // the keys down, for the others
std::atomic<int> signal_status{-1};   // the status a signal caught asks for; -1: none
LiveSignals signal_rules;

} // namespace

void live_open(const LiveHost* host) {
    live_host = host;
    end_status = -1;
    note_until_us = 0;
    note_brief.clear();
    shown = host && host->shows_keys && !host_options.playing ? Shown::hint : Shown::none;
    shown_until_us = 0;
    held_shown = false;
    keys_down.clear();
}

const char live_hint_text[] = "F1 shows the keys.\nEsc ends.";
const char live_keys_text[] = "Keys for red, green, blue:\n"
                              "q w e  faster\n"
                              "a s d  slower\n"
                              "r t y  brighter (to half)\n"
                              "f g h  dimmer, for good\n"
                              "Esc ends, Pause holds\n"
                              "Alt+Enter fullscreen\n"
                              "F12 saves the picture";
const char live_paused_text[] = "Paused.\nA key goes on.";

namespace {

void bars_changed() {
    if (live_host && live_host->bars_changed) live_host->bars_changed();
}

// A key: F1 shows the keys, or takes them away (its repeats do nothing); any other key takes
// the hint or the keys away (text comes as repeats from some hosts).
void hint_press(std::span<const PcKey> keys, bool repeated, std::int64_t now_us) {
    bool f1 = keys.size() == 1 && keys[0].character == 0 && keys[0].scan == 59;
    if (f1 && repeated) return;
    if (f1 && live_host->shows_keys && !host_options.playing) {
        shown = shown == Shown::keys ? Shown::none : Shown::keys;
        shown_until_us = now_us + live_keys_us;
    } else if (shown != Shown::none) {
        shown = Shown::none;
    } else {
        return;
    }
    bars_changed();
}

} // namespace

bool live_is_screenshot_key(std::span<const PcKey> keys) {
    return keys.size() == 1 && keys[0].character == 0 && keys[0].scan == 134;
}

bool live_press_starts(std::span<const PcKey> keys, std::int64_t now_us) {
    bool starts = now_us - last_press_us >= live_repeat_us ||
                  !std::equal(keys.begin(), keys.end(), last_press.begin(), last_press.end());
    last_press_us = now_us;
    last_press.assign(keys.begin(), keys.end());
    return starts;
}

bool live_key_down(std::uint32_t id) {
    if (std::find(keys_down.begin(), keys_down.end(), id) != keys_down.end()) return true;
    // However many keys a keyboard reports down at once; one lost past that is taken for up.
    constexpr std::size_t most = 32;
    if (keys_down.size() == most) keys_down.erase(keys_down.begin());
    keys_down.push_back(id);
    return false;
}

void live_key_up(std::uint32_t id) {
    std::erase(keys_down, id);
}

void live_keys_up() {
    keys_down.clear();
}

void live_keys(std::span<const PcKey> keys, KeyAction action, bool repeated, std::int64_t now_us) {
    if (live_host && live_host->guesses_repeats) repeated = !live_press_starts(keys, now_us);
    // A key the keyboard repeats leaves the buffer's last place free: a key pressed while one
    // is held (ESC, say) is never lost to the repeats, however slowly the program takes them.
    for (PcKey k : keys)
        if (!repeated || pc_keyboard_room() > 1) pc_type_key(k.character, k.scan);
    if (action == KeyAction::ctrl_break) pc_type_break();
    if (action == KeyAction::pause && !repeated) pc_type_pause(); // a held Pause ends no hold
    if (!live_host) return;
    if (!keys.empty() || action != KeyAction::none) hint_press(keys, repeated, now_us);
    if (repeated) return;
    if (action == KeyAction::toggle_fullscreen && live_host->toggle_fullscreen)
        live_host->toggle_fullscreen();
    if (live_is_screenshot_key(keys) && live_host->screenshot) live_host->screenshot();
}

namespace {

// A note into the title and onto the bars, or with none (`note` null) both as they were.
void show_note(const ScreenshotNote* note) {
    note_brief = note ? note->brief : std::string();
    if (live_host->show_title) live_host->show_title(note ? note->title : live_title(), note);
    if (live_host->bars_changed) live_host->bars_changed();
}

} // namespace

void live_present(std::int64_t now_us) {
    if (!live_host) return;
    bool held = live_host->shows_keys && pc_held();
    bool changed = held != held_shown;
    held_shown = held;
    if (shown != Shown::none && !shown_until_us) {
        shown_until_us = now_us + live_hint_us;
    } else if (shown != Shown::none && now_us >= shown_until_us) {
        shown = Shown::none;
        changed = true;
    }
    if (changed) bars_changed();
    if (!live_host->note_done) return;
    if (std::optional<ScreenshotNote> n = live_host->note_done()) {
        show_note(&*n);
        note_until_us = now_us + live_note_us;
    } else if (note_until_us && now_us >= note_until_us) {
        note_until_us = 0;
        show_note(nullptr);
    }
}

std::string live_bar_line(bool fullscreen) {
    if (fullscreen && !note_brief.empty()) return note_brief;
    if (held_shown) return live_paused_text;
    if (shown == Shown::keys) return live_keys_text;
    if (shown == Shown::hint) return live_hint_text;
    return {};
}

std::string live_title() {
    if (!host_options.playing) return "ringflow";
    std::string_view name = host_options.playing;
    // After the folder's name: Windows takes either slash.
#ifdef _WIN32
    constexpr const char* separators = "/\\";
#else
    constexpr const char* separators = "/";
#endif
    if (std::size_t slash = name.find_last_of(separators);
        slash != std::string_view::npos && slash + 1 < name.size())
        name.remove_prefix(slash + 1);
    return "ringflow: replay of " + std::string(name);
}

void live_end(int status) {
    if (end_status < 0) end_status = status;
}

void live_check() {
    if (int s = signal_status.load(); s >= 0) pc_exit(s);
    if (live_host && live_host->ending)
        if (int s = live_host->ending(); s >= 0) live_end(s);
    if (end_status >= 0) pc_exit(end_status);
}

int live_display_lost() {
    constexpr char line[] = "ringflow: lost the connection to the display\n";
#ifdef _WIN32
    std::fputs(line, stderr);
#else
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written; // nowhere else to say it
#endif
    return 1;
}

void live_exit(int status) {
    std::exit(run_save_status(status));
}

int live_signal_status(LiveSignals rules, int sig) {
#ifdef _WIN32
    (void)rules, (void)sig;
    return -1;
#else
    if (sig == SIGTERM && rules.quiet_term) return 0;
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) return 128 + sig;
    return -1;
#endif
}

bool live_signalled() {
    return signal_status.load() >= 0;
}

#ifndef _WIN32

namespace {

void on_signal(int sig) {
    int status = live_signal_status(signal_rules, sig);
    // At once: the run file's end line, then out, whatever the loop is waiting on (a server
    // that holds a grab or has stopped answering would keep it in a round trip or in the
    // window's teardown). Nothing of ours outlives the process that the kernel and the display
    // server do not free.
    if (signal_rules.at_once) run_save_exit_now(status);
    int none = -1;
    signal_status.compare_exchange_strong(none, status);
}

} // namespace

void live_catch_signals(LiveSignals rules) {
    signal_rules = rules;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The other ending signals wait while one is handled, so that its status stands.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

#else

namespace {

// Called on a thread of its own. Closing the console, logging off and shutting down end the
// process once this returns: it waits, for the few seconds Windows gives, for the program to
// end the way it always does (the run being saved gets its end line).
BOOL WINAPI on_console_event(DWORD event) {
    int none = -1;
    signal_status.compare_exchange_strong(none, 130);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

} // namespace

void live_catch_signals(LiveSignals rules) {
    static bool caught; // once: each display opened would add the handler again
    signal_rules = rules;
    if (!caught) caught = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

#endif

void live_retry_pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(live_retry_every_us));
}

std::int64_t live_retry_clock_us() {
    return host_monotonic_us();
}
