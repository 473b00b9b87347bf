#include "media/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif

namespace {

// A 6-bit DAC component shown as 8 bits: 0 -> 0, 63 -> 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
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

// The most the kept pixel data may take. A recording at the default speeds keeps a few hundred
// kilobytes; fast oscillators need a thousand or more boxes, a few megabytes. Beyond it, new
// frames are compressed each time rather than kept.
// The output is written to the file in pieces of about this size.
constexpr std::size_t out_chunk = std::size_t{1} << 18;

constexpr std::size_t max_kept_bytes = std::size_t{64} << 20;

// Compresses the rows of an interlaced image, in the order it stores them: every 8th row from
// 0, every 8th from 4, every 4th from 2, every 2nd from 1. Rings are alike from row to row, and
// in this order the compression finds longer runs it has seen before than row by row.
bool put_lines(GifFileType* gif, const std::uint8_t* indices, int width, int height) {
    static const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = first[pass]; y < height; y += step[pass])
            if (EGifPutLine(gif, const_cast<GifPixelType*>(indices) + y * width, width) ==
                GIF_ERROR)
                return false;
    return true;
}

// Compresses the layer's indices into its code, and lets the indices go.
template <typename Layer> bool compress(Layer& layer) {
    // Into memory, keeping the sub-blocks that follow the code size.
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* mem = EGifOpen(&out, write_to_vector, &error);
    GifColorType table[256]{};
    ColorMapObject map{1 << layer.bits, layer.bits, false, table};
    bool ok = mem &&
              EGifPutScreenDesc(mem, layer.width, layer.height, 8, 0, nullptr) != GIF_ERROR &&
              EGifPutImageDesc(mem, 0, 0, layer.width, layer.height, true, &map) != GIF_ERROR &&
              put_lines(mem, layer.indices.data(), layer.width, layer.height);
    if (mem) EGifCloseFile(mem, nullptr);
    // Header 6, screen 7, image descriptor 10, the table, the code size byte; the data ends
    // with a zero block and the trailer.
    std::size_t start = 6 + 7 + 10 + 3 * (std::size_t{1} << layer.bits) + 1;
    if (!ok || out.size() < start + 2) return false;
    layer.code.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end() - 2);
    layer.indices = {};
    return true;
}

// The threads to compress on beside the recorder's: one fewer than the cores this process may
// run on (fewer than the machine's under taskset or a container's limits), at most three;
// none in WebAssembly, whose page has no threads.
unsigned helper_threads() {
#ifdef __EMSCRIPTEN__
    return 0;
#else
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::min(cores - 1, 3u);
#endif
}

} // namespace

// Threads that compress new layers, taken in the order given. The recorder's thread waits for
// a layer only when its frame is due, and meanwhile compresses layers itself.
struct GifRecorder::Workers {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Layer*> jobs; // under `lock`, as are the layers' `ready`, `failed` and `code`
    bool ending = false;
    std::vector<std::thread> threads;

    explicit Workers(unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_all();
        for (std::thread& t : threads) t.join();
    }
    void give(Layer* layer) {
        {
            std::lock_guard<std::mutex> hold(lock);
            layer->ready = false;
            jobs.push_back(layer);
        }
        changed.notify_one();
    }
    // Takes the next job and does it, with `hold` let go meanwhile.
    void run_one(std::unique_lock<std::mutex>& hold) {
        Layer* layer = jobs.front();
        jobs.pop_front();
        hold.unlock();
        bool ok = compress(*layer);
        hold.lock();
        layer->failed = !ok;
        layer->ready = true;
        changed.notify_all();
    }
    void work() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return ending || !jobs.empty(); });
            if (jobs.empty()) return;
            run_one(hold);
        }
    }
    bool is_ready(const Layer* layer) {
        std::lock_guard<std::mutex> hold(lock);
        return layer->ready;
    }
    void wait_for(const Layer* layer) {
        std::unique_lock<std::mutex> hold(lock);
        while (!layer->ready) {
            if (!jobs.empty())
                run_one(hold);
            else
                changed.wait(hold);
        }
    }
};

long gif_time(long k) {
    // One tick is 6,553,600 / 1,193,182 hundredths.
    return static_cast<long>((2 * static_cast<long long>(k) * 6553600 + 1193182) / (2 * 1193182));
}

GifRecorder::GifRecorder(std::FILE* file, int scale, bool plain)
    : file_(file), scale_(scale), plain_(plain) {
    int error = 0;
    out_.reserve(out_chunk + 4096);
    gif_ = EGifOpen(&out_, write_to_vector, &error);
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
    workers_.reset(); // before the layers they compress
    if (gif_) EGifCloseFile(gif_, nullptr);
}

