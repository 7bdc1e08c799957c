// The document view's annotation layers, tool settings, annotation output and
// the moving and resizing of a selected picture.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "kit/common/records/qv_file_upload.h"
#include "kit/docview/qv_doc_view.h"
#include "os/log.h"
#include "os/view/screen.h"

namespace {

constexpr int64_t kToolText = QVDocumentAnnoTypeText;
constexpr int64_t kToolPicture = QVDocumentAnnoTypePicture;
// What a picture's layer adds to the record's size, in page units.
constexpr double kPictureFrameExtra = 2;

// A layer's frame change without implicit animation.
void setFrameQuietly(os::Layer& layer, const os::Rect& frame) {
    // Wrapping the frame change in a transaction with actions disabled makes the layer jump
    // straight to the new frame instead of animating to it. The begin and commit calls must stay
    // paired.
    os::Transaction::begin();
    os::Transaction::setDisableActions(true);
    layer.setFrame(frame);
    os::Transaction::commit();
}

} // namespace

// ---- tool settings

void QVDocView::setIsRoleTeacher(bool teacher) {
    // Each tool setter keeps the view's own copy for its getter and pushes the same value to the
    // overlay, which is what draws. Both must change together, or the getter would report a value
    // the overlay is not using.
    m_isRoleTeacher = teacher;
    m_annosView->isTeacherRole = teacher;
}

void QVDocView::setLineSize(uint64_t size) {
    m_lineSize = size;
    m_annosView->lineSize = size;
}

void QVDocView::setLineColor(os::Color color) {
    m_lineColor = color;
    m_annosView->lineColor = color;
}

void QVDocView::setLineExType(uint8_t type) {
    m_lineExType = type;
    m_annosView->lineExType = type;
}

void QVDocView::setPointExType(uint8_t type) {
    m_pointExType = type;
    m_annosView->pointExType = type;
}

void QVDocView::setMyUserID(int64_t userID) {
    m_myUserID = userID;
    m_annosView->myUserID = userID;
}

// The pan recognizer is rebuilt on every call because its minimum touch count depends on the mode
// and the tool. Removing the old one first leaves only one pan recognizer attached.
void QVDocView::makePanGes() {
    if (m_panGes)
        removeGestureRecognizer(m_panGes.get());
    // The handlers hold only a weak pointer, so the recognizer the view owns does not keep the
    // view alive. shared_from_this needs the view to be owned by a shared_ptr when this runs.
    std::weak_ptr<QVDocView> weakSelf = std::static_pointer_cast<QVDocView>(shared_from_this());
    m_panGes = std::make_shared<os::PanGestureRecognizer>([weakSelf](os::GestureRecognizer& g) {
        if (auto self = weakSelf.lock())
            self->_onPan(static_cast<os::PanGestureRecognizer&>(g));
    });
    // Up to two fingers are allowed. With touch cancelling off, touches still reach the view while
    // a pan is recognized.
    m_panGes->maximumNumberOfTouches = 2;
    m_panGes->setCancelsTouchesInView(false);
    m_panGes->delegate.shouldBegin = [weakSelf](os::GestureRecognizer& g) {
        auto self = weakSelf.lock();
        // If the view is gone, the recognizer is allowed to begin.
        return self ? self->gestureRecognizerShouldBegin(g) : true;
    };
    // In annotation mode one finger draws and two pan, except with the
    // picture tool, whose single finger moves the picture.
    if (m_isAnnomationMode && m_docAnnoType != kToolPicture)
        m_panGes->minimumNumberOfTouches = 2;
    addGestureRecognizer(m_panGes);
}

// Turning the mode off also drops any picture selection, so its red outline does not stay behind.
void QVDocView::setIsAnnomationMode(bool on) {
    m_isAnnomationMode = on;
    m_annosView->isAnnomationMode = on;
    makePanGes();
    if (!on)
        restCurrentAnnoPicture();
}

