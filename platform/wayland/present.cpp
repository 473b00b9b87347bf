/*
 * Puts frames on a Wayland surface through two shared-memory buffers, so that one can be drawn
 * while the compositor still reads the other. After wayland_present_open(), a frame is a
 * wayland_present_begin(), the caller's drawing into the memory it returns, and a
 * wayland_present_commit(). Two kinds of change are tracked: what a buffer's pixels lack, which
 * the caller must redraw, and what the screen lacks, which the compositor is told as damage. They
 * differ because the buffers take turns and a frame may find neither free.
 */
#include "platform/wayland/present.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

struct Buffer {
    wl_buffer* buffer;
    std::uint8_t* data;
    std::size_t size;
    int width, height;
};

// slots[i] is the bookkeeping for buffers[i]. The release listener holds a pointer to the slot, so
// the slots must stay at a fixed address while buffers exist.
struct WaylandPresenter {
    wl_display* display;
    wl_surface* surface;
    wl_shm* shm;
    BufferSlot slots[2];
    Buffer buffers[2];
    int drawing;       // the slot that wayland_present_begin() gave, or -1
    int width, height; // the size asked for last
    int scale;         // the buffer scale last set on the surface
    Rect unshown;      // what the frame on screen lacks of the current one
    bool said_no_memory;
    PresentBuffer frame;
};

WaylandPresenter presenter;

// The compositor has finished reading the buffer; until this event is dispatched, pick_slot()
// passes the slot over.
void on_release(void* data, wl_buffer*) {
    static_cast<BufferSlot*>(data)->busy = false;
}

const wl_buffer_listener buffer_listener = {on_release};

void free_buffer(Buffer& b) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.data) munmap(b.data, b.size);
    b = {};
}

// wl_shm takes a pool's size, and a buffer's rows, as 32-bit signed numbers.
constexpr std::int64_t most_bytes = std::numeric_limits<std::int32_t>::max();

bool fits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * 4 <= most_bytes && width * 4 * height <= most_bytes;
}

// A zeroed (black) buffer in a shared-memory file of its own.
bool make_buffer(int index, int width, int height) {
    Buffer& b = presenter.buffers[index];
    // Freed first, so that a failure below leaves a buffer of size 0x0, which the next
    // wayland_present_begin() sees as one to be made.
    free_buffer(b);
    if (!fits(width, height)) return false;
    int pitch = width * 4;
    std::size_t size = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height);
    int fd = memfd_create("ringflow", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A failed ftruncate() leaves MAP_FAILED in place, so this covers both calls.
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(presenter.shm, fd, static_cast<std::int32_t>(size));
    b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, pitch, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool); // the buffer keeps the memory
    close(fd);
    wl_buffer_add_listener(b.buffer, &buffer_listener, &presenter.slots[index]);
    b.data = static_cast<std::uint8_t*>(data);
    b.size = size;
    b.width = width, b.height = height;
    return true;
}

} // namespace

// The largest scale up to the one asked for whose buffer wl_shm can hold, or 0 if even the
// unscaled one is too large. 1920x1080 at 20 gives 16: 30720x17280 takes 2,123,366,400 bytes,
// while 17 would pass 2^31.
int buffer_scale(int width, int height, int scale) {
    // Even one pixel's buffer is too large beyond 23170 (4 x 23171^2 > 2^31).
    for (std::int64_t s = std::clamp(scale, 1, 23170); s >= 1; --s)
        if (fits(width * s, height * s)) return static_cast<int>(s);
    return 0;
}

int pick_slot(BufferSlot (&slots)[2], int width, int height, Rect changed) {
    // Busy slots too: a buffer falls behind by every change made while it is not the one drawn,
    // and this holds even when no slot is free.
    for (BufferSlot& s : slots) s.stale = rect_union(s.stale, changed);
    int pick = -1;
    // A free slot of the right size replaces an earlier pick, which saves making a new buffer.
    for (int i = 0; i < 2; ++i)
        if (!slots[i].busy && (pick < 0 || (slots[i].width == width && slots[i].height == height)))
            pick = i;
    if (pick < 0) return -1;
    BufferSlot& s = slots[pick];
    if (s.width != width || s.height != height) s = {false, width, height, {0, 0, width, height}};
    return pick;
}

void wayland_present_open(wl_display* display, wl_surface* surface, wl_shm* shm) {
    presenter = {};
    presenter.display = display;
    presenter.surface = surface;
    presenter.shm = shm;
    // 0 would be a valid slot.
    presenter.drawing = -1;
    presenter.scale = 1;
}

void wayland_present_close() {
    for (Buffer& b : presenter.buffers) free_buffer(b);
    presenter = {};
}

PresentBuffer* wayland_present_begin(int width, int height, Rect changed) {
    if (!presenter.shm || width <= 0 || height <= 0) return nullptr;
    changed = clip_rect(changed, width, height);
    // Also true of the first frame, as the stored size starts at 0x0.
    if (width != presenter.width || height != presenter.height) changed = {0, 0, width, height};
    presenter.width = width, presenter.height = height;
    presenter.unshown = rect_union(presenter.unshown, changed);
    int i = pick_slot(presenter.slots, width, height, changed);
    if (i < 0) return nullptr;
    Buffer& b = presenter.buffers[i];
    // Judged by the buffer's own size, because pick_slot() has already given the slot the new one.
    bool fresh = b.width != width || b.height != height;
    if (fresh && !make_buffer(i, width, height)) {
        if (!presenter.said_no_memory)
            std::fprintf(stderr, "ringflow: no shared memory for a %dx%d frame\n", width, height);
        presenter.said_no_memory = true;
        presenter.slots[i] = {};
        return nullptr;
    }
    BufferSlot& s = presenter.slots[i];
    presenter.drawing = i;
    presenter.frame = {b.data,
                       width * 4,
                       width,
                       height,
                       clip_rect(s.stale, width, height),
                       s.stale.x0 <= 0 && s.stale.y0 <= 0 && s.stale.x1 >= width &&
                           s.stale.y1 >= height,
                       fresh};
    return &presenter.frame;
}

void wayland_present_commit(int scale) {
    if (presenter.drawing < 0) return;
    BufferSlot& s = presenter.slots[presenter.drawing];
    Buffer& b = presenter.buffers[presenter.drawing];
    presenter.drawing = -1;
    // Relies on the caller having redrawn the whole stale area it was given.
    s.stale = {0, 0, 0, 0};
    s.busy = true;
    scale = std::max(1, scale);
    wl_surface_attach(presenter.surface, b.buffer, 0, 0);
    if (scale != presenter.scale) {
        wl_surface_set_buffer_scale(presenter.surface, scale);
        presenter.scale = scale;
        // At another scale the old pixels land elsewhere on the surface, so the whole buffer
        // counts as damage.
        presenter.unshown = {0, 0, b.width, b.height};
    }
    Rect d = presenter.unshown;
    presenter.unshown = {0, 0, 0, 0};
    // The older request counts in surface units: at scale 2, buffer columns 3 to 8 become start 1
    // and width 3, covering columns 2 to 8.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(presenter.surface)) >=
        WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(presenter.surface, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    else // surface coordinates, rounded outwards
        wl_surface_damage(presenter.surface, d.x0 / scale, d.y0 / scale,
                          (d.x1 + scale - 1) / scale - d.x0 / scale,
                          (d.y1 + scale - 1) / scale - d.y0 / scale);
    wl_surface_commit(presenter.surface);
    wl_display_flush(presenter.display);
}
