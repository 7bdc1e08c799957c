// Fuzz target: JPEG data in the three forms pages carry: a complete stream,
// DefineBitsJPEG2 data (tables stream, then the image) and DefineBitsJPEG3
// colour data, and two images decoded with one tables decoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/swf_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        get_swf_limits().max_image_pixels = 1u << 20;
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    int length = static_cast<int>(bytes.size());
    {
        pu_file file(pu_file::memory_buffer, length, bytes.data());
        delete read_jpeg(&file);
    }
    {
        pu_file file(pu_file::memory_buffer, length, bytes.data());
        delete image_read_swf_jpeg2(&file);
    }
    {
        pu_file file(pu_file::memory_buffer, length, bytes.data());
        delete image_read_swf_jpeg3(&file);
    }
    {
        pu_file file(pu_file::memory_buffer, length, bytes.data());
        std::unique_ptr<jpeg_input> tables(jpeg_input::create_swf_jpeg2_header_only(&file));
        for (int i = 0; tables && i < 2; i++) {
            tables->discard_partial_buffer();
            delete image_read_swf_jpeg2_with_tables(tables.get());
        }
    }
    return 0;
}
