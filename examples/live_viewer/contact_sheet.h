// The live viewer's contact sheet: the video snapshots, at most four to a
// row, each at half the video's size with the page shown at that moment
// beside it. Cells are sized from the video, not from any one snapshot: a
// snapshot taken before the window took the video's size is scaled into
// its cell like the others. Plain cairo; any thread, no shared state.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <vector>

namespace live_viewer {

struct ContactCell {
    cairo_surface_t* video = nullptr; // an image surface; not owned
    cairo_surface_t* page = nullptr;  // none before the first page; not owned
};

// Paints `from` scaled into the w x h box at (x, y).
inline void paintScaled(cairo_t* cr, cairo_surface_t* from, double x, double y, double w, double h) {
    const int fw = cairo_image_surface_get_width(from), fh = cairo_image_surface_get_height(from);
    if (fw <= 0 || fh <= 0 || w <= 0 || h <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / fw, h / fh);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // The edges keep their colour instead of fading into the clip.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The sheet for a video of videoWidth x videoHeight (when unknown, 0: the
// largest snapshot's size); null when there is nothing to show. The caller
// destroys it.
inline cairo_surface_t* makeContactSheet(const std::vector<ContactCell>& cells, int videoWidth,
                                         int videoHeight) {
    if (cells.empty()) {
        return nullptr;
    }
    if (videoWidth <= 0 || videoHeight <= 0) {
        videoWidth = videoHeight = 0;
        for (const ContactCell& c : cells) {
            videoWidth = std::max(videoWidth, c.video ? cairo_image_surface_get_width(c.video) : 0);
            videoHeight = std::max(videoHeight, c.video ? cairo_image_surface_get_height(c.video) : 0);
        }
    }
    const int vw = std::max(1, videoWidth / 2), vh = std::max(1, videoHeight / 2);
    const int pw = vh * 4 / 3; // the page's cell, 4:3
    const int cw = vw + pw;
    const int cols = static_cast<int>(std::min<size_t>(4, cells.size()));
    const int rows = static_cast<int>((cells.size() + 3) / 4);
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols * cw, rows * vh);
    cairo_t* cr = cairo_create(sheet);
    for (size_t i = 0; i < cells.size(); ++i) {
        const double x = static_cast<double>(i % 4) * cw, y = static_cast<double>(i / 4) * vh;
        if (cells[i].video) {
            paintScaled(cr, cells[i].video, x, y, vw, vh);
        }
        if (cells[i].page) {
            paintScaled(cr, cells[i].page, x + vw, y, pw, vh);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(sheet);
    return sheet;
}

} // namespace live_viewer
