// media/video.h: the recorder's videos: .mp4 (H.264, yuv420p), .webm (VP9, yuv420p) and .mkv
// (FFV1, lossless RGB), frames timed at the PC's exact rate (a frame every 65536/1193182 s,
// counted, so nothing drifts).
//
// The encoders are FFmpeg's, in a module of ours (ringflow-video.so) that is loaded only when
// a video is written: a picture or a GIF does not pay for loading FFmpeg's libraries. The
// module is looked for beside the program, then where `make install` and the package put it
// (RINGFLOW_VIDEO_MODULE, relative to the program's folder); never on the library path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct VideoCalls; // the module's functions, in video_module.h

class VideoRecorder {
  public:
    // Loads the module, sets up the encoder and the container for `format` (mp4, webm or mkv)
    // at width x height (even), writing to `file`, seeking in it where it can (a pipe gets a
    // fragmented MP4). Check ok() before the run.
    VideoRecorder(std::FILE* file, const std::string& format, int width, int height);
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // False, with the reason, when the set-up failed (no module, no such encoder, a write
    // refused) or, later, when encoding or writing did.
    bool ok(std::string& error) const;

    // The next frame to draw: width x height 0xFFRRGGBB pixels, row by row. It holds the frame
    // drawn into it some frames before (black at first), so only what changes need be drawn.
    // Waits while the encoder is behind. Null once anything has failed.
    std::uint32_t* frame();

    // Hands the frame drawn into frame()'s pixels to the encoder, which runs on its own thread.
    void add_frame();

    // Encodes what is held back and ends the container. False with the reason on failure.
    bool finish(std::string& error);

  private:
    const VideoCalls* calls_ = nullptr;
    void* writer_ = nullptr;
    std::string error_; // the loading's failure
};

// The formats by the names --format and the outputs' endings use.
bool is_video_format(const std::string& name);
