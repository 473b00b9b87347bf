// picture.h: turning the PC's picture into the 32-bit pixels a modern display takes.
#pragma once

#include "host.h"

#include <cstdint>
#include <span>

// The 256 colour table entries as 0xFFRRGGBB, each component shown as 8 bits.
void colours_to_argb(const std::uint8_t* colours, std::uint32_t out[256]);

// The whole picture, one 32-bit pixel per PC pixel, row after row (64,000 values).
void picture_to_argb(Picture picture, std::span<std::uint32_t, 64000> out);
