/*
 * Turns 256 three-byte colours into 32-bit pixels, each component passing through dac_to_8bit. The
 * little-endian variant reorders what colours_to_argb gives, and colours_to_format hands over to
 * it when the masks are the same.
 */
#include "platform/draw/picture.h"

#include <algorithm>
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

void colours_to_format(const std::uint8_t* colours, const std::uint32_t masks[3],
                       std::uint32_t out[256]) {
    if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        return colours_to_argb(colours, out);
    // For masks 0xF800, 0x7E0 and 0x1F this is 0xFFFF0000.
    std::uint32_t rest = ~(masks[0] | masks[1] | masks[2]);
    for (int i = 0; i < 256; ++i) {
        std::uint32_t v = rest;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t m = masks[c], bits = static_cast<std::uint32_t>(std::popcount(m));
            // A zero mask has no lowest bit: countr_zero would give 32, too far to shift a 32-bit
            // value.
            if (!m) continue;
            std::uint32_t x = dac_to_8bit(colours[i * 3 + c]);
            // Widened by repeating its top bits, as 6 bits become 8; or narrowed.
            if (bits >= 8)
                x = (x << (bits - 8)) | (bits > 8 ? x >> (16 - std::min(bits, 16u)) : 0);
            else
                x >>= 8 - bits;
            // Under mask 0xF800, 255 has been narrowed to 31 and moves up 11 bits, filling the
            // mask.
            v |= (x << std::countr_zero(m)) & m;
        }
        out[i] = v;
    }
}
