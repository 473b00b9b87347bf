#include "media/gif.h"
#include "platform/key_script.h"
#include "recorder_run.h"
#include "run.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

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
            // Within the figure's rectangle, x 91 to 229 and y 31 to 169, less the three
            // outermost rings, which are black under every setting.
            EXPECT_GE(d.Left, 94 * scale);
            EXPECT_GE(d.Top, 34 * scale);
            EXPECT_LE(d.Left + d.Width, 227 * scale);
            EXPECT_LE(d.Top + d.Height, 167 * scale);
            EXPECT_LE(d.ColorMap->ColorCount, 64);
        }
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                int i = im.RasterBits[y * d.Width + x];
                if (i == gcb.TransparentColor) continue;
                GifColorType c = d.ColorMap->Colors[i];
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
std::vector<std::uint8_t> gif_bytes(bool plain, std::int64_t seed, const std::string& keys,
                                    int frames, int scale, long* size_after_first = nullptr) {
    std::string error;
    static std::optional<KeyScript> script; // the run keeps pointing into it
    script = parse_key_script(keys, error);
    EXPECT_TRUE(script) << error;
    std::FILE* f = std::tmpfile();
    GifRecorder gif(f, scale, plain);
    run_program(seed, script->groups, frames,
                [&](long) { gif.add_frame(pc_picture().pixels, pc_picture().colours); });
    EXPECT_TRUE(gif.finish(error)) << error;
    std::fflush(f);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    if (size_after_first) {
        // The first image's data ends where the second image's control extension begins.
        std::size_t second = 0;
        for (std::size_t i = 800; i + 2 < bytes.size() && !second; ++i)
            if (bytes[i] == 0 && bytes[i + 1] == 0x21 && bytes[i + 2] == 0xF9) second = i + 1;
        *size_after_first = static_cast<long>(bytes.size() - second) / (frames - 1);
    }
    return bytes;
}

std::string repeat(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

TEST(GifRecorder, ReusedCompressionGivesTheSameBytesAsPlainEncoding) {
    struct Case {
        std::int64_t seed;
        std::string keys;
        int frames, scale;
    } cases[] = {
        {11, "", 50, 1},
        {5, "0:" + repeat('q', 900) + repeat('w', 700), 60, 2}, // rings turning black together
        {3, "5:" + repeat('a', 100) + repeat('s', 100) + repeat('d', 100) + ";20:e", 30, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> fast = gif_bytes(false, c.seed, c.keys, c.frames, c.scale),
                                  plain = gif_bytes(true, c.seed, c.keys, c.frames, c.scale);
        EXPECT_TRUE(fast == plain) << "seed " << c.seed;
    }
    long per_frame = 0;
    gif_bytes(false, 11, "", 50, 1, &per_frame);
    EXPECT_LE(per_frame, 3000); // each frame after the first
}

// Records a run in-process into `path` and returns what the program showed at each frame.
Outcome record_gif(const std::string& path, std::int64_t seed, const std::string& keys, long frames,
                   int scale) {
    std::string error;
    static std::optional<KeyScript> script; // the run keeps pointing into it
    script = parse_key_script(keys, error);
    EXPECT_TRUE(script) << error;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    GifRecorder gif(f, scale);
    Outcome run = run_program(seed, script->groups, frames, [&](long) {
        gif.add_frame(pc_picture().pixels, pc_picture().colours);
    });
    EXPECT_TRUE(gif.finish(error)) << error;
    std::fclose(f);
    return run;
}

// Decodes the GIF with giflib and shows it as a viewer does: each image drawn over the one
// before, its transparent pixels keeping what was there, up for its delay. After each image,
// the picture must be what the program showed at every frame the image stands for: the
// frames whose time the delays so far have reached, to the hundredth.
void expect_shows_the_run(const std::string& path, const Outcome& run, int scale,
                          const std::string& what) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_TRUE(gif) << what;
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << what;
    const int width = 320 * scale;
    ASSERT_EQ(gif->SWidth, width) << what;
    ASSERT_EQ(gif->SHeight, 200 * scale) << what;
    std::vector<Rgb> canvas(static_cast<std::size_t>(width) * 200 * scale), want(canvas.size());
    long time = 0, frame = 0; // hundredths shown so far; the last frame they cover
    for (int k = 0; k < gif->ImageCount; ++k) {
        const SavedImage& im = gif->SavedImages[k];
        const GifImageDesc& d = im.ImageDesc;
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &gcb), GIF_OK) << what << " image " << k;
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT) << what << " image " << k;
        ASSERT_TRUE(d.ColorMap) << what << " image " << k;
        ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= width &&
                    d.Top + d.Height <= 200 * scale)
            << what << " image " << k;
        if (k == 0) {
            EXPECT_EQ(d.Width * d.Height, static_cast<int>(canvas.size())) << what;
            EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR) << what;
        }
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                int i = im.RasterBits[y * d.Width + x];
                ASSERT_LT(i, d.ColorMap->ColorCount) << what << " image " << k;
                if (i == gcb.TransparentColor) continue;
                GifColorType c = d.ColorMap->Colors[i];
                canvas[(d.Top + y) * width + d.Left + x] = {c.Red, c.Green, c.Blue};
            }
        time += gcb.DelayTime;
        long first = frame + 1;
        while (frame < run.frames && gif_time(frame + 1) <= time) ++frame;
        ASSERT_EQ(gif_time(frame), time) << what << ": image " << k << " ends between frames";
        ASSERT_GE(frame, first) << what << " image " << k;
        for (long f = first; f <= frame; ++f) {
            const auto& colours = run.colours[f - 1];
            if (f > first && colours == run.colours[f - 2]) continue; // the same picture
            for (std::size_t p = 0; p < want.size(); ++p) {
                const std::uint8_t* c =
                    colours.data() + run.pixels[p / width / scale * 320 + p % width / scale] * 3;
                want[p] = {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
            }
            ASSERT_TRUE(canvas == want) << what << ": frame " << f << ", image " << k;
        }
    }
    EXPECT_EQ(frame, run.frames) << what; // the delays add up to the whole run
    DGifCloseFile(gif, &error);
}

