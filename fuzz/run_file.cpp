// Fuzzes the run file's reader: any bytes either are refused with one line naming a line of
// the file, or read as a run whose text, written again, reads back as the same run; read in
// two pieces, split anywhere, they give the same answer.
#include "platform/run_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto run = parse_run(text, error);
    RunReader pieces;
    std::size_t split = size ? data[0] % (size + 1) : 0;
    auto again_in_pieces = pieces.add(text.substr(0, split)) && pieces.add(text.substr(split))
                               ? pieces.finish()
                               : std::nullopt;
    if (!again_in_pieces ? run || pieces.error != error
                         : !run || run_file_text(*again_in_pieces) != run_file_text(*run))
        std::abort();
    if (!run) {
        if (!error.starts_with("line ") || error.find('\n') != std::string::npos ||
            error.size() > 200)
            std::abort();
        return 0;
    }
    for (std::size_t i = 1; i < run->inputs.size(); ++i)
        if (run->inputs[i].look < run->inputs[i - 1].look) std::abort();
    std::string again = run_file_text(*run);
    auto back = parse_run(again, error);
    if (!back || back->seed != run->seed || back->frames != run->frames ||
        back->looks != run->looks || back->inputs.size() != run->inputs.size() ||
        run_file_text(*back) != again)
        std::abort();
    return 0;
}
