// web/frames.h: the colours of a run's latest frames, which the page saves as a GIF.
//
// For the browser host (web/page.cpp): each frame's colour table is kept, the oldest dropped
// once ten minutes of the PC's clock are held, and written on request through the recorder's
// GIF writer (media/gif.h), so that the page's GIF is the recorder's for the same frames.
// Plain code, built natively too for the tests.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Ten minutes of the PC's clock (18.2065 ticks a second): the most frames kept.
constexpr long kept_frames = 600L * 1193182 / 65536;

// The frames of one run: frame k (from 1) at slot (k - 1) % limit, 768 bytes each.
struct FrameRing {
    long limit = kept_frames;
    long count = 0; // frames kept so far in the run, the dropped ones included
    std::vector<std::uint8_t> colours;
};

// Keeps a frame's colour table (256 entries of three 6-bit components) as the latest.
void ring_keep(FrameRing& ring, const std::uint8_t* colours);

// Writes the frames kept, the oldest first, over the run's pixels (its figure, the same in
// every frame) as a GIF to `out` at `scale`, as GifRecorder writes them. Returns false and sets
// `error` when there is no frame or writing failed.
bool ring_write_gif(const FrameRing& ring, const std::uint8_t* pixels, int scale, std::FILE* out,
                    std::string& error);
