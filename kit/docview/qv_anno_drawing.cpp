// The layers of the annotation classes: each kind builds its own layer at
// the context's scale, an incremental stroke only what came since its last
// drawing.
#include <cmath>

#include "kit/docview/drawing_word_tool.h"
#include "kit/docview/qv_anno.h"
#include "os/log.h"
#include "os/view/screen.h"

namespace {

double annoNativeScale() {
    return os::Screen::main().nativeScale();
}

// Maps a page point to view points with the context's own scale on each axis, so (10, 20) at
// scales 2 and 3 becomes (20, 60).
os::Point annoScaled(os::Point p, const QVAnnoData& d) {
    return {p.x * d.scaleX, p.y * d.scaleY};
}

// Origin and size are scaled separately: Rect(10, 10, 100, 60) at scales 2 and 3 becomes Rect(20,
// 30, 200, 180).
os::Rect annoScaled(const os::Rect& r, const QVAnnoData& d) {
    return os::Rect(r.origin.x * d.scaleX, r.origin.y * d.scaleY, r.size.width * d.scaleX,
                    r.size.height * d.scaleY);
}

// The common stroke style: clear background and fill, round caps and joins.
std::shared_ptr<os::ShapeLayer> annoStrokeLayer(const os::Color& color) {
    // Because the fill is clear, a closed rect or ellipse path shows only its outline.
    auto layer = os::ShapeLayer::layer();
    layer->setBackgroundColor(os::Color::clear());
    layer->setFillColor(os::Color::clear());
    layer->setLineCap(os::LineCap::Round);
    layer->setLineJoin(os::LineJoin::Round);
    layer->setStrokeColor(color);
    return layer;
}

// The stored size is divided by the screen's native scale and the layer renders at that scale, so
// lineSize 4 on a native scale of 2 gives a 2-point line.
std::shared_ptr<os::ShapeLayer> annoOutlineLayer(const os::Color& color, uint8_t lineSize) {
    auto layer = annoStrokeLayer(color);
    layer->setLineWidth(lineSize / annoNativeScale());
    layer->setContentsScale(annoNativeScale());
    return layer;
}

} // namespace

// An annotation that already has a layer is not drawn again: that layer keeps its old path and
// scale, and null tells the caller nothing was added.
std::shared_ptr<os::Layer> QVAnnoRect::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        return nullptr;
    auto layer = annoOutlineLayer(lineColor, lineSize);
    layer->setPath(os::Path::rect(annoScaled(rect, data)));
    return layer;
}

// Same rule as the rect; the ellipse is inscribed in the scaled rect.
std::shared_ptr<os::Layer> QVAnnoCircle::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        return nullptr;
    auto layer = annoOutlineLayer(lineColor, lineSize);
    layer->setPath(os::Path::ellipseInRect(annoScaled(rect, data)));
    return layer;
}

std::shared_ptr<os::Layer> QVAnnoLine::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        return nullptr;
    auto layer = annoOutlineLayer(lineColor, lineSize);
    os::Path path;
    path.moveTo(annoScaled(startPoint, data));
    path.lineTo(annoScaled(endPoint, data));
    layer->setPath(path);
    return layer;
}

// The arrow head is in view points and is not scaled by the context. Trace for s (0, 0), e (100,
// 0): t is pi, so b is (96, 0), w1 is (96, -4) and w2 is (96, 4); the path is s to e, w1 to e, w2
// to e. Any lineType other than 1 or 2 draws a plain solid line.
std::shared_ptr<os::Layer> QVAnnoLineEx::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        return nullptr;
    auto layer = annoOutlineLayer(lineColor, lineSize);
    os::Point s = annoScaled(startPoint, data), e = annoScaled(endPoint, data);
    os::Path path;
    path.moveTo(s);
    if (lineType == 1) {
        // 6 points drawn, then 10 points of gap.
        layer->setLineDashPattern({6, 10});
    } else if (lineType == 2) {
        // Two strokes from 4 points behind and 4 points beside the tip.
        double t = std::atan2(e.y - s.y, e.x - s.x) + M_PI;
        // t points from the tip back toward the start, so b lies 4 points back along the line.
        os::Point b{static_cast<float>(e.x + 4 * std::cos(t)), static_cast<float>(e.y + 4 * std::sin(t))};
        os::Point w1{static_cast<float>(b.x + 4 * std::cos(t + M_PI / 2)),
                     static_cast<float>(b.y + 4 * std::sin(t + M_PI / 2))};
        os::Point w2{static_cast<float>(b.x + 4 * std::cos(t - M_PI / 2)),
                     static_cast<float>(b.y + 4 * std::sin(t - M_PI / 2))};
        path.lineTo(e);
        path.moveTo(w1);
        path.lineTo(e);
        path.moveTo(w2);
    }
    // For types 0 and 1 this is the whole line; for type 2 it is the second barb.
    path.lineTo(e);
    layer->setPath(path);
    return layer;
}

