// Layers (the platform's CALayer, CAShapeLayer and CATransaction roles),
// drawn headless with Cairo. A layer holds its sublayers with
// std::shared_ptr and its superlayer weakly. Animations are not played:
// adding one applies its final value at once and keeps it under its key so
// callers can ask for it. Main thread only, like the views above them.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/graphics/image.h"
#include "os/graphics/path.h"

namespace os {

class Layer;

// How the contents image fills the bounds: stretched to them; at its own
// size in points, centred; scaled keeping its aspect to fit inside the bounds
// (letterboxed) or to fill them (cut by masksToBounds only); or at its own
// size against an edge or a corner.
enum class ContentsGravity {
    Resize,
    Center,
    ResizeAspect,
    ResizeAspectFill,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// Where contents of the given size (points) are drawn in bounds under a gravity.
Rect contentsRect(ContentsGravity gravity, const Rect& bounds, Size contents);

// A basic animation of one key path from a value to a value (numbers only).
struct Animation {
    std::string keyPath;
    double fromValue = 0;
    double toValue = 0;
    double duration = 0.25;
};

// Draws a layer's own content; views are the delegates of their layers.
class LayerDelegate {
public:
    virtual void drawLayer(Layer& layer, cairo_t* cr) = 0;

protected:
    ~LayerDelegate() = default;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> layer() { return std::make_shared<Layer>(); }
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    const Rect& bounds() const { return m_bounds; }
    void setBounds(const Rect& bounds) { m_bounds = bounds; }
    Point position() const { return m_position; }
    void setPosition(Point p) { m_position = p; }
    Point anchorPoint() const { return m_anchor; }
    void setAnchorPoint(Point p) { m_anchor = p; }
    // The bounds in the superlayer's space: the bounding box under a transform.
    Rect frame() const;
    void setFrame(const Rect& frame);
    const AffineTransform& affineTransform() const { return m_transform; }
    void setAffineTransform(const AffineTransform& t) { m_transform = t; }

    float opacity() const { return m_opacity; }
    void setOpacity(float o) { m_opacity = o; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool h) { m_hidden = h; }
    std::optional<Color> backgroundColor() const { return m_background; }
    void setBackgroundColor(std::optional<Color> c) { m_background = c; }
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool m) { m_masksToBounds = m; }
    // Rounds the background, the border and, with masks-to-bounds, the clip.
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double r) { m_cornerRadius = r; }
    // A border drawn inside the bounds, over the content and the sublayers;
    // none while the width is 0 or the colour is absent.
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w) { m_borderWidth = w; }
    std::optional<Color> borderColor() const { return m_borderColor; }
    void setBorderColor(std::optional<Color> c) { m_borderColor = c; }
    const std::shared_ptr<Image>& contents() const { return m_contents; }
    void setContents(std::shared_ptr<Image> image) { m_contents = std::move(image); }
    ContentsGravity contentsGravity() const { return m_gravity; }
    void setContentsGravity(ContentsGravity g) { m_gravity = g; }
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double s) { m_contentsScale = s; }
    const std::string& name() const { return m_name; }
    void setName(std::string n) { m_name = std::move(n); }
    // A shadow under the layer: the shape of everything the layer draws (its
    // alpha), blurred by the radius, moved by the offset and painted in the
    // colour at the opacity. None while the opacity is 0 (the default) or
    // the colour is absent, and none with masks-to-bounds, whose clip cuts it
    // off. The platform's defaults: black, offset (0, -3), radius 3.
    std::optional<Color> shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> c) { m_shadowColor = c; }
    float shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(float o) { m_shadowOpacity = o; }
    Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size o) { m_shadowOffset = o; }
    double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double r) { m_shadowRadius = r; }

    std::shared_ptr<Layer> superlayer() const { return m_superlayer.lock(); }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return m_sublayers; }
    // Adding a layer takes it from its old superlayer first.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void removeFromSuperlayer();

    // The point in this layer's space as seen in the superlayer's, and back.
    AffineTransform transformToSuperlayer() const;

    // Animations: the final value is applied at once; the animation is kept
    // under its key (a later one under the same key replaces it).
    void addAnimation(const Animation& animation, const std::string& key);
    const Animation* animationForKey(const std::string& key) const;
    void removeAllAnimations() { m_animations.clear(); }

    // Renders this layer and its sublayers in the layer's own space (its
    // bounds' origin at the context's current origin).
    void renderInContext(cairo_t* cr);

    void setDelegate(LayerDelegate* d) { m_delegate = d; } // non-owning; the view clears it
    void setNeedsDisplay() {}

