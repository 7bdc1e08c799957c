/*
 * Reads SWF fill and line styles from the stream and hands them to the renderer. A fill is kept in
 * one of three forms: a solid colour; a gradient, pre-rendered into a small bitmap together with a
 * matrix that maps shape space onto that bitmap; or a bitmap character with the inverse of its
 * placement matrix. read must run before apply or get_bitmap_info, which only use what it stored.
 * When a movie definition is given, the gradient bitmap is registered with it.
 */
#include "kit/slides/render/fill_style.h"

#include <cmath>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/character.h"
#include "kit/slides/swf/movie_definition.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_image.h"

bool fill_style::is_gradient() const {
    return m_type == FILL_LINEAR_GRADIENT || m_type == FILL_RADIAL_GRADIENT || m_type == FILL_FOCAL_GRADIENT;
}

// Relies on the bitmap fill types forming one contiguous range, from tiled through clipped hard.
bool fill_style::is_bitmap() const {
    return m_type >= FILL_TILED_BITMAP && m_type <= FILL_CLIPPED_BITMAP_HARD;
}

void fill_style::read(swf_stream* in, int tag_type, movie_definition_sub* md) {
    m_type = in->read_u8();
    log_msg("fsr type = 0x%X\n", m_type);
    if (m_type == FILL_SOLID) {
        m_color.read(in, tag_type);
        log_msg("fsr color: %d %d %d %d\n", m_color.m_r, m_color.m_g, m_color.m_b, m_color.m_a);
        return;
    }
    if (is_gradient()) {
        swf_matrix input;
        input.read(in);
        // The gradient square (-16384 ... 16384 twips) lands on pixels 0 ... 256
        // of the linear bitmap, 0 ... 64 of the radial one.
        m_gradient_matrix.set_identity();
        if (m_type == FILL_LINEAR_GRADIENT) {
            m_gradient_matrix.concatenate_translation(128.0f, 0.0f);
            m_gradient_matrix.concatenate_scale(1.0f / 128.0f);
        } else {
            m_gradient_matrix.concatenate_translation(32.0f, 32.0f);
            m_gradient_matrix.concatenate_scale(1.0f / 512.0f);
        }
        // The inverse of the stored matrix is applied first to a shape point, taking it back into
        // the gradient square before the fixed mapping onto the bitmap.
        swf_matrix inverse;
        inverse.set_inverse(input);
        m_gradient_matrix.concatenate(inverse);

        // The count is one byte, so 0 to 255 stops. With zero stops m_color is left unchanged, no
        // bitmap is built, and apply disables the fill.
        const int count = in->read_u8();
        log_msg("fsr: num_gradients = %d\n", count);
        m_gradients.resize(static_cast<size_t>(count));
        for (gradient_record& record : m_gradients) {
            record.read(in, tag_type);
        }
        if (!m_gradients.empty()) {
            m_color = m_gradients[0].m_color;
        }
        if (m_type == FILL_FOCAL_GRADIENT) {
            in->read_u16(); // focal point (8.8): drawn as a plain radial gradient
        }
        m_gradient_bitmap_info = create_gradient_bitmap();
        if (m_gradient_bitmap_info && md) {
            md->add_bitmap_info(m_gradient_bitmap_info);
        }
        return;
    }
    if (is_bitmap()) {
        const int id = in->read_u16();
        log_msg("fsr: bitmap_char = %d\n", id);
        // Without a movie definition there is no character, so apply later disables this fill.
        m_bitmap_character = md ? md->get_bitmap_character(id) : nullptr;
        swf_matrix input;
        input.read(in);
        m_bitmap_matrix.set_inverse(input);
    }
    // Other types are not part of the shape formats read here.
}

