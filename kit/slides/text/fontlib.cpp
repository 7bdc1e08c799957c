/*
 * Builds and draws a cache of glyph images kept in alpha textures. fontlib_generate_font_bitmaps
 * renders each glyph outline that still lacks a texture through font_software_accepter into a 384
 * × 384 coverage buffer, then box-filters it into a 96-pixel alpha image cropped to its ink.
 * fontlib_pack_and_assign_glyphs then places these images, largest first, into 256 × 256 cache
 * images using the anchor-point packer. Placed glyphs wait in s_pending_glyphs until
 * fontlib_finish_current_texture turns the cache image into a bitmap and gives each font its
 * texture_glyph. All state is held in file-level statics: s_render_buffer and the cache image
 * exist only while a generation runs, and fontlib_start_image must come before any packing.
 */
#include "kit/slides/text/fontlib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/render/tesselate.h"
#include "kit/slides/swf/movie_definition.h"
#include "kit/slides/text/font_def.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_image.h"

namespace {

constexpr int kGlyphCacheTextureSize = 256;
// Empty texels kept on every side of each packed image, so a packed rectangle is 6 texels wider
// and taller than its image.
constexpr int kGlyphPadding = 3;
constexpr int kGlyphNominalSize = 96;
constexpr int kGlyphSamples = 4;             // per output pixel in each direction
// With 384 buffer pixels across, one buffer pixel is 4 font units and one output pixel is 16, so a
// 1024-unit em is 64 output pixels.
constexpr float kGlyphRenderUnits = 1536.0f; // font units across the render buffer

// A glyph placed in the current cache image whose texture_glyph does not yet have its bitmap_info;
// an index of -1 or a null font marks an entry that finishing skips.
struct pending_glyph_info {
    font_def* m_source_font = nullptr;
    int m_glyph_index = -1;
    texture_glyph m_texture_glyph;
};

// One glyph rendered into a cropped alpha image; the offsets give the glyph origin's position in
// output pixels from the image's top-left corner, and the hash selects candidates for sharing.
struct rendered_glyph_info {
    font_def* m_source_font = nullptr;
    int m_glyph_index = -1;
    std::unique_ptr<image_alpha> m_image;
    unsigned m_image_hash = 0;
    float m_offset_x = 0;
    float m_offset_y = 0;
};

// 384 pixels: the side of the square supersampled render buffer.
int s_glyph_render_size = kGlyphNominalSize * kGlyphSamples;
// Non-null only while fontlib_generate_font_bitmaps runs; it also serves as the guard against
// nested calls.
uint8_t* s_render_buffer = nullptr;
swf_matrix s_render_matrix;
// Allocated once by fontlib_start_image and reused, zeroed for each fresh texture; freed by
// fontlib_drop_image.
uint8_t* s_current_cache_image = nullptr;
// Rectangles already taken in the current image, with exclusive max edges.
std::vector<font_rect> s_covered_rects;
// Candidate top-left corners for the next rectangle, sorted by min(x, y).
std::vector<font_point> s_anchor_points;
std::vector<pending_glyph_info> s_pending_glyphs;

// DefineFont3 glyphs are at 20 times the resolution of the other fonts'.
float glyph_units_per_font_unit(const font_def* f) {
    return f->get_font_tag_type() == 75 ? 20.0f : 1.0f;
}

class font_software_accepter : public trapezoid_accepter {
public:
    // Only the scale and translation entries of s_render_matrix are read, which is enough because
    // fontlib_render_glyph builds it from scales and translations alone. A trapezoid with any
    // non-finite edge, or with zero or negative height, is dropped.
    void accept_trapezoid(int, const trapezoid& tr) override {
        if (!s_render_buffer) {
            return;
        }
        const float sx = s_render_matrix.m_[0][0];
        const float tx = s_render_matrix.m_[0][2];
        const float sy = s_render_matrix.m_[1][1];
        const float ty = s_render_matrix.m_[1][2];
        const float top = tr.m_y0 * sy + ty;
        const float bottom = tr.m_y1 * sy + ty;
        const float lt = tr.m_lx0 * sx + tx;
        const float lb = tr.m_lx1 * sx + tx;
        const float rt = tr.m_rx0 * sx + tx;
        const float rb = tr.m_rx1 * sx + tx;
        const float values[] = {top, bottom, lt, lb, rt, rb};
        for (float v : values) {
            if (!std::isfinite(v)) {
                return;
            }
        }
        if (!(bottom > top)) {
            return;
        }
        const float size = static_cast<float>(s_glyph_render_size);
        // Clamped before converting: outline coordinates from page bytes may
        // lie far outside any int.
        const int first_row = static_cast<int>(std::ceil(std::clamp(top, 0.0f, size)));
        const int end_row = static_cast<int>(std::ceil(std::clamp(bottom, 0.0f, size)));
        // Row r is covered when top <= r < bottom, and the edges are interpolated at y = r; for
        // example, top 10.3 and bottom 12.0 cover row 11 only.
        for (int r = first_row; r < end_row; ++r) {
            const float f = (static_cast<float>(r) - top) / (bottom - top);
            const float left = std::clamp(std::ceil(lt + f * (lb - lt)), 0.0f, size - 1);
            const float right = std::clamp(std::ceil(rt + f * (rb - rt)), 0.0f, size - 1);
            if (left < right) {
                uint8_t* row =
                    s_render_buffer + static_cast<size_t>(r) * static_cast<size_t>(s_glyph_render_size);
                // Columns from ceil(left) up to, but not including, ceil(right) are set to full
                // coverage.
                std::memset(row + static_cast<int>(left), 255, static_cast<size_t>(right - left));
            }
        }
    }
    // Glyph outlines are read without line styles; a stroke selected by the
    // outline data has nothing to draw in a coverage mask.
    void accept_line_strip(int, const swf_point[], int) override {}
};

// Renders glyph `index` of f; false when it has no ink.
bool fontlib_render_glyph(font_def* f, int index, const shape_character_def* shape,
                          rendered_glyph_info* out) {
    // Writes into the shared buffer, so s_render_buffer must already be allocated; clearing it
    // first keeps the previous glyph's ink out.
    const int side = s_glyph_render_size;
    std::memset(s_render_buffer, 0, static_cast<size_t>(side) * static_cast<size_t>(side));
    swf_rect b;
    shape->compute_bound(&b);
    const float units = glyph_units_per_font_unit(f);
    // Bounds in font units, with the DefineFont3 factor divided out.
    const float x_min = b.get_x_min() / units;
    const float y_max = b.get_y_max() / units;
    // The left-most ink starts at column 0 when it lies left of the origin;
    // the lowest ink ends at the bottom row when it lies below the baseline.
    const float offset_x = x_min < 0 ? -x_min : 0;
    // For example, ink from y -800 to 0 gives offset_y 1536, which puts the baseline on the
    // buffer's bottom edge. Ink that still extends past 1536 units after the shift is clamped away
    // by the accepter.
    const float offset_y = y_max > 0 ? kGlyphRenderUnits - y_max : kGlyphRenderUnits;
    // The composed map takes an outline point p to (p / units + offset) × 0.25 buffer pixels.
    s_render_matrix.set_identity();
    s_render_matrix.concatenate_scale(static_cast<float>(side) / kGlyphRenderUnits);
    s_render_matrix.concatenate_translation(offset_x, offset_y);
    s_render_matrix.concatenate_scale(1.0f / units);
    font_software_accepter accepter;
    // The first argument is scaled by units like the outline coordinates, so it stays at 2 font
    // units for DefineFont3 glyphs.
    shape->tesselate(2.0f * units, &accepter);

    const int out_side = side / kGlyphSamples;
    std::vector<uint8_t> small(static_cast<size_t>(out_side) * static_cast<size_t>(out_side));
    int min_col = out_side, max_col = -1, min_row = out_side, max_row = -1;
    // Box filter: each output pixel sums a 4 × 4 block, at most 4080, and >> 4 maps the sum to
    // 0–255. A pixel counts as ink once its value is at least 1, that is sum >= 16, and only such
    // pixels widen the crop box.
    for (int row = 0; row < out_side; ++row) {
        for (int col = 0; col < out_side; ++col) {
            int sum = 0;
            for (int j = 0; j < kGlyphSamples; ++j) {
                const uint8_t* in = s_render_buffer +
                                    static_cast<size_t>(row * kGlyphSamples + j) * static_cast<size_t>(side) +
                                    static_cast<size_t>(col * kGlyphSamples);
                for (int i = 0; i < kGlyphSamples; ++i) {
                    sum += in[i];
                }
            }
            small[static_cast<size_t>(row * out_side + col)] = static_cast<uint8_t>(sum >> 4);
            if (sum >= 16) {
                min_col = std::min(min_col, col);
                max_col = std::max(max_col, col);
                min_row = std::min(min_row, row);
                max_row = std::max(max_row, row);
            }
        }
    }
    // No pixel reached the threshold, so the glyph is not stored and gets no texture.
    if (max_col < 0) {
        return false;
    }
    const int width = max_col - min_col + 1;
    const int height = max_row - min_row + 1;
    std::unique_ptr<image_alpha> image(create_alpha(width, height));
    if (!image) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        std::memcpy(image_scanline(image.get(), row),
                    &small[static_cast<size_t>((min_row + row) * out_side + min_col)],
                    static_cast<size_t>(width));
    }
    out->m_source_font = f;
    out->m_glyph_index = index;
    out->m_image_hash = image->compute_hash();
    out->m_image = std::move(image);
    // The origin in cropped-image pixels is the offset divided by 16, minus the crop start. For a
    // square from y -800 to 0, offset_y 1536 becomes 96 pixels and the ink's top row is 46, so
    // m_offset_y is 50.
    out->m_offset_x =
        offset_x / kGlyphRenderUnits * static_cast<float>(out_side) - static_cast<float>(min_col);
    out->m_offset_y =
        offset_y / kGlyphRenderUnits * static_cast<float>(out_side) - static_cast<float>(min_row);
    return true;
}

