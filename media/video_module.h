// media/video_module.h: what ringflow-video.so gives the program that loads it (video.cpp):
// one function, ringflow_video_calls, returning a table of the writer's functions. The module
// and the program come from one build; `version` tells a module left from another apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct VideoCalls {
    int version; // video_calls_version
    // As VideoRecorder's constructor: never null; ok() says whether it worked.
    void* (*open)(std::FILE* file, const char* format, int width, int height);
    bool (*ok)(void* writer, std::string& error);
    std::uint32_t* (*frame)(void* writer);
    void (*add_frame)(void* writer);
    bool (*finish)(void* writer, std::string& error);
    void (*close)(void* writer); // also stops the encoder's thread
};

// Raised whenever the table or what its functions take changes.
constexpr int video_calls_version = 1;

extern "C" const VideoCalls* ringflow_video_calls();
