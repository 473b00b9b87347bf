// The Win32 host: the picture scaled in software into a 32-bit image per window, and only the
// rectangle whose colours changed put on the screen (SetDIBitsToDevice); WM_PAINT redraws from
// the image.
// Each wait is one wait on a waitable timer that also wakes for messages, so the program
// sleeps between ticks and still handles its window meanwhile.
#include "platform/windows/window.h"

#include "platform/draw/bar_text.h"
#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/windows/keys.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One window and the image it is drawn from, the size of its client area.
struct View {
    HWND hwnd = nullptr;
    std::vector<std::uint32_t> pixels; // 32-bit, top row first
    int width = 0, height = 0;
    Layout layout{};
    bool relayout = true; // the size changed: draw all of it, bars included
};

struct WindowState {
    WinMode mode = WinMode::window;
    HWND parent = nullptr; // the preview's
    std::vector<View> views;
    ShownPicture shown; // the picture as last presented
    std::uint32_t colours[256];
    std::vector<std::uint32_t> scratch;
    WinKeys keys;
    HANDLE timer = nullptr;
    std::int64_t timer_due = -1; // the time the timer is set for
    bool fullscreen = false;
    WINDOWPLACEMENT placement{};
    bool closing = false; // close_display is destroying the windows
    bool cursor_hidden = false;
    POINT mouse_start{};
    bool mouse_seen = false;
};

WindowState win;
WinScreenshots shots{}; // none until the start-up hands them over

constexpr wchar_t class_name[] = L"ringflow";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr std::uint32_t black = 0xFF000000;
// Not yet in MinGW-w64's headers: the flag of Windows 10's high-resolution timers (1803 on).
constexpr DWORD timer_high_resolution = 0x00000002;

// A window handle as Windows writes it on a command line.
HWND as_hwnd(std::uint64_t handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); // NOLINT(*-int-to-ptr)
}

// What a message's lParam points to.
template <class T> T* pointed_by(LPARAM lp) {
    return reinterpret_cast<T*>(lp); // NOLINT(performance-no-int-to-ptr)
}

View* view_of(HWND hwnd) {
    for (View& v : win.views)
        if (v.hwnd == hwnd) return &v;
    return nullptr;
}

