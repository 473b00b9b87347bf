// Videos: the module that writes them, loaded when the first is made.
#include "media/video.h"

#include "media/video_module.h"

#include <dlfcn.h>
#include <limits.h>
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

// The module's table, loaded once; null with the reason in `error`.
const VideoCalls* load(std::string& error) {
    // The first call settles the result for the whole process: a failure is kept too, and later
    // calls get the same reason without looking again.
    static const VideoCalls* calls = nullptr;
    static std::string why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string folder = program_folder();
        // Tried in order: a module right beside the program wins over the one at the build's path.
        std::vector<std::string> places{folder + "ringflow-video.so",
                                        folder + RINGFLOW_VIDEO_MODULE};
        for (const std::string& place : places) {
            // A missing file leaves why untouched, so the message that nothing is installed
            // appears only if no place gave a reason of its own.
            if (access(place.c_str(), F_OK) != 0) continue;
            // RTLD_NOW makes unresolved symbols fail here, with a reason from dlerror, instead of
            // in the middle of a recording.
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                why = dlerror();
                continue;
            }
            auto get =
                reinterpret_cast<const VideoCalls* (*)()>(dlsym(module, "ringflow_video_calls"));
            const VideoCalls* table = get ? get() : nullptr;
            // The version is compared before any other entry of the table is used. An accepted
            // module is never closed, as calls points to the table it gave.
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