// Only moves the marker layer it is given and never returns one, so with no context layer nothing
// happens. The frame starts 5 points up and left of the scaled point: (10, 20) at scale 2 gives
// (15, 35).
std::shared_ptr<os::Layer> QVAnnoPoint::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        data.layer->setFrame(os::Rect(point.x * data.scaleX - 5, point.y * data.scaleY - 5, 20, 20));
    return nullptr;
}

// A ShapeLayer passed in the context is reused; otherwise a new layer is made and returned. The
// path is rebuilt from every point on each call.
std::shared_ptr<os::Layer> QVAnnoFreePen::annoLayerWithAnnoData(QVAnnoData& data) {
    auto layer = std::dynamic_pointer_cast<os::ShapeLayer>(data.layer);
    bool isNew = !layer;
    if (isNew) {
        layer = annoStrokeLayer(lineColor);
        // No stroke colour until the first point arrives, so a pen with no points shows nothing.
        layer->setStrokeColor(std::nullopt);
    }
    for (const auto& point : points) {
        os::Point p = annoScaled(point, data);
        if (!path) {
            path = QVPaintPath::paintPathWithLineWidth(lineSize / annoNativeScale(), p);
            layer->setStrokeColor(lineColor);
            if (isHighlight)
                layer->setOpacity(0.5f);
            layer->setLineWidth(path->lineWidth());
        }
        path->lineTo(p);
        // Only a new layer gets the animation, so redrawing into an existing layer shows the
        // stroke at once.
        if (isNew) {
            // Each point's animation replaces the last: the stroke is drawn once.
            layer->addAnimation(os::Animation{"strokeEnd", 0, 1, 0.3}, "strokeEnd");
        }
    }
    // The layer gets its own copy, because the member path is reset on the next line and rebuilt
    // from scratch on the next call.
    if (path)
        layer->setPath(std::make_shared<const os::Path>(*path));
    path.reset();
    return isNew ? layer : nullptr;
}

std::shared_ptr<os::Layer> QVAnnoFreePenEx::annoLayerWithAnnoData(QVAnnoData& data) {
    switch (stepType) {
    // The begin step draws the first point itself, so the next point to draw is index 1.
    case 1:
        position = 1;
        return createFreepenExWithPoint(data);
    case 2: {
        // Added segments appear at once, without implicit animation.
        os::Transaction::begin();
        os::Transaction::setDisableActions(true);
        auto layer = appendFreepenWithStepType(2, data);
        os::Transaction::commit();
        return layer;
    }
    case 3:
    case 0:
        // Steps 3 and 0 pass their value on, so the last point closes the curve; an add step never
        // does.
        return appendFreepenWithStepType(stepType, data);
    default:
        os::log("%s docview annoFreePenEx stepType error", "QVAnnoFreePenEx::annoLayerWithAnnoData");
        return nullptr;
    }
}

// The layer shares the member path, so later quadCurveTo calls show in it. Storing the layer in
// data.layer makes appendFreepenWithStepType's loop append the points that follow instead of
// creating again.
std::shared_ptr<os::Layer> QVAnnoFreePenEx::createFreepenExWithPoint(QVAnnoData& data) {
    if (points.empty())
        return nullptr;
    os::Point s = annoScaled(points.front(), data);
    path = QVPaintPath::paintPathWithLineWidth(lineSize / annoNativeScale(), s);
    auto layer = annoStrokeLayer(lineColor);
    layer->setPath(path);
    layer->setLineWidth(path->lineWidth());
    if (isHighlight)
        layer->setOpacity(0.5f);
    if (data.otherLayer)
        data.otherLayer->setFrame(os::Rect(s.x, s.y, 16, 20));
    prePoint = s;
    data.layer = layer;
    return layer;
}

// The layer is returned only when this call created it; appends into an existing layer return
// null.
std::shared_ptr<os::Layer> QVAnnoFreePenEx::appendFreepenWithStepType(int32_t step, QVAnnoData& data) {
    if (!data.layer)
        position = 0; // a redraw from scratch
    std::shared_ptr<os::Layer> made;
    if (position < 0)
        position = 0;
    const size_t count = points.size();
    for (size_t i = static_cast<size_t>(position); i < count; ++i) {
        ++position;
        if (!data.layer) {
            // When position was reset, i is 0 here and the layer starts from points.front().
            made = createFreepenExWithPoint(data);
            if (!made)
                break;
        } else {
            appendFreepenExWithAnnoId(annoID, points[i], step != 2 && i + 1 == count, data);
        }
    }
    return made;
}