void QVDocView::setDocAnnoType(int64_t type) {
    m_docAnnoType = type;
    m_annosView->docAnnoType = type;
    // Re-applying the current mode rebuilds the pan recognizer with the touch count for the new
    // tool.
    setIsAnnomationMode(m_isAnnomationMode);
    if (type != kToolPicture)
        restCurrentAnnoPicture();
    // The tap recognizer is made once for the text or picture tool and kept while switching
    // between those two. Any other tool removes and releases it.
    if (type == kToolPicture || type == kToolText) {
        if (!m_singleTapGes) {
            std::weak_ptr<QVDocView> weakSelf = std::static_pointer_cast<QVDocView>(shared_from_this());
            m_singleTapGes = std::make_shared<os::TapGestureRecognizer>([weakSelf](os::GestureRecognizer& g) {
                if (auto self = weakSelf.lock())
                    self->_onSingleTap(g);
            });
            m_singleTapGes->numberOfTapsRequired = 1;
            addGestureRecognizer(m_singleTapGes);
        }
    } else if (m_singleTapGes) {
        removeGestureRecognizer(m_singleTapGes.get());
        m_singleTapGes.reset();
    }
}

// ---- showing annotations

void QVDocView::removePointerLayers() {
    // The arrow and the cross are single shared layers, so at most one pointer is shown at a time.
    m_arrowImageLayer->removeFromSuperlayer();
    m_crossImageLayer->removeFromSuperlayer();
}

void QVDocView::drawPageAnno(const std::shared_ptr<QVAnnoBase>& anno) {
    _drawAnnos({anno});
}

void QVDocView::_drawAnnos(const std::vector<std::shared_ptr<QVAnnoBase>>& annos) {
    os::log("%s doc annos = %ld", "QVDocView::_drawAnnos", static_cast<long>(annos.size()));
    for (const auto& anno : annos) {
        if (!anno)
            continue;
        // The cases use raw type numbers. Type 0 only takes the pointer away.
        switch (anno->type) {
        case 0:
            removePointerLayers();
            break;
        // Types 1 and 9 are pointers. A QVAnnoPointEx with a non-zero pointType gets the arrow;
        // anything else, including a record of another class, gets the cross. The other pointer is
        // removed. The chosen layer is reused and re-added, and never stored in m_annoLayersDic.
        case 1:
        case 9: {
            QVAnnoData data;
            data.scaleX = static_cast<float>(m_scaleX);
            data.scaleY = static_cast<float>(m_scaleY);
            auto ex = std::dynamic_pointer_cast<QVAnnoPointEx>(anno);
            std::shared_ptr<os::Layer> chosen;
            if (ex && ex->pointType != 0) {
                m_crossImageLayer->removeFromSuperlayer();
                chosen = m_arrowImageLayer;
            } else {
                m_arrowImageLayer->removeFromSuperlayer();
                chosen = m_crossImageLayer;
            }
            data.layer = chosen;
            anno->annoLayerWithAnnoData(data);
            m_annosView->layer().addSublayer(chosen);
            break;
        }
        // These types clear the pointer and go through drawAnno, which reuses or stores a layer
        // under the annoID.
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            removePointerLayers();
            drawAnno(anno);
            break;
        // Type 3 erases. A non-zero removedAnnoID removes only that layer, and does nothing if the
        // ID is unknown. A zero ID, or a record that is not a QVAnnoCleaner, clears every layer
        // through _cleanAllAnnos.
        case 3: {
            removePointerLayers();
            auto cleaner = std::dynamic_pointer_cast<QVAnnoCleaner>(anno);
            const int64_t removed = cleaner ? cleaner->removedAnnoID : 0;
            if (removed != 0) {
                if (auto it = m_annoLayersDic.find(removed); it != m_annoLayersDic.end()) {
                    it->second->removeFromSuperlayer();
                    m_annoLayersDic.erase(it);
                }
            } else {
                _cleanAllAnnos();
            }
            break;
        }
        // Type 16 is a pen stroke. For another user's stroke, a pencil image layer is added once
        // per annoID; drawAnno hands it over as otherLayer. When stepType is 3 or 0, or the record
        // is not a QVAnnoFreePenEx, the pencil is removed.
        case 16: {
            removePointerLayers();
            if (anno->ownerID != m_myUserID && !m_pencilLayerDic.count(anno->annoID)) {
                std::shared_ptr<os::Layer> pencil = imageLayer(m_pencilImage);
                m_pencilLayerDic[anno->annoID] = pencil;
                m_annosView->layer().addSublayer(pencil);
            }
            drawAnno(anno);
            auto pen = std::dynamic_pointer_cast<QVAnnoFreePenEx>(anno);
            const uint8_t step = pen ? pen->stepType : 0;
            if (step == 3 || step == 0) {
                if (auto it = m_pencilLayerDic.find(anno->annoID); it != m_pencilLayerDic.end()) {
                    it->second->removeFromSuperlayer();
                    m_pencilLayerDic.erase(it);
                }
            }
            break;
        }
        // Type 24 is a picture. It is drawn at once, with its image if one is cached. A download
        // starts only when no image is stored under the current page's key and the record really
        // is a QVAnnoPicture.
        case 24:
            drawAnno(anno);
            if (!m_pictureDic.count(cacheAnnoPictureKey(anno->annoID)))
                if (auto picture = std::dynamic_pointer_cast<QVAnnoPicture>(anno))
                    fetchPicture(picture);
            break;
        default:
            break;
        }
    }
}