// The second argument is unused.
void fill_style::apply(int fill_side, float) const {
    if (m_type == FILL_SOLID) {
        render::fill_style_color(fill_side, m_color);
        return;
    }
    if (is_gradient()) {
        if (m_gradient_bitmap_info) {
            render::fill_style_bitmap(fill_side, m_gradient_bitmap_info, m_gradient_matrix, WRAP_CLAMP);
        } else {
            render::fill_style_disable(fill_side);
        }
        return;
    }
    if (is_bitmap()) {
        bitmap_info* bi = m_bitmap_character ? m_bitmap_character->get_bitmap_info() : nullptr;
        if (!bi) {
            render::fill_style_disable(fill_side);
            return;
        }
        // Clipped bitmaps clamp at their edges; tiled ones repeat.
        const bool clipped = m_type == FILL_CLIPPED_BITMAP || m_type == FILL_CLIPPED_BITMAP_HARD;
        render::fill_style_bitmap(fill_side, bi, m_bitmap_matrix, clipped ? WRAP_CLAMP : WRAP_REPEAT);
    }
}

// The ratio is clamped to 0 to 255. Below the first stop it returns the first colour, and past the
// last stop the last colour. Between two stops the colour is interpolated linearly. Stops (0, red)
// and (255, blue) at ratio 128 give t ≈ 0.502. Two stops with equal ratios give t = 0, so the
// earlier colour wins.
swf_color fill_style::sample_gradient(int ratio) const {
    if (m_gradients.empty()) {
        return swf_color();
    }
    ratio = ratio < 0 ? 0 : (ratio > 255 ? 255 : ratio);
    if (ratio < m_gradients[0].m_ratio) {
        return m_gradients[0].m_color;
    }
    for (size_t i = 1; i < m_gradients.size(); ++i) {
        const gradient_record& g0 = m_gradients[i - 1];
        const gradient_record& g1 = m_gradients[i];
        if (g1.m_ratio >= ratio) {
            const float span = static_cast<float>(g1.m_ratio - g0.m_ratio);
            const float t = span == 0 ? 0.0f : static_cast<float>(ratio - g0.m_ratio) / span;
            swf_color result;
            result.set_lerp(g0.m_color, g1.m_color, t);
            return result;
        }
    }
    return m_gradients.back().m_color;
}

bitmap_info* fill_style::create_gradient_bitmap() const {
    if (!is_gradient() || m_gradients.empty()) {
        return nullptr;
    }
    image_rgba* image = nullptr;
    if (m_type == FILL_LINEAR_GRADIENT) {
        image = create_rgba(256, 1);
        if (!image) {
            return nullptr;
        }
        for (int x = 0; x < 256; ++x) {
            const swf_color c = sample_gradient(x);
            image->set_pixel(x, 0, c.m_r, c.m_g, c.m_b, c.m_a);
        }
    } else {
        image = create_rgba(64, 64);
        if (!image) {
            return nullptr;
        }
        // The radius is 31.5, so the centre falls between pixels. Pixel (31, 31) gets ratio 5, and
        // the corners, at distance about 1.41, are clamped to 255.
        const float radius = (image->m_height - 1) / 2.0f;
        for (int y = 0; y < image->m_height; ++y) {
            for (int x = 0; x < image->m_width; ++x) {
                const float dx = (x - radius) / radius;
                const float dy = (y - radius) / radius;
                int ratio = static_cast<int>(std::floor(std::sqrt(dx * dx + dy * dy) * 255.5f));
                if (ratio > 255) {
                    ratio = 255;
                }
                const swf_color c = sample_gradient(ratio);
                image->set_pixel(x, y, c.m_r, c.m_g, c.m_b, c.m_a);
            }
        }
    }
    // The temporary image is freed here once the bitmap info has been made from it.
    bitmap_info* bi = render::create_bitmap_info_rgba(image);
    delete image;
    return bi;
}

bitmap_info* fill_style::get_bitmap_info() const {
    if (is_bitmap()) {
        return m_bitmap_character ? m_bitmap_character->get_bitmap_info() : nullptr;
    }
    if (is_gradient()) {
        return m_gradient_bitmap_info;
    }
    return nullptr;
}

void line_style::read(swf_stream* in, int tag_type) {
    m_width = in->read_u16();
    m_color.read(in, tag_type);
}

void line_style::apply(float) const {
    render::line_style_color(m_color);
    render::line_style_width(static_cast<float>(m_width));
}