GifRecorder::Layer* GifRecorder::layer_for(const std::uint8_t* colours, const bool* changed,
                                           Box box) {
    auto in_box = in_box_.find(box);
    if (in_box == in_box_.end()) {
        std::array<bool, 256> in{};
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) in[pixels_[y * 320 + x]] = true;
        in_box = in_box_.emplace(box, in).first;
    }
    // Changed entries get an index for each colour, in the order of the entries. Unchanged
    // ones in the box are transparent, keeping what the screen shows; but where changed entries
    // share a colour, unchanged ones of a colour in the table take its index instead. That
    // colour is black: when a level falls by more than one, rings turn black together and with
    // the black rings outside them make one band, which compresses well. A single ring turning
    // black keeps its own index, which spares compressing another box for a few bytes.
    Key key{box, {}};
    key.index.fill(not_in_box);
    std::uint8_t entries[256];
    int count = 0;
    // The indices of the colours so far, found by a small hash of the colour.
    std::uint32_t slot_colour[256];
    std::int16_t slot_index[256];
    std::fill(std::begin(slot_index), std::end(slot_index), std::int16_t{-1});
    auto find = [&](std::uint8_t e, bool add) {
        const std::uint8_t* c = colours + e * 3;
        std::uint32_t rgb = c[0] << 16 | c[1] << 8 | c[2];
        std::uint32_t h = rgb * 2654435761u >> 24;
        while (slot_index[h] >= 0 && slot_colour[h] != rgb) h = (h + 1) & 255;
        if (slot_index[h] >= 0) return static_cast<int>(slot_index[h]);
        if (add) slot_colour[h] = rgb, slot_index[h] = static_cast<std::int16_t>(count);
        return count; // if not added: not in the table
    };
    bool shared = false, see_through = false;
    for (std::uint8_t e : shown_)
        if (in_box->second[e] && changed[e]) {
            int i = find(e, true);
            if (i == count)
                entries[count++] = e;
            else
                shared = true;
            key.index[e] = static_cast<std::uint8_t>(i);
        }
    for (std::uint8_t e : shown_)
        if (in_box->second[e] && !changed[e]) {
            int i = shared ? find(e, false) : count;
            key.index[e] = static_cast<std::uint8_t>(i); // count: transparent
            see_through |= i == count;
        }
    auto found = layers_.find(key);
    if (found != layers_.end()) return &found->second;

    Layer made;
    made.left = box.x0 * scale_, made.top = box.y0 * scale_;
    made.width = (box.x1 - box.x0) * scale_, made.height = (box.y1 - box.y0) * scale_;
    made.transparent = see_through ? count : -1;
    made.bits = bits_for(count + see_through);
    made.entries.assign(entries, entries + count);
    // Each row of the box at picture resolution, widened, then repeated.
    made.indices.resize(static_cast<std::size_t>(made.width) * made.height);
    std::uint8_t* out = made.indices.data();
    for (int y = box.y0; y < box.y1; ++y) {
        std::uint8_t* first = out;
        const std::uint8_t* row = pixels_.data() + y * 320;
        if (scale_ == 1)
            for (int x = box.x0; x < box.x1; ++x) *out++ = key.index[row[x]];
        else
            for (int x = box.x0; x < box.x1; ++x)
                for (int k = 0; k < scale_; ++k) *out++ = key.index[row[x]];
        for (int r = 1; r < scale_; ++r, out += made.width)
            std::memcpy(out, first, static_cast<std::size_t>(made.width));
    }
    Layer* kept = &spare_;
    if (kept_bytes_ < max_kept_bytes) {
        kept = &layers_.emplace(key, Layer{}).first->second;
    } else {
        write_ready(true); // a frame queued may show the spare layer still
    }
    *kept = std::move(made);
    if (kept == &spare_) return kept;
    // Counted as its pixels until it is compressed, then as its code.
    kept->counted = kept->indices.size();
    kept_bytes_ += kept->counted;
    if (plain_) return kept;
    if (!workers_ && !one_thread_) {
        unsigned threads = helper_threads();
        if (threads > 0)
            workers_ = std::make_unique<Workers>(threads);
        else
            one_thread_ = true;
    }
    if (workers_)
        workers_->give(kept);
    else if (!compress(*kept))
        kept->failed = true;
    return kept;
}

