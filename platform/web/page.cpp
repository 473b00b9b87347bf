// The browser host: ringflow compiled to WebAssembly, presented on the page's canvas.
//
// The program's blocking loop runs as it is: under ASYNCIFY, wait_until gives the browser back
// its thread with emscripten_sleep until the deadline, so nothing runs between ticks. The page's
// script (web/page.js) sizes the canvas to the viewport in device pixels and calls in with keys
// (web_key) and resizes (web_redraw); here the picture is scaled, sharp, into a 32-bit copy of
// the canvas and only the rectangle whose colours changed is handed back to be put on it.
// When the program ends (ESC) the page says so and a key or a click runs it afresh; the
// page's start-up (app/page_main.cpp) runs that loop.
//
// Each run is recorded as a run file (platform/run_file.h), which the page can save, and the
// colours of its last ten minutes of frames are kept, so that the page can save them as a GIF
// through the recorder's own writer (media/gif.cpp, on giflib built for WebAssembly): the
// same bytes as `ringflow-record --replay` writes for the run file's first frames as many.
#include "platform/web/page.h"

#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/run_file.h"
#include "platform/web/frames.h"
#include "platform/web/keys.h"

#include <emscripten.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Page {
    bool running; // the program runs: keys go to its keyboard
    bool open;    // its display is open
    bool relayout;
    int width, height; // the canvas, in device pixels
    Layout layout;
    ShownPicture shown;
    std::vector<std::uint32_t> canvas; // R, G, B, A bytes, as the canvas holds them
    std::vector<std::uint32_t> scratch;
    std::int64_t seed;         // calendar seconds at the start of a run; -1: real time
    std::int64_t run_start_us; // when the run began, for the seeded calendar
    FrameRing frames;          // the colours of the run's latest frames (the PC's frames)
    std::string run_file;      // the run file of the latest run, as written so far
    bool held;                 // the page was told Pause holds the program
};

constexpr int gif_scale = 1; // the PC's own pixels: ten minutes are some 30 MB

Page page;

// clang-format off
EM_JS(double, page_seed, (), { return Module.page.seed(); });
EM_JS(void, page_open, (), { Module.page.open(); });
EM_JS(void, page_close, (), { Module.page.close(); });
// The canvas follows the viewport here too: a resize event may wait for a rendering update.
EM_JS(int, page_width, (), { Module.page.fit(); return Module.page.canvas.width; });
EM_JS(int, page_height, (), { return Module.page.canvas.height; });
EM_JS(void, page_present, (const void* pixels, int x0, int y0, int x1, int y1, double frames), {
    Module.page.present(HEAPU8.buffer, pixels, x0, y0, x1, y1, frames);
});
// Where the picture lies on the canvas, in device pixels, after each layout.
EM_JS(void, page_layout, (int x, int y, int w, int h), { Module.page.layout(x, y, w, h); });
EM_JS(void, page_download, (const char* name, const char* type, const void* data, int size), {
    Module.page.download(UTF8ToString(name), UTF8ToString(type), HEAPU8.slice(data, data + size));
});
EM_JS(void, page_held, (int on), { Module.page.held(!!on); });
EM_ASYNC_JS(void, page_wait_for_restart, (), { await Module.page.ended(); });
// clang-format on

void draw(Rect src) {
    int w = page_width(), h = page_height();
    if (w != page.width || h != page.height || page.canvas.empty()) {
        page.width = w, page.height = h;
        page.canvas.assign(static_cast<std::size_t>(w) * h, 0xFF000000u);
        page.relayout = true;
    }
    // The canvas holds R, G, B, A bytes: as 32-bit words, red lowest.
    static constexpr std::uint32_t rgba_masks[3] = {0xFF, 0xFF00, 0xFF0000};
    std::uint32_t rgba[256];
    colours_to_format(page.shown.colours, rgba_masks, rgba);
    Canvas canvas{reinterpret_cast<std::uint8_t*>(page.canvas.data()), w * 4, w, h};
    Rect out = draw_picture(canvas, page.shown, rgba, 0xFF000000u, page.layout, page.relayout, src,
                            page.scratch);
    if (page.relayout)
        page_layout(page.layout.x, page.layout.y, page.layout.width, page.layout.height);
    page.relayout = false;
    page_present(page.canvas.data(), out.x0, out.y0, out.x1, out.y1,
                 static_cast<double>(pc_frames()));
}

bool open_display() {
    live_open(nullptr); // the page's own keys (fullscreen) are its script's
    page_open();
    page.open = true;
    page.relayout = true;
    page.shown.valid = false;
    return true;
}

void close_display() {
    if (page.open) page_close();
    page.open = false;
    page.held = false;
}

