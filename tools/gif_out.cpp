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

// Entries 63 to 65 are black under every setting of the oscillators, like entry 0; folding
// them into 0 lets the figure's rectangle use a 64-entry table. Only valid for a frame whose
// colour table agrees, which add_frame checks.
constexpr int first_folded = 63, last_folded = 65;

bool fold_holds(const std::uint8_t* colours) {
    for (int i = first_folded; i <= last_folded; ++i)
        if (std::memcmp(colours + i * 3, colours, 3) != 0) return false;
    return true;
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

std::vector<std::uint8_t> GifRecorder::scaled(int left, int top, int width, int height,
                                              const std::uint8_t* pixels,
                                              bool fold_black) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = pixels[(top + y) / scale_ * 320 + (left + x) / scale_];
            if (fold_black && v >= first_folded && v <= last_folded) v = 0;
            out[static_cast<std::size_t>(y) * width + x] = v;
        }
    return out;
}

void GifRecorder::put_frame(int left, int top, int width, int height, int bits,
                            const std::uint8_t* colours, const std::vector<std::uint8_t>& indices,
                            const Encoded* cached) {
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
        EGifPutImageDesc(gif_, left, top, width, height, false, &map) == GIF_ERROR) {
        failed_ = true;
        return;
    }
    if (!cached) {
        for (int y = 0; y < height; ++y)
            if (EGifPutLine(gif_, const_cast<GifPixelType*>(indices.data()) + y * width,
                            width) == GIF_ERROR) {
                failed_ = true;
                return;
            }
        return;
    }
    // The image descriptor has written the code size; the sub-blocks follow as they are.
    for (std::size_t at = 0; at < cached->data.size(); at += cached->data[at] + 1u)
        if (EGifPutCodeNext(gif_, cached->data.data() + at) == GIF_ERROR) failed_ = true;
    if (EGifPutCodeNext(gif_, nullptr) == GIF_ERROR) failed_ = true;
}

void GifRecorder::add_frame(Picture picture) {
    if (failed_) return;
    if (frames_ == 0) {
        // The whole picture, and what later frames need: the figure's rectangle.
        int x0 = 320, y0 = 200, x1 = -1, y1 = -1;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (std::uint8_t v = picture.pixels[y * 320 + x]) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                    max_index_ = std::max<int>(max_index_, v);
                }
        if (x1 < 0) x0 = y0 = x1 = y1 = 0; // a blank picture: keep one pixel
        left_ = x0 * scale_, top_ = y0 * scale_;
        width_ = (x1 - x0 + 1) * scale_, height_ = (y1 - y0 + 1) * scale_;
        put_frame(0, 0, 320 * scale_, 200 * scale_, 8, picture.colours,
                  scaled(0, 0, 320 * scale_, 200 * scale_, picture.pixels, false), nullptr);
        return;
    }

    bool fold = max_index_ <= last_folded && fold_holds(picture.colours);
    std::vector<std::uint8_t>& indices = fold ? folded_ : unfolded_;
    Encoded& code = fold ? folded_code_ : unfolded_code_;
    int bits = bits_for((fold ? std::min(max_index_, first_folded - 1) : max_index_) + 1);
    if (indices.empty()) indices = scaled(left_, top_, width_, height_, picture.pixels, fold);
    if (!plain_ && code.bits == 0) {
        // Compress once, into memory, and keep the sub-blocks that follow the code size.
        std::vector<std::uint8_t> out;
        int error = 0;
        GifFileType* mem = EGifOpen(&out, write_to_vector, &error);
        GifColorType table[256]{};
        ColorMapObject map{1 << bits, bits, false, table};
        bool ok = mem && EGifPutScreenDesc(mem, width_, height_, 8, 0, nullptr) != GIF_ERROR &&
                  EGifPutImageDesc(mem, 0, 0, width_, height_, false, &map) != GIF_ERROR;
        for (int y = 0; ok && y < height_; ++y)
            ok = EGifPutLine(mem, indices.data() + y * width_, width_) != GIF_ERROR;
        if (mem) EGifCloseFile(mem, nullptr);
        // Header 6, screen 7, image descriptor 10, the table, then the code size byte;
        // the data ends with a zero block and the trailer.
        std::size_t start = 6 + 7 + 10 + 3 * (std::size_t{1} << bits) + 1;
        if (!ok || out.size() < start + 2) {
            failed_ = true;
            return;
        }
        code.data.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end() - 2);
        code.bits = bits;
    }
    put_frame(left_, top_, width_, height_, bits, picture.colours, indices,
              plain_ ? nullptr : &code);
}

bool GifRecorder::finish(std::string& error) {
    int code = 0;
    bool ok = gif_ && EGifCloseFile(gif_, &code) != GIF_ERROR && !failed_;
    gif_ = nullptr;
    if (!ok) error = code ? GifErrorString(code) : "could not write the GIF";
    return ok;
}
