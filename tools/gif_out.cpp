/*
 * Turns a run of 320 x 200 indexed pictures into a looping GIF whose later images redraw only the
 * colour entries that changed. The first picture fixes the pixels, the box of each entry and the
 * list of entries in use; after that only a picture's colours are read. A frame waits as pending
 * until one with different colours arrives, so equal frames merge into one longer delay. Layers
 * are stored under their set of changed entries so that compressed bytes can be reused. An error
 * sets failed_ and later frames are dropped; the last pending frame is written only by finish().
 */
#include "gif_out.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

int write_to_file(GifFileType* gif, const GifByteType* data, int length) {
    return static_cast<int>(std::fwrite(data, 1, length, static_cast<std::FILE*>(gif->UserData)));
}

int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Colour tables hold a power of two entries, at least 2: 3 colours need 2 bits, 64 need 6 and 65
// need 7.
int bits_for(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

// Layers kept for reuse. The program changes a run of entries from 1 up, so it needs fewer than
// a hundred; beyond this many, frames are compressed each time rather than kept.
constexpr std::size_t max_layers = 256;

// One bit per entry, 64 to a word: entry 70 is bit 6 of word 1.
bool has(const std::array<std::uint64_t, 4>& set, int entry) {
    return set[entry >> 6] >> (entry & 63) & 1;
}

} // namespace

// Doubling both sides makes the added half a whole number, which rounds to nearest: k = 1, 2, 3
// give 5, 11, 16. The product is taken in long long because it passes 32 bits from k = 164.
long gif_time(long k) {
    // One tick is 6,553,600 / 1,193,182 hundredths.
    return static_cast<long>((2 * static_cast<long long>(k) * 6553600 + 1193182) / (2 * 1193182));
}

GifRecorder::GifRecorder(std::FILE* file, int scale, bool plain) : scale_(scale), plain_(plain) {
    int error = 0;
    gif_ = EGifOpen(file, write_to_file, &error);
    // A constructor has no result to return, so failed_ carries the error until finish() reports
    // it.
    if (!gif_) {
        failed_ = true;
        return;
    }
    // The version goes out with the screen descriptor, so it is set first; the extensions used
    // here belong to GIF89a.
    EGifSetGifVersion(gif_, true);
    // There is no global colour table, since each image brings its own.
    if (EGifPutScreenDesc(gif_, 320 * scale, 200 * scale, 8, 0, nullptr) == GIF_ERROR)
        failed_ = true;
    // Loop forever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block number 1, then a 16-bit repeat count in which 0 means without end.
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof app, app) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        failed_ = true;
}

// Closes only what finish() has not, as that sets gif_ to null. A pending frame is not written
// here.
GifRecorder::~GifRecorder() {
    if (gif_) EGifCloseFile(gif_, nullptr);
}