// Makes the view's image the size of its client area; false while it has none.
bool fit_image(View& v) {
    RECT r{};
    GetClientRect(v.hwnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    if (w == v.width && h == v.height) return true;
    v.pixels.assign(static_cast<std::size_t>(w) * h, black);
    v.width = w, v.height = h;
    v.relayout = true;
    return true;
}

// Draws the source rectangle `src` of the picture into the view's image; returns the client
// rectangle it changed.
Rect draw_view(View& v, Rect src) {
    if (!win.shown.valid || !fit_image(v)) return {0, 0, 0, 0};
    if (src.empty() && !v.relayout) return {0, 0, 0, 0};
    Canvas canvas{reinterpret_cast<std::uint8_t*>(v.pixels.data()), v.width * 4, v.width, v.height};
    Rect drawn =
        draw_picture(canvas, win.shown, win.colours, black, v.layout, v.relayout, src, win.scratch);
    drawn = rect_union(
        drawn, fill_bar_line(canvas, v.layout, live_bar_line(win.fullscreen), black, 0xFFFFFFFF));
    v.relayout = false;
    return drawn;
}

// Puts the rectangle `r` of the view's image on the screen: its rows alone, as a top-down DIB
// of the image's width.
void put(HDC dc, const View& v, Rect r) {
    r = clip_rect(r, v.width, v.height);
    if (r.empty()) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = v.width;
    bi.bmiHeader.biHeight = -(r.y1 - r.y0);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const std::uint32_t* rows = v.pixels.data() + static_cast<std::size_t>(r.y0) * v.width;
    SetDIBitsToDevice(dc, r.x0, r.y0, static_cast<DWORD>(r.x1 - r.x0),
                      static_cast<DWORD>(r.y1 - r.y0), r.x0, 0, 0, static_cast<UINT>(r.y1 - r.y0),
                      rows, &bi, DIB_RGB_COLORS);
}

void put(View& v, Rect r) {
    if (r.empty()) return;
    if (HDC dc = GetDC(v.hwnd)) {
        put(dc, v, r);
        ReleaseDC(v.hwnd, dc);
    }
}

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    View* v = view_of(hwnd);
    if (v) draw_view(*v, {0, 0, 0, 0}); // after a resize: laid out afresh, all of it
    if (v && !v->pixels.empty() && win.shown.valid) {
        const RECT& r = ps.rcPaint;
        put(dc, *v, {r.left, r.top, r.right, r.bottom});
    } else {
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    EndPaint(hwnd, &ps);
}

// The size of the window's frame around its client area, as it is now.
SIZE frame_size(HWND hwnd) {
    RECT w{}, c{};
    GetWindowRect(hwnd, &w);
    GetClientRect(hwnd, &c);
    return {(w.right - w.left) - (c.right - c.left), (w.bottom - w.top) - (c.bottom - c.top)};
}

void set_fullscreen(bool on) {
    HWND h = win.views.front().hwnd;
    if (on == win.fullscreen) return;
    win.fullscreen = on;
    if (on) {
        win.placement.length = sizeof win.placement;
        GetWindowPlacement(h, &win.placement);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi);
        const RECT& r = mi.rcMonitor;
        SetWindowLongPtrW(h, GWL_STYLE,
                          (GetWindowLongPtrW(h, GWL_STYLE) & ~window_style) | WS_POPUP);
        SetWindowPos(h, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
        SetWindowLongPtrW(h, GWL_STYLE,
                          (GetWindowLongPtrW(h, GWL_STYLE) & ~WS_POPUP) | window_style);
        SetWindowPlacement(h, &win.placement);
        SetWindowPos(h, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    InvalidateRect(h, nullptr, FALSE);
}

bool down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// F12: the picture as the window shows it, handed to the screenshots' writer.
void screenshot() {
    const View& v = win.views.front();
    if (shots.take) shots.take(shown_picture(win.shown), v.layout, v.width, v.height);
}

std::optional<ScreenshotNote> note_done() {
    return shots.done ? shots.done() : std::nullopt;
}

// The window's own view, where its title and bars are; null in a screensaver and its preview.
View* own_window() {
    if (win.mode != WinMode::window || win.views.empty() || !win.views.front().hwnd) return nullptr;
    return &win.views.front();
}

void key_down(WPARAM wp, LPARAM lp) {
    WinPress p{static_cast<unsigned>(wp),
               static_cast<unsigned>((lp >> 16) & 0xFF),
               ((lp >> 30) & 1) != 0,
               down(VK_SHIFT),
               down(VK_CONTROL),
               down(VK_MENU),
               down(VK_RMENU)};
    win_take_press(win.keys, p, host_monotonic_us());
}

const LiveHost live = {
    .toggle_fullscreen = [] { set_fullscreen(!win.fullscreen); },
    .screenshot = screenshot,
    .note_done = note_done,
    .show_title =
        [](const std::string& title, bool) {
            if (View* v = own_window()) SetWindowTextW(v->hwnd, win_wide(title.c_str()).c_str());
        },
    .bars_changed =
        [] {
            if (View* v = own_window()) v->relayout = true;
        },
    .shows_keys = true,
};
// The screensaver and its preview: no keys are read, so none are shown.
const LiveHost saver_live = {};

// The screensaver ends on a move of more than a few pixels from where the pointer first was;
// the first mouse message, which comes with the window, only says where that is.
void saver_mouse_moved() {
    POINT p{};
    GetCursorPos(&p);
    if (!win.mouse_seen) {
        win.mouse_seen = true;
        win.mouse_start = p;
        return;
    }
    if (std::abs(p.x - win.mouse_start.x) > 4 || std::abs(p.y - win.mouse_start.y) > 4) live_end(0);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool saver = win.mode == WinMode::saver;
    switch (msg) {
    case WM_PAINT: paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1; // WM_PAINT covers all of it
    case WM_CLOSE: live_end(0); return 0;
    case WM_DESTROY:
        if (!win.closing) {
            if (View* v = view_of(hwnd)) v->hwnd = nullptr;
            live_end(0); // the preview's parent went, taking our window with it
        }
        return 0;
    case WM_GETMINMAXINFO:
        if (win.mode == WinMode::window && !win.fullscreen && view_of(hwnd)) {
            SIZE f = frame_size(hwnd);
            auto* mm = pointed_by<MINMAXINFO>(lp);
            mm->ptMinTrackSize = {320 + f.cx, 200 + f.cy};
        }
        return 0;
    case WM_DPICHANGED: {
        const RECT* r = pointed_by<const RECT>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETCURSOR:
        if ((win.fullscreen || saver) && LOWORD(lp) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (saver) {
            live_end(0);
            return 0;
        }
        if (win.mode == WinMode::preview) break;
        if (wp == VK_F4 && down(VK_MENU)) break; // Alt+F4 closes the window, as everywhere
        key_down(wp, lp);
        return 0;
    case WM_CHAR:
        if (win.mode == WinMode::window)
            win_take_char(win.keys, static_cast<char16_t>(wp), host_monotonic_us());
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        win_take_release(static_cast<unsigned>(wp), static_cast<unsigned>((lp >> 16) & 0xFF));
        break;
    case WM_KILLFOCUS: live_keys_up(); break;
    case WM_SYSCHAR: return 0; // Alt's keys came as presses: no beep, no system menu
    case WM_SYSCOMMAND:
        // F10 and Alt alone are keys of the program, not the way into the window's menu; a
        // screensaver lets no other one start over it.
        if ((wp & 0xFFF0) == SC_KEYMENU || (saver && (wp & 0xFFF0) == SC_SCREENSAVE)) return 0;
        break;
    case WM_MOUSEMOVE:
        if (saver) saver_mouse_moved();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
        if (saver) live_end(0);
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_class() {
    static bool done = false;
    if (done) return true;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = class_name;
    // The icon in the resources, at the sizes the title bar and Alt+Tab want.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    done = RegisterClassExW(&wc) != 0;
    return done;
}

HWND make_window(DWORD ex_style, DWORD style, RECT r, HWND parent) {
    HWND h = CreateWindowExW(ex_style, class_name, win_wide(live_title().c_str()).c_str(), style,
                             r.left, r.top, r.right - r.left, r.bottom - r.top, parent, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (h) {
        View v;
        v.hwnd = h;
        win.views.push_back(std::move(v));
    }
    return h;
}

bool open_window() {
    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& work = mi.rcWork;
    int w = host_options.width, h = host_options.height;
    if (!w) default_window_size(work.right - work.left, work.bottom - work.top, w, h);
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, window_style, FALSE, 0);
    HWND hwnd = make_window(0, window_style, {0, 0, r.right - r.left, r.bottom - r.top}, nullptr);
    if (!hwnd) return false;
    // The frame as this window has it on its monitor: the client area exactly w x h, centred
    // on the work area.
    SIZE f = frame_size(hwnd);
    int ow = w + f.cx, oh = h + f.cy;
    int x = work.left + std::max(0, (static_cast<int>(work.right - work.left) - ow) / 2);
    int y = work.top + std::max(0, (static_cast<int>(work.bottom - work.top) - oh) / 2);
    SetWindowPos(hwnd, nullptr, x, y, ow, oh, SWP_NOZORDER | SWP_NOACTIVATE);
    if (host_options.fullscreen) set_fullscreen(true);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    return true;
}

BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT r, LPARAM) {
    HWND h = make_window(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE, *r, nullptr);
    return h != nullptr;
}

bool open_saver() {
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, 0);
    if (win.views.empty()) return false;
    SetForegroundWindow(win.views.front().hwnd);
    ShowCursor(FALSE);
    win.cursor_hidden = true;
    return true;
}

// The preview follows its parent's size.
void follow_parent() {
    if (win.mode != WinMode::preview || win.views.empty() || !win.views.front().hwnd) return;
    if (!IsWindow(win.parent)) {
        live_end(0);
        return;
    }
    RECT p{}, c{};
    GetClientRect(win.parent, &p);
    GetClientRect(win.views.front().hwnd, &c);
    if (p.right != c.right || p.bottom != c.bottom)
        SetWindowPos(win.views.front().hwnd, nullptr, 0, 0, p.right, p.bottom,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

bool open_preview() {
    RECT p{};
    if (!IsWindow(win.parent) || !GetClientRect(win.parent, &p)) return false;
    return make_window(0, WS_CHILD | WS_VISIBLE, p, win.parent) != nullptr;
}

bool open_display() {
    live_catch_signals({.quiet_term = false, .at_once = false}); // the console's Ctrl+C
    live_open(win.mode == WinMode::window ? &live : &saver_live);
    win.closing = false;
    win.fullscreen = false;
    win.mouse_seen = false;
    win.shown.valid = false;
    win.keys = WinKeys{};
    if (!register_class()) {
        win_say("ringflow: cannot register the window class\n", true);
        return false;
    }
    if (!win.timer) {
        // A high-resolution timer where Windows has one (10, 1803 on), else a plain one with
        // the system's timer at its finest.
        win.timer =
            CreateWaitableTimerExW(nullptr, nullptr, timer_high_resolution, TIMER_ALL_ACCESS);
        if (!win.timer) {
            win.timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
            timeBeginPeriod(1);
        }
    }
    bool ok = win.mode == WinMode::window  ? open_window()
              : win.mode == WinMode::saver ? open_saver()
                                           : open_preview();
    if (!ok) {
        win_say("ringflow: cannot open a window\n", true);
        return false;
    }
    return true;
}

void close_display() {
    win.closing = true;
    for (View& v : win.views)
        if (v.hwnd) DestroyWindow(v.hwnd);
    win.views.clear();
    if (win.cursor_hidden) ShowCursor(TRUE);
    win.cursor_hidden = false;
}

void present(Picture p) {
    live_present(host_monotonic_us());
    Rect src = take_picture(win.shown, p);
    colours_to_argb(win.shown.colours, win.colours);
    for (View& v : win.views)
        if (v.hwnd && !IsIconic(v.hwnd)) put(v, draw_view(v, src));
}

// Handles every message waiting, then lets a press that waited for its character go.
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            live_end(static_cast<int>(m.wParam));
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (win.mode == WinMode::window) win_settle_keys(win.keys, host_monotonic_us());
    follow_parent();
}

void take_events() {
    live_check();
    pump();
    live_check();
}

void wait_until(std::int64_t t) {
    for (;;) {
        live_check();
        std::int64_t left = t - host_monotonic_us();
        if (left <= 0) return;
        if (win.timer_due != t) {
            LARGE_INTEGER due;
            due.QuadPart = -left * 10; // relative, in 100 ns
            SetWaitableTimer(win.timer, &due, 0, nullptr, nullptr, FALSE);
            win.timer_due = t;
        }
        // The timeout only guards against a timer that never fires.
        MsgWaitForMultipleObjectsEx(1, &win.timer, static_cast<DWORD>(left / 1000 + 20),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump();
    }
}

} // namespace

void win_host_setup(WinMode mode, std::uint64_t parent) {
    win.mode = mode;
    win.parent = as_hwnd(parent);
}

void win_take_screenshots(const WinScreenshots& screenshots) {
    shots = screenshots;
}

bool win_is_window(std::uint64_t handle) {
    return IsWindow(as_hwnd(handle)) != 0;
}

const Host win_host = {open_display,      close_display, present,          take_events,
                       host_monotonic_us, wait_until,    host_calendar_us, live_exit};