// Keeps the frame's colours in the ring, when the present is one of the PC's frames (not one
// made during a burst of keys).
void keep_frame(Picture picture) {
    if (pc_frames() != page.frames.count) ring_keep(page.frames, picture.colours);
}

void present(Picture picture) {
    if (!page.open) return;
    if (pc_held() != page.held) page_held(page.held = pc_held());
    keep_frame(picture);
    Rect src = take_picture(page.shown, picture);
    if (src.empty() && !page.relayout) {
        page_present(page.canvas.data(), 0, 0, 0, 0, static_cast<double>(pc_frames()));
        return;
    }
    draw(src);
}

void take_events() {} // keys arrive through web_key, between the program's steps

void wait_until(std::int64_t t) {
    // A hidden tab's timers fire late; the PC then simply carries on from the tick it wakes in.
    for (std::int64_t left; (left = t - host_monotonic_us()) > 0;)
        emscripten_sleep(static_cast<unsigned>((left + 999) / 1000));
}

std::int64_t calendar_us() {
    if (page.seed >= 0) return page.seed * 1000000 + (host_monotonic_us() - page.run_start_us);
    return host_calendar_us();
}

// When the PC ends the program (Ctrl-C, Ctrl+Break), the run goes back to the start-up's
// loop. Nothing between here and there holds a resource: the program and the PC keep all in
// globals.
void end_run(int) {
    std::longjmp(page_run_end, 1);
}

// The run file's lines, kept as they come.
bool keep_run_lines(void*, std::string_view lines) {
    page.run_file += lines;
    return true;
}

} // namespace

std::jmp_buf page_run_end;

const Host web_host = {open_display,      close_display, present,     take_events,
                       host_monotonic_us, wait_until,    calendar_us, end_run};

void page_setup() {
    page.seed = static_cast<std::int64_t>(page_seed());
}

void page_run_begin() {
    page.run_start_us = host_monotonic_us();
    page.frames.count = 0;
    page.run_file.clear();
    run_writer_start(keep_run_lines, nullptr);
    page.running = true;
}

void page_run_over() {
    page.running = false;
    run_writer_finish();
    page_wait_for_restart();
}

extern "C" {

// Where the page writes a key's `code` and `key` (UTF-8, 64 bytes each) before web_key.
EMSCRIPTEN_KEEPALIVE char* web_key_text() {
    static char text[2][64];
    return text[0];
}

// From the page's keydown handler: what to do with the key (a WebKey::Action); typed keys
// go into the keyboard buffer while the program runs.
EMSCRIPTEN_KEEPALIVE int web_key(const char* code, const char* key, unsigned modifiers) {
    return web_press(code, key, modifiers, page.running, host_monotonic_us()).action;
}

// From the page's keyup handler, and when a key of its own pad is let go: the key at `code`
// (written as for web_key) is up.
EMSCRIPTEN_KEEPALIVE void web_key_up(const char* code) {
    web_release(code);
}

// From the page when it loses the keyboard (the tab or the window left): every key is up.
EMSCRIPTEN_KEEPALIVE void web_keys_up() {
    live_keys_up();
}

// From the page's button: the PC's Pause key, which a hold takes as the key that ends it.
EMSCRIPTEN_KEEPALIVE void web_pause() {
    if (page.running) live_keys({}, KeyAction::pause, false, host_monotonic_us());
}

// From the page's button: the run's frames so far, at most its last ten minutes, downloaded
// as a GIF (at the PC's 320 x 200) named `name`. Returns false when there is nothing to save or
// it could not be written.
EMSCRIPTEN_KEEPALIVE bool web_save_gif(const char* name) {
    if (!page.shown.valid) return false;
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    if (!out) return false;
    std::string error;
    bool ok = ring_write_gif(page.frames, page.shown.pixels, gif_scale, out, error);
    ok = std::fclose(out) == 0 && ok;
    if (ok) page_download(name, "image/gif", data, static_cast<int>(size));
    std::free(data);
    return ok;
}

// From the page's button: the run file of the latest run downloaded as `name`. A run still
// going ends there: its end line is the frames and looks so far, so that a replay of it shows
// what the page has shown.
EMSCRIPTEN_KEEPALIVE bool web_save_run(const char* name) {
    if (page.run_file.empty()) return false;
    std::string text = page.run_file;
    if (page.running) text += run_writer_tail();
    page_download(name, "text/plain", text.data(), static_cast<int>(text.size()));
    return true;
}

// From the page when the canvas changed size: the picture drawn again, whole.
EMSCRIPTEN_KEEPALIVE void web_redraw() {
    if (!page.open || !page.shown.valid) return;
    page.relayout = true;
    draw({0, 0, 320, 200});
}

} // extern "C"
