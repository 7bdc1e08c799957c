/*
 * Implements the layer tree and its headless Cairo rendering, plus a per-thread transaction flag.
 * Layers own their sublayers through shared pointers and point back weakly, and inserting a layer
 * detaches it from its old parent first. Rendering starts at renderInContext in the root's own
 * space. renderContent draws the clip, background, contents, delegate and subclass content, then
 * recurses through renderInSuperlayer, which maps each sublayer with transformToSuperlayer and
 * fades it as one group. Animations are not run: addAnimation writes the final value through the
 * virtual applyValue, which ShapeLayer extends with its stroke keys.
 */
#include "os/view/layer.h"

#include <algorithm>
#include <cmath>

namespace os {

// Sublayers kept alive by other holders are left reporting no superlayer.
Layer::~Layer() {
    for (auto& sub : m_sublayers)
        sub->m_superlayer.reset();
}

Rect Layer::frame() const {
    // The local rect puts the anchor at the origin, so the transform turns about it. Example: 20 x
    // 20 bounds, anchor (0.5, 0.5) and position (20, 20) give (-10, -10, 20, 20), then (10, 10,
    // 20, 20).
    Rect local(-m_anchor.x * m_bounds.size.width, -m_anchor.y * m_bounds.size.height, m_bounds.size.width,
               m_bounds.size.height);
    return m_transform.apply(local).offsetBy(m_position.x, m_position.y);
}

void Layer::setFrame(const Rect& f0) {
    Rect f = f0.standardized();
    // Under a non-identity transform only the position follows the frame and the bounds keep their
    // size.
    if (m_transform.isIdentity())
        m_bounds.size = f.size;
    // Places the anchor at the same fraction of the new frame: frame (10, 10, 20, 20) with a
    // centred anchor gives position (20, 20). The bounds' origin is left as it was.
    m_position = {f.origin.x + m_anchor.x * f.size.width, f.origin.y + m_anchor.y * f.size.height};
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertSublayer(layer, m_sublayers.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index) {
    if (!layer || layer.get() == this)
        return;
    std::shared_ptr<Layer> keep = layer; // removing from the old superlayer may drop the last other holder
    keep->removeFromSuperlayer();
    // The index counts positions after the layer has left its old place, and a too-large index
    // appends. Example: moving A in [A, B, C] to index 2 gives [B, C, A].
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + static_cast<long>(index), keep);
    keep->m_superlayer = weak_from_this();
}

void Layer::removeFromSuperlayer() {
    // The parent is held locally so it stays alive while its list is edited.
    auto super = m_superlayer.lock();
    m_superlayer.reset();
    if (!super)
        return;
    auto& subs = super->m_sublayers;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& l) { return l.get() == this; }),
               subs.end());
}

AffineTransform Layer::transformToSuperlayer() const {
    // Unlike frame(), this also subtracts the bounds' origin, so a scrolled bounds origin shifts
    // everything drawn in the layer.
    return AffineTransform::translation(-m_bounds.origin.x - m_anchor.x * m_bounds.size.width,
                                        -m_bounds.origin.y - m_anchor.y * m_bounds.size.height)
        .concat(m_transform)
        .concat(AffineTransform::translation(m_position.x, m_position.y));
}

void Layer::addAnimation(const Animation& animation, const std::string& key) {
    // The value is applied before the animation is stored, and the result of applyValue is
    // ignored. An unknown key path is still stored, and fromValue and duration are only kept.
    applyValue(animation.keyPath, animation.toValue);
    m_animations[key] = animation;
}

const Animation* Layer::animationForKey(const std::string& key) const {
    auto it = m_animations.find(key);
    // The pointer stays usable until removeAllAnimations; a later addAnimation under the same key
    // overwrites the entry it points to.
    return it == m_animations.end() ? nullptr : &it->second;
}

bool Layer::applyValue(const std::string& keyPath, double value) {
    if (keyPath == "opacity") {
        // Narrowed to float and not clamped; rendering skips a layer at 0 or below and groups it
        // below 1.
        m_opacity = static_cast<float>(value);
        return true;
    }
    return false;
}

void Layer::drawInContext(cairo_t*) {}

