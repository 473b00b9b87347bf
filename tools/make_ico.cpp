// ringflow-ico: a build step. Packs PNG images (the desktop's icons, made by ringflow-icons) into
// one Windows icon, each image stored as the PNG it is, as Windows Vista and later read them.
//
// Usage: ringflow-ico OUT.ico IN.png...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::uint32_t big32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc - 2 > 255) {
        std::fputs("usage: ringflow-ico OUT.ico IN.png...\n", stderr);
        return 2;
    }
    std::vector<std::vector<std::uint8_t>> images;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
        // The signature, then IHDR with the width and height.
        static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (png.size() < 33 || !std::equal(signature, signature + 8, png.begin()) ||
            big32(png, 12) != 0x49484452 || big32(png, 16) > 256 || big32(png, 20) > 256) {
            std::fprintf(stderr, "ringflow-ico: %s is not a PNG image of at most 256 x 256\n",
                         argv[i]);
            return 1;
        }
        images.push_back(std::move(png));
    }
    // ICONDIR, then one ICONDIRENTRY per image (256 written as 0), then the images.
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& png : images) {
        out.push_back(static_cast<std::uint8_t>(big32(png, 16) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(big32(png, 20) & 0xFF));
        out.push_back(0); // no palette
        out.push_back(0);
        put16(out, 1);  // planes
        put16(out, 32); // bits a pixel
        put32(out, static_cast<std::uint32_t>(png.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& png : images) out.insert(out.end(), png.begin(), png.end());
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
        std::fprintf(stderr, "ringflow-ico: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
