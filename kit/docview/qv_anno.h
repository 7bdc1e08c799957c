// The annotation records of a document page: QVAnnoBase and one class per
// kind, told apart by `type`; QVAnnoData, the drawing context the page view
// hands an annotation when it asks for its layer; QVPaintPath. Annotations
// are held by std::shared_ptr<QVAnnoBase>: the parser makes them on its queue
// and hands them over whole; after that they are used on the main thread.
// Geometry is in page units, origin top left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/graphics/image.h"
#include "os/graphics/path.h"
#include "os/view/layer.h"

// The stored annotation type numbers.
enum QVDocumentAnnoType : int64_t {
    QVDocumentAnnoTypeFreePen = 2,
    QVDocumentAnnoTypeCleaner = 3,
    QVDocumentAnnoTypeText = 4,
    QVDocumentAnnoTypeCircle = 5,
    QVDocumentAnnoTypeRect = 6,
    QVDocumentAnnoTypeLineTool = 7,
    QVDocumentAnnoTypeLine = 8,
    QVDocumentAnnoTypePoint = 9,
    QVDocumentAnnoTypeFreePenEx = 16,
    QVDocumentAnnoTypePicture = 24,
};

// A drawing path with round caps and joins (a Bezier-path subclass).
class QVPaintPath : public os::Path {
public:
    static std::shared_ptr<QVPaintPath> paintPathWithLineWidth(double lineWidth, os::Point startPoint);
};

// The drawing context of one drawing call.
struct QVAnnoData {
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    std::shared_ptr<os::Layer> layer;      // the layer already shown for this id, if any
    std::shared_ptr<os::Layer> otherLayer; // type 16: the pen-tip layer that follows the stroke
    std::shared_ptr<os::Image> image;      // type 24: the picture already loaded, if any
};

class QVAnnoBase {
public:
    virtual ~QVAnnoBase() = default;

    int64_t type = 0;
    int64_t annoID = 0;
    uint32_t pageID = 0;
    uint32_t docID = 0;
    int64_t ownerID = 0;

    // A new layer the caller adds and keeps under the id, or null when the
    // context's layer was updated in place or there is nothing to draw.
    virtual std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data);
    // This annotation when the page point hits it, otherwise null.
    virtual QVAnnoBase* annoContainsPoint(os::Point point);
    // The same annotation: equal ids, whatever the class.
    bool isEqual(const QVAnnoBase& other) const { return annoID == other.annoID; }
    virtual std::string description() const;
    virtual const char* className() const { return "QVAnnoBase"; }

protected:
    std::string baseDescription() const;
};

class QVAnnoFreePen : public QVAnnoBase {
public:
    std::shared_ptr<QVPaintPath> path; // drawing state in view points, empty between drawings
    std::vector<os::Point> points;
    uint8_t lineSize = 0;
    os::Color lineColor;
    bool isHighlight = false;

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    const char* className() const override { return "QVAnnoFreePen"; }
};

class QVAnnoFreePenEx : public QVAnnoFreePen {
public:
    os::Point prePoint;   // the last scaled sample: the next curve's control point
    int64_t position = 0; // index of the next point not yet drawn
    uint8_t stepType = 0; // 1 begin, 2 add, 3 end, 0 not set

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    std::string description() const override;
    const char* className() const override { return "QVAnnoFreePenEx"; }

    std::shared_ptr<os::Layer> appendFreepenWithStepType(int32_t step, QVAnnoData& data);
    std::shared_ptr<os::Layer> createFreepenExWithPoint(QVAnnoData& data);
    void appendFreepenExWithAnnoId(int64_t annoId, os::Point point, bool isEnd, QVAnnoData& data);
    static os::Point midPoint(os::Point p0, os::Point p1) { return {(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}; }
};

class QVAnnoLine : public QVAnnoBase {
public:
    uint8_t lineSize = 0;
    os::Color lineColor;
    os::Point startPoint;
    os::Point endPoint;

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override { return getLineDisTan(point); }
    QVAnnoBase* getLineDisTan(os::Point point);
    const char* className() const override { return "QVAnnoLine"; }
};

class QVAnnoLineEx : public QVAnnoLine {
public:
    uint8_t lineType = 0; // 0 solid, 1 dashed, 2 arrow head at the end point

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    const char* className() const override { return "QVAnnoLineEx"; }
};

class QVAnnoCircle : public QVAnnoBase {
public:
    QVAnnoCircle() { type = QVDocumentAnnoTypeCircle; }
    uint8_t lineSize = 0;
    os::Color lineColor;
    os::Rect rect; // the ellipse is inscribed in it

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    static bool QVOvalContainPoint(const os::Rect& rect, double x, double y, double offset);
    const char* className() const override { return "QVAnnoCircle"; }
};

class QVAnnoRect : public QVAnnoBase {
public:
    uint8_t lineSize = 0;
    os::Color lineColor;
    os::Rect rect;

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    const char* className() const override { return "QVAnnoRect"; }
};

class QVAnnoPoint : public QVAnnoBase {
public:
    os::Point point;

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    const char* className() const override { return "QVAnnoPoint"; }
};

class QVAnnoPointEx : public QVAnnoPoint {
public:
    uint8_t pointType = 0; // 0 cross mark, non-zero arrow mark
    const char* className() const override { return "QVAnnoPointEx"; }
};

class QVAnnoText : public QVAnnoBase {
public:
    os::Color textColor;
    uint8_t fontSize = 0; // page units
    std::string text;     // lines separated by a line feed
    os::Point point;      // top-left corner

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    std::string description() const override;
    const char* className() const override { return "QVAnnoText"; }
};

class QVAnnoPicture : public QVAnnoBase {
public:
    os::Rect rect;
    std::string url;

    std::shared_ptr<os::Layer> annoLayerWithAnnoData(QVAnnoData& data) override;
    QVAnnoBase* annoContainsPoint(os::Point point) override;
    const char* className() const override { return "QVAnnoPicture"; }
};

class QVAnnoCleaner : public QVAnnoBase {
public:
    // -1: nothing chosen yet; 0 removes every annotation of the page.
    int64_t removedAnnoID = -1;
    const char* className() const override { return "QVAnnoCleaner"; }
};

// Whether a list holds an annotation equal to anno (same id).
bool QVAnnoListContains(const std::vector<std::shared_ptr<QVAnnoBase>>& list, const QVAnnoBase& anno);
