#include "recording.h"
#include "run.h"
#include "tools/gif_out.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

int run_recorder(const std::string& args) {
    return record(args).status;
}

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

using Gif = ScratchDir;

// The picture of a PNG as colours.
std::vector<Rgb> colours_of(const PngImage& png) {
    std::vector<Rgb> out;
    for (std::uint8_t i : png.pixels)
        out.push_back({png.palette[i].red, png.palette[i].green, png.palette[i].blue});
    return out;
}

TEST_F(Gif, EveryFrameShowsExactlyWhatTheRecorderSaw) {
    const int frames = 40, scale = 2;
    const std::string keys = "--seed 7 --keys '0:ggg;5:qqqqhhhh;20:<up>fffff' --scale 2";
    ASSERT_EQ(run_recorder(keys + " --frames " + std::to_string(frames) + " " + path("a.gif")), 0);

    int error = 0;
    GifFileType* gif = DGifOpenFileName(path("a.gif").c_str(), &error);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, frames);
    EXPECT_EQ(gif->SWidth, 320 * scale);
    EXPECT_EQ(gif->SHeight, 200 * scale);
    EXPECT_EQ(gif->SColorMap, nullptr); // every frame has its own table

    bool loops = false;
    long delays = 0;
    std::vector<Rgb> canvas(static_cast<std::size_t>(gif->SWidth) * gif->SHeight);
    for (int k = 0; k < frames; ++k) {
        const SavedImage& im = gif->SavedImages[k];
        for (int e = 0; e < im.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = im.ExtensionBlocks[e];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0)
                loops = true;
        }
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &gcb), GIF_OK);
        delays += gcb.DelayTime;
        const GifImageDesc& d = im.ImageDesc;
        ASSERT_TRUE(d.ColorMap) << k;
        if (k == 0) {
            EXPECT_EQ(d.Left, 0);
            EXPECT_EQ(d.Top, 0);
            EXPECT_EQ(d.Width, 640);
            EXPECT_EQ(d.Height, 400);
        } else {
            // The figure's rectangle, x 91 to 229 and y 31 to 169, less the three outermost
            // rings, which are black under every setting.
            EXPECT_EQ(d.Left, 94 * scale);
            EXPECT_EQ(d.Top, 34 * scale);
            EXPECT_EQ(d.Width, 133 * scale);
            EXPECT_EQ(d.Height, 133 * scale);
            EXPECT_EQ(d.ColorMap->ColorCount, 64);
        }
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                GifColorType c = d.ColorMap->Colors[im.RasterBits[y * d.Width + x]];
                canvas[(d.Top + y) * gif->SWidth + d.Left + x] = {c.Red, c.Green, c.Blue};
            }
        if (k == 0 || k == 1 || k == 5 || k == 6 || k == 20 || k == 21 || k == frames - 1) {
            ASSERT_EQ(
                run_recorder(keys + " --frames " + std::to_string(k + 1) + " " + path("f.png")), 0);
            auto png = read_png(path("f.png"));
            ASSERT_TRUE(png);
            EXPECT_TRUE(colours_of(*png) == canvas) << "frame " << k + 1;
        }
    }
    EXPECT_TRUE(loops);
    // The delays add up to the frames' true time: 65,536 / 1,193,182 s each.
    EXPECT_NEAR(delays, frames * 6553600.0 / 1193182, 1.0);
    DGifCloseFile(gif, &error);
}

TEST(GifTiming, DelaysAlternateWithoutDrift) {
    long total = 0;
    for (long k = 1; k <= 18000; ++k) {
        long d = gif_time(k) - gif_time(k - 1);
        ASSERT_TRUE(d == 5 || d == 6) << k;
        total += d;
        ASSERT_LE(std::abs(total - k * 6553600.0 / 1193182), 0.5) << k;
    }
}

// Frames of a run, written by the recorder's way and by plain use of giflib.
std::vector<std::uint8_t> gif_bytes(bool plain, int frames, long* size_after_first = nullptr) {
    std::FILE* f = std::tmpfile();
    GifRecorder gif(f, 1, plain);
    long first_end = 0;
    run_program(11, {}, frames, [&](long frame) {
        gif.add_frame(pc_picture());
        if (frame == 1) std::fflush(f), first_end = std::ftell(f);
    });
    std::string error;
    EXPECT_TRUE(gif.finish(error)) << error;
    std::fflush(f);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    if (size_after_first)
        *size_after_first = (static_cast<long>(bytes.size()) - first_end) / (frames - 1);
    return bytes;
}

TEST(GifRecorder, ReusedCompressionGivesTheSameBytesAsPlainEncoding) {
    long per_frame = 0;
    std::vector<std::uint8_t> fast = gif_bytes(false, 50, &per_frame), plain = gif_bytes(true, 50);
    EXPECT_EQ(fast, plain);
    EXPECT_LE(per_frame, 4200); // each frame after the first
}

TEST_F(Gif, BadArgumentsLeaveNoFile) {
    EXPECT_EQ(run_recorder("--scale 0 " + path("a.gif")), 2);
    EXPECT_EQ(run_recorder("--keys '1:<bad>' " + path("a.gif")), 2);
    EXPECT_EQ(run_recorder(path("a.giff")), 2);
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
