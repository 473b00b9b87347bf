// draw/screenshot.h: F12 in the window and the terminal. The picture as the window shows it
// (its 4:3 area, without the bars), written as a PNG into the user's pictures folder by a
// writer thread of its own, so that the picture and the keys never wait for the disk.
#pragma once

#include "platform/draw/scale.h"
#include "platform/host.h"
#include "platform/live.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The picture drawn through the sharp scaler at `layout`'s size, without the bars: one
// 0xFFRRGGBB pixel per output pixel, row by row (layout.width x layout.height): what a
// screenshot holds, for the writer and its tests.
std::vector<std::uint32_t> scaled_picture(Picture picture, const Layout& layout);

// The user's pictures folder (screenshot_file_*.cpp). On Linux as xdg-user-dir PICTURES names
// it (XDG_PICTURES_DIR in user-dirs.dirs, under XDG_CONFIG_HOME or ~/.config, read as the shell
// reads it, else XDG_PICTURES_DIR in the environment), or the home folder where none is set or
// it does not exist; empty when there is no
// home (HOME unset or empty) and no absolute pictures folder: nowhere to save. On Windows the
// known folder Pictures, or the user's profile folder where it does not exist.
std::string pictures_folder();

// The largest screenshot, in pixels: 5760 x 4320, the 4:3 area of an 8K screen. A window or
// terminal larger than that is saved at the largest 4:3 size within it; each of the PC's
// pixels only gets more copies beyond it, while the file and the time to write it grow.
constexpr int screenshot_max_width = 5760, screenshot_max_height = 4320;

// The screenshot's size for a picture shown `width` x `height` (the 4:3 area): the same,
// or within the bound above at 4:3.
void screenshot_size(int width, int height, int& out_width, int& out_height);

// The same as save_screenshot below, at once, into `folder` at calendar time `when_s`, for
// the writer and the tests. The picture is scaled a band of rows at a time (memory stays a
// few rows whatever the size); `layout` is fitted within the bound first. Sets `path` when
// saved. `abandon`, where given, is read between bands: once it is set the file is given up
// (nothing is left) with the error "abandoned".
bool save_screenshot_in(Picture picture, const Layout& layout, const std::string& folder,
                        std::int64_t when_s, std::string& path, std::string& error,
                        const std::atomic<bool>* abandon = nullptr);

// Called by a host when F12 is pressed (its LiveHost::screenshot, live.h; the key still goes
// to the PC): copies the picture as `layout` shows it and hands it to the writer, which saves
// it as ringflow-YYYYMMDD-HHMMSS.png (with -2, -3, ... when that name exists) in the pictures
// folder, never over a file that is there and never left half-written (screenshot_file.h).
// Never waits for the disk; while four are still being written, the press is refused with a
// note instead.
void take_screenshot(Picture picture, const Layout& layout);

// F12 in a live host (its LiveHost::screenshot): take_screenshot of `last`, the picture as the
// host last showed it (the PC's as it stands where it has shown none yet: null pixels), at
// `layout`, or where the host has laid nothing out yet (width 0) at the 4:3 area of a window
// of `width` x `height`.
void screenshot_as_shown(Picture last, const Layout& layout, int width, int height);

// Called at each present (live_present, for the hosts that take screenshots): the note of a
// screenshot done (or refused) since the last
// call, oldest first; nothing when none.
std::optional<ScreenshotNote> screenshot_done();

// Called at exit (registered by the first take_screenshot): waits for the screenshots being
// written at most `wait_us`, then gives up the rest, leaving no file behind.
void finish_screenshots(std::int64_t wait_us);
