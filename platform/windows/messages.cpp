// What ringflow.exe says: a line on the console it was started from, or a message box where
// it has none.
#include "platform/windows/window.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

std::wstring wide(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

bool write_all(HANDLE h, const char* text) {
    std::string s(text);
    DWORD written = 0;
    return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr) &&
           written == s.size();
}

} // namespace

void win_message_box(const char* text, bool error, std::uint64_t owner) {
    HWND o = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner)); // NOLINT(*-int-to-ptr)
    MessageBoxW(owner && IsWindow(o) ? o : nullptr, wide(text).c_str(), L"ringflow",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

void win_say(const char* text, bool error) {
    HANDLE h = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN && write_all(h, text))
        return;
    // A program of the GUI subsystem has no console of its own: write into the one it was
    // started from, if any.
    static HANDLE console = INVALID_HANDLE_VALUE;
    if (console == INVALID_HANDLE_VALUE && AttachConsole(ATTACH_PARENT_PROCESS))
        console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (console != INVALID_HANDLE_VALUE && write_all(console, text)) return;
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.starts_with("ringflow: ")) s.erase(0, 10);
    win_message_box(s.c_str(), error);
}
