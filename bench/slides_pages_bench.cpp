// Opening a compressed slide page that holds 50 DefineBitsJPEG2 bitmaps
// (each JPEG reader reads ahead of its tag, and the tag's end is then sought
// back to inside the inflating file), beside opening its plain twin (Ref_)
// and zlib-flate -uncompress of its compressed body (Ref_, Debian's qpdf).
// Goal: the compressed page within 1.5x of the plain twin. Counter: bytes of
// the page as stored.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/versus.h"
#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"

namespace {

// A baseline JPEG of a colour gradient with a little noise, made with libjpeg.
std::vector<uint8_t> PagesEncodeJpeg(int width, int height, unsigned seed) {
    // The generated pixels are RGB, three bytes each, row after row; a 320 x 240 image needs 230
    // 400 bytes.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // This linear congruential step advances the seed once per pixel, so each id passed in
            // as the seed gives its own noise pattern.
            seed = seed * 1103515245u + 12345u;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Red runs from 0 at the left edge to just under 255 at the right; for x = 160 and
            // width 320 it is 160 * 255 / 320 = 127.
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            // Bits 16 to 21 of the seed give blue noise from 0 to 63.
            p[2] = static_cast<uint8_t>((seed >> 16) & 0x3F);
        }
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    // next_scanline advances once for each row written, so this loop hands libjpeg exactly
    // image_height rows.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * width * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The encoded bytes are copied out so that libjpeg's buffer can be freed right after.
    std::vector<uint8_t> jpeg(out, out + out_size);
    jpeg_destroy_compress(&c);
    free(out);
    return jpeg;
}

