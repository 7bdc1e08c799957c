// Fuzz target: SWF byte streams and the bit reader. The first byte picks the
// back end (plain memory or the inflating file over the rest), the data then
// drives a walk of nested tags with every kind of field read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/slides/swf/swf_records.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_zlib.h"

namespace {

// Reads up to 256 tags at this level and picks a field reader from type % 8. For example, type 13
// gives 5 and recurses, down to depth 4. The walk ends when the stream fails, when open_tag
// returns a negative type, or when a tag leaves the position no further than where it began.
void WalkTags(swf_stream& in, int depth) {
    for (int n = 0; n < 256 && !in.is_failed(); n++) {
        int start = in.get_position();
        int type = in.open_tag();
        if (type < 0) {
            in.close_tag();
            return;
        }
        switch (type % 8) {
        case 0: {
            swf_rect r;
            r.read(&in);
            swf_matrix m;
            m.read(&in);
            break;
        }
        case 1: {
            swf_cxform cx;
            cx.read_rgba(&in);
            cx.read_rgb(&in);
            break;
        }
        case 2:
            in.read_string();
            in.read_string_with_length();
            break;
        case 3:
            // The bit widths come from the data and are reduced modulo 33, so they stay between 0
            // and 32.
            in.read_uint(static_cast<int>(in.read_u8() % 33));
            in.read_sint(static_cast<int>(in.read_u8() % 33));
            in.read_fixed();
            in.read_variable_count();
            break;
        case 4:
            // Seeks relative to the tag's start, up to 65535 bytes forward.
            in.set_position(start + static_cast<int>(in.read_u16()));
            break;
        case 5:
            if (depth < 4) {
                WalkTags(in, depth + 1); // a sprite's inner tags
            }
            break;
        case 6: {
            // Adding one keeps the buffer from ever being empty, so it holds 1 to 65536 bytes.
            std::vector<uint8_t> out(static_cast<size_t>(in.read_u16()) + 1);
            inflate_wrapper(in.get_underlying_stream(), out.data(), static_cast<int>(out.size()));
            break;
        }
        default: {
            place_object_2 place;
            place.read(&in, type & 1 ? 26 : 4, 8);
            break;
        }
        }
        in.close_tag();
        // This progress check stops the walk when a seek or close leaves the position at or before
        // the start. Without it, the same bytes would be read on every pass.
        if (in.get_position() <= start) {
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data + 1, data + size);
    pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    // Bit 0 of the first byte selects the inflating back end; the same byte later sets the seek
    // offset.
    if (data[0] & 1) {
        pu_file* inflater = zlib_make_inflater(&src);
        {
            swf_stream in(inflater);
            WalkTags(in, 0);
            // Seeks the inflated stream to data[0] * 17 and then reads 512 bytes. For example,
            // 0x03 gives 51, and the largest offset is 255 * 17 = 4335.
            inflater->set_position(static_cast<int>(data[0]) * 17);
            uint8_t buf[512];
            inflater->read_bytes(buf, sizeof(buf));
        }
        delete inflater;
    } else {
        swf_stream in(&src);
        WalkTags(in, 0);
    }
    return 0;
}
