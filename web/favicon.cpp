// ringflow-favicon: a build step of the page, run under node. Makes the program's icon as the
// desktop's icons are made (tools/icon.cpp, from the program's first frame) at
// 32 x 32 and writes it as a GIF, which the page carries inline as its favicon: the page's
// build has giflib for WebAssembly, and a GIF is an icon every browser shows. GIF keeps one
// level of transparency, so pixels the figure covers by half or more are opaque.
//   ringflow-favicon OUTPUT.gif
#include "tools/icon.h"

#include <gif_lib.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int size = 32;

bool write_gif(const char* path, const std::vector<std::uint8_t>& rgba) {
    // Opaque pixels share at most 255 colours, chosen by giflib's quantizer; index 255 is
    // transparent.
    constexpr int n = size * size;
    std::vector<GifByteType> red(n), green(n), blue(n), index(n);
    for (int i = 0; i < n; ++i)
        red[i] = rgba[i * 4], green[i] = rgba[i * 4 + 1], blue[i] = rgba[i * 4 + 2];
    GifColorType colours[256]{};
    int count = 255;
    if (GifQuantizeBuffer(size, size, &count, red.data(), green.data(), blue.data(), index.data(),
                          colours) == GIF_ERROR)
        return false;
    for (int i = 0; i < n; ++i)
        if (rgba[i * 4 + 3] < 128) index[i] = 255;

    int error = 0;
    GifFileType* gif = EGifOpenFileName(path, false, &error);
    if (!gif) return false;
    EGifSetGifVersion(gif, true);
    ColorMapObject map{256, 8, false, colours};
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = 255;
    GifByteType gce[4];
    EGifGCBToExtension(&gcb, gce);
    bool ok = EGifPutScreenDesc(gif, size, size, 8, 0, &map) != GIF_ERROR &&
              EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof gce, gce) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, size, size, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < size; ++y)
        ok = EGifPutLine(gif, index.data() + y * size, size) != GIF_ERROR;
    return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ringflow-favicon OUTPUT.gif\n", stderr);
        return 2;
    }
    if (!write_gif(argv[1], icon_rgba(icon_picture(), size))) {
        std::fprintf(stderr, "ringflow-favicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