void PagesPutTag(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& body) {
    // The 0x3F in the low six bits selects the long tag form, with the length in the next four
    // bytes. For type 21, 21 << 6 = 0x540, and OR-ing in 0x3F gives 0x57F, written as 0x7F, 0x05.
    const unsigned header = static_cast<unsigned>(type << 6) | 0x3F;
    out.push_back(static_cast<uint8_t>(header & 0xFF));
    out.push_back(static_cast<uint8_t>(header >> 8));
    for (int i = 0; i < 4; ++i) {
        // The body length goes out least significant byte first.
        out.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
}

struct PagesTwins {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> compressed;
    std::string body_path; // the compressed body alone, for zlib-flate
};

const PagesTwins& Twins() {
    // The static lambda runs once, on the first call, and every benchmark and main then share its
    // result.
    static PagesTwins twins = [] {
        PagesTwins t;
        // Header: FWS, version 8, the length (set below), a 1024 x 768 pixel
        // frame, 12 frames a second, one frame.
        t.plain = {'F', 'W', 'S', 8, 0, 0, 0, 0};
        std::vector<bool> bits;
        auto put = [&bits](unsigned v, int n) {
            for (int i = n - 1; i >= 0; --i) {
                bits.push_back(((v >> i) & 1u) != 0);
            }
        };
        // The rectangle opens with a 5-bit field width of 16, then xmin, xmax, ymin and ymax in
        // twips; 20480 = 1024 * 20 and 15360 = 768 * 20.
        put(16, 5);
        put(0, 16);
        put(20480, 16);
        put(0, 16);
        put(15360, 16);
        // The 5 + 4 * 16 = 69 bits fill 9 bytes, and the 3 bits left over at the end stay zero.
        std::vector<uint8_t> rect((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                // Bits are packed most significant first within each byte.
                rect[i / 8] = static_cast<uint8_t>(rect[i / 8] | (0x80u >> (i % 8)));
            }
        }
        t.plain.insert(t.plain.end(), rect.begin(), rect.end());
        // The frame rate is 8.8 fixed point (12.0), followed by a 16-bit little-endian frame count
        // of 1.
        t.plain.insert(t.plain.end(), {0, 12, 1, 0});
        for (int id = 1; id <= 50; ++id) {
            // Each body starts with the bitmap's 16-bit little-endian id, 1 to 50.
            std::vector<uint8_t> body = {static_cast<uint8_t>(id), 0};
            std::vector<uint8_t> jpeg = PagesEncodeJpeg(320, 240, static_cast<unsigned>(id));
            body.insert(body.end(), jpeg.begin(), jpeg.end());
            PagesPutTag(t.plain, 21, body);
        }
        PagesPutTag(t.plain, 1, {});
        PagesPutTag(t.plain, 0, {});
        // The length covers the whole plain file, header included, and the compressed twin keeps
        // this same value.
        const uint32_t length = static_cast<uint32_t>(t.plain.size());
        for (int i = 0; i < 4; ++i) {
            t.plain[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        }
        // compressBound gives the worst-case size for the 8-byte header's remainder; compress2
        // then shrinks zsize to the bytes it actually wrote.
        uLongf zsize = compressBound(static_cast<uLong>(length - 8));
        std::vector<uint8_t> z(zsize);
        compress2(z.data(), &zsize, t.plain.data() + 8, length - 8, 6);
        z.resize(zsize);
        // The compressed twin keeps the plain header's 8 bytes, changes only the signature letter,
        // and appends the zlib stream.
        t.compressed.assign(t.plain.begin(), t.plain.begin() + 8);
        t.compressed[0] = 'C';
        t.compressed.insert(t.compressed.end(), z.begin(), z.end());
        char path[] = "/tmp/slides_pages_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "wb");
            fwrite(z.data(), 1, z.size(), f);
            fclose(f);
            // body_path stays empty when mkstemp fails, and the zlib-flate reference then skips.
            t.body_path = path;
        }
        return t;
    }();
    return twins;
}

void OpenPage(benchmark::State& state, const std::vector<uint8_t>& page) {
    // The OpenGL handler makes the bitmaps (stretched to texture sizes) as
    // the player does; textures are only built when drawn, so no context.
    render_handler* handler = render::create_render_handler();
    render::set_render_handler(handler);
    // The handler is installed before the loop and removed after it, so every iteration parses the
    // page from memory with the same handler.
    std::vector<uint8_t> bytes = page;
    for (auto _ : state) {
        std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
        // A page that loads fewer or more bitmaps ends the run with an error instead of reporting
        // a time.
        if (!m || m->get_bitmap_count() != 50) {
            state.SkipWithError("the page did not load its 50 bitmaps");
            break;
        }
        m.reset();
        free_all_resource();
    }
    render::set_render_handler(nullptr);
    render::destroy_render_handler(handler);
    // The counter records the stored size, so the compressed and plain runs report different byte
    // counts.
    state.counters["bytes"] = static_cast<double>(page.size());
}

void BM_OpenCompressedPage50Jpeg(benchmark::State& state) {
    Versus(state, "Ref_OpenPlainTwin50Jpeg", 1.5);
    OpenPage(state, Twins().compressed);
}
BENCHMARK(BM_OpenCompressedPage50Jpeg)->Unit(benchmark::kMillisecond);

void Ref_OpenPlainTwin50Jpeg(benchmark::State& state) {
    OpenPage(state, Twins().plain);
}
BENCHMARK(Ref_OpenPlainTwin50Jpeg)->Unit(benchmark::kMillisecond);

void Ref_ZlibFlateUncompressBody(benchmark::State& state) {
    // The shell's command -v checks whether the tool can be found on the PATH.
    if (Twins().body_path.empty() || std::system("command -v zlib-flate >/dev/null 2>&1") != 0) {
        state.SkipWithError("zlib-flate (qpdf) not installed");
        return;
    }
    // Each iteration starts a shell and the tool, so the measured time includes starting those
    // processes as well as inflating.
    const std::string command = "zlib-flate -uncompress < " + Twins().body_path + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zlib-flate failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(Twins().compressed.size());
}
BENCHMARK(Ref_ZlibFlateUncompressBody)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If no benchmark ran, this call still builds the twins, only so that their temporary file can
    // be removed.
    if (!Twins().body_path.empty()) {
        std::remove(Twins().body_path.c_str());
    }
    return 0;
}
