#include "kit/slides/swf/swf_records.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"

namespace swf_records_test {

// Reads records out of bytes, one tag (type 26 or 4) around them when asked.
struct RecordBytes {
    explicit RecordBytes(std::vector<unsigned char> b)
        : bytes(std::move(b)), file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data()),
          in(&file) {}
    std::vector<unsigned char> bytes;
    pu_file file;
    swf_stream in;
};

std::vector<unsigned char> Tagged(int type, std::vector<unsigned char> body) {
    std::vector<unsigned char> out;
    out.reserve(body.size() + 4);
    out.push_back(static_cast<unsigned char>(((type << 6) | body.size()) & 0xFF));
    out.push_back(static_cast<unsigned char>((type << 6) >> 8));
    for (unsigned char byte : body) {
        out.push_back(byte);
    }
    out.push_back(0x00); // an End tag after it
    out.push_back(0x00);
    return out;
}

TEST(SwfRecords, RectAndRangeCases) {
    RecordBytes zero({0x00});
    swf_rect r;
    EXPECT_TRUE(r.is_null());
    r.read(&zero.in);
    EXPECT_FALSE(r.is_null());
    EXPECT_EQ(0, r.get_x_min());
    EXPECT_EQ(0, r.width());

    // n = 15 bits: 0..11000 x 0..8000, as the page fixtures write it.
    RecordBytes frame({0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00});
    r.read(&frame.in);
    EXPECT_EQ(11000, r.get_x_max());
    EXPECT_EQ(8000, r.get_y_max());

    swf_rect grown;
    grown.expand_to_point(5, 7);
    EXPECT_EQ(5, grown.get_x_min());
    EXPECT_EQ(5, grown.get_x_max());
    EXPECT_EQ(0, grown.width());
    swf_rect null_rect;
    grown.expand_to_rect(null_rect);
    EXPECT_EQ(5, grown.get_x_max());

    swf_rect world;
    world.set_world();
    EXPECT_TRUE(world.point_test(-1e30f, 1e30f));
    swf_rect box(0, 0, 10, 10);
    EXPECT_TRUE(box.point_test(10, 5));
    EXPECT_FALSE(box.point_test(10.5f, 5));
    box.expand_to_rect(world);
    EXPECT_TRUE(box.is_world());

    swf_rect scaled(1, 2, 3, 4);
    scaled.getRange().scale(1, 1);
    EXPECT_EQ(3, scaled.get_x_max());
    scaled.getRange().scale(0, 2);
    EXPECT_TRUE(scaled.is_null());

    swf_rect transformed;
    swf_matrix rotate;
    rotate.set_scale_rotation(1, 1, static_cast<float>(M_PI / 2));
    transformed.enclose_transformed_rect(rotate, swf_rect(0, 0, 10, 20));
    EXPECT_NEAR(-20, transformed.get_x_min(), 1e-3);
    EXPECT_NEAR(10, transformed.get_y_max(), 1e-3);
}

TEST(SwfRecords, MatrixCases) {
    RecordBytes identity({0x00});
    swf_matrix m;
    m.m_[0][2] = 99;
    m.read(&identity.in);
    EXPECT_EQ(0, m.m_[0][2]);
    EXPECT_EQ(1, m.m_[0][0]);

    // Scale 2.0 and 1.0 (n = 19), translation (100, 200) (n = 9).
    RecordBytes scaled({0xCD, 0x00, 0x00, 0x10, 0x00, 0x02, 0x4C, 0x8C, 0x80});
    m.read(&scaled.in);
    EXPECT_FLOAT_EQ(2.0f, m.m_[0][0]);
    EXPECT_FLOAT_EQ(1.0f, m.m_[1][1]);
    EXPECT_FLOAT_EQ(100, m.m_[0][2]);
    EXPECT_FLOAT_EQ(200, m.m_[1][2]);

    swf_matrix mirror;
    mirror.m_[0][0] = -1;
    EXPECT_FLOAT_EQ(-1, mirror.get_x_scale());
    EXPECT_FLOAT_EQ(0, mirror.get_rotation());
    EXPECT_TRUE(mirror.does_flip());

    swf_matrix flat;
    flat.m_[0][0] = 0;
    flat.m_[1][1] = 0;
    flat.m_[0][2] = 10;
    flat.m_[1][2] = 20;
    swf_matrix inv;
    inv.set_inverse(flat);
    EXPECT_EQ(1, inv.m_[0][0]);
    EXPECT_EQ(-10, inv.m_[0][2]);
    EXPECT_EQ(-20, inv.m_[1][2]);

    swf_matrix a;
    a.concatenate_translation(5, 0);
    a.concatenate_scale(2);
    swf_point p;
    a.transform(&p, swf_point(1, 1));
    EXPECT_FLOAT_EQ(7, p.m_x);
    a.transform_by_inverse(&p, p);
    EXPECT_FLOAT_EQ(1, p.m_x);
}