// Null asks for the whole picture, otherwise the layer covers the joint box of the changed
// entries. `entries` maps each table index back to a picture entry, which is how put_frame() finds
// its colours. Needs pixels_, shown_ and boxes_ from the first frame.
std::shared_ptr<GifRecorder::Layer> GifRecorder::make_layer(const Entries* changed) {
    auto layer = std::make_shared<Layer>();
    std::uint8_t index[256] = {}; // unchanged entries show as index 0, transparent
    Box box;
    if (!changed) {
        box = {0, 0, 320, 200};
        for (std::uint8_t e : shown_) {
            // The size before the push is the new index, so here index 0 is a real colour.
            index[e] = static_cast<std::uint8_t>(layer->entries.size());
            layer->entries.push_back(e);
        }
    } else {
        // Takes up index 0, so that changed entries count from 1 and 0 is left for the unchanged
        // pixels.
        layer->entries.push_back(0);
        for (std::uint8_t e : shown_)
            if (has(*changed, e)) {
                index[e] = static_cast<std::uint8_t>(layer->entries.size());
                layer->entries.push_back(e);
                const Box& b = boxes_[e];
                box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1),
                       std::max(box.y1, b.y1)};
            }
        // x1 is one past the last column, so an entry on the picture has at least 1 and 0 means no
        // box was merged.
        if (box.x1 == 0) box = {0, 0, 1, 1}; // nothing changed: one transparent pixel
    }
    layer->left = box.x0 * scale_, layer->top = box.y0 * scale_;
    layer->width = (box.x1 - box.x0) * scale_, layer->height = (box.y1 - box.y0) * scale_;
    layer->bits = bits_for(static_cast<int>(layer->entries.size()));
    layer->indices.resize(static_cast<std::size_t>(layer->width) * layer->height);
    std::uint8_t* out = layer->indices.data();
    for (int y = 0; y < layer->height; ++y) {
        // Division maps output pixels back to the picture: at scale 3, output columns 3 to 5 all
        // read column 1.
        const std::uint8_t* row = pixels_.data() + (layer->top + y) / scale_ * 320;
        for (int x = 0; x < layer->width; ++x) *out++ = index[row[(layer->left + x) / scale_]];
    }
    if (changed)
        for (std::uint8_t v : layer->indices) layer->transparent |= v == 0;
    return layer;
}

// Lets giflib write a whole one-image GIF into memory, then cuts out the pixel data. The blocks in
// `code` each start with their length, which put_frame() uses to step through them.
void GifRecorder::compress(Layer& layer) {
    // Into memory, keeping the sub-blocks that follow the code size.
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* mem = EGifOpen(&out, write_to_vector, &error);
    // The colours don't matter, because the compressed data holds indices. The table's size does:
    // it sets the code size.
    GifColorType table[256]{};
    ColorMapObject map{1 << layer.bits, layer.bits, false, table};
    bool ok = mem &&
              EGifPutScreenDesc(mem, layer.width, layer.height, 8, 0, nullptr) != GIF_ERROR &&
              EGifPutImageDesc(mem, 0, 0, layer.width, layer.height, false, &map) != GIF_ERROR;
    for (int y = 0; ok && y < layer.height; ++y)
        ok = EGifPutLine(mem, layer.indices.data() + y * layer.width, layer.width) != GIF_ERROR;
    if (mem) EGifCloseFile(mem, nullptr);
    // Header 6, screen 7, image descriptor 10, the table, the code size byte; the data ends
    // with a zero block and the trailer.
    std::size_t start = 6 + 7 + 10 + 3 * (std::size_t{1} << layer.bits) + 1;
    // With 6 bits the data starts at 6 + 7 + 10 + 192 + 1 = 216.
    if (!ok || out.size() < start + 2) {
        failed_ = true;
        return;
    }
    layer.code.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end() - 2);
    // From here on the pixels exist only compressed; put_frame() chooses its path by whether
    // `code` is empty.
    layer.indices = {};
}

bool GifRecorder::put_frame(const Pending& frame) {
    const Layer& layer = *frame.layer;
    GraphicsControlBlock gcb{};
    // The earlier images must stay in place, since transparent pixels show what they drew.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    // Subtracting rounded times keeps errors from adding up: frames 2 to 3 last 16 - 5 = 11.
    gcb.DelayTime = static_cast<int>(gif_time(frame.last) - gif_time(frame.first - 1));
    gcb.TransparentColor = layer.transparent ? 0 : NO_TRANSPARENT_COLOR;
    GifByteType gce[4];
    EGifGCBToExtension(&gcb, gce);

    GifColorType table[256]{};
    for (std::size_t i = layer.transparent ? 1 : 0; i < layer.entries.size(); ++i) {
        const std::uint8_t* c = frame.colours + layer.entries[i] * 3;
        table[i] = {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
    }
    // Must have the same bits as in compress(), or the code size written with the descriptor would
    // not fit the stored blocks.
    ColorMapObject map{1 << layer.bits, layer.bits, false, table};

    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof gce, gce) == GIF_ERROR ||
        EGifPutImageDesc(gif_, layer.left, layer.top, layer.width, layer.height, false, &map) ==
            GIF_ERROR)
        return false;
    if (layer.code.empty()) {
        for (int y = 0; y < layer.height; ++y)
            if (EGifPutLine(gif_, const_cast<GifPixelType*>(layer.indices.data()) + y * layer.width,
                            layer.width) == GIF_ERROR)
                return false;
        return true;
    }
    // The image descriptor has written the code size; the sub-blocks follow as they are.
    for (std::size_t at = 0; at < layer.code.size(); at += layer.code[at] + 1u)
        if (EGifPutCodeNext(gif_, layer.code.data() + at) == GIF_ERROR) return false;
    // Null writes the zero block that ends the image data, which compress() cut off.
    return EGifPutCodeNext(gif_, nullptr) != GIF_ERROR;
}

