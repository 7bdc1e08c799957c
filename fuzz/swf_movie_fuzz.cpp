// Fuzz target: a whole SWF page from memory (plain or compressed) through
// probing, the tag-count estimate, validation and reading with stand-in
// control and JPEG tag loaders, then a few frames played and drawn through a
// recording render handler, and everything released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/loaders_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/util/swf_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        slidestest::RegisterTestLoaders();
        get_swf_limits().max_page_length = 4u << 20;
        get_swf_limits().max_image_pixels = 1u << 20;
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    int length = static_cast<int>(bytes.size());
    int version = 0;
    get_movie_info_mem(bytes.data(), length, &version, nullptr, nullptr, nullptr, nullptr);
    movie_def_impl::count_movie_mem_tag(bytes.data(), length);
    slidestest::RecordingRenderHandler handler;
    render::set_render_handler(&handler);
    {
        std::unique_ptr<movie_def_impl> m(create_movie_mem(bytes.data(), length));
        if (m) {
            std::unique_ptr<movie_root> root(m->create_instance());
            root->set_display_viewport(0, 0, 64, 48);
            for (int i = 0; i < 3; i++) {
                root->advance(0.1f);
                root->display();
            }
            root->goto_frame(0);
        }
        free_all_resource();
    }
    render::set_render_handler(nullptr);
    return 0;
}
