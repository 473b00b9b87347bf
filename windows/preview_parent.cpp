// preview-parent: a test program, the Screen Saver Settings' little screen as the screensaver
// sees it. Opens a window with a client area of WIDTH x HEIGHT at the top left of the screen and
// prints its handle (decimal). A second later it prints the size of the child window drawn in
// it ("child W H", or "child none"), makes itself half as big again, and after another half
// second prints the child's size once more. It destroys its window after SECONDS and lives
// one second more.
//
// Usage: preview-parent WIDTH HEIGHT SECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int width, height;

void print_child(HWND hwnd) {
    HWND child = GetWindow(hwnd, GW_CHILD);
    RECT r{};
    if (child && GetClientRect(child, &r))
        std::printf("child %ld %ld\n", r.right, r.bottom);
    else
        std::puts("child none");
    std::fflush(stdout);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == 1) {
        KillTimer(hwnd, 1);
        print_child(hwnd);
        SetWindowPos(hwnd, nullptr, 0, 0, width * 3 / 2, height * 3 / 2, SWP_NOZORDER);
        SetTimer(hwnd, 2, 500, nullptr);
        return 0;
    }
    if (msg == WM_TIMER && wp == 2) {
        KillTimer(hwnd, 2);
        print_child(hwnd);
        return 0;
    }
    if (msg == WM_TIMER && wp == 3) {
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    int seconds = std::atoi(argv[3]);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"preview-parent";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"preview-parent",
                                WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
    std::fflush(stdout);
    SetTimer(hwnd, 1, 1000, nullptr);
    SetTimer(hwnd, 3, static_cast<UINT>(seconds * 1000), nullptr);
    DWORD end = 0;
    MSG m;
    for (;;) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (!IsWindow(hwnd) && !end) end = GetTickCount() + 1000;
        if (end && static_cast<int>(GetTickCount() - end) >= 0) return 0;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}