// Counts the entries whose download object is still alive.
size_t QVDocView::pictureDownloadsInFlight() const {
    return static_cast<size_t>(
        std::count_if(m_downloads.begin(), m_downloads.end(),
                      [](const std::weak_ptr<QVFileDownload>& d) { return !d.expired(); }));
}

void QVDocView::fetchPicture(const std::shared_ptr<QVAnnoPicture>& picture) {
    const char* const me = "QVDocView::fetchPicture";
    // Only web addresses are fetched: the address comes from another
    // participant's annotation.
    const std::string& url = picture->url;
    // rfind at position 0 is a prefix test. Any other scheme, or an empty address, is logged and
    // refused without starting a download.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        os::log("%s refused url:%s annoID:%" PRId64, me, url.c_str(), picture->annoID);
        return;
    }
    auto download = QVFileDownload::create();
    // Expired entries are pruned before each new one is added, so the list does not keep dead
    // downloads.
    std::erase_if(m_downloads, [](const std::weak_ptr<QVFileDownload>& d) { return d.expired(); });
    m_downloads.push_back(download);
    // The IDs are copied onto the download so its result can be tied back to the record.
    download->annoID = picture->annoID;
    download->docID = picture->docID;
    download->pageID = picture->pageID;
    // The picture comes from another participant: its size and time are held.
    download->setMaximumPictureSize(pictureMaximumBytes);
    download->setPictureTimeout(pictureTimeout);
    std::weak_ptr<QVDocView> weakSelf = std::static_pointer_cast<QVDocView>(shared_from_this());
    // The callback holds the record itself, so it lives until the download ends. It holds the view
    // only weakly, so a result that arrives after the view is destroyed is ignored.
    download->block = [weakSelf, picture, url, me](const std::string& path) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        std::shared_ptr<os::Image> image = os::Image::withContentsOfFile(path);
        os::log("%s fileLocalUrl:%s url:%s image:%p", me, path.c_str(), url.c_str(),
                static_cast<void*>(image.get()));
        // A file that does not load as an image is logged and dropped, and nothing is cached.
        if (!image)
            return;
        // Filed under the record's own page, the key its download used: the
        // view may show another page by now.
        self->m_pictureDic[pictureKey(picture->docID, picture->pageID, picture->annoID)] = image;
        // Another page's picture waits in the cache for its page.
        if (self->m_curPage && self->m_curPage->docID == picture->docID &&
            self->m_curPage->pageID == picture->pageID)
            self->drawAnno(picture);
    };
    download->downloadTaskWithURL(url);
}