constexpr float kTexel = 1.0f / kGlyphCacheTextureSize;

// Turns the current cache image into an alpha bitmap, gives it to every pending glyph, and copies
// each glyph into its font; owner, when given, also keeps the bitmap. With nothing pending it does
// nothing, so an unused image never becomes a texture.
void fontlib_finish_current_texture(movie_definition_sub* owner) {
    if (s_pending_glyphs.empty() || !s_current_cache_image) {
        return;
    }
    bitmap_info* bi = render::create_bitmap_info_alpha(kGlyphCacheTextureSize, kGlyphCacheTextureSize,
                                                       s_current_cache_image);
    if (owner) {
        owner->add_bitmap_info(bi);
    }
    for (pending_glyph_info& pgi : s_pending_glyphs) {
        if (pgi.m_glyph_index == -1 || !pgi.m_source_font) {
            continue;
        }
        pgi.m_texture_glyph.set_bitmap_info(bi);
        pgi.m_source_font->add_texture_glyph(pgi.m_glyph_index, pgi.m_texture_glyph);
    }
    // Clearing here makes the next placement in fontlib_pack_and_assign_glyphs start a fresh
    // image.
    s_pending_glyphs.clear();
}

// Lets a glyph whose image equals an already packed one share that rectangle. by_hash maps a hash
// to the infos index of the first glyph packed with it, and the full image comparison rejects
// different images that happen to share a hash.
bool fontlib_try_to_reuse_previous_image(const rendered_glyph_info& info,
                                         const std::vector<rendered_glyph_info>& infos,
                                         const std::map<unsigned, size_t>& by_hash) {
    auto it = by_hash.find(info.m_image_hash);
    if (it == by_hash.end()) {
        return false;
    }
    const rendered_glyph_info& earlier = infos[it->second];
    if (!(*earlier.m_image == *info.m_image)) {
        return false;
    }
    const texture_glyph* source = &earlier.m_source_font->get_texture_glyph(earlier.m_glyph_index);
    // An earlier glyph in a finished texture already holds a renderable texture_glyph in its font.
    // One in the current image can only be found in s_pending_glyphs, because its bitmap_info is
    // not set yet.
    const bool pending = !source->is_renderable();
    if (pending) {
        source = nullptr;
        for (const pending_glyph_info& pgi : s_pending_glyphs) {
            if (pgi.m_source_font == earlier.m_source_font && pgi.m_glyph_index == earlier.m_glyph_index) {
                source = &pgi.m_texture_glyph;
                break;
            }
        }
        if (!source) {
            return false;
        }
    }
    texture_glyph tg;
    tg.m_bitmap_info = source->m_bitmap_info;
    tg.m_uv_bounds = source->m_uv_bounds;
    // Same texture rectangle, but the glyph's own origin: images can match while origins differ,
    // as for a square 128 units right of the origin, whose origin lies 8 pixels left of the ink.
    tg.m_uv_origin = swf_point(tg.m_uv_bounds.get_x_min() + (kGlyphPadding + info.m_offset_x) * kTexel,
                               tg.m_uv_bounds.get_y_min() + (kGlyphPadding + info.m_offset_y) * kTexel);
    if (pending) {
        // Queued with the pending glyphs so that finishing gives it the same bitmap.
        s_pending_glyphs.push_back({info.m_source_font, info.m_glyph_index, tg});
    } else {
        info.m_source_font->add_texture_glyph(info.m_glyph_index, tg);
    }
    return true;
}

