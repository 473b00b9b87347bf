// draw/picture.h: turning the PC's picture into the 32-bit pixels a modern display takes.
#pragma once

#include "platform/host.h"

#include <cstdint>

// The 256 colour table entries as 0xFFRRGGBB, each component shown as 8 bits.
void colours_to_argb(const std::uint8_t* colours, std::uint32_t out[256]);
