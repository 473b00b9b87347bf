// ringflow-video.so: the recorder's videos through libavformat, libavcodec and libswscale,
// loaded by video.cpp when a video is written.
#include "media/video_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct VideoSettings {
    const char* container; // FFmpeg's muxer
    const char* encoder;   // FFmpeg's encoder
    const char* options;   // the encoder's options, "key=value:key=value"
};

const VideoSettings mp4{"mp4", "libx264", "preset=medium:crf=18"};
const VideoSettings webm{"webm", "libvpx-vp9", "crf=24:b=0:deadline=good:cpu-used=4:row-mt=1"};
const VideoSettings mkv{"matroska", "ffv1", "level=3:slicecrc=1:slices=16"};

// The PC's frame: 65,536 cycles of its 1,193,182 Hz timer.
constexpr AVRational frame_time{65536, 1193182};

std::string av_reason(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The settings each format is written with, as the manual states them.
const VideoSettings& video_settings(const std::string& format) {
    return format == "mp4" ? mp4 : format == "webm" ? webm : mkv;
}

} // namespace

// open() fills the FFmpeg fields before it starts the worker, the worker alone uses them while it
// runs, and finish() and the destructor touch them only after joining it, so they need no lock. A
// Writer must stay at one address for its whole life, as the I/O callbacks and the thread both
// hold a pointer to it.
struct Writer {
    std::FILE* file;
    int width, height;
    std::string error; // the first failure; empty while all is well (under `lock`)
    std::int64_t next_pts = 0;

    AVFormatContext* container = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* to_yuv = nullptr; // none for FFV1, which takes the RGB as it is
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;

    // Two stages: the recorder's thread draws each frame (0xFFRRGGBB) into one of the buffers
    // in turn; the encoder's thread converts, encodes and writes it meanwhile.
    static constexpr int buffers = 3;
    std::vector<std::uint32_t> rgb[buffers];
    int drawn = 0, encoded = 0; // frames handed over, frames done with (under `lock`)
    bool ending = false;        // no more frames come (under `lock`)
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;

    // Takes `lock` itself, and the mutex is not recursive: neither this nor failed() or ok() may
    // be called with it held.
    void fail(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        if (error.empty()) error = what;
    }
    bool failed() {
        std::lock_guard<std::mutex> hold(lock);
        return !error.empty();
    }
    void open(const std::string& format); // sets it all up, or fails
    void encode(const std::vector<std::uint32_t>& rgb_frame);
    void run_encoder();  // the encoder's thread: every frame handed over, until `ending`
    void stop_encoder(); // lets that thread work off what it has, and waits for it
    void drain();        // writes the packets the encoder has ready
    std::uint32_t* next_frame();
    void add_frame();
    bool finish(std::string& reason);
    bool ok(std::string& reason);
    ~Writer();
};