// Packs every rendered image into as many cache textures as needed. After each placement or skip,
// the search restarts at the first unpacked image, which is the largest remaining. When an image
// does not fit, smaller ones are tried; when none fits, the texture is finished and a new one is
// begun. A fresh image always takes the first unpacked image, because each padded image is under
// 256 texels per side, so the loop ends.
void fontlib_pack_and_assign_glyphs(std::vector<rendered_glyph_info>& infos, movie_definition_sub* owner) {
    // Stable sort by width + height, largest first, so ties keep font and glyph order.
    std::stable_sort(
        infos.begin(), infos.end(), [](const rendered_glyph_info& a, const rendered_glyph_info& b) {
            return a.m_image->m_width + a.m_image->m_height > b.m_image->m_width + b.m_image->m_height;
        });
    // Indices stored in by_hash stay valid because infos is not reordered after the sort.
    std::vector<bool> packed(infos.size(), false);
    std::map<unsigned, size_t> by_hash;
    auto next_unpacked = [&packed](size_t from) {
        while (from < packed.size() && packed[from]) {
            ++from;
        }
        return from;
    };
    size_t candidate = next_unpacked(0);
    while (candidate < infos.size()) {
        const rendered_glyph_info& info = infos[candidate];
        if (fontlib_try_to_reuse_previous_image(info, infos, by_hash)) {
            packed[candidate] = true;
            candidate = next_unpacked(0);
            continue;
        }
        const int width = info.m_image->m_width;
        const int height = info.m_image->m_height;
        if (width + 2 * kGlyphPadding >= kGlyphCacheTextureSize ||
            height + 2 * kGlyphPadding >= kGlyphCacheTextureSize) {
            packed[candidate] = true; // cannot happen for 96-pixel glyphs; drawn from the outline
            candidate = next_unpacked(0);
            continue;
        }
        if (s_pending_glyphs.empty()) {
            // The very first placement, and the first after each finish, begins with a zeroed
            // image and a single anchor at (0, 0).
            fontlib_start_image();
        }
        int px = 0, py = 0;
        // The rectangle includes padding on all four sides, and the image is copied 3 texels in
        // from its top-left.
        if (fontlib_pack_rectangle(&px, &py, width + 2 * kGlyphPadding, height + 2 * kGlyphPadding)) {
            for (int r = 0; r < height; ++r) {
                std::memcpy(s_current_cache_image +
                                static_cast<size_t>(py + kGlyphPadding + r) * kGlyphCacheTextureSize +
                                static_cast<size_t>(px + kGlyphPadding),
                            image_scanline(info.m_image.get(), r), static_cast<size_t>(width));
            }
            texture_glyph tg;
            // UV bounds cover the padded rectangle; for example, a 40 × 20 image at (0, 0) gets
            // bounds from 0 to 46/256 across and 0 to 26/256 down.
            tg.m_uv_bounds.set_to(static_cast<float>(px) * kTexel, static_cast<float>(py) * kTexel,
                                  static_cast<float>(px + width + 2 * kGlyphPadding) * kTexel,
                                  static_cast<float>(py + height + 2 * kGlyphPadding) * kTexel);
            tg.m_uv_origin = swf_point((static_cast<float>(px + kGlyphPadding) + info.m_offset_x) * kTexel,
                                       (static_cast<float>(py + kGlyphPadding) + info.m_offset_y) * kTexel);
            s_pending_glyphs.push_back({info.m_source_font, info.m_glyph_index, tg});
            // Only newly placed images enter by_hash, and emplace keeps the first entry for a
            // repeated hash.
            by_hash.emplace(info.m_image_hash, candidate);
            packed[candidate] = true;
            candidate = next_unpacked(0);
            continue;
        }
        // Smaller glyphs may still fit; when none does, a fresh texture.
        candidate = next_unpacked(candidate + 1);
        if (candidate >= infos.size()) {
            fontlib_finish_current_texture(owner);
            candidate = next_unpacked(0);
        }
    }
}

} // namespace

