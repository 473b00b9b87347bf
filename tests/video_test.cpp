// The recorder's videos, decoded with libavcodec: every frame there, at the PC's rate, and the
// pictures the model shows (bit for bit in FFV1, within 40 dB PSNR in H.264 and VP9).
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/key_script.h"
#include "recorder_run.h"
#include "run.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// `frames` and `times_s` grow together, one entry per decoded picture, so the same index names a
// frame and its time. A default-constructed value, with no frames and an empty codec name, is what
// a file that can't be opened gives.
struct Decoded {
    std::vector<std::vector<std::uint8_t>> frames; // RGB24, width x height
    std::vector<double> times_s;                   // each frame's time
    double duration_s = 0;                         // the container's, or the stream's
    int width = 0, height = 0;
    std::string codec;
};

// Reads the whole file into memory as RGB. A file that won't open, or that has no video stream,
// comes back with no frames instead of failing here, so callers must check the codec or frame
// count themselves.
Decoded decode(const std::string& path) {
    Decoded out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    AVStream* st = fmt->streams[index];
    out.codec = codec->name;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    out.width = ctx->width, out.height = ctx->height;
    // The stream counts its duration in its own time base and the container in AV_TIME_BASE units,
    // hence the two conversions. If neither is set the duration stays 0.
    if (st->duration > 0)
        out.duration_s = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration > 0)
        out.duration_s = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // One packet may yield no frame or several, so this takes frames until the decoder has none
    // ready. It runs after each packet read and once more after the final flush.
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // The converter is made at the first frame, when the real pixel format is known.
            // Source and target sizes are equal, so only the colours are converted, never the
            // scale.
            if (!sws) {
                sws = sws_getContext(frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
                const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
                // The 0 and 1 after the tables mark limited-range input and full-range output.
                // Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point, so
                // nothing else alters the pixels.
                sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
            }
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height *
                                          3);
            std::uint8_t* dst[1] = {rgb.data()};
            int pitch[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, pitch);
            out.frames.push_back(std::move(rgb));
            out.times_s.push_back(static_cast<double>(frame->best_effort_timestamp) *
                                  av_q2d(st->time_base));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of other streams are skipped, but every packet is unreferenced before the next
        // read reuses it.
        if (pkt->stream_index == index) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        take();
    }
    // A null packet tells the decoder that the input has ended. Without it, frames held back for
    // reordering or by threading would be lost and the frame count would fall short.
    avcodec_send_packet(ctx, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// The model's frame as the video should hold it: the picture at 4:3 in a frame of width x
// height through the sharp scaler, black around it, as RGB24.
std::vector<std::uint8_t> model_frame(const std::array<std::uint8_t, 64000>& pixels,
                                      const std::array<std::uint8_t, 768>& colours, int width,
                                      int height) {
    Layout l = fit_4_3(width, height);
    std::uint32_t argb[256];
    colours_to_argb(colours.data(), argb);
    // Every pixel starts as opaque black, so whatever the scaled picture does not cover is already
    // the border.
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height, 0xFF000000u);
    std::vector<std::uint32_t> scratch;
    draw_scaled(l, pixels.data(), argb, {l.x, l.y, l.x + l.width, l.y + l.height},
                reinterpret_cast<std::uint8_t*>(frame.data()), width * 4, scratch);
    std::vector<std::uint8_t> rgb;
    // Takes red, green and blue from the ARGB word and drops alpha: 0xFF102030 becomes the bytes
    // 10, 20, 30 in hex, the order the decoder's RGB24 output has.
    for (std::uint32_t p : frame) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

// Peak signal-to-noise ratio in dB over all bytes. `b` must be at least as long as `a`. Equal
// inputs give 99, as the formula would divide by zero; a mean squared error of about 6.5 gives 40
// dB.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
    double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

using Video = ScratchDir;

// The model runs in this process with the same seed, keys and frame count as the recorder, and its
// result is the reference for all three formats.
TEST_F(Video, EachFormatHoldsEveryFrameAtThePcsRate) {
    constexpr long frames = 30;
    constexpr int width = 336, height = 240; // bars of 8 pixels either side
    const std::string keys = "0:qqqq;8:ffffffffffffffffffffff;20:eeeeeeeeeeeeeeeeeeeeeeee";
    std::string error;
    auto script = parse_key_script(keys, error);
    ASSERT_TRUE(script);
    Outcome model = run_program(5, script->groups, frames);
    ASSERT_EQ(model.colours.size(), static_cast<std::size_t>(frames));

    struct Case {
        const char* name;
        const char* codec;
        bool exact;
    } cases[] = {{"out.mkv", "ffv1", true}, {"out.mp4", "h264", false}, {"out.webm", "vp9", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderResult r = record("--seed 5 --frames " + std::to_string(frames) + " --size " +
                                  std::to_string(width) + "x" + std::to_string(height) +
                                  " --keys '" + keys + "' " + path(c.name));
        ASSERT_EQ(r.status, 0) << r.err;
        Decoded d = decode(path(c.name));
        EXPECT_EQ(d.codec, c.codec);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        // This has to stop the test on a mismatch, because the code below indexes `d.frames` up to
        // `frames` and takes its front and back.
        ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(frames));
        // A frame every 65536/1193182 s, each at its own count of them (to the container's
        // millisecond where it keeps no finer time).
        const double tick = 65536.0 / 1193182.0;
        // Times are taken relative to the first frame, so a start offset in the container does not
        // matter. Frame 29 is due at about 1.5928 s; rounding to a millisecond errs by at most
        // 0.0005 s, inside the tolerance.
        for (std::size_t f = 0; f < d.times_s.size(); ++f)
            EXPECT_NEAR(d.times_s[f] - d.times_s[0], static_cast<double>(f) * tick, 0.0006)
                << "frame " << f;
        EXPECT_NEAR(d.duration_s, frames * tick, 0.0011);
        double worst = 99;
        for (long f = 0; f < frames; ++f) {
            // The expected frames share one array of pixel indices and differ only in their
            // colours, which the model keeps for each frame.
            auto want = model_frame(model.pixels, model.colours[f], width, height);
            if (c.exact) {
                EXPECT_TRUE(d.frames[f] == want) << "frame " << f + 1;
            } else {
                worst = std::min(worst, psnr(d.frames[f], want));
            }
        }
        if (!c.exact) {
            EXPECT_GE(worst, 40.0);
        }
        // The frames differ from one another: the video is not one picture repeated.
        EXPECT_TRUE(d.frames.front() != d.frames.back());
    }
}

TEST_F(Video, WrongSizesAndUnwritableOutputsFailBeforeTheRun) {
    for (std::string args : {"--size 640x480 OUT.png", "--size 640x481 OUT.mp4",
                             "--scale 2 OUT.mkv", "--format avi OUT.mkv"}) {
        // Puts the scratch path in place of the marker and keeps the extension, so `OUT.mkv`
        // becomes `out.mkv` in the scratch directory.
        args.replace(args.find("OUT"), 3, path("out"));
        RecorderResult r = record(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Checked after each refusal, so a partial or empty output left behind by one argument set
        // is caught there.
        EXPECT_TRUE(empty_dir()) << args;
    }
    RecorderResult r = record("--frames 5 " + path("missing/out.webm"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

} // namespace

namespace {

namespace fs = std::filesystem;

// The `&&` chain reaches the video only if the PNG and GIF runs succeed. The braces and semicolon
// let the status be echoed although the last run fails.
TEST_F(Video, OnlyAVideoNeedsTheModuleThatWritesIt) {
    // The recorder alone, away from its build: pictures and GIFs need nothing more, and a
    // video is refused before the run with one line naming what is missing, the old file kept.
    RecorderResult r =
        record_in_shell("cd '" + dir.string() +
                        "' && cp \"$P\" ./recorder && echo old > out.mkv && "
                        "$E ./recorder --seed 1 --frames 3 a.png && "
                        "$E ./recorder --seed 1 --frames 3 a.gif && "
                        "{ $E ./recorder --seed 1 --frames 3 out.mkv; echo \"status $?\"; }");
    EXPECT_NE(r.err.find("ringflow-record: cannot write \"out.mkv\": the video writer is not "
                         "installed ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ringflow-video.so)\nstatus 2\n"), std::string::npos) << r.err;
    // One line is the refusal and the other the echoed status, so the picture and GIF runs must
    // have printed nothing.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(read_png(path("a.png")));
    EXPECT_TRUE(fs::file_size(path("a.gif")) > 0);
    std::ifstream kept(path("out.mkv"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old\n");
}

TEST_F(Video, AModuleThatIsNotWholeIsRefusedBeforeItIsRun) {
    // A module cut short (a full disk while installing, a copy stopped) would fault where its
    // missing part is mapped: it is refused in one line naming it, before it is loaded.
    std::string module = std::string(RECORDER_PROGRAM);
    // The module is looked for beside the recorder program: the path is cut after its last slash
    // and the module's name added.
    module = module.substr(0, module.rfind('/') + 1) + "ringflow-video.so";
    auto whole = fs::file_size(module);
    // The sizes run from an empty file to one that lacks only its last byte.
    for (std::uintmax_t size :
         {std::uintmax_t{0}, std::uintmax_t{63}, std::uintmax_t{1000}, std::uintmax_t{4096},
          std::uintmax_t{20000}, whole / 2, whole - 1}) {
        SCOPED_TRACE(size);
        // Starting each size with an empty directory keeps an `a.png` or `out.mkv` from the
        // previous pass from satisfying the checks below.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(module, path("ringflow-video.so"));
        // Only the copy is cut; the built module stays whole for the next size and for other
        // tests.
        fs::resize_file(path("ringflow-video.so"), size);
        RecorderResult r = record_in_shell(
            "cd '" + dir.string() +
            "' && cp \"$P\" ./recorder && echo old > out.mkv && "
            "$E ./recorder --seed 1 --frames 3 a.png && $E ./recorder --seed 1 --frames 3 a.gif && "
            "{ $E ./recorder --seed 1 --frames 3 out.mkv; echo \"status $?\"; }");
        EXPECT_NE(r.err.find("ringflow-record: cannot write \"out.mkv\": " +
                             path("ringflow-video.so") + " is not whole"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\nstatus 2\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_TRUE(read_png(path("a.png")));
        std::ifstream kept(path("out.mkv"));
        // The old content must survive, which shows that the output was not truncated before the
        // module was refused.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old\n");
    }
}

} // namespace
