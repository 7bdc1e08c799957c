/*
 * QVAnnoView turns single-touch gestures in annotation mode into annotation records sent through
 * annoCallback, chosen by docAnnoType. Type 3 erases the topmost annotation hit, 5 to 8 draw
 * shapes with a live preview, 9 sends pointer records and moves a mark, 16 sends a pen stroke in
 * begin, add and end pieces, and 25 moves the mark without sending. One touch shares m_start,
 * m_armed, m_preview and m_stroke: a begin records the start, the first move that differs only
 * arms, and end or cancel builds the record and resets. Sent records go on the myAnnosArray stack;
 * undo moves steps to canceledAnnosArray and sends their inverse, redo sends them again, and
 * didUndoRedo gets both counts.
 */
#include "kit/docview/qv_anno_view.h"

#include <cmath>

#include "os/log.h"

namespace {

// Touch handlers drop points that are not finite before any state changes.
bool annoViewFinite(os::Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The first touch of the set, or the origin when the set is empty.
os::Point annoViewLocation(const os::TouchSet& touches, const os::View* view) {
    return touches.empty() ? os::Point{} : touches.front()->locationInView(view);
}

} // namespace

QVAnnoView::QVAnnoView(const os::Rect& frame) : os::View(frame) {}

QVAnnoView::~QVAnnoView() {
    os::log("%s address : %p", "QVAnnoView::~QVAnnoView", static_cast<void*>(this));
}

void QVAnnoView::touchesBegan(const os::TouchSet& touches, const os::Event& event) {
    os::log("%s touchesBegan", "QVAnnoView::touchesBegan");
    os::Point p = annoViewLocation(touches, this);
    // Annotation handling needs exactly one touch in the whole event; with more fingers, or with
    // annotation mode off, the default handling runs.
    if (event.allTouches().size() == 1 && isAnnomationMode)
        annoTouchBegin(p);
    else
        os::View::touchesBegan(touches, event);
}

void QVAnnoView::touchesMoved(const os::TouchSet& touches, const os::Event& event) {
    os::log("%s touchesMoved", "QVAnnoView::touchesMoved");
    os::Point p = annoViewLocation(touches, this);
    if (event.allTouches().size() == 1 && isAnnomationMode)
        annoTouchMoved(p);
    else
        os::View::touchesMoved(touches, event);
}

void QVAnnoView::touchesEnded(const os::TouchSet& touches, const os::Event& event) {
    os::log("%s touchesEnded", "QVAnnoView::touchesEnded");
    os::Point p = annoViewLocation(touches, this);
    if (event.allTouches().size() == 1 && isAnnomationMode)
        annoTouchEnded(p);
    else
        os::View::touchesEnded(touches, event);
}

void QVAnnoView::touchesCancelled(const os::TouchSet& touches, const os::Event& event) {
    os::log("%s touchesCancelled", "QVAnnoView::touchesCancelled");
    // Unlike the other handlers, cancel does not check the touch count.
    if (isAnnomationMode)
        annoTouchCancelled(annoViewLocation(touches, this));
    else
        os::View::touchesCancelled(touches, event);
}

// View to page units: offset removed, then divided by the scale. With offX 10, offY 10 and scale
// 2, (30, 50) becomes (10, 20).
os::Point QVAnnoView::_convertAnnoPoint(os::Point p) const {
    return {(p.x - offX) / m_scaleX, (p.y - offY) / m_scaleY};
}

void QVAnnoView::send(const std::shared_ptr<QVAnnoBase>& anno) {
    if (annoCallback)
        annoCallback(anno);
}

std::shared_ptr<QVAnnoPointEx> QVAnnoView::makePointer(os::Point pagePoint) {
    auto pointer = std::make_shared<QVAnnoPointEx>();
    pointer->pointType = pointExType;
    pointer->ownerID = myUserID;
    pointer->docID = docID;
    pointer->pageID = pageID;
    pointer->type = QVDocumentAnnoTypePoint;
    pointer->point = pagePoint;
    return pointer;
}

// The arrow mark sits at the point; the cross is placed 5 points up and left, as QVAnnoPoint draws
// it. The other mark is removed, so only one shows. A layer that is no longer alive is skipped,
// and the mark is added only if not already in this view's layer.
void QVAnnoView::placeMark(os::Point q) {
    auto arrow = arrowImageLayer.lock();
    auto cross = crossImageLayer.lock();
    std::shared_ptr<os::Layer> mark, other;
    os::Rect frame;
    if (pointExType != 0) {
        mark = arrow;
        other = cross;
        frame = os::Rect(q.x * m_scaleX, q.y * m_scaleY, 20, 20);
    } else {
        mark = cross;
        other = arrow;
        frame = os::Rect(q.x * m_scaleX - 5, q.y * m_scaleY - 5, 20, 20);
    }
    if (other)
        other->removeFromSuperlayer();
    if (mark) {
        mark->setFrame(frame);
        if (mark->superlayer() != layerPtr())
            layer().addSublayer(mark);
    }
}

void QVAnnoView::removeMark() {
    if (auto mark = pointExType != 0 ? arrowImageLayer.lock() : crossImageLayer.lock())
        mark->removeFromSuperlayer();
}

void QVAnnoView::removePreview() {
    if (m_preview)
        m_preview->removeFromSuperlayer();
    m_preview.reset();
}

// The cleaner carries the target's id as both its id and its removed id. A target with id 0 would
// make a cleaner that removes the whole page.
std::shared_ptr<QVAnnoCleaner> QVAnnoView::cleanerFor(const QVAnnoBase& anno) const {
    auto cleaner = std::make_shared<QVAnnoCleaner>();
    cleaner->type = QVDocumentAnnoTypeCleaner;
    cleaner->removedAnnoID = anno.annoID;
    cleaner->annoID = anno.annoID;
    cleaner->docID = anno.docID;
    cleaner->pageID = anno.pageID;
    return cleaner;
}

// Erasing passes clearRedo false, so the redo stack survives; new drawings clear it.
void QVAnnoView::pushUndo(std::shared_ptr<QVAnnoBase> anno, bool isDelete, bool clearRedo) {
    myAnnosArray.push_back(QVAnnoStep{std::move(anno), isDelete});
    if (clearRedo)
        canceledAnnosArray.clear();
    doUndoRedoChange();
}

void QVAnnoView::annoTouchBegin(os::Point p) {
    if (!annoViewFinite(p)) {
        os::log("%s invalide point", "QVAnnoView::annoTouchBegin");
        return;
    }
    m_start = p;
    os::Point q = _convertAnnoPoint(p);
    switch (docAnnoType) {
    case 3: {
        // Here currentPage is known non-null when hit is set, which the log below relies on.
        auto hit = currentPage ? _getAnnoBaseWithPoint(q, currentPage->annosArray) : nullptr;
        if (!hit) {
            os::log("%s no anno found near touch point", "QVAnnoView::annoTouchBegin");
            break;
        }
        send(cleanerFor(*hit));
        // The erased annotation is kept as a delete step, so undo can send it back.
        pushUndo(hit, true, false);
        os::log("%s anno found near touch point annoID: %lld, current page annos count: %lu",
                "QVAnnoView::annoTouchBegin", static_cast<long long>(hit->annoID),
                static_cast<unsigned long>(currentPage->annosArray.size()));
        break;
    }
    case 5:
    case 6:
    case 7:
    case 8:
        removePreview();
        break;
    // A pointer is sent as soon as the touch begins, before any move.
    case 9: {
        auto pointer = makePointer(q);
        placeMark(q);
        send(pointer);
        break;
    }
    case 25:
        os::Transaction::begin();
        os::Transaction::setDisableActions(true);
        placeMark(q);
        os::Transaction::commit();
        break;
    default:
        break;
    }
}

void QVAnnoView::annoTouchMoved(os::Point p) {
    if (!annoViewFinite(p)) {
        os::log("%s invalide point", "QVAnnoView::annoTouchMoved");
        return;
    }
    // The first move that differs from the start only arms the touch and is not drawn; a touch
    // that never moves makes no shape or stroke.
    if (!m_armed) {
        m_armed = p.x != m_start.x || p.y != m_start.y;
        os::log("%s touchesMoved drawFlag %d", "QVAnnoView::annoTouchMoved", m_armed ? 1 : 0);
        return;
    }
    os::Point q = _convertAnnoPoint(p);
    switch (docAnnoType) {
    case 5:
    case 6:
    case 7:
    case 8: {
        removePreview();
        // The preview is rebuilt on each move in view points, from the start point to the current
        // one; types 7 and 8 preview as a straight line.
        m_preview = os::ShapeLayer::layer();
        m_preview->setBackgroundColor(os::Color::clear());
        m_preview->setFillColor(os::Color::clear());
        m_preview->setStrokeColor(lineColor);
        m_preview->setLineCap(os::LineCap::Round);
        m_preview->setLineJoin(os::LineJoin::Round);
        os::Rect box(std::min(m_start.x, p.x), std::min(m_start.y, p.y), std::fabs(p.x - m_start.x),
                     std::fabs(p.y - m_start.y));
        if (docAnnoType == 5) {
            m_preview->setPath(os::Path::ellipseInRect(box));
        } else if (docAnnoType == 6) {
            m_preview->setPath(os::Path::rect(box));
        } else {
            os::Path line;
            line.moveTo(m_start);
            line.lineTo(p);
            m_preview->setPath(line);
        }
        layer().addSublayer(m_preview);
        break;
    }
    case 9: {
        auto pointer = makePointer(q);
        os::Transaction::begin();
        os::Transaction::setDisableActions(true);
        placeMark(q);
        os::Transaction::commit();
        send(pointer);
        break;
    }
    case 16: {
        // The first drawing move sends the begin piece with the start point. Every move after
        // that, this one included, sends an add piece holding only its own point and appends the
        // point to m_stroke.
        if (!m_stroke) {
            m_stroke = std::make_shared<QVAnnoFreePenEx>();
            m_stroke->type = QVDocumentAnnoTypeFreePenEx;
            m_stroke->points.push_back(_convertAnnoPoint(m_start));
            // Only the low byte of the line size is kept: 260 becomes 4.
            m_stroke->lineSize = static_cast<uint8_t>(lineSize & 0xff);
            m_stroke->lineColor = lineColor;
            m_stroke->ownerID = myUserID;
            m_stroke->stepType = 1;
            m_stroke->docID = docID;
            m_stroke->pageID = pageID;
            send(m_stroke); // the begin piece; the receiver may give it an id
        }
        auto piece = std::make_shared<QVAnnoFreePenEx>();
        piece->type = QVDocumentAnnoTypeFreePenEx;
        piece->lineSize = static_cast<uint8_t>(lineSize & 0xff);
        piece->lineColor = lineColor;
        piece->stepType = 2;
        piece->ownerID = myUserID;
        // The id is read after the begin piece is sent, so an id the receiver gave it reaches
        // every piece.
        piece->annoID = m_stroke->annoID;
        piece->docID = docID;
        piece->pageID = pageID;
        piece->points.push_back(q);
        send(piece);
        m_stroke->points.push_back(q);
        break;
    }
    case 25:
        os::Transaction::begin();
        os::Transaction::setDisableActions(true);
        placeMark(q);
        os::Transaction::commit();
        break;
    default:
        break;
    }
}

void QVAnnoView::annoTouchEnded(os::Point p) {
    if (!annoViewFinite(p)) {
        os::log("%s invalide point", "QVAnnoView::annoTouchEnded");
        return;
    }
    touchEndedOrCancelled(p, false);
}

void QVAnnoView::annoTouchCancelled(os::Point p) {
    if (!annoViewFinite(p)) {
        os::log("%s invalide point", "QVAnnoView::annoTouchCancelled");
        return;
    }
    touchEndedOrCancelled(p, true);
}

void QVAnnoView::touchEndedOrCancelled(os::Point p, bool cancelled) {
    if (docAnnoType == 9 || docAnnoType == 25) {
        os::Transaction::begin();
        // Removing the mark is animated only when the touch is cancelled.
        os::Transaction::setDisableActions(!cancelled);
        removeMark();
        os::Transaction::commit();
        return;
    }
    // An unarmed touch, a tap without a move, sends nothing.
    if (!m_armed)
        return;
    const os::Point s = m_start;
    std::shared_ptr<QVAnnoBase> made;
    switch (docAnnoType) {
    case 5:
    case 6: {
        // The origin is converted with the offset; the size is only divided by the scale. Start
        // (30, 50), end (10, 10), offset 10 and scale 2 give origin (0, 0) and size (10, 20).
        os::Rect rect(_convertAnnoPoint({std::min(s.x, p.x), std::min(s.y, p.y)}),
                      {std::fabs(s.x - p.x) / m_scaleX, std::fabs(s.y - p.y) / m_scaleY});
        if (docAnnoType == 5) {
            auto circle = std::make_shared<QVAnnoCircle>();
            circle->rect = rect;
            circle->lineSize = static_cast<uint8_t>(lineSize & 0xff);
            circle->lineColor = lineColor;
            made = circle;
        } else {
            auto r = std::make_shared<QVAnnoRect>();
            r->rect = rect;
            r->lineSize = static_cast<uint8_t>(lineSize & 0xff);
            r->lineColor = lineColor;
            made = r;
        }
        made->type = docAnnoType;
        break;
    }
    case 7:
    case 8: {
        auto line = std::make_shared<QVAnnoLineEx>();
        line->lineColor = lineColor;
        line->lineSize = static_cast<uint8_t>(lineSize & 0xff);
        line->lineType = lineExType;
        line->type = docAnnoType;
        line->startPoint = _convertAnnoPoint(s);
        line->endPoint = _convertAnnoPoint(p);
        made = line;
        break;
    }
    case 16: {
        if (cancelled)
            os::log("%s annoview freepenEx touches cancelled", "QVAnnoView::annoTouchCancelled");
        // A touch that ends right after its arming move has no stroke: an end
        // piece with id 0 would undo into a cleaner that clears the page.
        if (!m_stroke)
            break;
        os::Point q = _convertAnnoPoint(p);
        auto piece = std::make_shared<QVAnnoFreePenEx>();
        piece->type = QVDocumentAnnoTypeFreePenEx;
        piece->lineSize = static_cast<uint8_t>(lineSize & 0xff);
        piece->lineColor = lineColor;
        piece->stepType = 3;
        piece->ownerID = myUserID;
        piece->annoID = m_stroke->annoID;
        piece->docID = docID;
        piece->pageID = pageID;
        piece->points.push_back(q);
        // The whole stroke, its end point included, becomes one undo step. m_stroke is cleared so
        // the next touch starts a new stroke.
        m_stroke->points.push_back(q);
        m_stroke->stepType = 3;
        send(piece);
        pushUndo(m_stroke, false, true);
        m_stroke.reset();
        break;
    }
    default:
        break;
    }
    // Shapes and lines get the view's owner, document and page, replace the preview, are sent and
    // become an undo step.
    if (made) {
        made->ownerID = myUserID;
        made->docID = docID;
        made->pageID = pageID;
        removePreview();
        send(made);
        pushUndo(made, false, true);
    }
    // Clears the per-touch state for the next gesture.
    m_preview.reset();
    m_armed = false;
}

std::shared_ptr<QVAnnoBase>
QVAnnoView::_getAnnoBaseWithPoint(os::Point q, const std::vector<std::shared_ptr<QVAnnoBase>>& annos) {
    // The search runs from the end of the list to the start, so the last annotation in the list
    // wins where several overlap. A teacher may hit anyone's annotation; others only their own,
    // with a non-zero owner.
    for (auto it = annos.rbegin(); it != annos.rend(); ++it) {
        const auto& anno = *it;
        if (!anno)
            continue;
        // An owner of 0 (what the parser leaves) is nobody's own annotation.
        bool own = anno->ownerID != 0 && anno->ownerID == myUserID;
        if (!isTeacherRole && !own)
            continue;
        if (anno->annoContainsPoint(q))
            return anno;
    }
    return nullptr;
}

void QVAnnoView::sendStrokePieces(QVAnnoFreePen& stroke) {
    // The loop runs over a copy, so the list stays fixed while pieces are sent.
    const std::vector<os::Point> points = stroke.points;
    for (size_t i = 0; i < points.size(); ++i) {
        auto piece = std::make_shared<QVAnnoFreePenEx>();
        piece->lineSize = stroke.lineSize;
        piece->lineColor = stroke.lineColor;
        piece->isHighlight = stroke.isHighlight;
        piece->docID = stroke.docID;
        piece->pageID = stroke.pageID;
        piece->ownerID = myUserID;
        piece->points.push_back(points[i]);
        piece->type = QVDocumentAnnoTypeFreePenEx;
        // The first piece gets its id from the receiver; the later ones join it.
        piece->stepType = i == 0 ? 1 : (i + 1 == points.size() ? 3 : 2);
        if (i > 0)
            piece->annoID = stroke.annoID;
        annoCallback(piece);
        // The receiver's id for the begin piece is written back to the stroke, so later pieces and
        // any cleaner use it.
        if (i == 0)
            stroke.annoID = piece->annoID;
    }
}

void QVAnnoView::undo() {
    if (myAnnosArray.empty())
        return;
    QVAnnoStep step = myAnnosArray.back();
    if (annoCallback && step.anno) {
        // The cast also matches QVAnnoFreePenEx, which derives from QVAnnoFreePen.
        auto stroke = std::dynamic_pointer_cast<QVAnnoFreePen>(step.anno);
        // Undoing an added annotation sends its cleaner; undoing an erase sends the annotation
        // back.
        if (!step.isDelete) {
            send(cleanerFor(*step.anno));
        } else if (step.anno->type == QVDocumentAnnoTypeFreePenEx && stroke) {
            // Sent as redo does, so the receiver joins the pieces again.
            sendStrokePieces(*stroke);
        } else {
            send(step.anno);
        }
    }
    myAnnosArray.pop_back();
    canceledAnnosArray.push_back(step);
    doUndoRedoChange();
}

void QVAnnoView::redo() {
    if (canceledAnnosArray.empty())
        return;
    QVAnnoStep step = canceledAnnosArray.back();
    if (annoCallback && step.anno) {
        auto stroke = std::dynamic_pointer_cast<QVAnnoFreePen>(step.anno);
        // Redo repeats the original action: an erase sends the cleaner again, an addition sends
        // the annotation again.
        if (step.isDelete)
            send(cleanerFor(*step.anno));
        else if (step.anno->type == QVDocumentAnnoTypeFreePenEx && stroke)
            sendStrokePieces(*stroke);
        else
            send(step.anno);
    }
    canceledAnnosArray.pop_back();
    myAnnosArray.push_back(step);
    doUndoRedoChange();
}

void QVAnnoView::reSendAnno(const std::shared_ptr<QVAnnoFreePen>& anno) {
    if (!annoCallback || !anno)
        return;
    sendStrokePieces(*anno);
}

void QVAnnoView::updateAnnoId(const std::shared_ptr<QVAnnoBase>& anno, int64_t newAnnoId) {
    if (!anno)
        return;
    // The old id is read first, because the stored step may hold this same object, and changing
    // its id would stop later matches. Only the first matching step in each stack is changed.
    const int64_t oldId = anno->annoID;
    for (auto* list : {&myAnnosArray, &canceledAnnosArray}) {
        for (auto& step : *list) {
            if (step.anno && step.anno->annoID == oldId) {
                step.anno->annoID = newAnnoId;
                break;
            }
        }
    }
}

void QVAnnoView::removeAllMyAnnosOnCurrentPage() {
    if (!currentPage)
        return;
    // Works over a copy of the page's list, so sending cleaners does not disturb the loop. Nothing
    // is recorded for undo.
    const auto annos = currentPage->annosArray;
    for (const auto& anno : annos)
        if (anno && anno->ownerID != 0 && anno->ownerID == myUserID)
            send(cleanerFor(*anno));
}

void QVAnnoView::removeAllAnnosOnCurrentPage() {
    os::log("%s removeAllAnnosOnCurrentPage", "QVAnnoView::removeAllAnnosOnCurrentPage");
    auto cleaner = std::make_shared<QVAnnoCleaner>();
    cleaner->type = QVDocumentAnnoTypeCleaner;
    // Removed id 0 clears every annotation of the page; this is not recorded for undo.
    cleaner->removedAnnoID = 0;
    cleaner->annoID = 0;
    cleaner->pageID = pageID;
    cleaner->docID = docID;
    send(cleaner);
}

// The stacks are emptied without reporting the new counts.
void QVAnnoView::cleanMyAnnoRecords() {
    myAnnosArray.clear();
    canceledAnnosArray.clear();
}

// Reports the undo count, then the redo count.
void QVAnnoView::doUndoRedoChange() {
    if (didUndoRedo)
        didUndoRedo(static_cast<int32_t>(myAnnosArray.size()),
                    static_cast<int32_t>(canceledAnnosArray.size()));
}