namespace {

// A rectangle with corners of that radius (clamped to half the shorter side).
void layerRoundedRect(cairo_t* cr, const Rect& r, double radius) {
    // Example: a 20 x 10 rect with radius 8 gets corners of 5. A radius of zero or less draws
    // square corners.
    radius = std::min(radius, std::min(r.size.width, r.size.height) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        return;
    }
    double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

// Example: 100 x 50 bounds with a 200 x 200 image. ResizeAspect picks min(0.5, 0.25) and gives 50
// x 50 at (25, 0). ResizeAspectFill picks 0.5 and gives 100 x 100 at (0, -25). Fixed-size
// gravities can reach outside the bounds when the contents are larger.
Rect contentsRect(ContentsGravity gravity, const Rect& b, Size own) {
    const double left = b.origin.x, top = b.origin.y;
    const double midX = left + (b.size.width - own.width) / 2, midY = top + (b.size.height - own.height) / 2;
    const double right = left + b.size.width - own.width, bottom = top + b.size.height - own.height;
    switch (gravity) {
    case ContentsGravity::Resize:
        return b;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        // Contents with no area cannot be scaled, so they fill the bounds.
        if (own.width <= 0 || own.height <= 0)
            return b;
        const double sx = b.size.width / own.width, sy = b.size.height / own.height;
        const double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const double w = own.width * s, h = own.height * s;
        return Rect(left + (b.size.width - w) / 2, top + (b.size.height - h) / 2, w, h);
    }
    case ContentsGravity::Center:
        return Rect(midX, midY, own.width, own.height);
    case ContentsGravity::Top:
        return Rect(midX, top, own.width, own.height);
    case ContentsGravity::Bottom:
        return Rect(midX, bottom, own.width, own.height);
    case ContentsGravity::Left:
        return Rect(left, midY, own.width, own.height);
    case ContentsGravity::Right:
        return Rect(right, midY, own.width, own.height);
    case ContentsGravity::TopLeft:
        return Rect(left, top, own.width, own.height);
    case ContentsGravity::TopRight:
        return Rect(right, top, own.width, own.height);
    case ContentsGravity::BottomLeft:
        return Rect(left, bottom, own.width, own.height);
    case ContentsGravity::BottomRight:
        return Rect(right, bottom, own.width, own.height);
    }
    // Reached only by a value outside the listed gravities.
    return b;
}

void Layer::renderContent(cairo_t* cr) {
    const Rect& b = m_bounds;
    // This save scopes the masking clip, which also cuts the sublayers.
    cairo_save(cr);
    if (m_masksToBounds) {
        layerRoundedRect(cr, b, m_cornerRadius);
        cairo_clip(cr);
    }
    if (m_background && m_background->alpha > 0) {
        layerRoundedRect(cr, b, m_cornerRadius);
        cairo_set_source_rgba(cr, m_background->red, m_background->green, m_background->blue,
                              m_background->alpha);
        cairo_fill(cr);
    }
    if (m_contents)
        m_contents->drawInRect(cr, contentsRect(m_gravity, b, m_contents->size()));
    if (m_delegate) {
        cairo_save(cr);
        // Each of the delegate and subclass drawings is wrapped in a save and restore, so their
        // state changes do not reach the next step.
        m_delegate->drawLayer(*this, cr);
        cairo_restore(cr);
    }
    cairo_save(cr);
    drawInContext(cr);
    cairo_restore(cr);
    // Sublayers may be changed by the code a delegate runs: draw a copy.
    auto subs = m_sublayers;
    for (auto& sub : subs)
        sub->renderInSuperlayer(cr);
    // The clip is dropped before the border, so the border is never cut off and lies over the
    // sublayers.
    cairo_restore(cr);
    if (m_borderWidth > 0 && m_borderColor && m_borderColor->alpha > 0) {
        double half = m_borderWidth / 2;
        // Insetting by half the width keeps the stroke inside the bounds. Width 4 with radius 10
        // strokes at inset 2 with radius 8.
        layerRoundedRect(cr, b.insetBy(half, half), std::max(0.0, m_cornerRadius - half));
        cairo_set_source_rgba(cr, m_borderColor->red, m_borderColor->green, m_borderColor->blue,
                              m_borderColor->alpha);
        cairo_set_line_width(cr, m_borderWidth);
        cairo_stroke(cr);
    }
}

void Layer::renderInSuperlayer(cairo_t* cr) {
    // A hidden or fully transparent layer skips its whole subtree and its shadow.
    if (m_hidden || m_opacity <= 0)
        return;
    cairo_save(cr);
    AffineTransform t = transformToSuperlayer();
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);
    bool group = m_opacity < 1.0f;
    // Drawn offscreen and painted once with alpha, so overlapping parts inside the layer do not
    // show through each other. The shadow fades with the layer.
    if (group)
        cairo_push_group(cr);
    renderShadow(cr);
    renderContent(cr);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, m_opacity);
    }
    cairo_restore(cr);
}