// Pending glyphs are left untouched; only the pixels, covered rectangles and anchors are reset.
void fontlib_start_image() {
    if (!s_current_cache_image) {
        s_current_cache_image = new uint8_t[kGlyphCacheTextureSize * kGlyphCacheTextureSize];
    }
    std::memset(s_current_cache_image, 0, kGlyphCacheTextureSize * kGlyphCacheTextureSize);
    s_covered_rects.clear();
    s_anchor_points.clear();
    fontlib_add_anchor_point({0, 0});
}

// Pending glyphs are discarded as well, so any placed glyph not yet finished never gets its
// texture.
void fontlib_drop_image() {
    delete[] s_current_cache_image;
    s_current_cache_image = nullptr;
    s_covered_rects.clear();
    s_anchor_points.clear();
    s_pending_glyphs.clear();
}

// A rectangle fits when it is well formed, lies within the 256 × 256 image and overlaps no covered
// rectangle. Edges are half-open, so rectangles that only touch, such as {0, 46, 0, 26} and {46,
// 76, 0, 30}, do not overlap.
bool fontlib_is_rect_available(const font_rect& r) {
    if (!r.is_valid() || r.m_x_min < 0 || r.m_y_min < 0) {
        return false;
    }
    if (r.m_x_max > kGlyphCacheTextureSize || r.m_y_max > kGlyphCacheTextureSize) {
        return false;
    }
    for (const font_rect& c : s_covered_rects) {
        if (r.m_x_min < c.m_x_max && c.m_x_min < r.m_x_max && r.m_y_min < c.m_y_max &&
            c.m_y_min < r.m_y_max) {
            return false;
        }
    }
    return true;
}

