// Timing driver of bench/slides.sh: the slide engine's inflation and JPEG
// paths on the script's files, each printing "bytes <n> ms <wall time>".
//   inflate FILE         a zlib stream read whole through the inflating file, 64 KiB reads
//   wrapper FILE SIZE    the same stream through one inflate_wrapper call into SIZE bytes
//   jpeg FILE            a JPEG decoded by image_read_swf_jpeg2
//   stretch FILE W H     that JPEG decoded, then stretched to W x H (only the stretch is timed)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/pu_zlib.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<unsigned char> read_all(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* f = fopen(path, "rb");
    if (!f) {
        return bytes;
    }
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    fclose(f);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: slides_tool inflate|wrapper|jpeg|stretch FILE [args]\n");
        return 2;
    }
    std::string mode = argv[1];
    std::vector<unsigned char> bytes = read_all(argv[2]);
    pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    if (mode == "inflate") {
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<pu_file> z(zlib_make_inflater(&src));
        std::vector<unsigned char> buf(1 << 16);
        long long total = 0;
        int got;
        while ((got = z->read_bytes(buf.data(), static_cast<int>(buf.size()))) > 0) {
            total += got;
        }
        printf("bytes %lld ms %.1f\n", total, ms_since(start));
    } else if (mode == "wrapper" && argc > 3) {
        std::vector<unsigned char> out(static_cast<size_t>(atoll(argv[3])));
        auto start = std::chrono::steady_clock::now();
        bool ok = inflate_wrapper(&src, out.data(), static_cast<int>(out.size()));
        printf("bytes %zu ms %.1f\n", ok ? out.size() : 0, ms_since(start));
    } else if (mode == "jpeg") {
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<image_rgb> image(image_read_swf_jpeg2(&src));
        printf("bytes %zu ms %.1f\n", image ? image->byte_size() : 0, ms_since(start));
    } else if (mode == "stretch" && argc > 4) {
        std::unique_ptr<image_rgb> image(image_read_swf_jpeg2(&src));
        if (!image) {
            return 1;
        }
        int w = atoi(argv[3]);
        int h = atoi(argv[4]);
        std::vector<unsigned char> out(static_cast<size_t>(image_rgb_pitch(w)) * static_cast<size_t>(h));
        auto start = std::chrono::steady_clock::now();
        image_ImageStretch24(w, h, out.data(), image->m_width, image->m_height, image->m_data);
        printf("bytes %zu ms %.1f\n", out.size(), ms_since(start));
    } else {
        return 2;
    }
    return 0;
}