protected:
    // A subclass's own content, drawn over the background and contents.
    virtual void drawInContext(cairo_t* cr);
    // Sets a numeric property by key path ("opacity" here); true when known.
    virtual bool applyValue(const std::string& keyPath, double value);

private:
    void renderInSuperlayer(cairo_t* cr);
    void renderContent(cairo_t* cr);
    // Paints the shadow in the same space as renderContent (layer_shadow.cpp).
    void renderShadow(cairo_t* cr);

    Rect m_bounds;
    Point m_position;
    Point m_anchor{0.5, 0.5};
    AffineTransform m_transform;
    float m_opacity = 1.0f;
    bool m_hidden = false;
    std::optional<Color> m_background;
    bool m_masksToBounds = false;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    std::optional<Color> m_borderColor = Color::black();
    std::shared_ptr<Image> m_contents;
    double m_contentsScale = 1.0;
    ContentsGravity m_gravity = ContentsGravity::Resize;
    std::string m_name;
    std::optional<Color> m_shadowColor = Color::black();
    float m_shadowOpacity = 0;
    Size m_shadowOffset{0, -3};
    double m_shadowRadius = 3;
    std::weak_ptr<Layer> m_superlayer;
    std::vector<std::shared_ptr<Layer>> m_sublayers;
    std::map<std::string, Animation> m_animations;
    LayerDelegate* m_delegate = nullptr;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> layer() { return std::make_shared<ShapeLayer>(); }

    // The path is shared, not copied: a caller that grows a path in place
    // (an incremental stroke) sets it once and the layer draws what it holds.
    const Path* path() const { return m_path.get(); }
    void setPath(std::shared_ptr<const Path> p) { m_path = std::move(p); }
    void setPath(const Path& p) { m_path = std::make_shared<const Path>(p); }
    // The platform's defaults: black fill, no stroke.
    std::optional<Color> fillColor() const { return m_fill; }
    void setFillColor(std::optional<Color> c) { m_fill = c; }
    std::optional<Color> strokeColor() const { return m_stroke; }
    void setStrokeColor(std::optional<Color> c) { m_stroke = c; }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double w) { m_lineWidth = w; }
    LineCap lineCap() const { return m_cap; }
    void setLineCap(LineCap c) { m_cap = c; }
    LineJoin lineJoin() const { return m_join; }
    void setLineJoin(LineJoin j) { m_join = j; }
    const std::vector<double>& lineDashPattern() const { return m_dash; }
    void setLineDashPattern(std::vector<double> d) { m_dash = std::move(d); }
    double strokeStart() const { return m_strokeStart; }
    void setStrokeStart(double s) { m_strokeStart = s; }
    double strokeEnd() const { return m_strokeEnd; }
    void setStrokeEnd(double e) { m_strokeEnd = e; }

protected:
    void drawInContext(cairo_t* cr) override;
    bool applyValue(const std::string& keyPath, double value) override;

private:
    std::shared_ptr<const Path> m_path;
    std::optional<Color> m_fill = Color::black();
    std::optional<Color> m_stroke;
    double m_lineWidth = 1.0;
    LineCap m_cap = LineCap::Butt;
    LineJoin m_join = LineJoin::Miter;
    std::vector<double> m_dash;
    double m_strokeStart = 0;
    double m_strokeEnd = 1;
};

// Groups layer changes (the platform's CATransaction). Nothing is animated,
// so this only keeps the grouping and the disable-actions flag per thread.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
};

} // namespace os
