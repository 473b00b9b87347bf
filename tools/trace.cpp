// ringflow-trace: the colours the program shows at each of its pauses, one line per frame,
// from the headless host. Built natively and for WebAssembly (run under node), so that the
// two C libraries' sines can be compared step for step, and read by the browser's tests.
//
// Usage: ringflow-trace SEED FRAMES [KEYS [colours]]
//   KEYS is a key script as the recorder takes it ("" for none). Each line is a 64-bit
//   FNV-1a digest of the whole colour table in hex, or with `colours` the entries 0 to 65
//   as hex bytes (red, green, blue; 6 bits each).
#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/key_script.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Trace {
    long frames;
    bool colours;
};

bool on_frame(void* context, long frame, Picture picture) {
    const auto& t = *static_cast<const Trace*>(context);
    if (t.colours) {
        char line[66 * 6 + 2];
        for (int i = 0; i < 66 * 3; ++i) std::snprintf(line + 2 * i, 3, "%02x", picture.colours[i]);
        std::puts(line);
    } else {
        std::uint64_t h = 14695981039346656037u;
        for (int i = 0; i < 768; ++i) h = (h ^ picture.colours[i]) * 1099511628211u;
        std::printf("%016llx\n", static_cast<unsigned long long>(h));
    }
    return frame < t.frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fputs("usage: ringflow-trace SEED FRAMES [KEYS [colours]]\n", stderr);
        return 2;
    }
    std::string error;
    auto script = parse_key_script(argc > 3 ? argv[3] : "", error);
    if (!script) {
        std::fprintf(stderr, "ringflow-trace: %s\n", error.c_str());
        return 2;
    }
    static Trace trace{};
    trace.frames = std::atol(argv[2]);
    trace.colours = argc > 4 && std::string(argv[4]) == "colours";
    headless_setup({std::atoll(argv[1]), script->groups, on_frame, nullptr, &trace});
    headless_run(demo::main);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
