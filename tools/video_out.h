// video_out.h: the recorder's videos, through FFmpeg's libraries: .mp4 (H.264, yuv420p),
// .webm (VP9, yuv420p) and .mkv (FFV1, lossless RGB). Each frame is the picture at 4:3 in a
// frame of the size asked for, through the window's sharp scaler, black bars around it, timed
// at the PC's exact rate (a frame every 65536/1193182 s, counted, so nothing drifts).
#pragma once

#include "platform/host.h"

#include <cstdio>
#include <memory>
#include <string>

// The formats by the names --format and the outputs' endings use.
bool is_video_format(const std::string& name);

// The settings each format is written with, as the manual states them.
struct VideoSettings {
    const char* container; // FFmpeg's muxer
    const char* encoder;   // FFmpeg's encoder
    const char* options;   // the encoder's options, "key=value:key=value"
};
const VideoSettings& video_settings(const std::string& format);

class VideoRecorder {
  public:
    // Sets up the encoder and the container for `format` (mp4, webm or mkv) at width x height
    // (even, for the formats whose colour is subsampled), writing to `file`, seeking in it where
    // it can (a pipe gets a fragmented MP4). Check ok() before the run.
    VideoRecorder(std::FILE* file, const std::string& format, int width, int height);
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // False, with the reason, when the set-up failed (no such encoder, a write refused).
    bool ok(std::string& error) const;

    // Encodes one frame: the picture as it stands now.
    void add_frame(Picture picture);

    // Encodes what is held back and ends the container. False with the reason on failure.
    bool finish(std::string& error);

    struct State; // the encoder's and the container's, in video_out.cpp

  private:
    std::unique_ptr<State> s_;
};
