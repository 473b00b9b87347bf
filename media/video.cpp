// Videos: the module that writes them, loaded when the first is made.
#include "media/video.h"

#include "media/video_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#ifndef RINGFLOW_VIDEO_MODULE
// The build may define another path; load appends it to the program's folder, so it is taken
// relative to that.
#define RINGFLOW_VIDEO_MODULE "ringflow-video.so"
#endif

namespace {

// The folder of the running program, with its slash; empty if the system does not say.
std::string program_folder() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the length it returns marks the end of the path.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string_view p(path, static_cast<std::size_t>(n));
    // For /usr/bin/ringflow the last slash is at 8, so the first 9 characters, /usr/bin/, are
    // kept.
    return std::string(p.substr(0, p.rfind('/') + 1));
}

// Whether the module at `place` is whole: its headers, and every part of the file they name,
// lie within it. One cut short (a full disk while it was installed, a copy stopped) would
// fault where its missing part is mapped, the moment the loader touched it.
bool whole_module(const std::string& place, std::string& why) {
    int fd = open(place.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true; // the loader says why
    struct stat st {};
    std::uint64_t size = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    auto within = [size](std::uint64_t at, std::uint64_t length) {
        return at <= size && length <= size - at;
    };
    auto read_at = [fd](void* to, std::size_t length, std::uint64_t at) {
        return pread(fd, to, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
    };
    ElfW(Ehdr) head{};
    bool whole = read_at(&head, sizeof head, 0) &&
                 std::string_view(reinterpret_cast<const char*>(head.e_ident), SELFMAG) == ELFMAG &&
                 head.e_phentsize == sizeof(ElfW(Phdr)) &&
                 within(head.e_phoff, std::uint64_t{head.e_phnum} * sizeof(ElfW(Phdr))) &&
                 (head.e_shnum == 0 ||
                  (head.e_shentsize == sizeof(ElfW(Shdr)) &&
                   within(head.e_shoff, std::uint64_t{head.e_shnum} * sizeof(ElfW(Shdr)))));
    for (int i = 0; whole && i < head.e_phnum; ++i) {
        ElfW(Phdr) part{};
        whole = read_at(&part, sizeof part, head.e_phoff + std::uint64_t{sizeof part} * i) &&
                (part.p_type == PT_NULL || within(part.p_offset, part.p_filesz));
    }
    for (int i = 0; whole && i < head.e_shnum; ++i) {
        ElfW(Shdr) section{};
        whole =
            read_at(&section, sizeof section, head.e_shoff + std::uint64_t{sizeof section} * i) &&
            (section.sh_type == SHT_NOBITS || within(section.sh_offset, section.sh_size));
    }
    close(fd);
    if (!whole)
        why = place + " is not whole (" + std::to_string(size) +
              " bytes, cut short or damaged): install ringflow again";
    return whole;
}

// The module's table, loaded once; null with the reason in `error`.
const VideoCalls* load(std::string& error) {
    static const VideoCalls* calls = nullptr;
    static std::string why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string folder = program_folder();
        std::vector<std::string> places{folder + "ringflow-video.so",
                                        folder + RINGFLOW_VIDEO_MODULE};
        for (const std::string& place : places) {
            if (access(place.c_str(), F_OK) != 0 || !whole_module(place, why)) continue;
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                why = dlerror();
                continue;
            }
            auto get =
                reinterpret_cast<const VideoCalls* (*)()>(dlsym(module, "ringflow_video_calls"));
            const VideoCalls* table = get ? get() : nullptr;
            if (table && table->version == video_calls_version) {
                calls = table;
                break;
            }
            why = place + " is of another build of ringflow";
            dlclose(module);
        }
        if (!calls && why.empty())
            why = "the video writer is not installed (" + places.back() + ")";
    }
    if (!calls) error = why;
    return calls;
}

} // namespace

bool is_video_format(const std::string& name) {
    return name == "mp4" || name == "webm" || name == "mkv";
}

VideoRecorder::VideoRecorder(std::FILE* file, const std::string& format, int width, int height) {
    // A failed load does not throw: the reason stays in error_ for ok and finish to hand out.
    calls_ = load(error_);
    if (calls_) writer_ = calls_->open(file, format.c_str(), width, height);
}

VideoRecorder::~VideoRecorder() {
    if (writer_) calls_->close(writer_);
}

bool VideoRecorder::ok(std::string& error) const {
    if (!writer_) {
        error = error_;
        return false;
    }
    return calls_->ok(writer_, error);
}

// Null without a writer, so the caller must test it before storing pixels.
std::uint32_t* VideoRecorder::frame() {
    return writer_ ? calls_->frame(writer_) : nullptr;
}

// Without a writer this does nothing and reports nothing; ok or finish tells of the failure.
void VideoRecorder::add_frame() {
    if (writer_) calls_->add_frame(writer_);
}

bool VideoRecorder::finish(std::string& error) {
    if (!writer_) {
        error = error_;
        return false;
    }
    return calls_->finish(writer_, error);
}
