// The page's saved GIF (platform/web/frames): the recorder's GIF of the run's latest frames.
#include "demo/driver.h"
#include "media/gif.h"
#include "platform/headless.h"
#include "platform/web/frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A run of `frames` frames with keys that speed the colours up, so that frames differ.
struct Frames {
    std::vector<std::uint8_t> pixels;
    std::vector<std::array<std::uint8_t, 768>> colours;
};

Frames run_frames(long frames) {
    static Frames out;
    static long wanted;
    out = {};
    wanted = frames;
    static const ScriptKey keys[] = {{'q', 0}, {'q', 0}, {'w', 0}, {'e', 0}, {'e', 0}};
    static const ScriptGroup groups[] = {{3, keys}, {9, keys}};
    auto on_frame = [](void*, long frame, Picture p) {
        if (out.pixels.empty()) out.pixels.assign(p.pixels, p.pixels + 64000);
        auto& c = out.colours.emplace_back();
        std::copy(p.colours, p.colours + 768, c.begin());
        return frame < wanted;
    };
    headless_setup({4242, groups, on_frame, nullptr, nullptr});
    headless_run(demo::main);
    return out;
}

// The bytes `write` puts in a stream.
template <typename Write> std::string written(Write write) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    bool ok = write(f);
    std::fclose(f);
    std::string bytes(data, size);
    std::free(data);
    return ok ? bytes : std::string();
}

TEST(WebFrames, TheLatestFramesAsTheRecorderWritesThem) {
    struct Case {
        long limit, frames;
    };
    // Fewer than the ring holds, exactly as many, one more (the first dropped), and several
    // times round.
    for (Case c : {Case{10, 5}, Case{10, 10}, Case{10, 11}, Case{10, 37}, Case{1, 4}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", frames " + std::to_string(c.frames));
        Frames run = run_frames(c.frames);
        ASSERT_EQ(static_cast<long>(run.colours.size()), c.frames);
        FrameRing ring;
        ring.limit = c.limit;
        for (const auto& colours : run.colours) ring_keep(ring, colours.data());
        std::string error;
        std::string saved = written(
            [&](std::FILE* f) { return ring_write_gif(ring, run.pixels.data(), 2, f, error); });
        std::string recorded = written([&](std::FILE* f) {
            GifRecorder gif(f, 2);
            for (long k = std::max(1L, c.frames - c.limit + 1); k <= c.frames; ++k)
                gif.add_frame(run.pixels.data(), run.colours[k - 1].data());
            return gif.finish(error);
        });
        EXPECT_FALSE(saved.empty()) << error;
        EXPECT_TRUE(saved == recorded) << saved.size() << " bytes against " << recorded.size();
    }
}

TEST(WebFrames, TenMinutesAtMostAndNothingBeforeTheFirstFrame) {
    // The most frames kept last no longer than ten minutes of the PC's clock; one more would.
    EXPECT_LE(kept_frames * 65536.0 / 1193182, 600.0);
    EXPECT_GT((kept_frames + 1) * 65536.0 / 1193182, 600.0);
    EXPECT_EQ(FrameRing{}.limit, kept_frames);

    FrameRing empty;
    std::string error;
    std::uint8_t pixels[64000] = {};
    EXPECT_TRUE(
        written([&](std::FILE* f) { return ring_write_gif(empty, pixels, 1, f, error); }).empty());
    EXPECT_EQ(error, "no frame yet");
}

} // namespace