void fontlib_add_cover_rect(const font_rect& r) {
    s_covered_rects.push_back(r);
    // Anchors inside the new rectangle can no longer start one and are removed; anchors on its
    // right or bottom edge remain.
    s_anchor_points.erase(std::remove_if(s_anchor_points.begin(), s_anchor_points.end(),
                                         [&r](const font_point& p) {
                                             return r.m_x_min <= p.m_x && p.m_x < r.m_x_max &&
                                                    r.m_y_min <= p.m_y && p.m_y < r.m_y_max;
                                         }),
                          s_anchor_points.end());
}

void fontlib_add_anchor_point(const font_point& p) {
    // Kept sorted by the smaller coordinate, so corners nearest the top or
    // left edge are tried first.
    const int key = std::min(p.m_x, p.m_y);
    // upper_bound inserts the new point after all points with the same key, so (0, 26) and (46,
    // 0), both with key 0, keep their insertion order.
    auto at = std::upper_bound(s_anchor_points.begin(), s_anchor_points.end(), key,
                               [](int k, const font_point& q) { return k < std::min(q.m_x, q.m_y); });
    s_anchor_points.insert(at, p);
}

// Places a width × height rectangle at the first anchor where it fits, then slides it left while
// the space stays free. Its bottom-left and top-right corners become new anchors, and its top-left
// corner is returned. Returns false when there are no anchors, as after fontlib_drop_image, or
// when nothing fits.
bool fontlib_pack_rectangle(int* x, int* y, int width, int height) {
    if (s_anchor_points.empty()) {
        return false;
    }
    font_rect r{0, 0, 0, 0};
    bool found = false;
    for (const font_point& a : s_anchor_points) {
        r = {a.m_x, a.m_x + width, a.m_y, a.m_y + height};
        if (fontlib_is_rect_available(r)) {
            found = true;
            break;
        }
    }
    if (!found) {
        return false;
    }
    // Moves the rectangle left one column at a time until it meets a covered rectangle or the
    // image edge.
    while (r.m_x_min > 0) {
        const font_rect left{r.m_x_min - 1, r.m_x_max - 1, r.m_y_min, r.m_y_max};
        if (!fontlib_is_rect_available(left)) {
            break;
        }
        r = left;
    }
    fontlib_add_cover_rect(r);
    fontlib_add_anchor_point({r.m_x_min, r.m_y_max});
    fontlib_add_anchor_point({r.m_x_max, r.m_y_min});
    *x = r.m_x_min;
    *y = r.m_y_min;
    return true;
}

