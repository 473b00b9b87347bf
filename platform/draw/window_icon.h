// draw/window_icon.h: the window's icon, the program's own picture as the desktop icons show it.
// The pixels are made at build time by ringflow-icons (tools/make_icons.cpp).
#pragma once

#include <cstdint>

constexpr int window_icon_size = 64;
// RGBA, row by row from the top.
extern const std::uint8_t window_icon_rgba[window_icon_size * window_icon_size * 4];
