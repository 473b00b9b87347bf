#include "gif_out.h"

#include <gif_lib.h>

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

int bits_for(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

// The entries folded into entry 0 when the colours allow it.
constexpr int first_folded = 63, last_folded = 65;

// The picture's indices over an output rectangle, each pixel scale x scale, with the folded
// entries made 0 if `fold`.
std::vector<std::uint8_t> scaled_indices(const std::uint8_t* pixels, int scale, int left, int top,
                                         int width, int height, bool fold) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = pixels[(top + y) / scale * 320 + (left + x) / scale];
            out[static_cast<std::size_t>(y) * width + x] =
                fold && v >= first_folded && v <= last_folded ? 0 : v;
        }
    return out;
}

} // namespace

long gif_time(long k) {
    // One tick is 6,553,600 / 1,193,182 hundredths.
    return static_cast<long>((2 * static_cast<long long>(k) * 6553600 + 1193182) / (2 * 1193182));
}

GifRecorder::GifRecorder(std::FILE* file, int scale, bool plain) : scale_(scale), plain_(plain) {
    int error = 0;
    gif_ = EGifOpen(file, write_to_file, &error);
    if (!gif_) {
        failed_ = true;
        return;
    }
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, 320 * scale, 200 * scale, 8, 0, nullptr) == GIF_ERROR)
        failed_ = true;
    // Loop forever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof app, app) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        failed_ = true;
}

GifRecorder::~GifRecorder() {
    if (gif_) EGifCloseFile(gif_, nullptr);
}

bool GifRecorder::put_frame(int left, int top, int width, int height, int bits,
                            const std::uint8_t* colours, const std::vector<std::uint8_t>& indices,
                            const std::vector<std::uint8_t>* code) {
    ++frames_;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = static_cast<int>(gif_time(frames_) - gif_time(frames_ - 1));
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType gce[4];
    EGifGCBToExtension(&gcb, gce);

    GifColorType table[256];
    for (int i = 0; i < (1 << bits); ++i)
        table[i] = {dac_to_8bit(colours[i * 3]), dac_to_8bit(colours[i * 3 + 1]),
                    dac_to_8bit(colours[i * 3 + 2])};
    ColorMapObject map{1 << bits, bits, false, table};

    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof gce, gce) == GIF_ERROR ||
        EGifPutImageDesc(gif_, left, top, width, height, false, &map) == GIF_ERROR)
        return false;
    if (!code) {
        for (int y = 0; y < height; ++y)
            if (EGifPutLine(gif_, const_cast<GifPixelType*>(indices.data()) + y * width, width) ==
                GIF_ERROR)
                return false;
        return true;
    }
    // The image descriptor has written the code size; the sub-blocks follow as they are.
    for (std::size_t at = 0; at < code->size(); at += (*code)[at] + 1u)
        if (EGifPutCodeNext(gif_, code->data() + at) == GIF_ERROR) return false;
    return EGifPutCodeNext(gif_, nullptr) != GIF_ERROR;
}

void GifRecorder::prepare(Layer& layer, const std::uint8_t* pixels, bool fold) {
    layer.ready = true;
    auto shown = [fold](std::uint8_t v) {
        return v != 0 && !(fold && v >= first_folded && v <= last_folded);
    };
    int x0 = 320, y0 = 200, x1 = 0, y1 = 0, top_index = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (std::uint8_t v = pixels[y * 320 + x]; shown(v)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                top_index = std::max<int>(top_index, v);
            }
    if (x1 == 0) x0 = y0 = 0, x1 = y1 = 1; // nothing can change: keep one pixel
    layer.left = x0 * scale_, layer.top = y0 * scale_;
    layer.width = (x1 - x0) * scale_, layer.height = (y1 - y0) * scale_;
    layer.bits = bits_for(top_index + 1);
    layer.indices =
        scaled_indices(pixels, scale_, layer.left, layer.top, layer.width, layer.height, fold);
    if (plain_) return;

    // Compress once, into memory, and keep the sub-blocks that follow the code size.
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* mem = EGifOpen(&out, write_to_vector, &error);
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
    if (!ok || out.size() < start + 2) {
        failed_ = true;
        return;
    }
    layer.code.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end() - 2);
}

void GifRecorder::add_frame(Picture picture) {
    if (failed_) return;
    if (frames_ == 0) {
        std::memcpy(first_colours_, picture.colours, sizeof first_colours_);
        std::vector<std::uint8_t> all =
            scaled_indices(picture.pixels, scale_, 0, 0, 320 * scale_, 200 * scale_, false);
        if (!put_frame(0, 0, 320 * scale_, 200 * scale_, 8, picture.colours, all, nullptr))
            failed_ = true;
        return;
    }
    // Folding holds while the folded entries still show what the first frame drew for them,
    // which is entry 0's colour, and entry 0 does too. Once broken it stays off, as the
    // screen may then show those rings in another colour.
    for (int i = 0; !fold_broken_ && i <= last_folded; i = i ? i + 1 : first_folded)
        fold_broken_ = std::memcmp(picture.colours + i * 3, first_colours_, 3) != 0 ||
                       std::memcmp(first_colours_ + i * 3, first_colours_, 3) != 0;
    bool fold = !fold_broken_;
    Layer& layer = fold ? folded_ : whole_;
    if (!layer.ready) prepare(layer, picture.pixels, fold);
    if (failed_) return;
    if (!put_frame(layer.left, layer.top, layer.width, layer.height, layer.bits, picture.colours,
                   layer.indices, plain_ ? nullptr : &layer.code))
        failed_ = true;
}

bool GifRecorder::finish(std::string& error) {
    int code = 0;
    bool ok = gif_ && EGifCloseFile(gif_, &code) != GIF_ERROR && !failed_;
    gif_ = nullptr;
    if (!ok) error = code ? GifErrorString(code) : "could not write the GIF";
    return ok;
}
