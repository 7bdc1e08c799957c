// Fuzz target: shape records (bound, style arrays, edge and style-change
// records) read as DefineShape, DefineShape2 or DefineShape3 or as a glyph
// outline, then tesselated at a tolerance from the input and drawn through a
// recording render handler, and everything released.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (64u << 10)) {
        return 0;
    }
    static const int kTagTypes[4] = {2, 22, 32, 22};
    const int tag_type = kTagTypes[data[0] & 3];
    const bool with_style = (data[0] & 4) == 0;
    const float scale = static_cast<float>(data[1]) / 16.0f; // 0 included: a degenerate scale
    std::vector<uint8_t> bytes(data + 2, data + size);
    slidestest::RecordingRenderHandler handler;
    render::set_render_handler(&handler);
    {
        pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        swf_stream in(&file);
        shape_character_def shape;
        shape.read(&in, tag_type, with_style, nullptr);
        swf_matrix m;
        m.m_[0][0] = scale;
        m.m_[1][1] = scale;
        shape.display(m, swf_cxform(), 1.0f, shape.m_fill_styles, shape.m_line_styles, swf_color());
        float x0, y0, x1, y1;
        shape.calc_my_layer_rgn(m, 0.5f, x0, y0, x1, y1);
        swf_rect bound;
        shape.compute_bound(&bound);
    }
    free_all_resource();
    render::set_render_handler(nullptr);
    return 0;
}
