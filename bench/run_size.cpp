// Writes the run file of ten minutes of play, as a person steers the colours: a key now and
// then, and now and then one held down (a burst at the key repeat's rate); prints its size.
// Usage: ringflow_run_size RUN_FILE
#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/run_file.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long frames = 10920; // ten minutes at the PC's 18.2 frames a second

bool keep(void* text, std::string_view lines) {
    static_cast<std::string*>(text)->append(lines);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ringflow_run_size RUN_FILE\n", stderr);
        return 2;
    }
    std::mt19937 rng(22);
    const std::string letters = "qweasdrtyfgh";
    std::vector<ScriptKey> keys;
    std::vector<std::pair<long, std::size_t>> at; // frame, first key
    for (long f = 20; f < frames - 20; f += std::uniform_int_distribution<long>(5, 55)(rng)) {
        at.emplace_back(f, keys.size());
        char c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(rng)];
        int n = std::uniform_int_distribution<int>(0, 4)(rng) == 0
                    ? std::uniform_int_distribution<int>(10, 30)(rng)
                    : 1;
        for (int i = 0; i < n; ++i) keys.push_back({static_cast<std::uint8_t>(c), 0});
    }
    std::vector<ScriptGroup> groups;
    for (std::size_t g = 0; g < at.size(); ++g) {
        std::size_t end = g + 1 < at.size() ? at[g + 1].second : keys.size();
        groups.push_back({at[g].first, std::span(keys).subspan(at[g].second, end - at[g].second)});
    }
    std::string text;
    run_writer_start(keep, &text);
    auto on_frame = [](void*, long frame, Picture) { return frame < frames; };
    headless_setup({1766606400, groups, on_frame, nullptr, nullptr});
    headless_run(demo::main);
    run_writer_finish();
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("run file of 10 minutes (%zu keys in %zu presses): %zu bytes\n", keys.size(),
                groups.size(), text.size());
    return 0;
}
