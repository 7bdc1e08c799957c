// The transparent overlay the page view lays over the page. In annotation
// mode it turns single-finger touches into annotations of the selected tool,
// with previews and pointer marks, keeps the user's own steps for undo and
// redo, and hands every annotation and erase to annoCallback. It never adds
// to the page's annotation list and never draws a finished annotation.
// Outside annotation mode touches go on to the superview. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kit/docview/qv_doc_records.h"
#include "os/view/view.h"

// The touch interface the overlay and the page view share.
class QVDocAnnoProtocol {
public:
    virtual ~QVDocAnnoProtocol() = default;
    virtual void annoTouchBegin(os::Point point) = 0;
    virtual void annoTouchMoved(os::Point point) = 0;
    virtual void annoTouchEnded(os::Point point) = 0;
    virtual void annoTouchCancelled(os::Point point) = 0;
};

class QVAnnoView : public os::View, public QVDocAnnoProtocol {
public:
    // The user id of an overlay that has not been told its user: no
    // annotation is ever the user's own until setMyUserID.
    static constexpr int64_t kNoUserID = std::numeric_limits<int64_t>::min();

    explicit QVAnnoView(const os::Rect& frame = os::Rect());
    ~QVAnnoView() override;

    std::function<void(const std::shared_ptr<QVAnnoBase>&)> annoCallback;
    std::function<void(int32_t undoCount, int32_t redoCount)> didUndoRedo;
    uint64_t lineSize = 2;
    os::Color lineColor = os::Color::black();
    bool isAnnomationMode = false;
    int64_t docAnnoType = 16;
    uint8_t lineExType = 0;
    uint8_t pointExType = 0;
    bool isTeacherRole = false;
    float offX = 0;
    float offY = 0;
    float scaleX() const { return m_scaleX; }
    void setScaleX(float s) {
        if (s != 0)
            m_scaleX = s;
    }
    float scaleY() const { return m_scaleY; }
    void setScaleY(float s) {
        if (s != 0)
            m_scaleY = s;
    }
    std::shared_ptr<QVDocPage> currentPage;
    uint32_t pageID = 0;
    uint32_t docID = 0;
    int64_t myUserID = kNoUserID;
    std::vector<QVAnnoStep> canceledAnnosArray; // redo list, oldest first
    std::vector<QVAnnoStep> myAnnosArray;       // undo list, oldest first
    std::weak_ptr<os::Layer> arrowImageLayer;
    std::weak_ptr<os::Layer> crossImageLayer;

    void touchesBegan(const os::TouchSet& touches, const os::Event& event) override;
    void touchesMoved(const os::TouchSet& touches, const os::Event& event) override;
    void touchesEnded(const os::TouchSet& touches, const os::Event& event) override;
    void touchesCancelled(const os::TouchSet& touches, const os::Event& event) override;

    void annoTouchBegin(os::Point point) override;
    void annoTouchMoved(os::Point point) override;
    void annoTouchEnded(os::Point point) override;
    void annoTouchCancelled(os::Point point) override;

    void undo();
    void redo();
    void reSendAnno(const std::shared_ptr<QVAnnoFreePen>& anno);
    void updateAnnoId(const std::shared_ptr<QVAnnoBase>& anno, int64_t newAnnoId);
    void removeAllMyAnnosOnCurrentPage();
    void removeAllAnnosOnCurrentPage();
    void cleanMyAnnoRecords();
    void doUndoRedoChange();
    std::shared_ptr<QVAnnoBase> _getAnnoBaseWithPoint(os::Point pagePoint,
                                                      const std::vector<std::shared_ptr<QVAnnoBase>>& annos);
    os::Point _convertAnnoPoint(os::Point viewPoint) const;

    // The preview shape of the touch in progress (for tests and the view).
    const std::shared_ptr<os::ShapeLayer>& previewLayer() const { return m_preview; }

private:
    void touchEndedOrCancelled(os::Point point, bool cancelled);
    void send(const std::shared_ptr<QVAnnoBase>& anno);
    std::shared_ptr<QVAnnoPointEx> makePointer(os::Point pagePoint);
    void placeMark(os::Point pagePoint);
    void removeMark();
    void removePreview();
    std::shared_ptr<QVAnnoCleaner> cleanerFor(const QVAnnoBase& anno) const;
    // Sends a stroke again as begin, add and end pieces; withPlace stamps the
    // stroke's docID and pageID on every piece and its id on the later ones.
    void sendStrokePieces(QVAnnoFreePen& stroke);
    void pushUndo(std::shared_ptr<QVAnnoBase> anno, bool isDelete, bool clearRedo);

    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    os::Point m_start;
    bool m_armed = false;
    std::shared_ptr<os::ShapeLayer> m_preview;
    std::shared_ptr<QVAnnoFreePenEx> m_stroke;
};