// The data carries the current scale and any existing layer, so the record can update that layer
// in place rather than make a new one. Pictures also get their cached image, and pen strokes their
// pencil layer. A returned layer is added and stored under the annoID; a null return leaves the
// map unchanged.
void QVDocView::drawAnno(const std::shared_ptr<QVAnnoBase>& anno) {
    QVAnnoData data;
    data.scaleX = static_cast<float>(m_scaleX);
    data.scaleY = static_cast<float>(m_scaleY);
    if (auto it = m_annoLayersDic.find(anno->annoID); it != m_annoLayersDic.end())
        data.layer = it->second;
    if (anno->type == QVDocumentAnnoTypePicture) {
        if (auto it = m_pictureDic.find(cacheAnnoPictureKey(anno->annoID)); it != m_pictureDic.end())
            data.image = it->second;
    } else if (anno->type == QVDocumentAnnoTypeFreePenEx) {
        if (auto it = m_pencilLayerDic.find(anno->annoID); it != m_pencilLayerDic.end())
            data.otherLayer = it->second;
    }
    if (std::shared_ptr<os::Layer> layer = anno->annoLayerWithAnnoData(data)) {
        m_annosView->layer().addSublayer(layer);
        m_annoLayersDic[anno->annoID] = layer;
    }
}

// All stored layers are taken down before the current page's records are drawn again at the
// current scale. Pencil layers and the pointer are left untouched here.
void QVDocView::_redrawAnnos() {
    for (auto& [id, layer] : m_annoLayersDic)
        layer->removeFromSuperlayer();
    m_annoLayersDic.clear();
    if (m_curPage && !m_curPage->annosArray.empty())
        _drawAnnos(m_curPage->annosArray);
}

// Clears the overlay's own records and every annotation and pencil layer. The pointer layers and
// the picture cache are kept.
void QVDocView::_cleanAllAnnos() {
    os::log("%s doc _cleanAllAnnos", "QVDocView::_cleanAllAnnos");
    m_annosView->cleanMyAnnoRecords();
    for (auto& [id, layer] : m_annoLayersDic)
        layer->removeFromSuperlayer();
    for (auto& [id, layer] : m_pencilLayerDic)
        layer->removeFromSuperlayer();
    m_annoLayersDic.clear();
    m_pencilLayerDic.clear();
}

// Unlike _cleanAllAnnos, this works through the overlay. A teacher removes every annotation on the
// page; anyone else removes only their own.
void QVDocView::cleanAllAnnos() {
    os::log("%s cleanAllAnnos", "QVDocView::cleanAllAnnos");
    m_annosView->cleanMyAnnoRecords();
    if (m_isRoleTeacher)
        m_annosView->removeAllAnnosOnCurrentPage();
    else
        m_annosView->removeAllMyAnnosOnCurrentPage();
}

// ---- producing annotations

void QVDocView::addTextAnno(const QVAnnoInputText& input) {
    auto text = std::make_shared<QVAnnoText>();
    // The record's size is 8 bits: a large input is held at the largest size
    // rather than wrapping to a tiny or invisible one.
    text->fontSize = static_cast<uint8_t>(std::min(input.fontSize * 4 / 3, 255));
    // The tapped point is in view units and is divided by the scale to get page units. For
    // example, x 300 at scaleX 1.5 gives 200. A zero scale yields 0 instead of dividing by zero.
    text->point = os::Point{m_scaleX != 0 ? m_annoTextPoint.x / m_scaleX : 0,
                            m_scaleY != 0 ? m_annoTextPoint.y / m_scaleY : 0};
    text->text = input.text;
    text->textColor = input.textColor;
    text->type = QVDocumentAnnoTypeText;
    // Without a current page, the record carries page 0 and document 0.
    text->pageID = m_curPage ? m_curPage->pageID : 0;
    text->docID = m_curPage ? m_curPage->docID : 0;
    text->ownerID = m_myUserID;
    sendAnno(text);
}

