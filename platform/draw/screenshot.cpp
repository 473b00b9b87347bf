// Screenshots: the picture scaled as the window shows it, written as an RGB PNG.
#include "platform/draw/screenshot.h"

#include "platform/draw/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the pixels as an RGB PNG to a file already open; false with the reason on failure.
bool write_rgb_png(std::FILE* file, const std::vector<std::uint32_t>& argb, int width, int height,
                   std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = errno ? std::strerror(errno) : "the PNG could not be written";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = argb.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<png_byte>(src[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<std::uint32_t> scaled_picture(Picture picture, const Layout& layout) {
    Layout at_origin = layout;
    at_origin.x = at_origin.y = 0;
    std::uint32_t colours[256];
    colours_to_argb(picture.colours, colours);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(layout.width) * layout.height);
    std::vector<std::uint32_t> scratch;
    draw_scaled(at_origin, picture.pixels, colours, {0, 0, layout.width, layout.height},
                reinterpret_cast<std::uint8_t*>(out.data()), layout.width * 4, scratch);
    return out;
}

std::string pictures_folder() {
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dirs =
        (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line, found;
    // Lines as xdg-user-dirs writes them: XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path.
    while (std::getline(in, line)) {
        std::string_view l = line;
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (!l.starts_with(key) || !l.ends_with('"') || l.size() < key.size() + 1) continue;
        std::string_view v = l.substr(key.size(), l.size() - key.size() - 1);
        if (v.starts_with("$HOME"))
            found = home + std::string(v.substr(5));
        else if (v.starts_with('/'))
            found = v;
    }
    return is_folder(found) ? found : home;
}

bool save_screenshot_in(Picture picture, const Layout& layout, const std::string& folder,
                        std::int64_t when_s, std::string& path, std::string& error) {
    std::time_t t = static_cast<std::time_t>(when_s);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = folder + "/ringflow-" + stamp;

    std::string temp = folder + "/.ringflow-screenshot-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    fchmod(fd, 0644);
    std::FILE* file = fdopen(fd, "wb");
    bool ok = file && write_rgb_png(file, scaled_picture(picture, layout), layout.width,
                                    layout.height, error);
    if (file) {
        errno = 0;
        if ((std::fflush(file) != 0 || fsync(fd) != 0) && ok)
            ok = false, error = std::strerror(errno);
        std::fclose(file);
    } else {
        error = std::strerror(errno);
        close(fd);
    }
    // Into place under the first free name: a link never replaces a file that is there. Where
    // the file system has no links (FAT, many network mounts), a rename that may not replace.
    bool moved = false;
    for (int n = 1; ok && n < 1000; ++n) {
        path = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
        if (link(temp.c_str(), path.c_str()) == 0) break;
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
            if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
                moved = true;
                break;
            }
        }
        if (errno != EEXIST) ok = false, error = std::strerror(errno);
        if (n == 999) ok = false, error = "every name for it is taken";
    }
    if (!moved) unlink(temp.c_str());
    return ok;
}

std::string save_screenshot(Picture picture, const Layout& layout) {
    std::string path, error;
    if (save_screenshot_in(picture, layout, pictures_folder(),
                           static_cast<std::int64_t>(std::time(nullptr)), path, error))
        return "ringflow: screenshot saved as " + path;
    return "ringflow: screenshot not saved: " + error;
}
