// Screenshots' files on Windows: the user's Pictures folder as Windows names it, and a new file
// made under its name (never over one), which no one may open while it is written and which
// Windows deletes, however the program ends, until it is whole.
#include "platform/draw/screenshot.h"
#include "platform/draw/screenshot_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

const char* const no_pictures_folder = "no folder to save it in (Windows names no Pictures folder)";

namespace {

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

bool is_folder(const std::string& path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's words for error `code`, as one line without its full stop.
std::string reason(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n && text ? utf8(text) : "error " + std::to_string(code);
    LocalFree(text);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

// Whether Windows deletes the file when its last handle closes.
bool delete_on_close(HANDLE h, bool gone) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = gone ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

} // namespace

std::string pictures_folder() {
    std::string found;
    wchar_t* known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &known) == S_OK) found = utf8(known);
    CoTaskMemFree(known);
    if (is_folder(found)) return found;
    // The user's profile folder where the Pictures folder is gone.
    const char* profile = std::getenv("USERPROFILE");
    return profile && is_folder(profile) ? profile : "";
}

bool write_new_file(const std::string& folder, const FileNames& names, const FileBytes& bytes,
                    std::string& path, std::string& error) {
    // The first free name: CREATE_NEW never opens a file that is there. Shared with no one
    // until whole, and deleted if it never is.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 1; h == INVALID_HANDLE_VALUE; ++n) {
        std::string name = names(n);
        if (name.empty()) {
            error = "every name for it is taken";
            return false;
        }
        path = folder;
        if (path.back() != '\\' && path.back() != '/') path += '\\';
        path += name;
        h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD code = GetLastError();
        if (h == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS &&
            code != ERROR_ALREADY_EXISTS) {
            error = reason(code);
            return false;
        }
    }
    if (!delete_on_close(h, true)) {
        error = reason(GetLastError());
        CloseHandle(h);
        DeleteFileW(wide(path).c_str());
        return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    bool ok = file && bytes(file, error);
    if (!file) error = std::strerror(errno);
    // The system's reason where the C library kept it (a full disk), else the library's.
    _doserrno = 0;
    if (ok && std::fflush(file) != 0)
        ok = false, error = _doserrno ? reason(_doserrno) : std::strerror(errno);
    if (ok && !FlushFileBuffers(h)) ok = false, error = reason(GetLastError());
    // Whole and on the disk: kept.
    if (ok && !delete_on_close(h, false)) ok = false, error = reason(GetLastError());
    if (file)
        std::fclose(file);
    else if (fd >= 0)
        _close(fd);
    else
        CloseHandle(h);
    return ok;
}