const std::vector<font_rect>& fontlib_covered_rects() {
    return s_covered_rects;
}

const std::vector<font_point>& fontlib_anchor_points() {
    return s_anchor_points;
}

void fontlib_generate_font_bitmaps(const std::vector<font_def*>& fonts, movie_definition_sub* owner) {
    // A nested call, detected by the live render buffer, generates nothing.
    if (s_render_buffer) {
        log_msg("error: glyph texture generation is already running\n");
        return;
    }
    const size_t side = static_cast<size_t>(s_glyph_render_size);
    s_render_buffer = new uint8_t[side * side];
    std::vector<rendered_glyph_info> infos;
    for (font_def* f : fonts) {
        if (!f) {
            continue;
        }
        // Each font passed here is marked with the 96-pixel nominal size that fontlib_draw_glyph
        // scales by.
        f->set_texture_glyph_nominal_size(kGlyphNominalSize);
        for (int i = 0; i < f->get_glyph_count(); ++i) {
            const shape_character_def* shape = f->get_glyph(i);
            // Glyphs that already have a texture are skipped, so a second call only fills what the
            // first left out.
            if (f->get_texture_glyph(i).is_renderable() || !shape) {
                continue;
            }
            swf_rect bound;
            shape->compute_bound(&bound);
            if (bound.is_null()) {
                continue; // no path data
            }
            rendered_glyph_info info;
            if (fontlib_render_glyph(f, i, shape, &info)) {
                infos.push_back(std::move(info));
            }
        }
    }
    // After packing, the last texture is still pending; it must be finished before
    // fontlib_drop_image, which discards pending glyphs.
    fontlib_pack_and_assign_glyphs(infos, owner);
    infos.clear();
    fontlib_finish_current_texture(owner);
    fontlib_drop_image();
    delete[] s_render_buffer;
    s_render_buffer = nullptr;
}

float fontlib_get_texture_glyph_max_height(const font_def* f) {
    // 96 × 2/3 is 64 pixels, a 1024-unit em at 16 units per cache pixel; a null font gives 0.
    return f ? static_cast<float>(f->get_texture_glyph_nominal_size()) * 0.6666667f : 0.0f;
}

// Draws one textured quad whose corners are the UV bounds measured from the glyph origin and
// scaled to font units, which m then maps like outline coordinates. A nominal height of zero or
// less is treated as 1, and a glyph without a bitmap draws nothing.
void fontlib_draw_glyph(const swf_matrix& m, const texture_glyph& tg, swf_color color,
                        int nominal_glyph_height) {
    if (!tg.is_renderable()) {
        return;
    }
    // Texels to font units: 16 units per texel at the nominal 96 pixels per em.
    const float s = static_cast<float>(kGlyphCacheTextureSize) * (kGlyphRenderUnits / kGlyphNominalSize) *
                    kGlyphNominalSize /
                    static_cast<float>(nominal_glyph_height > 0 ? nominal_glyph_height : 1);
    const swf_rect& uv = tg.m_uv_bounds;
    // At nominal size 96, s is 4096, so a rectangle 16 texels wide starting 3 texels left of the
    // origin spans -48 to 208 font units.
    const swf_rect coords(
        (uv.get_x_min() - tg.m_uv_origin.m_x) * s, (uv.get_y_min() - tg.m_uv_origin.m_y) * s,
        (uv.get_x_max() - tg.m_uv_origin.m_x) * s, (uv.get_y_max() - tg.m_uv_origin.m_y) * s);
    render::draw_bitmap(m, tg.m_bitmap_info, coords, uv, color);
}
