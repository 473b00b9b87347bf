// preview-parent: a test program. Opens a window with a client area of WIDTH x HEIGHT at the
// top left of the screen, as Screen Saver Settings' little screen, prints its handle (decimal)
// and destroys it after SECONDS, then lives one second more.
//
// Usage: preview-parent WIDTH HEIGHT SECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER) {
        KillTimer(hwnd, 1);
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int w = std::atoi(argv[1]), h = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"preview-parent";
    RegisterClassW(&wc);
    HWND hwnd =
        CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"preview-parent", WS_POPUP | WS_VISIBLE,
                        0, 0, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
    std::fflush(stdout);
    SetTimer(hwnd, 1, static_cast<UINT>(seconds * 1000), nullptr);
    DWORD end = 0;
    MSG m;
    for (;;) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (!IsWindow(hwnd) && !end) end = GetTickCount() + 1000;
        if (end && static_cast<int>(GetTickCount() - end) >= 0) return 0;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}
