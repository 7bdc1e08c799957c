// The layer's shadow: what the layer draws is rendered once more offscreen,
// its alpha blurred (three box passes, close to a Gaussian of half the radius
// as standard deviation) and painted in the shadow's colour under the layer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "os/view/layer.h"

namespace os {

namespace {

// A larger offscreen picture than this is not worth a shadow: the layer is
// drawn without one.
constexpr int64_t kMaxShadowPixels = int64_t{4096} * 4096;

// One box pass of half-width k along rows (step 1) or columns (step w);
// pixels outside the picture count as transparent.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int w, int h, int k, bool alongRows) {
    const int lines = alongRows ? h : w;
    const int length = alongRows ? w : h;
    const size_t step = alongRows ? 1 : static_cast<size_t>(w);
    const float norm = 1.0f / static_cast<float>(2 * k + 1);
    for (int line = 0; line < lines; ++line) {
        const size_t base =
            alongRows ? static_cast<size_t>(line) * static_cast<size_t>(w) : static_cast<size_t>(line);
        float sum = 0;
        for (int i = 0; i <= std::min(k, length - 1); ++i)
            sum += in[base + static_cast<size_t>(i) * step];
        for (int i = 0; i < length; ++i) {
            out[base + static_cast<size_t>(i) * step] = sum * norm;
            const int enter = i + k + 1, leave = i - k;
            if (enter < length)
                sum += in[base + static_cast<size_t>(enter) * step];
            if (leave >= 0)
                sum -= in[base + static_cast<size_t>(leave) * step];
        }
    }
}

void blurAlpha(std::vector<float>& alpha, int w, int h, double sigma) {
    if (sigma <= 0)
        return;
    // Three passes of width sqrt(12 sigma^2 / 3 + 1) make that deviation.
    const int k = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    if (k <= 0)
        return;
    std::vector<float> scratch(alpha.size());
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(alpha, scratch, w, h, k, true);
        boxPass(scratch, alpha, w, h, k, false);
    }
}

} // namespace

void Layer::renderShadow(cairo_t* cr) {
    if (m_shadowOpacity <= 0 || !m_shadowColor || m_shadowColor->alpha <= 0 || m_masksToBounds)
        return;
    const Rect& b = m_bounds;
    if (b.size.width <= 0 || b.size.height <= 0)
        return;
    // Drawn at the device's resolution, so the shadow is as sharp as the layer.
    double dx = 1, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    const double scale = std::clamp(std::hypot(dx, dy), 0.25, 8.0);
    const double radius = std::max(0.0, m_shadowRadius);
    const double margin = std::ceil(radius * 2) + 1;
    const double pw = std::ceil((b.size.width + 2 * margin) * scale);
    const double ph = std::ceil((b.size.height + 2 * margin) * scale);
    if (!(pw * ph <= static_cast<double>(kMaxShadowPixels)))
        return;
    const int w = static_cast<int>(pw), h = static_cast<int>(ph);

    cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(shape) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(shape);
        return;
    }
    cairo_t* shapeCr = cairo_create(shape);
    cairo_scale(shapeCr, scale, scale);
    cairo_translate(shapeCr, margin - b.origin.x, margin - b.origin.y);
    renderContent(shapeCr);
    cairo_destroy(shapeCr);
    cairo_surface_flush(shape);

    std::vector<float> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
    {
        const unsigned char* data = cairo_image_surface_get_data(shape);
        const int stride = cairo_image_surface_get_stride(shape);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            for (int x = 0; x < w; ++x)
                alpha[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                    static_cast<float>(row[x] >> 24);
        }
    }
    cairo_surface_destroy(shape);
    blurAlpha(alpha, w, h, radius / 2 * scale);

    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    {
        unsigned char* data = cairo_image_surface_get_data(mask);
        const int stride = cairo_image_surface_get_stride(mask);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<unsigned char>(std::clamp(
                    std::lround(
                        alpha[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]),
                    0L, 255L));
        cairo_surface_mark_dirty(mask);
    }
    cairo_save(cr);
    cairo_translate(cr, b.origin.x - margin + m_shadowOffset.width,
                    b.origin.y - margin + m_shadowOffset.height);
    cairo_scale(cr, 1 / scale, 1 / scale);
    const Color& c = *m_shadowColor;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * std::min(1.0f, m_shadowOpacity));
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

} // namespace os
