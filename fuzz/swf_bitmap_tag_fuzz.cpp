// Fuzz target: one bitmap tag body (DefineBitsLossless, DefineBitsLossless2,
// DefineBitsJPEG2, DefineBitsJPEG3, or tag 21 as a replacement picture whose
// picture is the rest of the input) through the engine's loader into a page
// definition, with a recording render handler, and everything released.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/swf_tag_loaders.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/swf_limits.h"

// Runs one bitmap tag through its loader into a scratch page. The first byte picks the tag kind
// and the rest is the tag body; inputs that are empty or larger than 1 MiB are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        get_swf_limits().max_image_pixels = 1u << 20;
        return true;
    }();
    (void)ready;
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    // The five kinds map to tag codes 20, 36, 21 and 35, with 21 listed twice. Kind 4 shares code
    // 21 with kind 2 but is sent to the replacement loader, so data[0] % 5 == 4 picks that path.
    static const int kTypes[5] = {20, 36, 21, 35, 21};
    const int kind = data[0] % 5;
    const int type = kTypes[kind];
    std::vector<uint8_t> body(data + 1, data + size);
    // This is a long-form record header: the code sits in the upper 10 bits, and 0x3F in the low 6
    // bits says a 32-bit little-endian length follows. For type 20 the value is (20<<6)|0x3F =
    // 0x053F, so the bytes are 0x3F then 0x05.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(((type << 6) | 0x3F) & 0xFF),
                                  static_cast<uint8_t>(((type << 6) | 0x3F) >> 8)};
    // Kind 4 declares a length of 2, and the whole body still follows. The picture reaches the
    // loader through set_replace_img.
    const uint32_t n = static_cast<uint32_t>(kind == 4 ? 2 : body.size());
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The two zero bytes form a header with code 0 and length 0 after the tag.
    bytes.push_back(0);
    bytes.push_back(0);
    if (kind == 4) {
        set_replace_img(body.data(), static_cast<int>(body.size()));
    }
    slidestest::RecordingRenderHandler handler;
    render::set_render_handler(&handler);
    {
        movie_def_impl page;
        pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        swf_stream in(&file);
        // The loader runs only when the decoded code matches the code that was written.
        if (in.open_tag() == type) {
            if (kind == 4) {
                define_replace_img_loader(&in, type, &page);
            } else if (type == 20 || type == 36) {
                define_bits_lossless_2_loader(&in, type, &page);
            } else if (type == 21) {
                define_bits_jpeg2_loader(&in, type, &page);
            } else {
                define_bits_jpeg3_loader(&in, type, &page);
            }
            in.close_tag();
        }
        free_all_resource();
    }
    // These globals are reset between inputs, because the replacement picture points into body,
    // which is freed on return.
    set_replace_img(nullptr, 0);
    set_replace_img_size(0, 0);
    render::set_render_handler(nullptr);
    return 0;
}
