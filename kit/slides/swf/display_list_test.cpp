/*
 * Exercises the display list through a page's root sprite. Placing keeps entries in increasing
 * depth, and placing at an occupied depth puts a new character there. Removal waits for the next
 * update, and moves and replacements keep or take transforms. Clip-depth masks and the slide mask
 * buffer yield a fixed sequence of recorded render calls, and regions are unioned over visible
 * entries. Each test works on the fixture's registered shapes and checks either the list's depths
 * or the render handler's recorded calls.
 */
#include "kit/slides/swf/display_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/display_test_util.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"

namespace display_list_test {

using slidestest::LogCapture;
using slidestest::LoggingTag;
using slidestest::Place;
using slidestest::ScopedRenderHandler;
using slidestest::TestPage;
using slidestest::TestShapeDef;
using slidestest::TestTimeline;

// Registers nine identical shapes spanning (0, 0)-(10, 10) as ids 1 to 9 and a sprite definition
// as id 20 on one timeline. It then builds a page whose root sprite runs that timeline, so every
// test works on that sprite's display list.
class DisplayList : public testing::Test {
protected:
    DisplayList() {
        for (int id = 1; id <= 9; id++) {
            shapes.push_back(new TestShapeDef(0, 0, 10, 10));
            m_all_shape_def.insert(shapes.back());
            timeline.add_character(id, shapes.back());
        }
        // Character 20 is a sprite whose first frame logs.
        sprite_def = new sprite_definition(&timeline);
        m_all_sprite_definition.insert(sprite_def);
        timeline.add_character(20, sprite_def);
        page.reset(new TestPage(&timeline));
    }
    // The page is released first, then free_all_resource sweeps the registries the definitions
    // were inserted into; the shapes vector only borrows them.
    ~DisplayList() override {
        page.reset();
        free_all_resource();
    }

    // Helpers and direct list calls reach the same list, so placements made through the sprite are
    // visible to list() checks.
    display_list& list() { return *page->sprite->get_my_layer_dlist(); }
    // Places with no name, an identity color transform and matrix, and ratio 0; the returned
    // character is the one now at that depth.
    character* put(int id, int depth, int clip_depth = 0) {
        return page->sprite->add_display_object(static_cast<uint16_t>(id), nullptr,
                                                static_cast<uint16_t>(depth), swf_cxform(), swf_matrix(), 0,
                                                static_cast<uint16_t>(clip_depth));
    }
    // Depths in list order, compared against vectors that must be strictly increasing.
    std::vector<int> depths() {
        std::vector<int> out;
        for (int i = 0; i < list().get_character_count(); i++) {
            out.push_back(list().get_character(i)->get_depth());
        }
        return out;
    }

