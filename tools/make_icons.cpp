// ringflow-icons: a build step. Runs the program on the headless host up to its first frame
// and writes that picture as the desktop's icons, DIR/N.png for each size given, and as the
// window's icon, DIR/window_icon.cpp (64 x 64 RGBA, for platform/draw/window_icon.h).
#include "media/png.h"
#include "tools/icon.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Reports its own errors, so the caller only has to stop. Rows are handed over as pointers into
// `rgba` without copying: at size 64, row 2 starts at byte 512.
bool write_png_file(const std::string& path, const std::vector<std::uint8_t>& rgba, int size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string error = "cannot open";
    auto row = [&](int y, std::uint8_t*) {
        return rgba.data() + static_cast<std::size_t>(y) * size * 4;
    };
    // If the file did not open, png_write() is skipped and `error` keeps its first text.
    bool ok = f && png_write(f, {size, size, PngColour::rgba, {}}, row, error);
    // Buffered data may reach the disk only here, so a failed close counts as a failed write. The
    // file is closed even if png_write() failed.
    if (f && std::fclose(f) != 0) ok = false, error = "cannot write";
    if (!ok) std::fprintf(stderr, "ringflow-icons: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

bool write_source(const std::string& path, const std::vector<std::uint8_t>& rgba) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs("// Made by ringflow-icons at build time: the window's icon.\n"
               "#include \"platform/draw/window_icon.h\"\n\n"
               "const std::uint8_t window_icon_rgba[window_icon_size * window_icon_size * 4] = {",
               f);
    // Starts a new line every 16 values; the comma after the last one is valid in an initialiser.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        std::fprintf(f, "%s%u,", i % 16 ? "" : "\n   ", rgba[i]);
    std::fputs("\n};\n", f);
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: ringflow-icons DIR [SIZE...]\n", stderr);
        return 2;
    }
    // The program runs once, and every size is resampled from this one picture.
    Picture picture = icon_picture();

    std::string dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string_view s = argv[i];
        int size = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
        // The whole argument must be used up, so "64x" is refused. The file is named after the
        // argument as typed: "064" gives 064.png, 64 pixels wide.
        if (ec != std::errc{} || end != s.data() + s.size() || size < 1 || size > 1024) {
            std::fprintf(stderr, "ringflow-icons: size \"%s\" is not from 1 to 1024\n", argv[i]);
            return 2;
        }
        if (!write_png_file(dir + "/" + argv[i] + ".png", icon_rgba(picture, size), size)) return 1;
    }
    // The generated array is declared by window_icon_size, so the 64 here has to agree with it: 64
    // x 64 x 4 = 16384 values.
    if (!write_source(dir + "/window_icon.cpp", icon_rgba(picture, 64))) {
        std::fprintf(stderr, "ringflow-icons: cannot write %s/window_icon.cpp\n", dir.c_str());
        return 1;
    }
    return 0;
}