bool GifRecorder::put_frame(const Pending& frame) {
    const Layer& layer = *frame.layer;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = static_cast<int>(gif_time(frame.last) - gif_time(frame.first - 1));
    gcb.TransparentColor = layer.transparent >= 0 ? layer.transparent : NO_TRANSPARENT_COLOR;
    GifByteType gce[4];
    EGifGCBToExtension(&gcb, gce);

    GifColorType table[256]{};
    for (std::size_t i = 0; i < layer.entries.size(); ++i) {
        const std::uint8_t* c = frame.colours + layer.entries[i] * 3;
        table[i] = {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
    }
    if (!layer.code.empty()) {
        // The bytes giflib would write for the frame, put together here: the graphics control
        // extension, the image descriptor (interlaced, with a local table), the table, the
        // code size, then the sub-blocks as compressed and the zero block that ends them.
        std::uint8_t head[8 + 10 + 768 + 1];
        std::uint8_t* p = head;
        *p++ = 0x21, *p++ = GRAPHICS_EXT_FUNC_CODE, *p++ = sizeof gce;
        p = std::copy(gce, gce + sizeof gce, p);
        *p++ = 0;
        *p++ = 0x2C;
        for (int v : {layer.left, layer.top, layer.width, layer.height})
            *p++ = static_cast<std::uint8_t>(v), *p++ = static_cast<std::uint8_t>(v >> 8);
        *p++ = static_cast<std::uint8_t>(0x80 | 0x40 | (layer.bits - 1));
        for (int i = 0; i < (1 << layer.bits); ++i)
            *p++ = table[i].Red, *p++ = table[i].Green, *p++ = table[i].Blue;
        *p++ = static_cast<std::uint8_t>(std::max(layer.bits, 2));
        out_.insert(out_.end(), head, p);
        out_.insert(out_.end(), layer.code.begin(), layer.code.end());
        out_.push_back(0);
        return true;
    }
    // Compressed afresh, all through giflib.
    ColorMapObject map{1 << layer.bits, layer.bits, false, table};
    return EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof gce, gce) != GIF_ERROR &&
           EGifPutImageDesc(gif_, layer.left, layer.top, layer.width, layer.height, true, &map) !=
               GIF_ERROR &&
           put_lines(gif_, layer.indices.data(), layer.width, layer.height);
}

void GifRecorder::flush() {
    if (have_pending_) queue_.push_back(pending_);
    have_pending_ = false;
    // A few frames may wait for their layers; more wait for the first of them.
    write_ready(queue_.size() > 64);
}

void GifRecorder::write_ready(bool all) {
    while (!queue_.empty()) {
        Layer* layer = queue_.front().layer;
        if (workers_ && layer != &spare_) {
            if (all)
                workers_->wait_for(layer);
            else if (!workers_->is_ready(layer))
                return;
        }
        if (layer->failed) failed_ = true;
        if (layer != &spare_ && layer->counted != layer->code.size() + layer->indices.size()) {
            kept_bytes_ += layer->code.size() + layer->indices.size();
            kept_bytes_ -= layer->counted;
            layer->counted = layer->code.size() + layer->indices.size();
        }
        if (!failed_ && !put_frame(queue_.front())) failed_ = true;
        queue_.pop_front();
        // The file is written in large pieces, which costs fewer system calls than frame by
        // frame.
        if (out_.size() >= out_chunk) write_out();
    }
}

void GifRecorder::write_out() {
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size())
        failed_ = true;
    out_.clear();
}

void GifRecorder::add_frame(const std::uint8_t* pixels, const std::uint8_t* colours) {
    if (failed_) return;
    ++frames_;
    if (frames_ == 1) {
        pixels_.assign(pixels, pixels + 64000);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                Box& b = boxes_[pixels_[y * 320 + x]];
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1),
                     std::max(b.y1, y + 1)};
            }
        for (int e = 0; e < 256; ++e)
            if (boxes_[e].x1) shown_.push_back(static_cast<std::uint8_t>(e));
    }
    // The first frame shows every entry; later ones those whose colours changed.
    bool changed[256] = {};
    Box box;
    for (std::uint8_t e : shown_)
        if (frames_ == 1 || std::memcmp(colours + e * 3, colours_ + e * 3, 3) != 0) {
            changed[e] = true;
            const Box& b = boxes_[e];
            box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1),
                   std::max(box.y1, b.y1)};
        }
    std::memcpy(colours_, colours, sizeof colours_);
    if (box.x1 == 0) {
        // Unchanged: the frame before stays up longer, as long as its delay fits in 16 bits;
        // after that, a frame of one transparent pixel.
        if (gif_time(frames_) - gif_time(pending_.first - 1) <= 0xFFFF) {
            pending_.last = frames_;
            return;
        }
        box = {0, 0, 1, 1};
    }
    flush();
    pending_.layer = layer_for(colours, changed, box);
    std::memcpy(pending_.colours, colours, sizeof pending_.colours);
    pending_.first = pending_.last = frames_;
    have_pending_ = true;
}

bool GifRecorder::finish(std::string& error) {
    flush();
    write_ready(true);
    int code = 0;
    bool ok = gif_ && EGifCloseFile(gif_, &code) != GIF_ERROR;
    gif_ = nullptr;
    write_out();
    ok = ok && !failed_;
    if (!ok) error = code ? GifErrorString(code) : "could not write the GIF";
    return ok;
}
