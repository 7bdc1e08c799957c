/*
 * Exercises sprite_instance and the movie_root above it on a test page whose timeline runs at rate
 * 10 and logs "frame N" from each frame, with "(state)" added for state-only runs, so the log
 * shows which frames ran and how. Each test builds the page with Build, then steps, jumps or edits
 * the display list, and compares frames, logs, character counts or the recorded render calls.
 * Shape and sprite definitions are added to the timeline by character id and recorded in
 * m_all_shape_def. The fixture releases the page before free_all_resource.
 */
#include "kit/slides/swf/sprite_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/display_test_util.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"

namespace sprite_instance_test {

using slidestest::LoggingTag;
using slidestest::Place;
using slidestest::ScopedRenderHandler;
using slidestest::TestPage;
using slidestest::TestShapeDef;
using slidestest::TestSpriteDef;
using slidestest::TestTimeline;

// A page of frame rate 10 whose frames log as they run.
class DisplayModel : public testing::Test {
protected:
    ~DisplayModel() override {
        page.reset();
        free_all_resource();
    }
    // Frame f gets one tag that appends "frame f" to log; at rate 10 a frame lasts 0.1 s, so each
    // advance(0.1f) is one step.
    void Build(int frames) {
        timeline.reset(new TestTimeline(frames, 10));
        for (int f = 0; f < frames; f++) {
            timeline->add(f, new LoggingTag(&log, "frame " + std::to_string(f)));
        }
        page.reset(new TestPage(timeline.get()));
    }

