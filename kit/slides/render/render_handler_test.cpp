/*
 * Checks the render facade both ways: with no current handler, bitmap creation still returns an
 * empty base bitmap that the page registry later frees, and drawing calls are ignored; with a
 * recording handler current, each facade call reaches it in call order with its arguments, and
 * freeing page resources deletes bitmaps through that handler.
 */
#include "kit/slides/render/render_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/util/pu_image.h"

namespace render_handler_test {

TEST(RenderFacade, WithoutAHandlerCallsDoNothingAndBitmapsAreEmpty) {
    ASSERT_EQ(nullptr, render::get_render_handler());
    image_rgb* image = create_rgb(4, 4);
    bitmap_info* bi = render::create_bitmap_info_rgb(image);
    delete image;
    ASSERT_NE(nullptr, bi);
    EXPECT_EQ(0, bi->m_width);
    EXPECT_EQ(nullptr, bi->m_data);
    EXPECT_EQ(0u, bi->m_texture_id);
    EXPECT_EQ(1u, s_all_bitmap_info.count(bi)); // released with the page
    render::begin_display(swf_color(), 0, 0, 1, 1, 0, 1, 0, 1);
    render::draw_vectors(nullptr, 0);
    render::delete_bitmap_info(bi); // nothing: the sweep deletes it
    free_all_resource();
    EXPECT_TRUE(s_all_bitmap_info.empty());
    // A null handler is passed to destroy_render_handler here; the test expects it to return
    // quietly.
    render::destroy_render_handler(nullptr);
}

TEST(RenderFacade, ForwardsToTheCurrentHandlerInOrder) {
    slidestest::ScopedRenderHandler render;
    swf_matrix m;
    // The third entry of the first row is the x translation, so the record reads row by row as 1 0
    // 20 0 1 0.
    m.m_[0][2] = 20;
    render::set_matrix(m);
    render::set_color(swf_color(1, 2, 3, 4));
    render::begin_submit_mask();
    float strip[] = {1, 2, 3, 4, 5, 6, 7};
    render::draw_vectors(strip, 7);
    render::end_submit_mask();
    render::disable_mask();
    render::line_style_width(40);
    render::reset_all_texture();
    render::mark_one_texture(9);
    render::free_all_texture();
    const std::vector<std::string> expected = {
        "set_matrix 1 0 20 0 1 0", "set_color 1 2 3 4", "begin_submit_mask",   "draw_vectors 7 1 2 3 4 5 6 7",
        "end_submit_mask",         "disable_mask",      "line_style_width 40", "reset_all_texture",
        "mark_one_texture 9",      "free_all_texture"};
    EXPECT_EQ(expected, render.handler.calls);
    bitmap_info* bi = render::create_bitmap_info_alpha(8, 2, nullptr);
    // Unlike the no-handler case, the recording handler fills in the image size it was given.
    EXPECT_EQ(8, bi->m_image_width);
    free_all_resource();
    // free_all_resource sweeps the bitmap registry, so its final call on the current handler is
    // the bitmap's deletion.
    EXPECT_EQ("delete_bitmap_info", render.handler.calls.back());
}

} // namespace render_handler_test
