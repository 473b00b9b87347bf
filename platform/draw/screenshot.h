// draw/screenshot.h: F12 in the window and the terminal. The picture as the window shows it
// (its 4:3 area, without the bars), written as a PNG into the user's pictures folder.
#pragma once

#include "platform/draw/scale.h"
#include "platform/host.h"
#include "platform/pc_keys.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The picture drawn through the sharp scaler at `layout`'s size, without the bars: one
// 0xFFRRGGBB pixel per output pixel, row by row (layout.width x layout.height). For the
// screenshot.
std::vector<std::uint32_t> scaled_picture(Picture picture, const Layout& layout);

// The user's pictures folder, as xdg-user-dir PICTURES names it (XDG_PICTURES_DIR in
// user-dirs.dirs, under XDG_CONFIG_HOME or ~/.config), or the home folder where none is set
// or it does not exist.
std::string pictures_folder();

// Called by a host when F12 is pressed (live.h; the key still goes to the PC): saves the picture as
// `layout` shows it as ringflow-YYYYMMDD-HHMMSS.png (with -2, -3, ... when that name exists)
// in the pictures folder, written beside and linked into place only when whole. Returns the
// line for the window's title: where it went, or why it was not saved.
std::string save_screenshot(Picture picture, const Layout& layout);

// The same into `folder` at calendar time `when_s`, for the tests. Sets `path` when saved.
bool save_screenshot_in(Picture picture, const Layout& layout, const std::string& folder,
                        std::int64_t when_s, std::string& path, std::string& error);