    ScopedRenderHandler render;
    std::vector<std::string> log;
    std::unique_ptr<TestTimeline> timeline;
    std::unique_ptr<TestPage> page;
};

TEST_F(DisplayModel, ThreeFrameSpriteStepsAndLoops) {
    Build(3);
    sprite_instance* s = page->sprite;
    std::vector<int> frames;
    std::vector<bool> looped;
    for (int i = 0; i < 5; i++) {
        s->advance(0.1f);
        frames.push_back(s->get_current_frame());
        looped.push_back(s->has_looped());
    }
    // Frames 0, 1, 2 then wrap to 0, 1; has_looped flips on the third step, the one that runs the
    // last frame.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1}), frames);
    EXPECT_EQ((std::vector<bool>{false, false, true, true, true}), looped);
    EXPECT_EQ((std::vector<std::string>{"frame 0", "frame 1", "frame 2", "frame 0", "frame 1"}), log);
}

TEST_F(DisplayModel, LoopResetsReferencesSoFrameZeroDecidesWhatStays) {
    Build(2);
    TestShapeDef* shape = new TestShapeDef(0, 0, 1, 1);
    m_all_shape_def.insert(shape);
    timeline->add_character(1, shape);
    timeline->add(1, Place(1, 4)); // placed in frame 1 only
    sprite_instance* s = page->sprite;
    // Two steps run frames 0 and 1, so depth 4 is filled; the third step wraps to frame 0, which
    // places nothing, and the count drops to zero.
    s->advance(0.1f);
    s->advance(0.1f);
    EXPECT_EQ(1, s->get_my_layer_dlist()->get_character_count());
    s->advance(0.1f); // frame 0 again: nothing places depth 4
    EXPECT_EQ(0, s->get_my_layer_dlist()->get_character_count());
}

TEST_F(DisplayModel, OneFrameSpriteNeverRunsItsFrameInAdvance) {
    Build(1);
    for (int i = 0; i < 3; i++) {
        // advance on a one-frame sprite runs no frame however often it is called.
        page->sprite->advance(0.1f);
    }
    EXPECT_TRUE(log.empty());
    page->root->advance(0.1f); // the movie root runs frame 0 once
    page->root->advance(0.1f);
    EXPECT_EQ((std::vector<std::string>{"frame 0"}), log);
}

TEST_F(DisplayModel, AdvanceTimeAndCarry) {
    Build(10);
    sprite_instance* s = page->sprite;
    s->advance(0);
    EXPECT_EQ(1u, log.size()); // a new sprite steps once without waiting
    s->advance(0);
    EXPECT_EQ(1u, log.size());
    s->advance(0.25f); // 2.5 frame times: two steps, 0.5 carried
    EXPECT_EQ(3u, log.size());
    // 0.05 s plus the carried half frame completes one frame time, so frame 3 runs.
    s->advance(0.05f);
    EXPECT_EQ(4u, log.size());
    EXPECT_EQ(3, s->get_current_frame());

    // While paused, 0.3 s (three frame times) runs nothing.
    s->set_play_state(false);
    s->advance(0.3f);
    EXPECT_EQ(4u, log.size());
}

TEST_F(DisplayModel, GotoFrameBounds) {
    Build(4);
    sprite_instance* s = page->sprite;
    struct GotoCase {
        int target;
        int frame;
        std::vector<std::string> runs;
    };
    // Cases run in order, each starting where the last stopped. 9 clamps to frame 3 after
    // replaying 0 to 2 state-only, and -2 clamps to 0 and runs it fully. 0 from 0 runs nothing,
    // and 2 replays 0 and 1 before running 2.
    const std::vector<GotoCase> cases = {
        {9, 3, {"frame 0 (state)", "frame 1 (state)", "frame 2 (state)", "frame 3"}},
        {-2, 0, {"frame 0"}},
        {0, 0, {}},
        {2, 2, {"frame 0 (state)", "frame 1 (state)", "frame 2"}},
    };
    for (const GotoCase& c : cases) {
        SCOPED_TRACE(c.target);
        // Playing is switched on before each jump so the paused check after it has something to
        // catch.
        s->set_play_state(true);
        log.clear();
        s->goto_frame(c.target);
        EXPECT_EQ(c.frame, s->get_current_frame());
        EXPECT_EQ(c.runs, log);
        EXPECT_FALSE(s->get_play_state());
    }
    s->goto_frame(3);
    log.clear();
    s->advance(0); // the last frame stays the next
    EXPECT_EQ(3, s->get_current_frame());
}

TEST_F(DisplayModel, FramesOutsideTheTimelineRunNothing) {
    Build(2);
    page->sprite->execute_frame_tags(5, false);
    page->sprite->execute_frame_tags(-1, false);
    page->sprite->execute_remove_tags(7);
    EXPECT_TRUE(log.empty());
}

TEST_F(DisplayModel, ReplacingTheSameCharacterAndNameKeepsTheInstance) {
    Build(1);
    TestShapeDef* shape = new TestShapeDef(0, 0, 1, 1);
    m_all_shape_def.insert(shape);
    timeline->add_character(1, shape);
    timeline->add_character(2, shape);
    sprite_instance* s = page->sprite;
    character* first = s->add_display_object(1, "a", 3, swf_cxform(), swf_matrix(), 0, 0);
    first->set_visible(false);
    swf_matrix m;
    m.m_[0][2] = 9;
    // Same id 1 and name "a" at depth 3: null comes back, and the existing instance takes the new
    // translation 9 but stays hidden.
    EXPECT_EQ(nullptr, s->add_display_object(1, "a", 3, swf_cxform(), m, 0.5f, 0));
    EXPECT_EQ(first, s->get_my_layer_dlist()->get_character_at_depth(3));
    EXPECT_EQ(9, first->get_matrix().m_[0][2]);
    EXPECT_FALSE(first->get_visible());
    // A new name, then a new id, each yield a new instance at depth 3; the last one's id, 2, is
    // what get_id_at_depth reports.
    EXPECT_NE(nullptr, s->add_display_object(1, "b", 3, swf_cxform(), m, 0, 0));
    EXPECT_NE(nullptr, s->add_display_object(2, "b", 3, swf_cxform(), m, 0, 0));
    EXPECT_EQ(2, s->get_id_at_depth(3));
    EXPECT_EQ(-1, s->get_id_at_depth(4));
    s->remove_display_object(std::string("b"));
    // Removal by name shows in the count only after update().
    s->get_my_layer_dlist()->update();
    EXPECT_EQ(0, s->get_my_layer_dlist()->get_character_count());
}

TEST_F(DisplayModel, BackgroundViewportAndDrawingOrder) {
    Build(1);
    movie_root* root = page->root.get();
    struct AlphaCase {
        float alpha;
        int stored;
    };
    // Alpha is clamped to 0..1 and stored as a byte rounded to nearest: 0.5 x 255 = 127.5 gives
    // 128.
    for (AlphaCase c : {AlphaCase{1.2f, 255}, AlphaCase{-0.1f, 0}, AlphaCase{0.5f, 128}}) {
        root->set_background_alpha(c.alpha);
        EXPECT_EQ(c.stored, root->get_background_color().m_a);
    }
    // The page is 720 x 540 pixels.
    root->set_display_viewport(0, 0, 800, 600);
    EXPECT_NEAR(800.0f / 720.0f, root->get_pixel_scale(), 1e-5);
    // At 800 x 600 both ratios equal 800/720. At 800 x 900 the height ratio 900/540 (about 1.67)
    // exceeds the width ratio 800/720 (about 1.11) and is the one used.
    root->set_display_viewport(0, 0, 800, 900);
    EXPECT_NEAR(900.0f / 540.0f, root->get_pixel_scale(), 1e-5);
    EXPECT_EQ("set_viewport 0 0 800 900", render.handler.calls.back());

    root->set_background_color(swf_color(1, 2, 3, 0));
    render.handler.Clear();
    root->display();
    // The frame is passed in twips, 20 per pixel, so 720 x 540 pixels is 14400 x 10800; the
    // colour's alpha 0 stays 0 in both calls.
    EXPECT_EQ((std::vector<std::string>{"begin_display 1 2 3 0 0 0 800 900 0 14400 0 10800",
                                        "draw_background 1 2 3 0 0 14400 0 10800", "end_display"}),
              render.handler.calls);
    root->set_background_alpha(1);
    render.handler.Clear();
    root->display();
    EXPECT_EQ("draw_background 1 2 3 255 0 14400 0 10800", render.handler.calls.at(1));
    // A hidden root issues no render calls at all, not even begin_display.
    root->set_visible(false);
    render.handler.Clear();
    root->display();
    EXPECT_TRUE(render.handler.calls.empty());

    // A frame of zero width gives scale 1, not infinity.
    ScopedRenderHandler again;
    std::unique_ptr<movie_def_impl> flat(slidestest::MakePageDef(0, 2000, 10 << 8));
    movie_root flat_root(flat.get());
    flat_root.set_display_viewport(0, 0, 640, 480);
    EXPECT_EQ(1.0f, flat_root.get_pixel_scale());
}

TEST_F(DisplayModel, LayerHooksByName) {
    Build(1);
    TestShapeDef* shape = new TestShapeDef(0, 0, 10, 10);
    m_all_shape_def.insert(shape);
    timeline->add_character(1, shape);
    TestTimeline inner(1, 10);
    inner.add_character(1, shape);
    TestSpriteDef* clip = new TestSpriteDef(&inner);
    m_all_shape_def.insert(clip);
    timeline->add_character(2, clip);

    movie_root* root = page->root.get();
    sprite_instance* s = page->sprite;
    s->add_display_object(1, "shape", 7, swf_cxform(), swf_matrix(), 0, 0);
    character* sprite = s->add_display_object(2, "clip", 3, swf_cxform(), swf_matrix(), 0, 0);
    sprite->add_display_object(1, "nested", 1, swf_cxform(), swf_matrix(), 0, 0);

    // Only the root list's named layers count, ordered by depth: "clip" at 3 comes before "shape"
    // at 7, and index 2 is past the end.
    EXPECT_EQ(2, root->get_my_layer_count());
    EXPECT_STREQ("clip", root->get_my_layer_name(0));
    EXPECT_STREQ("shape", root->get_my_layer_name(1));
    EXPECT_EQ(nullptr, root->get_my_layer_name(2));
    EXPECT_EQ(0, sprite->get_my_layer_count());

    // The nested layer lives in the clip's own list, so hiding it by name from the root leaves it
    // visible.
    root->hide_my_layer("nested", false);
    EXPECT_TRUE(sprite->get_my_layer_dlist()->get_character(0)->get_visible());
    root->hide_my_layer("shape", false);
    root->hide_my_layer("clip", false);
    float a = -1, b = -1, c = -1, d = -1;
    // With every layer hidden there is no region, and the outputs are left untouched.
    EXPECT_FALSE(root->get_my_layer_rgn(nullptr, a, b, c, d));
    EXPECT_EQ(-1, a);
    root->hide_my_layer("shape", true);
    root->hide_my_layer("clip", true);
    root->offset_my_layer("clip", 100, -20);
    ASSERT_TRUE(root->get_my_layer_rgn("clip", a, b, c, d));
    EXPECT_EQ(100, a);
    EXPECT_EQ(-20, b);
    float ua, ub, uc, ud;
    ASSERT_TRUE(root->get_my_layer_rgn(nullptr, a, b, c, d));
    ASSERT_TRUE(root->calc_my_layer_rgn(ua, ub, uc, ud));
    EXPECT_EQ((std::vector<float>{ua, ub, uc, ud}), (std::vector<float>{a, b, c, d}));
    // The shape spans 0..10 on both axes, and the clip moved by (100, -20) spans 100..110 and
    // -20..-10. Their union is 0, -20, 110, 10.
    EXPECT_EQ((std::vector<float>{0, -20, 110, 10}), (std::vector<float>{a, b, c, d}));
    EXPECT_FALSE(root->get_my_layer_rgn("missing", a, b, c, d));
    EXPECT_EQ(nullptr, root->get_my_layer_info(nullptr));

    const display_info* shape_info = root->get_my_layer_info("shape");
    const display_info* clip_info = root->get_my_layer_info("clip");
    // Both calls return the same storage, refilled on each call, so shape_info now holds the
    // clip's depth 3 and offset 100.
    EXPECT_EQ(shape_info, clip_info);
    EXPECT_EQ(3, shape_info->m_depth);
    EXPECT_EQ(100, clip_info->m_matrix.m_[0][2]);

    display_info changed = *clip_info;
    changed.m_color = swf_color(9, 8, 7, 6);
    changed.m_matrix.m_[1][1] = 2;
    root->set_my_layer_info("clip", &changed);
    EXPECT_EQ(9, sprite->get_color().m_r);
    EXPECT_EQ(2, sprite->get_matrix().m_[1][1]);

    // Masks act on sprite layers, and the root's own buffer masks every layer.
    float strip[] = {0, 0, 1, 0, 0, 1};
    // The mask on the plain shape layer is dropped; only the clip's list gets a strip.
    root->add_my_layer_mask("shape", strip, 6);
    root->add_my_layer_mask("clip", strip, 6);
    EXPECT_EQ(1u, sprite->get_my_layer_dlist()->get_mask_strip_count());
    root->clear_my_layer_mask("clip");
    EXPECT_EQ(0u, sprite->get_my_layer_dlist()->get_mask_strip_count());
    root->gen_my_layer_mask(strip, 6);
    render.handler.Clear();
    root->display();
    EXPECT_EQ(2u, render.handler.Matching("draw_vectors").size());
    root->del_my_layer_mask();
    EXPECT_EQ(0u, root->get_my_layer_dlist()->get_mask_strip_count());
}

} // namespace sprite_instance_test