TEST(SwfRecords, ColourAndCxformCases) {
    swf_cxform cx;
    cx.m_[0][0] = 2;
    cx.m_[1][1] = -10;
    swf_color c = cx.transform(swf_color(200, 0, 0, 255));
    EXPECT_EQ(255, c.m_r);
    EXPECT_EQ(0, c.m_g);
    EXPECT_EQ(255, c.m_a);

    // CXFORM with addends only (n = 8: +16 red, 0, 0): alpha addend stays 0.
    RecordBytes rgb({0xA0, 0x40, 0x00, 0x00});
    cx.read_rgb(&rgb.in);
    EXPECT_EQ(16, cx.m_[0][1]);
    EXPECT_EQ(0, cx.m_[3][1]);
    EXPECT_EQ(128, cx.transform(swf_color(0, 0, 0, 128)).m_a);

    swf_color mid;
    mid.set_lerp(swf_color(0, 0, 0, 0), swf_color(255, 255, 255, 255), 0.5f);
    EXPECT_EQ(128, mid.m_r);

    RecordBytes three({1, 2, 3, 4});
    swf_color col;
    col.read(&three.in, 22);
    EXPECT_EQ(255, col.m_a);
    EXPECT_EQ(3, three.in.get_position());
    RecordBytes four({1, 2, 3, 4});
    col.read(&four.in, 32);
    EXPECT_EQ(4, col.m_a);

    EXPECT_TRUE(swf_cxform().is_identity());
    swf_cxform outer;
    outer.m_[0][0] = 0.5f;
    swf_cxform inner;
    inner.m_[0][1] = 100;
    outer.concatenate(inner);
    EXPECT_FLOAT_EQ(50, outer.m_[0][1]);
}

// Records the display-list calls a command makes.
class CommandRecorder : public movie {
public:
    std::vector<std::string> calls;
    float alpha = 1.0f;
    swf_color background;

    int get_current_frame() const override { return 0; }
    void restart() override {}
    void advance(float) override {}
    void display() override {}
    void set_visible(bool) override {}
    bool get_visible() const override { return true; }
    display_list* get_my_layer_dlist() override { return nullptr; }
    float get_background_alpha() const override { return alpha; }
    void set_background_color(const swf_color& c) override { background = c; }
    character* add_display_object(uint16_t id, const char* name, uint16_t depth, const swf_cxform&,
                                  const swf_matrix& m, float ratio, uint16_t clip) override {
        calls.push_back("add " + std::to_string(id) + " '" + name + "' " + std::to_string(depth) + " " +
                        std::to_string(static_cast<int>(m.m_[0][2])) + " " + std::to_string(ratio) + " " +
                        std::to_string(clip));
        return nullptr;
    }
    void move_display_object(uint16_t depth, bool use_cx, const swf_cxform&, bool use_m, const swf_matrix&,
                             float, uint16_t) override {
        calls.push_back("move " + std::to_string(depth) + " " + std::to_string(use_cx) + " " +
                        std::to_string(use_m));
    }
    void replace_display_object(uint16_t id, const char* name, uint16_t depth, bool, const swf_cxform&, bool,
                                const swf_matrix&, float, uint16_t) override {
        calls.push_back("replace " + std::to_string(id) + " '" + name + "' " + std::to_string(depth));
    }
    void remove_display_object(uint16_t depth) override {
        calls.push_back("remove " + std::to_string(depth));
    }
};

struct PlaceCase {
    const char* name;
    int type;
    std::vector<unsigned char> body;
    std::string expected;
};

TEST(SwfRecords, PlacementCommands) {
    const std::vector<PlaceCase> cases = {
        {"move flag alone moves", 26, {0x01, 0x05, 0x00}, "move 5 0 0"},
        {"character and move replace", 26, {0x03, 0x05, 0x00, 0x07, 0x00}, "replace 7 '' 5"},
        {"neither places character 0", 26, {0x00, 0x05, 0x00}, "add 0 '' 5 0 0.000000 0"},
        {"name, ratio, matrix and clip depth",
         26,
         {0x76, 0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x80, 'a', 'b', 0, 0x04, 0x00},
         "add 9 'ab' 2 0 0.500008 4"},
        {"clip actions are skipped",
         26,
         {0x82, 0x01, 0x00, 0x03, 0x00, 0xDE, 0xAD, 0xBE, 0xEF},
         "add 3 '' 1 0 0.000000 0"},
        {"PlaceObject without a colour transform",
         4,
         {0x03, 0x00, 0x01, 0x00, 0x00},
         "add 3 '' 1 0 0.000000 0"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBytes bytes(Tagged(c.type, c.body));
        ASSERT_EQ(c.type, bytes.in.open_tag());
        place_object_2 tag;
        tag.read(&bytes.in, c.type, 8);
        bytes.in.close_tag();
        EXPECT_EQ(0, bytes.in.open_tag()); // the following End tag reads correctly
        bytes.in.close_tag();
        CommandRecorder m;
        tag.execute(&m);
        ASSERT_EQ(1u, m.calls.size());
        EXPECT_EQ(c.expected, m.calls[0]);
        EXPECT_TRUE(tag.m_color_transform.is_identity());
    }
}

TEST(SwfRecords, RemoveAndBackgroundCommands) {
    RecordBytes bytes({0x07, 0x00, 0x10, 0x20, 0x30});
    remove_object_2 remove;
    remove.read(&bytes.in);
    set_background_color background;
    background.read(&bytes.in);
    CommandRecorder m;
    m.alpha = 0.5f;
    remove.execute_state(&m);
    background.execute(&m);
    EXPECT_TRUE(remove.is_remove_tag());
    EXPECT_EQ("remove 7", m.calls.at(0));
    EXPECT_EQ(0x20, m.background.m_g);
    EXPECT_EQ(128, m.background.m_a);
}

} // namespace swf_records_test