void QVDocView::addPictureAnno(const QVAnnoInputPicture& input) {
    auto picture = std::make_shared<QVAnnoPicture>();
    picture->type = QVDocumentAnnoTypePicture;
    picture->pageID = m_curPage ? m_curPage->pageID : 0;
    picture->docID = m_curPage ? m_curPage->docID : 0;
    picture->ownerID = m_myUserID;
    // Without image data, the rect is 0 by 0.
    const int width = input.data ? input.data->pixelWidth() : 0;
    const int height = input.data ? input.data->pixelHeight() : 0;
    picture->rect = os::Rect(0, 0, width, height);
    picture->url = input.url;
    os::log("%s url:%s widht:%d height:%d", "QVDocView::addPictureAnno", input.url.c_str(), width, height);
    sendAnno(picture);
    // The image is cached after sending, under the current page's key and the record's annoID at
    // that moment. This lets drawAnno find it locally with no download.
    if (input.data)
        m_pictureDic[cacheAnnoPictureKey(picture->annoID)] = input.data;
}

// The send block takes priority. The delegate is used only if it is still alive and has anno set;
// with neither, the record goes nowhere.
void QVDocView::sendAnno(const std::shared_ptr<QVAnnoBase>& anno) {
    const uint32_t pageID = m_curPage ? m_curPage->pageID : 0;
    const uint32_t docID = m_curPage ? m_curPage->docID : 0;
    if (goSendAnnoDataBlock) {
        goSendAnnoDataBlock(*this, anno, pageID, docID);
    } else if (auto d = delegate(); d && d->anno) {
        d->anno(*this, anno, pageID, docID);
    }
}

// Changes go out only through the modify block; there is no delegate fallback.
void QVDocView::modifyAnno(const std::shared_ptr<QVAnnoBase>& anno) {
    if (goModifyAnnoDataBlock)
        goModifyAnnoDataBlock(*this, anno, m_curPage ? m_curPage->pageID : 0,
                              m_curPage ? m_curPage->docID : 0);
}

// Layers, pencils and the cached picture are re-keyed using the old ID before the record's annoID
// changes. An entry already stored under the new ID is overwritten.
void QVDocView::updateAnnoId(const std::shared_ptr<QVAnnoBase>& anno, int64_t newAnnoId) {
    const int64_t old = anno->annoID;
    if (auto it = m_pencilLayerDic.find(old); it != m_pencilLayerDic.end()) {
        auto layer = it->second;
        m_pencilLayerDic.erase(it);
        m_pencilLayerDic[newAnnoId] = layer;
    }
    if (auto it = m_annoLayersDic.find(old); it != m_annoLayersDic.end()) {
        auto layer = it->second;
        m_annoLayersDic.erase(it);
        m_annoLayersDic[newAnnoId] = layer;
    }
    if (auto it = m_pictureDic.find(cacheAnnoPictureKey(old)); it != m_pictureDic.end()) {
        auto image = it->second;
        m_pictureDic.erase(it);
        m_pictureDic[cacheAnnoPictureKey(newAnnoId)] = image;
    }
    m_annosView->updateAnnoId(anno, newAnnoId);
    anno->annoID = newAnnoId;
}

// Builds a key like doc-page-anno, with both page IDs printed as signed 32-bit numbers. For
// example, document 3, page 7, annotation 42 gives "3-7-42".
std::string QVDocView::pictureKey(uint32_t docID, uint32_t pageID, int64_t annoID) {
    char key[80];
    std::snprintf(key, sizeof(key), "%d-%d-%" PRId64, static_cast<int32_t>(docID),
                  static_cast<int32_t>(pageID), annoID);
    return key;
}

std::string QVDocView::cacheAnnoPictureKey(int64_t annoID) const {
    // Without a current page, the key uses 0 for both the document and the page.
    return pictureKey(m_curPage ? m_curPage->docID : 0, m_curPage ? m_curPage->pageID : 0, annoID);
}

// ---- picture editing