// The layer's own hidden flag, opacity, position and transform are not applied here, only to
// sublayers.
void Layer::renderInContext(cairo_t* cr) {
    if (!cr)
        return;
    cairo_save(cr);
    cairo_translate(cr, -m_bounds.origin.x, -m_bounds.origin.y);
    renderShadow(cr);
    renderContent(cr);
    cairo_restore(cr);
}

namespace {

double shapeLayerPathLength(cairo_t* cr) {
    // The path is flattened, so curves arrive as line segments. Example: a closed 10 x 10 square
    // measures 30 for its lines plus 10 for the close.
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    double length = 0, x = 0, y = 0, sx = 0, sy = 0;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            x = sx = d[1].point.x;
            y = sy = d[1].point.y;
            break;
        case CAIRO_PATH_LINE_TO:
            length += std::hypot(d[1].point.x - x, d[1].point.y - y);
            x = d[1].point.x;
            y = d[1].point.y;
            break;
        case CAIRO_PATH_CLOSE_PATH:
            length += std::hypot(sx - x, sy - y);
            x = sx;
            y = sy;
            break;
        default:
            break;
        }
    }
    cairo_path_destroy(flat);
    return length;
}

} // namespace

void ShapeLayer::drawInContext(cairo_t* cr) {
    if (!m_path || m_path->isEmpty())
        return;
    m_path->addToContext(cr);
    if (m_fill && m_fill->alpha > 0) {
        cairo_set_source_rgba(cr, m_fill->red, m_fill->green, m_fill->blue, m_fill->alpha);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
    }
    double start = std::clamp(m_strokeStart, 0.0, 1.0), end = std::clamp(m_strokeEnd, 0.0, 1.0);
    if (m_stroke && m_stroke->alpha > 0 && m_lineWidth > 0 && end > start) {
        cairo_set_source_rgba(cr, m_stroke->red, m_stroke->green, m_stroke->blue, m_stroke->alpha);
        cairo_set_line_width(cr, m_lineWidth);
        cairo_set_line_cap(cr, toCairo(m_cap));
        cairo_set_line_join(cr, toCairo(m_join));
        // A partial stroke replaces any dash pattern that was set. Example: start 0.25, end 0.75,
        // length 40 give {0, 10, 20, 41}, meaning off for 10, drawn for 20, then off past the end.
        if (start > 0 || end < 1) {
            // A part of the stroke: one dash over the chosen stretch.
            double len = shapeLayerPathLength(cr);
            double dashes[4] = {0, start * len, (end - start) * len, len + 1};
            cairo_set_dash(cr, dashes, 4, 0);
        } else if (!m_dash.empty()) {
            cairo_set_dash(cr, m_dash.data(), static_cast<int>(m_dash.size()), 0);
        }
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
}

bool ShapeLayer::applyValue(const std::string& keyPath, double value) {
    // The three stroke keys are stored unclamped, and drawing clamps the start and end. Other keys
    // go to the base.
    if (keyPath == "strokeEnd")
        m_strokeEnd = value;
    else if (keyPath == "strokeStart")
        m_strokeStart = value;
    else if (keyPath == "lineWidth")
        m_lineWidth = value;
    else
        return Layer::applyValue(keyPath, value);
    return true;
}

namespace {
// Per thread, so each thread has its own transaction depth and flag.
thread_local int t_transactionDepth = 0;
thread_local bool t_disableActions = false;
} // namespace

void Transaction::begin() {
    ++t_transactionDepth;
}

void Transaction::commit() {
    // Only the outermost commit clears the flag, and an unbalanced commit at depth 0 does nothing.
    // Example: begin, begin, disable, commit keeps the flag set; the second commit clears it.
    if (t_transactionDepth > 0 && --t_transactionDepth == 0)
        t_disableActions = false;
}

void Transaction::setDisableActions(bool disable) {
    // The flag can be set outside any transaction and then stays set until an outermost commit.
    t_disableActions = disable;
}

bool Transaction::disableActions() {
    return t_disableActions;
}

} // namespace os
