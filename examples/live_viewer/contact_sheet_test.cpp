#include "contact_sheet.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// An image surface of one colour (0xRRGGBB); the caller destroys it.
cairo_surface_t* Filled(int w, int h, uint32_t rgb) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

TEST(ContactSheet, EveryCellHasTheVideosSizeWhateverTheFirstSnapshotsSize) {
    // The first snapshot was taken before the window took the video's
    // 640x360: it is 320x240, and still fills a cell of the video's size.
    cairo_surface_t* early = Filled(320, 240, 0xFF0000);
    cairo_surface_t* later = Filled(640, 360, 0x0000FF);
    cairo_surface_t* page = Filled(640, 480, 0x00FF00);
    cairo_surface_t* sheet =
        live_viewer::makeContactSheet({{early, nullptr}, {later, page}, {later, page}}, 640, 360);
    ASSERT_NE(sheet, nullptr);
    // Cells of 320x180 video and a 240x180 page, three in a row.
    EXPECT_EQ(cairo_image_surface_get_width(sheet), 3 * (320 + 240));
    EXPECT_EQ(cairo_image_surface_get_height(sheet), 180);
    const struct {
        int x, y;
        uint32_t rgb;
    } cases[] = {
        {2, 2, 0xFF0000},         {317, 177, 0xFF0000},  // the early snapshot, corner to corner
        {330, 90, 0x000000},                             // no page yet
        {562, 2, 0x0000FF},       {877, 177, 0x0000FF},  // the next snapshot
        {560 + 322, 2, 0x00FF00}, {1117, 177, 0x00FF00}, // its page
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PixelAt(sheet, c.x, c.y), c.rgb) << c.x << "," << c.y;
    }
    cairo_surface_destroy(sheet);

    // The video's size unknown: the largest snapshot sizes the cells.
    sheet = live_viewer::makeContactSheet({{early, nullptr}, {later, nullptr}}, 0, 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(sheet), 2 * (320 + 240));
    EXPECT_EQ(PixelAt(sheet, 317, 177), 0xFF0000u);
    cairo_surface_destroy(sheet);

    EXPECT_EQ(live_viewer::makeContactSheet({}, 640, 360), nullptr);
    cairo_surface_destroy(early);
    cairo_surface_destroy(later);
    cairo_surface_destroy(page);
}

} // namespace
