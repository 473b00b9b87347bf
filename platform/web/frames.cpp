/*
 * Keeps the colour tables of a run's latest frames in a ring and replays them, oldest first, into
 * a GIF.
 */
#include "platform/web/frames.h"

#include "media/gif.h"

#include <algorithm>
#include <cstring>

void ring_keep(FrameRing& ring, const std::uint8_t* colours) {
    std::size_t slot = static_cast<std::size_t>(ring.count % ring.limit) * 768;
    if (ring.colours.size() < slot + 768) ring.colours.resize(slot + 768);
    std::memcpy(ring.colours.data() + slot, colours, 768);
    ++ring.count;
}

bool ring_write_gif(const FrameRing& ring, const std::uint8_t* pixels, int scale, std::FILE* out,
                    std::string& error) {
    if (ring.count == 0) {
        error = "no frame yet";
        return false;
    }
    GifRecorder gif(out, scale);
    // Starts at the oldest table still held. With limit 3 and count 5, k runs 3, 4, 5 and reads
    // slots 2, 0, 1.
    for (long k = std::max(1L, ring.count - ring.limit + 1); k <= ring.count; ++k) {
        std::size_t slot = static_cast<std::size_t>((k - 1) % ring.limit) * 768;
        gif.add_frame(pixels, ring.colours.data() + slot);
    }
    return gif.finish(error);
}