    ScopedRenderHandler render;
    TestTimeline timeline{1, 10};
    std::vector<TestShapeDef*> shapes;
    sprite_definition* sprite_def = nullptr;
    std::unique_ptr<TestPage> page;
};

// Places depths 5, 1, 3 out of order and expects them sorted. Id 4 at depth 3 swaps in a new
// character at index 1 without adding an entry. get_display_index needs an exact depth and gives
// -1 for 4. find_display_index gives the slot where a depth would go: 2 for depth 4 (before depth
// 5) and 3, the count, for depth 9.
TEST_F(DisplayList, DepthOrderAndAddingAtAnOccupiedDepth) {
    put(1, 5);
    put(2, 1);
    character* old3 = put(3, 3);
    EXPECT_EQ((std::vector<int>{1, 3, 5}), depths());
    character* new3 = put(4, 3);
    EXPECT_EQ((std::vector<int>{1, 3, 5}), depths());
    EXPECT_EQ(new3, list().get_character(1));
    EXPECT_NE(old3, new3);
    EXPECT_EQ(-1, list().get_display_index(4));
    EXPECT_EQ(2, list().find_display_index(4));
    EXPECT_EQ(3, list().find_display_index(9));
    EXPECT_EQ(nullptr, list().get_character_at_depth(4));
}

// Removing depth 5 only unmarks it, so display still draws both entries and the later update drops
// it; a missing depth and an empty list each log their own error.
TEST_F(DisplayList, RemovalIsLazyAndReportsMissingDepths) {
    put(1, 3);
    put(2, 5);
    LogCapture log;
    page->sprite->remove_display_object(static_cast<uint16_t>(4));
    EXPECT_TRUE(log.Contains("error: remove_display_object: no character at depth 4"));
    EXPECT_EQ((std::vector<int>{3, 5}), depths());
    page->sprite->remove_display_object(static_cast<uint16_t>(5));
    EXPECT_EQ((std::vector<int>{3, 5}), depths());
    render.handler.Clear();
    list().display();
    EXPECT_EQ(2u, render.handler.Matching("draw_rect").size()); // still drawn until the update
    list().update();
    EXPECT_EQ((std::vector<int>{3}), depths());

    list().clear();
    page->sprite->remove_display_object(static_cast<uint16_t>(3));
    EXPECT_TRUE(log.Contains("error: remove_display_object: no characters in display list"));
}

TEST_F(DisplayList, MoveErrors) {
    LogCapture log;
    // An empty list, a depth shallower than every entry, and a depth past the last entry each
    // produce a different message.
    list().move_display_object(3, false, swf_cxform(), false, swf_matrix(), 0, 0);
    EXPECT_TRUE(log.Contains("error: move_display_object() -- no objects on display list"));
    put(1, 5);
    list().move_display_object(3, false, swf_cxform(), false, swf_matrix(), 0, 0);
    EXPECT_TRUE(log.Contains("error: move_display_object() -- no object at depth 3"));
    list().move_display_object(7, false, swf_cxform(), false, swf_matrix(), 0, 0);
    EXPECT_TRUE(log.Contains("error: move_display_object() -- can't find object at depth 7"));
    swf_matrix m;
    m.m_[0][2] = 40;
    // reset clears the referenced marks, so the update at the end drops any entry that no place or
    // move has touched since.
    list().reset();
    list().move_display_object(5, false, swf_cxform(), true, m, 0.25f, 9);
    EXPECT_EQ(40, list().get_character(0)->get_matrix().m_[0][2]);
    EXPECT_EQ(0, list().get_character(0)->get_clip_depth()); // a move keeps the clip depth
    list().update();
    EXPECT_EQ(1, list().get_character_count()); // the move marked it referenced again
}

TEST_F(DisplayList, ReplaceKeepsOrTakesTransforms) {
    std::vector<std::string> log;
    TestTimeline inner(2, 10);
    inner.add(0, new LoggingTag(&log, "inner frame 0"));
    slidestest::TestSpriteDef* placed = new slidestest::TestSpriteDef(&inner);
    m_all_shape_def.insert(placed);
    timeline.add_character(21, placed);

    // Replacing at an empty depth adds, and runs the first frame.
    page->sprite->replace_display_object(21, nullptr, 4, false, swf_cxform(), false, swf_matrix(), 0, 0);
    EXPECT_EQ((std::vector<std::string>{"inner frame 0"}), log);

    // The character at depth 6 gets a custom color transform and translation. A replacement with
    // both use flags false carries these over to the new character while taking the new clip depth
    // 2 and name.
    swf_cxform cx;
    cx.m_[0][0] = 0.5f;
    swf_matrix m;
    m.m_[1][2] = 77;
    character* old = put(1, 6);
    old->set_cxform(cx);
    old->set_matrix(m);
    page->sprite->replace_display_object(21, "n", 6, false, swf_cxform(), false, swf_matrix(), 0.5f, 2);
    character* now = list().get_character_at_depth(6);
    ASSERT_NE(old, now);
    EXPECT_EQ(0.5f, now->get_cxform().m_[0][0]);
    EXPECT_EQ(77, now->get_matrix().m_[1][2]);
    EXPECT_EQ(2, now->get_clip_depth());
    EXPECT_STREQ("n", now->get_name());
    EXPECT_EQ(1u, log.size()); // a replacement does not run the first frame at once

    swf_matrix m2;
    m2.m_[1][2] = 5;
    // With both use flags true, the replacement takes the given identity color transform and the
    // matrix with translation 5 instead.
    page->sprite->replace_display_object(1, nullptr, 6, true, swf_cxform(), true, m2, 0, 0);
    EXPECT_TRUE(list().get_character_at_depth(6)->get_cxform().is_identity());
    EXPECT_EQ(5, list().get_character_at_depth(6)->get_matrix().m_[1][2]);
}

TEST_F(DisplayList, ClipDepthMasks) {
    struct ClipCase {
        const char* name;
        std::vector<std::pair<int, int>> objects; // depth, clip depth
        int hidden_depth;
        std::vector<std::string> expected;
    };
    // In case one, depth 2 with clip depth 4 masks depths 3 and 4. Its rectangle is submitted
    // again around each masked draw and is never drawn plainly. Depth 5, past the clip depth,
    // draws without a mask.
    const std::vector<ClipCase> cases = {
        {"clip 2 over 3 and 4, not 5",
         {{2, 4}, {3, 0}, {4, 0}, {5, 0}},
         0,
         {"begin_submit_mask", "draw_rect 1 2 0 0", "end_submit_mask", "draw_rect 1 3 0 0", "disable_mask",
          "begin_submit_mask", "draw_rect 1 2 0 0", "end_submit_mask", "draw_rect 1 4 0 0", "disable_mask",
          "draw_rect 1 5 0 0"}},
        {"an invisible mask masks nothing", {{2, 4}, {3, 0}}, 2, {"draw_rect 1 3 0 0"}},
        {"the deepest object as mask is never drawn", {{3, 0}, {6, 9}}, 0, {"draw_rect 1 3 0 0"}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        list().clear();
        // Every object uses shape id 1, so the recorded calls differ only by depth.
        for (auto [depth, clip] : c.objects) {
            put(1, depth, clip);
        }
        if (c.hidden_depth) {
            list().get_character_at_depth(c.hidden_depth)->set_visible(false);
        }
        render.handler.Clear();
        list().display();
        EXPECT_EQ(c.expected, render.handler.calls);
    }
}

// Depth 2 clips depth 3 only, and counts of 0 and -3 add no strip. Depth 3 gets the two strips
// submitted and then the clip rectangle; depth 4, outside the clip range, gets only the strips.
// Changing strip_a after adding it does not show in the output.
TEST_F(DisplayList, SlideMaskBufferIntersectsWithClipMasks) {
    put(1, 2, 3);
    put(1, 3);
    put(1, 4);
    float strip_a[] = {0, 0, 100, 0, 0, 100};
    float strip_b[] = {5, 5, 6, 6};
    list().add_mask_buffer(strip_a, 0);
    list().add_mask_buffer(strip_a, -3);
    EXPECT_EQ(0u, list().get_mask_strip_count());
    list().add_mask_buffer(strip_a, 6);
    list().add_mask_buffer(strip_b, 4);
    strip_a[0] = 999; // the buffer keeps its own copy
    render.handler.Clear();
    list().display();
    const std::vector<std::string> expected = {"begin_submit_mask",      "draw_vectors 6 0 0 100 0 0 100",
                                               "draw_vectors 4 5 5 6 6", "begin_submit_mask",
                                               "draw_rect 1 2 0 0",      "end_submit_mask",
                                               "draw_rect 1 3 0 0",      "disable_mask",
                                               "begin_submit_mask",      "draw_vectors 6 0 0 100 0 0 100",
                                               "draw_vectors 4 5 5 6 6", "end_submit_mask",
                                               "draw_rect 1 4 0 0",      "disable_mask"};
    EXPECT_EQ(expected, render.handler.calls);
    list().clear_mask_buffer();
    render.handler.Clear();
    list().display();
    EXPECT_TRUE(render.handler.Matching("draw_vectors").empty());
}

// An empty list returns false and leaves the outputs as they were. Shapes at (0, 0)-(10, 10) and
// (5, -5)-(20, 8) union to (0, -5)-(20, 10); the third is left out because it is hidden, even
// though it is moved 1000 to the right.
TEST_F(DisplayList, RegionUnion) {
    float a = 1, b = 2, c = 3, d = 4;
    EXPECT_FALSE(list().calc_my_layer_rgn(a, b, c, d));
    EXPECT_EQ(1, a);
    TestShapeDef* wide = new TestShapeDef(5, -5, 20, 8);
    m_all_shape_def.insert(wide);
    timeline.add_character(30, wide);
    put(1, 1); // (0, 0)-(10, 10)
    put(30, 2);
    character* hidden = put(30, 3);
    swf_matrix far;
    far.m_[0][2] = 1000;
    hidden->set_matrix(far);
    hidden->set_visible(false);
    ASSERT_TRUE(list().calc_my_layer_rgn(a, b, c, d));
    EXPECT_EQ(0, a);
    EXPECT_EQ(-5, b);
    EXPECT_EQ(20, c);
    EXPECT_EQ(10, d);
}

} // namespace display_list_test