void GifRecorder::flush() {
    if (have_pending_ && !failed_ && !put_frame(pending_)) failed_ = true;
    have_pending_ = false;
}

void GifRecorder::add_frame(Picture picture) {
    if (failed_) return;
    ++frames_;
    if (frames_ == 1) {
        // Copied because later layers are built from these pixels long after this call.
        pixels_.assign(picture.pixels, picture.pixels + 64000);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                Box& b = boxes_[pixels_[y * 320 + x]];
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1),
                     std::max(b.y1, y + 1)};
            }
        // Entries that no pixel uses keep x1 at 0 and stay out of shown_, so changes to their
        // colours are ignored later.
        for (int e = 0; e < 256; ++e)
            if (boxes_[e].x1) shown_.push_back(static_cast<std::uint8_t>(e));
        std::memcpy(colours_, picture.colours, sizeof colours_);
        std::memcpy(pending_.colours, picture.colours, sizeof pending_.colours);
        pending_.layer = make_layer(nullptr);
        pending_.first = pending_.last = 1;
        have_pending_ = true;
        return;
    }
    Entries changed{};
    bool any = false;
    for (std::uint8_t e : shown_)
        if (std::memcmp(picture.colours + e * 3, colours_ + e * 3, 3) != 0)
            changed[e >> 6] |= std::uint64_t{1} << (e & 63), any = true;
    // The next frame is compared with this one. Merged frames agree in all shown entries, so the
    // difference is also the one from what is on display.
    std::memcpy(colours_, picture.colours, sizeof colours_);
    // Unchanged: the pending frame stays up longer, as long as its delay fits in 16 bits.
    if (!any && gif_time(frames_) - gif_time(pending_.first - 1) <= 0xFFFF) {
        // From frame 1 this can go on up to frame 11931, about eleven minutes. After that an
        // unchanged frame starts a new image of one transparent pixel.
        pending_.last = frames_;
        return;
    }
    // Must come before pending_ is overwritten below, as the frame held there has not been written
    // yet.
    flush();
    std::shared_ptr<const Layer> layer;
    if (auto it = layers_.find(changed); it != layers_.end()) {
        layer = it->second;
    } else {
        std::shared_ptr<Layer> made = make_layer(&changed);
        if (!plain_ && layers_.size() < max_layers) {
            // If this fails, failed_ keeps flush() from writing the layer.
            compress(*made);
            layers_.emplace(changed, made);
        }
        layer = made;
    }
    pending_.layer = std::move(layer);
    std::memcpy(pending_.colours, picture.colours, sizeof pending_.colours);
    pending_.first = pending_.last = frames_;
    have_pending_ = true;
}

// Closes the file even after an earlier failure. `code` is set only by the close, so other errors
// get the general text.
bool GifRecorder::finish(std::string& error) {
    flush();
    int code = 0;
    bool ok = gif_ && EGifCloseFile(gif_, &code) != GIF_ERROR && !failed_;
    gif_ = nullptr;
    if (!ok) error = code ? GifErrorString(code) : "could not write the GIF";
    return ok;
}