TEST_F(Gif, EveryFrameDecodesToTheProgramsPicture) {
    struct Case {
        std::int64_t seed;
        std::string keys;
        long frames;
        int scale;
    } cases[] = {
        {1, "", 300, 1},
        // Green dimmed, red faster and blue dimmed, then an extended key and red dimmed.
        {7, "0:ggg;5:qqqqhhhh;20:<up>fffff", 120, 2},
        // Red dimmed far, so its rings go black, then brightened again.
        {42, "10:" + repeat('f', 100) + ";40:" + repeat('r', 30) + ";70:tyhh", 150, 1},
        // Fast oscillators: levels leap and several rings turn black at once.
        {5, "0:" + repeat('q', 900) + repeat('w', 700) + repeat('e', 500), 120, 1},
        // Frozen for a while, frames with nothing changed, then moving again.
        {3, "5:" + repeat('a', 100) + repeat('s', 100) + repeat('d', 100) + ";40:qwe", 80, 3},
        // The animation of the README.
        {1987, "25:" + repeat('h', 40) + ";55:" + repeat('e', 80) + ";80:" + repeat('f', 30), 110,
         2},
    };
    for (const Case& c : cases) {
        std::string what = "seed " + std::to_string(c.seed) + " keys '" + c.keys.substr(0, 20) +
                           "' scale " + std::to_string(c.scale);
        Outcome run = record_gif(path("a.gif"), c.seed, c.keys, c.frames, c.scale);
        ASSERT_EQ(run.frames, c.frames) << what;
        expect_shows_the_run(path("a.gif"), run, c.scale, what);
    }
}

TEST_F(Gif, AFrozenPictureIsOneImageUntilItsDelayIsFull) {
    // A delay holds at most 655.35 s, 11,931 ticks: after it, an image of one transparent
    // pixel carries the time on.
    const long frames = 12500;
    Outcome run = record_gif(
        path("a.gif"), 9, "0:" + repeat('a', 100) + repeat('s', 100) + repeat('d', 100), frames, 1);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path("a.gif").c_str(), &error);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 2);
    GraphicsControlBlock first{}, second{};
    DGifSavedExtensionToGCB(gif, 0, &first);
    DGifSavedExtensionToGCB(gif, 1, &second);
    EXPECT_EQ(first.DelayTime, gif_time(11931));
    EXPECT_EQ(first.DelayTime + second.DelayTime, gif_time(frames));
    const GifImageDesc& d = gif->SavedImages[1].ImageDesc;
    EXPECT_EQ(d.Width * d.Height, 1);
    EXPECT_EQ(gif->SavedImages[1].RasterBits[0], second.TransparentColor);
    DGifCloseFile(gif, &error);
}

TEST_F(Gif, BadArgumentsLeaveNoFile) {
    EXPECT_EQ(run_recorder("--scale 0 " + path("a.gif")), 2);
    EXPECT_EQ(run_recorder("--keys '1:<bad>' " + path("a.gif")), 2);
    EXPECT_EQ(run_recorder(path("a.giff")), 2);
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
