// Fuzz target: a SWF page of fonts and texts from memory through the
// engine's own tag loaders (DefineFont 1 to 3, DefineFontInfo, DefineText
// and DefineText2 among the rest), the glyph texture cache, and a few
// frames drawn through a recording render handler at two sizes (cache and
// outlines), then everything released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/util/swf_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        get_swf_limits().max_page_length = 4u << 20;
        get_swf_limits().max_image_pixels = 1u << 20;
        enable_bitmap_font(true);
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    slidestest::RecordingRenderHandler handler;
    render::set_render_handler(&handler);
    {
        std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
        if (m) {
            std::unique_ptr<movie_root> root(m->create_instance());
            for (int side : {400, 4000}) {
                root->set_display_viewport(0, 0, side, side * 3 / 4);
                root->advance(0.1f);
                root->display();
                float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                root->calc_my_layer_rgn(x0, y0, x1, y1);
            }
        }
        free_all_resource();
    }
    render::set_render_handler(nullptr);
    return 0;
}
