#include "platform/draw/picture.h"

#include <bit>

void colours_to_argb(const std::uint8_t* colours, std::uint32_t out[256]) {
    for (int i = 0; i < 256; ++i, colours += 3)
        out[i] = 0xFF000000u | std::uint32_t{dac_to_8bit(colours[0])} << 16 |
                 std::uint32_t{dac_to_8bit(colours[1])} << 8 | dac_to_8bit(colours[2]);
}

std::uint32_t little_endian_pixel(std::uint32_t argb) {
    return std::endian::native == std::endian::little ? argb : __builtin_bswap32(argb);
}

void colours_to_little_argb(const std::uint8_t* colours, std::uint32_t out[256]) {
    colours_to_argb(colours, out);
    for (int i = 0; i < 256; ++i) out[i] = little_endian_pixel(out[i]);
}
