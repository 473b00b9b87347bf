// draw/picture.h: turning the PC's colours into the 32-bit pixels a modern display takes.
#pragma once

#include "platform/host.h"

#include <cstdint>

// The 256 colour table entries as 0xFFRRGGBB, each component shown as 8 bits.
void colours_to_argb(const std::uint8_t* colours, std::uint32_t out[256]);

// The same, each pixel's bytes in little-endian order (blue, green, red, alpha in memory)
// whatever the processor's: the order of wl_shm's ARGB8888 and XRGB8888.
void colours_to_little_argb(const std::uint8_t* colours, std::uint32_t out[256]);

// A 32-bit pixel as stored in little-endian order (swapped on a big-endian processor).
std::uint32_t little_endian_pixel(std::uint32_t argb);

// The colour table (6-bit components) as 32-bit pixels whose red, green and blue lie in the
// bits of `masks` (each component shown as 8 bits, then widened or narrowed to its mask), all
// other bits set (opaque where they are alpha).
void colours_to_format(const std::uint8_t* colours, const std::uint32_t masks[3],
                       std::uint32_t out[256]);