// Each sample is the control point of the next curve, which ends halfway to the new sample; the
// end sample finishes the curve exactly on it. Trace for A, B, C then end D: curves end at mid(A,
// B) around A, at mid(B, C) around B, and at D around C.
void QVAnnoFreePenEx::appendFreepenExWithAnnoId(int64_t, os::Point point, bool isEnd, QVAnnoData& data) {
    os::Point p = annoScaled(point, data);
    if (data.otherLayer)
        data.otherLayer->setFrame(os::Rect(p.x, p.y, 16, 20));
    if (!path) {
        // The layer was kept but this object never drew into it: go on from
        // the last sample instead of from nothing.
        path = QVPaintPath::paintPathWithLineWidth(lineSize / annoNativeScale(), prePoint);
    }
    if (isEnd) {
        // The end point is not kept as prePoint, because no curve follows it.
        path->quadCurveTo(p, prePoint);
    } else {
        path->quadCurveTo(midPoint(prePoint, p), prePoint);
        prePoint = p;
    }
    // The layer shares the path, so setting it again costs nothing.
    if (auto shape = std::dynamic_pointer_cast<os::ShapeLayer>(data.layer))
        if (shape->path() != path.get())
            shape->setPath(path);
}

std::shared_ptr<os::Layer> QVAnnoPicture::annoLayerWithAnnoData(QVAnnoData& data) {
    // The frame is 2 page units larger in each dimension than the stored rect, then scaled.
    os::Rect frame(rect.origin.x * data.scaleX, rect.origin.y * data.scaleY,
                   (rect.size.width + 2) * data.scaleX, (rect.size.height + 2) * data.scaleY);
    if (data.layer) {
        os::log("%s update url:%s image:%p annoID:%lld content:%p", "QVAnnoPicture::annoLayerWithAnnoData",
                url.c_str(), static_cast<void*>(data.image.get()), static_cast<long long>(annoID),
                static_cast<void*>(data.layer->contents().get()));
        // An image is put on an existing layer only if it has no contents yet, so a loaded picture
        // is not replaced.
        if (!data.layer->contents() && data.image)
            data.layer->setContents(data.image);
        os::Transaction::begin();
        os::Transaction::setDisableActions(true);
        data.layer->setFrame(frame);
        if (auto shape = std::dynamic_pointer_cast<os::ShapeLayer>(data.layer))
            shape->setPath(os::Path::rect(data.layer->bounds()));
        os::Transaction::commit();
        return nullptr;
    }
    auto layer = os::ShapeLayer::layer();
    layer->setContentsScale(annoNativeScale());
    layer->setFrame(frame);
    // Stroke and fill are unset, so the dashed outline set up below stays hidden unless a colour
    // is given later.
    layer->setStrokeColor(std::nullopt);
    layer->setFillColor(std::nullopt);
    layer->setPath(os::Path::rect(layer->bounds()));
    layer->setLineWidth(1);
    layer->setLineCap(os::LineCap::Square);
    layer->setLineDashPattern({4, 2});
    if (data.image)
        layer->setContents(data.image);
    os::log("%s first url:%s image:%p annoID:%lld", "QVAnnoPicture::annoLayerWithAnnoData", url.c_str(),
            static_cast<void*>(data.image.get()), static_cast<long long>(annoID));
    return layer;
}

std::shared_ptr<os::Layer> QVAnnoText::annoLayerWithAnnoData(QVAnnoData& data) {
    if (data.layer)
        return nullptr;
    // The font size is scaled by scaleX only; the measured text size already includes that scale,
    // so the frame size is not scaled again.
    double size = fontSize * data.scaleX;
    auto font = os::Font::fontWithName("SimSun", size);
    if (!font)
        font = os::Font::systemFont(size);
    DrawingWordTool tool;
    tool.drawStr = text;
    tool.fonSize = size;
    tool.font = font;
    tool.setLineColor(textColor);
    tool.calculateLineWidthAndHeight();
    tool.drawRect = os::Rect(0, 0, tool.lineMaxWidth, tool.textHeight);
    // Empty text or text made only of line feeds measures zero and gives no layer.
    if (tool.lineMaxWidth == 0 || tool.textHeight == 0)
        return nullptr;
    std::shared_ptr<os::Image> image;
    {
        os::ImageContext context({tool.lineMaxWidth, tool.textHeight}, false, 0);
        tool.draw();
        image = context.image();
    }
    auto layer = os::Layer::layer();
    layer->setContents(image);
    layer->setFrame(
        os::Rect(point.x * data.scaleX, point.y * data.scaleY, tool.lineMaxWidth, tool.textHeight));
    layer->setContentsScale(annoNativeScale());
    return layer;
}
