// Run files on disk, through the C library's streams.
#include "platform/run_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::FILE* saving;

bool write_lines(void*, std::string_view lines) {
    if (std::fwrite(lines.data(), 1, lines.size(), saving) == lines.size() &&
        std::fflush(saving) == 0)
        return true;
    std::fprintf(stderr, "ringflow: the run file stops here: %s\n", std::strerror(errno));
    return false;
}

void finish_saving() {
    run_writer_finish();
    std::fclose(saving);
    saving = nullptr;
}

} // namespace

bool run_save_start(const std::string& path, std::string& error) {
    saving = std::fopen(path.c_str(), "w");
    if (!saving) {
        error = std::strerror(errno);
        return false;
    }
    run_writer_start(write_lines, nullptr);
    std::atexit(finish_saving);
    return !run_writer_failed() || (error = std::strerror(errno), false);
}

std::optional<Run> run_load(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        if (text.size() > (std::size_t{1} << 30)) {
            std::fclose(f);
            error = "larger than 1 GiB, not a run file";
            return std::nullopt;
        }
    }
    bool bad = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = std::strerror(err);
        return std::nullopt;
    }
    return parse_run(text, error);
}