void QVDocView::_onSingleTap(os::GestureRecognizer& tap) {
    // With the picture tool in annotation mode, a tap selects the topmost picture under the finger
    // and deselects a different previous one. A tap on empty space leaves nothing selected. With
    // the text tool, the tap only records where the next text goes. The delegate is told in every
    // case.
    if (m_docAnnoType == kToolPicture && m_isAnnomationMode) {
        const os::Point p = tap.locationInView(m_annosView.get());
        std::shared_ptr<QVAnnoPicture> hit = filterDragAnnoPicture(p);
        if (m_curentAnnoPicture && hit != m_curentAnnoPicture)
            updateCurrentAnnoPictureStatus(false);
        m_curentAnnoPicture = hit;
        if (m_curentAnnoPicture)
            updateCurrentAnnoPictureStatus(true);
    } else if (m_docAnnoType == kToolText) {
        m_annoTextPoint = tap.locationInView(m_annosView.get());
    }
    if (auto d = delegate(); d && d->onSingleTap)
        d->onSingleTap(*this, tap);
}

std::shared_ptr<QVAnnoPicture> QVDocView::filterDragAnnoPicture(os::Point point) {
    const char* const me = "QVDocView::filterDragAnnoPicture";
    os::log("%s originalPoint:{%g, %g}", me, point.x, point.y);
    if (!m_curPage)
        return nullptr;
    const auto& annos = m_curPage->annosArray;
    // Walking from the end means the picture drawn last, which sits on top, wins. A picture
    // without a stored layer has an empty frame and is skipped.
    for (auto it = annos.rbegin(); it != annos.rend(); ++it) {
        auto picture = std::dynamic_pointer_cast<QVAnnoPicture>(*it);
        if (!picture)
            continue;
        os::Rect frame, bounds;
        if (auto l = m_annoLayersDic.find(picture->annoID); l != m_annoLayersDic.end()) {
            frame = l->second->frame();
            bounds = l->second->bounds();
        }
        os::log("%s bgLayer:%s annoid:%" PRId64 " bgbounds:%s", me, frame.description().c_str(),
                picture->annoID, bounds.description().c_str());
        if (!frame.isEmpty() && frame.contains(point))
            return picture;
    }
    return nullptr;
}

// Selection shows as a red stroke on a shape layer, and clearing the stroke removes it. Layers
// that are not shape layers are left as they are.
void QVDocView::updateCurrentAnnoPictureStatus(bool selected) {
    if (!m_curentAnnoPicture)
        return;
    auto it = m_annoLayersDic.find(m_curentAnnoPicture->annoID);
    if (it == m_annoLayersDic.end())
        return;
    if (auto shape = std::dynamic_pointer_cast<os::ShapeLayer>(it->second))
        shape->setStrokeColor(selected ? std::optional<os::Color>(os::Color::rgba(1, 0, 0)) : std::nullopt);
}

void QVDocView::restCurrentAnnoPicture() {
    updateCurrentAnnoPictureStatus(false);
    m_curentAnnoPicture.reset();
}

bool QVDocView::isDragPicture() const {
    return m_docAnnoType == kToolPicture && m_isAnnomationMode && m_curentAnnoPicture;
}

void QVDocView::processPanPictureAnno(os::PanGestureRecognizer& pan) {
    const os::Point location = pan.locationInView(m_annosView.get());
    // Began only records the start point, even when nothing is selected. Later updates move by the
    // change since the previous point.
    if (pan.state() == os::GestureState::Began) {
        m_lastPanPoint = location;
        return;
    }
    if (!isDragPicture())
        return;
    auto it = m_annoLayersDic.find(m_curentAnnoPicture->annoID);
    if (it == m_annoLayersDic.end())
        return;
    std::shared_ptr<os::Layer> layer = it->second;
    m_panX = location.x - m_lastPanPoint.x;
    m_panY = location.y - m_lastPanPoint.y;
    const double W = m_pageRect.size.width;
    const double H = m_pageRect.size.height;
    const os::Rect f = layer->frame();
    const double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    // The move is clamped to the page rect. For example, a layer at x 10 moved by -25 gets a pan
    // of -10 and stops at 0.
    if (x + m_panX < 0)
        m_panX = -x;
    else if (x + w + m_panX > W)
        m_panX = W - x - w;
    if (y + h + m_panY > H)
        m_panY = H - y - h;
    else if (y + m_panY < 0)
        m_panY = -y;
    setFrameQuietly(*layer, os::Rect(x + m_panX, y + m_panY, w, h));
    // Updating the last point makes the next update a fresh delta rather than a total from the
    // start.
    m_lastPanPoint = location;
    processPictureAnno(layer);
}

