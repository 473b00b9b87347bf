// draw/screenshot_file.h: the system's side of F12's screenshots: where the user's pictures go,
// and a new file that no one sees half-written and that never replaces one. One of these per
// system (screenshot_file_posix.cpp, screenshot_file_windows.cpp); what is saved, under which
// names and with which messages is screenshot.cpp's alone.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Why pictures_folder() (screenshot.h) gave nothing, as the note says it.
extern const char* const no_pictures_folder;

// The names to try for a file, in turn, from n = 1; an empty name: no more to try.
using FileNames = std::function<std::string(int n)>;

// Writes the file's bytes to the open file (binary, at its start); false with the reason in
// `error`.
using FileBytes = std::function<bool(std::FILE* file, std::string& error)>;

// Called by the screenshots' writer: writes a new file in `folder` by `bytes` under the first
// of `names` that is free there, never replacing a file that exists, and sets `path` to it
// (the folder and the name, joined as the system joins them). The bytes are on the disk before
// the file counts as saved. On any failure returns false with the reason in `error` ("every
// name for it is taken" when all were) and leaves nothing behind, under that name or another,
// however the program ends meanwhile (on Linux, SIGKILL and the like aside where the folder's
// file system has no unnamed files: SIGINT, SIGTERM and SIGHUP leave nothing there either).
bool write_new_file(const std::string& folder, const FileNames& names, const FileBytes& bytes,
                    std::string& path, std::string& error);