namespace {

int write_to_file(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<Writer*>(opaque);
    // A short count is a failure. Should errno be 0, EIO stands in, since AVERROR(0) would be 0
    // and read as no error.
    if (std::fwrite(buf, 1, static_cast<std::size_t>(size), s->file) !=
        static_cast<std::size_t>(size))
        return AVERROR(errno ? errno : EIO);
    return size;
}

std::int64_t seek_in_file(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Writer*>(opaque);
    if (whence & AVSEEK_SIZE) return -1; // not known, and not needed
    // AVSEEK_FORCE is a bit of FFmpeg's own that may be mixed into `whence`; fseeko takes only the
    // plain SEEK_ values.
    if (fseeko(s->file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(s->file);
}

} // namespace

void Writer::drain() {
    for (;;) {
        int r = avcodec_receive_packet(codec, packet);
        // Neither is a failure: EAGAIN means the encoder wants another frame first, EOF that it
        // has been flushed and emptied.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) return fail("the encoder failed: " + av_reason(r));
        // Writing the header may have replaced the stream's time base with the muxer's own. In
        // Matroska's milliseconds, frames 1 and 2 fall at 54.93 and 109.85 and become 55 and 110;
        // each is rounded from its own count, so the errors do not add up.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can use it again
        // without an unref.
        r = av_interleaved_write_frame(container, packet);
        if (r < 0) return fail(av_reason(r));
    }
}

void Writer::open(const std::string& format) {
    Writer& s = *this;
    av_log_set_level(AV_LOG_QUIET); // what goes wrong is said in the recorder's own line
    const VideoSettings& set = video_settings(format);
    bool ffv1 = format == "mkv";

    const AVCodec* encoder = avcodec_find_encoder_by_name(set.encoder);
    if (!encoder) return s.fail(std::string("this FFmpeg has no ") + set.encoder + " encoder");
    if (avformat_alloc_output_context2(&s.container, nullptr, set.container, nullptr) < 0)
        return s.fail(std::string("this FFmpeg has no ") + set.container + " muxer");

    // On a pipe ftello fails. The answer decides whether FFmpeg is given a seek callback and, for
    // MP4, which layout is written.
    bool seekable = ftello(file) >= 0 && fseeko(file, 0, SEEK_CUR) == 0;
    constexpr int io_size = 1 << 16;
    auto* io_buffer = static_cast<unsigned char*>(av_malloc(io_size));
    s.io = avio_alloc_context(io_buffer, io_size, 1, &s, nullptr, write_to_file,
                              seekable ? seek_in_file : nullptr);
    if (!s.io) return s.fail("out of memory");
    s.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    s.container->pb = s.io;
    s.container->flags |= AVFMT_FLAG_CUSTOM_IO;

    s.codec = avcodec_alloc_context3(encoder);
    s.codec->width = width, s.codec->height = height;
    s.codec->time_base = frame_time;
    s.codec->framerate = av_inv_q(frame_time);
    s.codec->pix_fmt = ffv1 ? AV_PIX_FMT_0RGB32 : AV_PIX_FMT_YUV420P;
    s.codec->thread_count = 0; // as many as the machine has
    if (!ffv1) {
        // High definition's colours, in the range every player assumes.
        s.codec->color_range = AVCOL_RANGE_MPEG;
        s.codec->colorspace = AVCOL_SPC_BT709;
        s.codec->color_primaries = AVCOL_PRI_BT709;
        s.codec->color_trc = AVCOL_TRC_BT709;
    }
    // Such containers keep the codec's headers in their own header instead of in the stream. The
    // flag has to be set before avcodec_open2, which acts on it.
    if (s.container->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, set.options, "=", ":", 0);
    int r = avcodec_open2(s.codec, encoder, &options);
    av_dict_free(&options);
    if (r < 0) return s.fail(std::string("cannot start ") + set.encoder + ": " + av_reason(r));

    s.stream = avformat_new_stream(s.container, nullptr);
    if (!s.stream) return s.fail("out of memory");
    s.stream->time_base = frame_time;
    s.stream->avg_frame_rate = av_inv_q(frame_time);
    // Has to follow avcodec_open2, which fills in the codec headers (extradata) copied here, and
    // come before the container's header, which is written from these parameters.
    avcodec_parameters_from_context(s.stream->codecpar, s.codec);

    AVDictionary* mux = nullptr;
    // A plain MP4 is completed by seeking back once its sizes are known. Fragments, with an empty
    // index at the front, can be written straight through.
    if (format == "mp4" && !seekable) av_dict_set(&mux, "movflags", "frag_keyframe+empty_moov", 0);
    r = avformat_write_header(s.container, &mux);
    av_dict_free(&mux);
    if (r < 0) return s.fail(av_reason(r));
    s.header_written = true;

    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = width, s.frame->height = height;
    if (av_frame_get_buffer(s.frame, 0) < 0) return s.fail("out of memory");
    if (!ffv1) {
        // In slices on several threads: one thread would hold the encoder up.
        s.to_yuv = sws_alloc_context();
        av_opt_set_int(s.to_yuv, "srcw", width, 0);
        av_opt_set_int(s.to_yuv, "srch", height, 0);
        av_opt_set_int(s.to_yuv, "dstw", width, 0);
        av_opt_set_int(s.to_yuv, "dsth", height, 0);
        av_opt_set_pixel_fmt(s.to_yuv, "src_format", AV_PIX_FMT_RGB32, 0);
        av_opt_set_pixel_fmt(s.to_yuv, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(s.to_yuv, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
        av_opt_set_int(s.to_yuv, "threads", 0, 0); // as many as the machine has
        if (sws_init_context(s.to_yuv, nullptr, nullptr) < 0)
            return s.fail("cannot convert the colours");
        // The coefficients have to agree with the BT.709 tags set on the codec above, or players
        // would undo a different conversion and show shifted colours. The 1 and 0 are the ranges:
        // full for the RGB source, limited for the YUV, matching AVCOL_RANGE_MPEG.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(s.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    for (auto& b : s.rgb) b.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
    // Started last, when all it uses is ready. Each early return above leaves `worker` not
    // joinable, which next_frame(), add_frame() and stop_encoder() take to mean that nothing is
    // running.
    s.worker = std::thread([this] { run_encoder(); });
}

Writer::~Writer() {
    Writer& s = *this;
    // First, because the thread uses what is freed below, and destroying a std::thread that is
    // still joinable ends the program.
    s.stop_encoder();
    sws_freeContext(s.to_yuv);
    av_frame_free(&s.frame);
    av_packet_free(&s.packet);
    avcodec_free_context(&s.codec);
    if (s.container) avformat_free_context(s.container);
    // Freed through the context and not through open()'s pointer, as FFmpeg may have put another
    // buffer in its place; avio_context_free does not free it.
    if (s.io) av_freep(&s.io->buffer);
    avio_context_free(&s.io);
}

bool Writer::ok(std::string& reason) {
    std::lock_guard<std::mutex> hold(lock);
    reason = error;
    return reason.empty();
}

void Writer::encode(const std::vector<std::uint32_t>& rgb_frame) {
    // The encoder may still hold a reference to the last frame's pixels, for instance to look
    // ahead. In that case the frame gets a new buffer here, so that the held picture is not
    // overwritten.
    if (av_frame_make_writable(frame) < 0) return fail("out of memory");
    if (to_yuv) {
        AVFrame* src = av_frame_alloc();
        if (!src) return fail("out of memory");
        src->format = AV_PIX_FMT_RGB32, src->width = width, src->height = height;
        // The frame only borrows the vector's pixels: with no buffer reference set, av_frame_free
        // leaves them alone.
        src->data[0] =
            reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(rgb_frame.data()));
        src->linesize[0] = width * 4;
        int r = sws_scale_frame(to_yuv, frame, src);
        av_frame_free(&src);
        if (r < 0) return fail("cannot convert the colours: " + av_reason(r));
    } else {
        // Row by row, since linesize may be more than width * 4 where FFmpeg pads its rows.
        for (int y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        rgb_frame.data() + static_cast<std::size_t>(y) * width,
                        static_cast<std::size_t>(width) * 4);
    }
    frame->pts = next_pts++;
    int r = avcodec_send_frame(codec, frame);
    if (r < 0) return fail("the encoder failed: " + av_reason(r));
    drain();
}

void Writer::run_encoder() {
    for (;;) {
        int n;
        {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate also holds when frames are left as `ending` is set, so those are
            // encoded before the thread returns.
            changed.wait(hold, [&] { return encoded < drawn || ending; });
            if (encoded == drawn) return; // ending, and every frame done
            n = encoded;
        }
        // Runs without the lock, so drawing goes on meanwhile. After a failure the frames are
        // still counted as done, though not encoded; otherwise next_frame() could wait for ever
        // instead of returning null.
        if (!failed()) encode(rgb[n % buffers]);
        {
            std::lock_guard<std::mutex> hold(lock);
            ++encoded;
        }
        changed.notify_all();
    }
}

void Writer::stop_encoder() {
    // True when open() failed before starting the thread, and on the destructor's call after
    // finish() has already joined it.
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    changed.notify_all();
    worker.join();
}

std::uint32_t* Writer::next_frame() {
    // A buffer the encoder is done with.
    std::unique_lock<std::mutex> hold(lock);
    // At most two frames are handed over and not yet done with. With drawn = 5 and encoded = 4 the
    // caller gets rgb[2] while the encoder reads rgb[1]; with encoded = 3 it waits. `encoded`
    // rises only after encode() returns, so a buffer being read is never given out.
    changed.wait(hold, [&] { return drawn - encoded < buffers - 1; });
    if (!error.empty() || !worker.joinable()) return nullptr;
    return rgb[drawn % buffers].data();
}

void Writer::add_frame() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Repeats next_frame()'s condition without waiting: a frame added when that would have
        // blocked or returned null is dropped.
        if (!error.empty() || !worker.joinable() || drawn - encoded >= buffers - 1) return;
        ++drawn;
    }
    changed.notify_all();
}

bool Writer::finish(std::string& reason) {
    Writer& s = *this;
    s.stop_encoder();
    if (!s.failed() && s.codec) {
        // A null frame tells the encoder that no more come; drain() then collects the packets it
        // was holding back, up to EOF.
        avcodec_send_frame(s.codec, nullptr);
        s.drain();
    }
    // av_write_trailer is valid only after a header was written successfully.
    if (!s.failed() && s.header_written) {
        int r = av_write_trailer(s.container);
        if (r < 0) s.fail(av_reason(r));
        // Bytes may still sit in the I/O buffer, and a refused write may show only in io->error,
        // so flush first and then look.
        avio_flush(s.io);
        if (s.io->error < 0) s.fail(av_reason(s.io->error));
    }
    return ok(reason);
}

namespace {

// Filled by position: the order has to be that of VideoCalls' members.
const VideoCalls calls{
    video_calls_version,
    [](std::FILE* file, const char* format, int width, int height) -> void* {
        auto* w = new Writer;
        w->file = file, w->width = width, w->height = height;
        w->open(format);
        return w;
    },
    [](void* w, std::string& error) { return static_cast<Writer*>(w)->ok(error); },
    [](void* w) { return static_cast<Writer*>(w)->next_frame(); },
    [](void* w) { static_cast<Writer*>(w)->add_frame(); },
    [](void* w, std::string& error) { return static_cast<Writer*>(w)->finish(error); },
    [](void* w) { delete static_cast<Writer*>(w); },
};

} // namespace

extern "C" __attribute__((visibility("default"))) const VideoCalls* ringflow_video_calls() {
    return &calls;
}