void QVDocView::processPinchPictureAnno(os::PinchGestureRecognizer& pinch) {
    if (pinch.numberOfTouches() < 2 || !m_curentAnnoPicture)
        return;
    auto it = m_annoLayersDic.find(m_curentAnnoPicture->annoID);
    if (it == m_annoLayersDic.end())
        return;
    std::shared_ptr<os::Layer> layer = it->second;
    if (pinch.state() == os::GestureState::Began) {
        m_lastPinchScale = 1;
        m_lastPinchPoint = pinch.locationInView(m_annosView.get());
    }
    // k is the scale change since the last callback, plus 1. For example, scales of 1.2 and then
    // 1.5 give k 1.2 and then 1.3.
    const double k = pinch.scale() - m_lastPinchScale + 1;
    m_pinchOffsetScale = k;
    const double W = m_pageRect.size.width;
    const double H = m_pageRect.size.height;
    const os::Rect f = layer->frame();
    const double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    double nw = w * k, nh = h * k, nx = 0, ny = 0;
    bool widthBound = false;
    // While the new size fits, the picture grows about its center. If the height reaches the page
    // height, it is capped at H with the width kept in proportion and the top set to 0. Otherwise
    // the width is capped at W, the left is set to 0, and the height follows. For example, with H
    // 400, h 300 and k 1.5, nh is 450, so it becomes 400 and nw becomes w times 4/3.
    if (nh < H && nw < W) {
        nx = x - (nw - w) / 2;
        ny = y - (nh - h) / 2;
    } else if (nh >= H) {
        nh = H;
        nw = w * static_cast<float>(H / h);
        ny = 0;
        nx = x - (nw - w) / 2;
    } else {
        nw = W;
        nh = h * static_cast<float>(W / w);
        nx = 0;
        ny = y - (nh - h) / 2;
        widthBound = true;
    }
    // The horizontal clamp is skipped in the width-capped case, where nx is already 0.
    if (!widthBound) {
        if (nx <= 0)
            nx = 0;
        else if (nx + nw >= W)
            nx = W - nw;
    }
    if (ny <= 0)
        ny = 0;
    else if (ny + nh >= H)
        ny = H - nh;
    os::Transaction::begin();
    os::Transaction::setDisableActions(true);
    layer->setFrame(os::Rect(nx, ny, nw, nh));
    // The shape path is reset to the new bounds so the outline follows the resized layer.
    if (auto shape = std::dynamic_pointer_cast<os::ShapeLayer>(layer))
        shape->setPath(os::Path::rect(layer->bounds()));
    m_lastPinchScale = pinch.scale();
    os::Transaction::commit();
    processPictureAnno(layer);
}

// Writes the layer's frame back to the record in page units. For example, a frame 302 wide at
// scaleX 1 gives a record width of 300. The change then goes out through modifyAnno.
void QVDocView::processPictureAnno(const std::shared_ptr<os::Layer>& layer) {
    if (!m_curentAnnoPicture)
        return;
    const os::Rect f = layer->frame();
    // The layer is drawn 2 units larger than the record: take them off, or
    // the record would grow by 2 units with every move.
    m_curentAnnoPicture->rect =
        os::Rect(f.origin.x / m_scaleX, f.origin.y / m_scaleY, f.size.width / m_scaleX - kPictureFrameExtra,
                 f.size.height / m_scaleY - kPictureFrameExtra);
    modifyAnno(m_curentAnnoPicture);
}
