// The document view's set-up, page switching, page-fit geometry, GL drawing,
// application-state handling and snapshot.
#include "kit/docview/qv_doc_view.h"

#include <GLES/gl.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "os/application.h"
#include "os/exception.h"
#include "os/graphics/bundle.h"
#include "os/graphics/image_compositing.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

namespace {

// True when the calling thread is running the main run loop.
bool onMainThread() {
    return os::RunLoop::main().isCurrent();
}

} // namespace

QVDocView::QVDocView(const os::Rect& frame) : os::View(frame) {}

QVDocView::~QVDocView() {
    os::log("%s address:%p", "QVDocView::~QVDocView", static_cast<void*>(this));
    // Removes every registration made with this as observer in initWithFrame.
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

// Needs the view already owned by a shared_ptr, since it calls shared_from_this. It builds the GL
// page surface, the annotation overlay, the gestures, the protect layer and the watermark, then
// subscribes to application state changes.
void QVDocView::initWithFrame() {
    const char* const me = "QVDocView::initWithFrame";
    os::log("%s self address %p", me, static_cast<void*>(this));
    // Every callback registered below captures only this weak pointer, so the player, GL view,
    // overlay, gestures and notification centre never keep the view alive.
    auto weakSelf = std::weak_ptr<QVDocView>(std::static_pointer_cast<QVDocView>(shared_from_this()));
    QVSwfPlayer::sharedSwfPlayer()->setDelegate(weakSelf);
    m_annoTextPoint = os::Point();

    // The page surface: a context of the one share group, so the engine's
    // bitmaps are valid in every document view's context.
    m_glkView = std::make_shared<os::GLView>(bounds(), 1);
    insertSubview(m_glkView, 0);
    m_glkView->setDrawCallback([weakSelf](os::GLView& view, const os::Rect& rect) {
        if (auto self = weakSelf.lock())
            self->glkViewDrawInRect(view, rect);
    });
    // If neither query succeeds, both sizes stay 0. _resizePageArea then caps every scale at 0, so
    // the page area is empty and drawing is refused.
    int dims[2] = {0, 0};
    if (m_glkView->bindDrawable()) {
        os::glGetMaxViewportDims(dims);
    } else if (m_glkView->context()) {
        // No pixels yet (an empty frame): ask through a one-pixel surface.
        if (auto probe = os::GLSurface::create(1, 1); probe && m_glkView->context()->makeCurrent(*probe)) {
            os::glGetMaxViewportDims(dims);
            os::GLContext::releaseCurrent();
        }
    }
    // Maximum viewport size in pixels; _resizePageArea divides it by the screen scale and the page
    // size.
    m_glMaxWidth = dims[0];
    m_glMaxHeight = dims[1];
    os::log("%s w:%d h:%d \n", me, dims[0], dims[1]);

    os::requireMainThread("swf thread not in main5");

    m_pencilLayerDic.clear();
    m_pictureDic.clear();
    m_annoLayersDic.clear();
    m_myUserID = QVAnnoView::kNoUserID;

    // The named bundles are tried in turn and the first found is used. With none, every image
    // below is null and the layers get no contents.
    std::shared_ptr<os::Bundle> bundle = os::Bundle::named("QVResource");
    if (bundle) {
        os::log("%s QVResource.bundle load success", me);
    } else {
        os::log("%s QVResource.bundle not found", me);
        bundle = os::Bundle::named("Drovel");
        if (bundle) {
            os::log("%s Velmora.bundle load success", me);
        } else {
            os::log("%s Drovel.bundle not found", me);
            bundle = os::Bundle::named("Velmora");
            if (!bundle)
                os::log("%s resource bunlde not found", me);
        }
    }
    // Returns null when there is no bundle or no such resource. Images load at scale 2.0 to match
    // the @2x names.
    auto load = [&](const char* name) -> std::shared_ptr<os::Image> {
        if (!bundle)
            return nullptr;
        std::optional<std::string> path = bundle->pathForResource(name, "png");
        return path ? os::Image::withContentsOfFile(*path, 2.0) : nullptr;
    };
    std::shared_ptr<os::Image> arrow = load("arrow@2x");
    std::shared_ptr<os::Image> cross = load("cross@2x");
    m_pencilImage = load("pencil@2x");
    if (!arrow)
        os::log("%s docview arrowImage load failed", me);
    if (!cross)
        os::log("%s docview crossImage load failed", me);
    if (!m_pencilImage)
        os::log("%s docview pencilImage load failed", me);
    m_crossImageLayer = imageLayer(cross);
    m_arrowImageLayer = imageLayer(arrow);

    setClipsToBounds(true);

    m_annosView = std::make_shared<QVAnnoView>(bounds());
    // Annotations made on the overlay are forwarded to sendAnno.
    m_annosView->annoCallback = [weakSelf](const std::shared_ptr<QVAnnoBase>& anno) {
        if (auto self = weakSelf.lock())
            self->sendAnno(anno);
    };
    // Both delegate hooks get the same undo and redo counts; each is checked for presence
    // separately.
    m_annosView->didUndoRedo = [weakSelf](int32_t undoCount, int32_t redoCount) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (auto d = self->delegate(); d && d->undoCount)
            d->undoCount(*self, undoCount, redoCount);
        if (auto d = self->delegate(); d && d->stepBackNextEnable)
            d->stepBackNextEnable(*self, undoCount, redoCount);
    };
    // The overlay starts without a user, as the view does.
    m_annosView->myUserID = m_myUserID;
    insertSubview(m_annosView, 1);

    m_pinchGes = std::make_shared<os::PinchGestureRecognizer>([weakSelf](os::GestureRecognizer& g) {
        if (auto self = weakSelf.lock())
            self->_onPinch(static_cast<os::PinchGestureRecognizer&>(g));
    });
    // Touches still reach the view's touch methods during a pinch, and those pass them up the
    // responder chain.
    m_pinchGes->setCancelsTouchesInView(false);
    m_pinchGes->delegate.shouldBegin = [weakSelf](os::GestureRecognizer& g) {
        auto self = weakSelf.lock();
        // Once the view is gone, the pinch is allowed to begin.
        return self ? self->gestureRecognizerShouldBegin(g) : true;
    };
    addGestureRecognizer(m_pinchGes);
    m_annosView->crossImageLayer = m_crossImageLayer;
    m_annosView->arrowImageLayer = m_arrowImageLayer;
    makePanGes();
    os::log("%s _panGes:%p", me, static_cast<void*>(m_panGes.get()));
    os::log("%s NSStringFromCGRect(RR)=%s", me, bounds().description().c_str());

    // Clear in every colour and covering the bounds. _resizePageArea re-adds it so it stays the
    // last sublayer.
    m_protectLayer = os::ShapeLayer::layer();
    m_protectLayer->setBackgroundColor(os::Color::clear());
    m_protectLayer->setFillColor(os::Color::clear());
    m_protectLayer->setStrokeColor(os::Color::clear());
    m_protectLayer->setLineCap(os::LineCap::Round);
    m_protectLayer->setLineJoin(os::LineJoin::Round);
    m_protectLayer->setFrame(bounds());
    m_protectLayer->setPath(os::Path::rect(bounds()));
    layer().addSublayer(m_protectLayer);

    m_watermarkView = QVWatermarkView::make(bounds());
    addSubview(m_watermarkView);

    auto& center = os::NotificationCenter::defaultCenter();
    // These two notifications drive m_isBackground, which glkViewDrawInRect checks.
    center.addObserver(this, std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weakSelf](const os::Notification&) {
                           if (auto self = weakSelf.lock())
                               self->applicationDidBecomeActive();
                       });
    center.addObserver(this, std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weakSelf](const os::Notification&) {
                           if (auto self = weakSelf.lock())
                               self->applicationWillResignActive();
                       });
}

std::shared_ptr<os::Layer> QVDocView::imageLayer(const std::shared_ptr<os::Image>& image) const {
    auto layer = os::Layer::layer();
    layer->setContents(image);
    // Contents scale is the screen's native scale, so the @2x images are not blurred.
    layer->setContentsScale(os::Screen::main().nativeScale());
    return layer;
}

void QVDocView::setDocDelegate(const std::weak_ptr<QVDocViewDelegate>& delegate) {
    // Both delegate slots are set to the same object.
    m_delegate = delegate;
    m_docDelegate = delegate;
}

void QVDocView::setBackgroundColor(int32_t red, int32_t green, int32_t blue) {
    QVSwfPlayer::sharedSwfPlayer()->setBackgroundColor(red, green, blue);
}

void QVDocView::setLimitTextureCount(uint64_t count) {
    m_limitTextureCount = count;
    QVSwfPlayer::sharedSwfPlayer()->setLimitTextureCount(count);
}

void QVDocView::setShowMode(uint64_t mode) {
    m_showMode = mode;
    // Only a redraw is requested. The page-fit geometry for the new mode is computed by the next
    // drawPage or a size change in layoutSubviews.
    m_glkView->setNeedsDisplay();
}

void QVDocView::setQVDocShowType(uint64_t type) {
    // Maps type 1 to mode 3, 2 to 2 and 3 to 1; other values are ignored.
    if (type >= 1 && type <= 3)
        setShowMode(4 - type);
}

// ---- pages and steps

void QVDocView::switchPage(const std::shared_ptr<QVDocPage>& page, int32_t animationStep) {
    // drawPage must run before _drawAnnos: it clears every annotation and sets the overlay's frame
    // and scales, which the new annotations are drawn with. The frame count is reported to the
    // delegate only after the step is set.
    os::log("%s doc switchPage", "QVDocView::switchPage");
    m_isClear = false;
    m_curAnimationStep = animationStep;
    m_curPage = page;
    m_curentAnnoPicture.reset();
    m_annosView->currentPage = page;
    // A null page gives the overlay ids 0.
    m_annosView->pageID = page ? page->pageID : 0;
    m_annosView->docID = page ? page->docID : 0;
    m_annosView->cleanMyAnnoRecords();
    drawPage(page);
    if (page)
        _drawAnnos(page->annosArray);
    goToAnimationStep(animationStep);
    if (auto d = delegate(); d && d->pageAnimationCount)
        d->pageAnimationCount(*this, QVSwfPlayer::sharedSwfPlayer()->getFrameCount());
}

void QVDocView::drawPage(const std::shared_ptr<QVDocPage>& page) {
    const char* const me = "QVDocView::drawPage";
    os::log("%s page filepath : %s", me, page ? page->filePath.c_str() : "(null)");
    // With no path, it returns before clearing annotations or resizing, so the previous page's
    // geometry stays in force.
    if (!page || page->filePath.empty()) {
        os::log("%s dodID:%u pageId:%u filepath is empty", me, page ? page->docID : 0u,
                page ? page->pageID : 0u);
        return;
    }
    os::Transaction::begin();
    // Disabling actions keeps the frame and path changes below from animating.
    os::Transaction::setDisableActions(true);
    _cleanAllAnnos();
    m_pageWidth = page->pageWidth;
    m_pageHeight = page->pageHeight;
    _resizePageArea();
    if (!onMainThread()) {
        os::Transaction::commit();
        os::requireMainThread("swf thread not in main");
    }
    // The engine may make textures while it opens: its context must be current.
    m_glkView->bindDrawable();
    std::weak_ptr<QVDocView> weakSelf = std::static_pointer_cast<QVDocView>(shared_from_this());
    QVSwfPlayer::sharedSwfPlayer()->openFileWithPath(
        page->filePath, page->aniCfg, [weakSelf, page, me](bool opened) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (opened) {
                if (auto d = self->delegate(); d && d->openFinishSuccess)
                    d->openFinishSuccess(*self, page, page->pageID);
            } else {
                os::log("%s SwfPlayerBase open failed %s", me, page->filePath.c_str());
            }
        });
    m_glkView->setNeedsDisplay();
    os::Transaction::commit();
}

// Stores the step for applicationDidBecomeActive, then moves with animation.
void QVDocView::goToAnimationStep(int32_t step) {
    m_curAnimationStep = step;
    goToAnimationStep(step, true);
}

// Does not store the step; applicationDidBecomeActive uses this to restore the stored one without
// animation.
void QVDocView::goToAnimationStep(int32_t step, bool animate) {
    QVSwfPlayer::sharedSwfPlayer()->goToAnimationStep(step, animate);
}

int32_t QVDocView::getCurrentDocAnnoStepCount() {
    return QVSwfPlayer::sharedSwfPlayer()->getFrameCount();
}

int32_t QVDocView::getNextAnimation() {
    return QVSwfPlayer::sharedSwfPlayer()->nextAnimation();
}

// Clears the drawable once and presents it. m_isClear then makes each later draw stop after
// clearing, until switchPage resets it.
void QVDocView::clear() {
    docCleanAllAnnos();
    if (m_glkView->bindDrawable()) {
        glViewport(0, 0, static_cast<GLsizei>(frame().size.width), static_cast<GLsizei>(frame().size.height));
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        m_glkView->present();
    }
    m_isClear = true;
}

void QVDocView::docCloseAnyway() {
    QVSwfPlayer::sharedSwfPlayer()->closeFile();
}

void QVDocView::undo() {
    m_annosView->undo();
}
void QVDocView::redo() {
    m_annosView->redo();
}

void QVDocView::annoTouchBegin(os::Point point) {
    m_annosView->annoTouchBegin(point);
}
void QVDocView::annoTouchMoved(os::Point point) {
    m_annosView->annoTouchMoved(point);
}
void QVDocView::annoTouchEnded(os::Point point) {
    m_annosView->annoTouchEnded(point);
}
void QVDocView::annoTouchCancelled(os::Point point) {
    m_annosView->annoTouchCancelled(point);
}

// The view handles no touches itself; each phase goes unchanged to the next responder.
void QVDocView::touchesBegan(const os::TouchSet& touches, const os::Event& event) {
    if (os::Responder* next = nextResponder())
        next->touchesBegan(touches, event);
}
void QVDocView::touchesMoved(const os::TouchSet& touches, const os::Event& event) {
    if (os::Responder* next = nextResponder())
        next->touchesMoved(touches, event);
}
void QVDocView::touchesEnded(const os::TouchSet& touches, const os::Event& event) {
    if (os::Responder* next = nextResponder())
        next->touchesEnded(touches, event);
}
void QVDocView::touchesCancelled(const os::TouchSet& touches, const os::Event& event) {
    if (os::Responder* next = nextResponder())
        next->touchesCancelled(touches, event);
}

void QVDocView::swfPlayerNeedDraw() {
    m_glkView->setNeedsDisplay();
}

void QVDocView::swfPlayerOnOpenComplete(int32_t userID) {
    os::log("%s Swf OnOpenComplete userID: %d", "QVDocView::swfPlayerOnOpenComplete", userID);
}

// ---- geometry

void QVDocView::_resizePageArea() {
    // The overlay's transform is reset first so its frame can be set directly below.
    m_annosView->layer().setAffineTransform(os::AffineTransform::identity());
    const float W = static_cast<float>(frame().size.width);
    const float H = static_cast<float>(frame().size.height);
    const float s = static_cast<float>(os::Screen::main().nativeScale());
    const float pw = static_cast<float>(m_pageWidth);
    const float ph = static_cast<float>(m_pageHeight);
    if (!(pw > 0 && ph > 0)) {
        // A page without a size has nothing to draw: an empty page area and
        // viewport, which drawing refuses.
        m_pageRect = os::Rect();
        m_offX = m_offY = 0;
    } else if (m_showMode <= 3) {
        // fminf ignores a NaN operand.
        const float lmax =
            std::fmin(static_cast<float>(m_glMaxWidth) / s / pw, static_cast<float>(m_glMaxHeight) / s / ph);
        const float fx = W / pw;
        const float fy = H / ph;
        float kx = 0, ky = 0, offX = 0, offY = 0;
        bool top = false;
        switch (m_showMode) {
        case 0:
            kx = ky = std::fmin(std::fmin(fx, fy), lmax);
            break;
        case 1:
            // Mode 1 scales each axis on its own to fill the view, with no aspect kept.
            kx = std::fmin(fx, lmax);
            ky = std::fmin(fy, lmax);
            break;
        case 2:
            kx = ky = std::fmin(fx, lmax);
            break;
        default:
            kx = ky = std::fmin(fy, lmax);
            break;
        }
        const float spw = pw * kx;
        const float sph = ph * ky;
        offX = (W - spw) / 2;
        offY = (H - sph) / 2;
        // GL viewport y counts from the bottom. When a width-fitted page is at least as tall as
        // the view, offY = H - sph puts its top at the view's top; the overlay rect starts at y 0
        // to match. For example, H 480 and sph 640 give offY -160.
        if (m_showMode == 2 && !(H > sph)) {
            offY = H - sph;
            top = true;
        } else if (m_showMode == 3 && !(offX > 0)) {
            offX = 0;
        }
        m_offX = offX;
        m_offY = offY;
        m_pageRect = os::Rect(offX, top ? 0 : offY, spw, sph);
    }
    // Page units to points; 0 when the page has no size.
    m_scaleX = m_pageWidth > 0 ? m_pageRect.size.width / m_pageWidth : 0;
    m_scaleY = m_pageHeight > 0 ? m_pageRect.size.height / m_pageHeight : 0;
    const double scale = os::Screen::main().nativeScale();
    // The viewport is in pixels: points times native scale.
    m_lastViewPortX = m_offX * scale;
    m_lastViewPortY = m_offY * scale;
    m_lastViewPortWidth = m_pageRect.size.width * scale;
    m_lastViewPortHeight = m_pageRect.size.height * scale;

    // The frame already places the overlay on the page, so its own offsets are 0 and its scales
    // map page units to points.
    m_annosView->setFrame(m_pageRect);
    // Re-added so it is again the last sublayer, above the subviews' layers.
    m_protectLayer->removeFromSuperlayer();
    m_protectLayer->setFrame(bounds());
    m_protectLayer->setPath(os::Path::rect(bounds()));
    layer().addSublayer(m_protectLayer);
    m_annosView->setClipsToBounds(true);
    m_annosView->offX = 0;
    m_annosView->offY = 0;
    m_annosView->setScaleX(static_cast<float>(m_scaleX));
    m_annosView->setScaleY(static_cast<float>(m_scaleY));
}

os::Rect QVDocView::annoRect() const {
    // Empty before initWithFrame has made the overlay.
    return m_annosView ? m_annosView->frame() : os::Rect();
}

void QVDocView::layoutSubviews() {
    os::View::layoutSubviews();
    if (m_watermarkView && m_watermarkView->bounds().size != bounds().size) {
        m_watermarkView->setFrame(bounds());
        m_watermarkView->setNeedsDisplay();
    }
    // The overlay is first sized to the bounds. If a page has been laid out, _resizePageArea then
    // narrows it to the page rect, and the annotations are redrawn at the new scale.
    if (!m_glkView || m_glkView->bounds().size != bounds().size) {
        if (m_glkView)
            m_glkView->setFrame(bounds());
        if (m_annosView)
            m_annosView->setFrame(bounds());
        if (m_lastViewPortWidth > 0 && m_lastViewPortHeight > 0) {
            _resizePageArea();
            _redrawAnnos();
            m_glkView->setNeedsDisplay();
        }
    }
}

// ---- drawing

void QVDocView::glkViewDrawInRect(os::GLView&, const os::Rect&) {
    // Clearing happens before every check, so a refused draw leaves a transparent view instead of
    // the previous page.
    const char* const me = "QVDocView::glkViewDrawInRect";
    // Logs the thread id when GL drawing is called off the main thread.
    if (!onMainThread()) {
        std::ostringstream id;
        id << std::this_thread::get_id();
        os::log("%s glkView Thread : %s", me, id.str().c_str());
    }
    const bool drawable = std::isfinite(m_lastViewPortX) && std::isfinite(m_lastViewPortY) &&
                          std::isfinite(m_lastViewPortWidth) && std::isfinite(m_lastViewPortHeight) &&
                          m_lastViewPortWidth > 0 && m_lastViewPortHeight > 0;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (!drawable) {
        os::log("%s _lastViewPortWidth < 0 _lastViewPortHeight <= 0", me);
        return;
    }
    if (m_isBackground) {
        os::log("%s backgound forbbid render", me);
        return;
    }
    if (m_isClear) {
        os::log("%s doc onpage draw isClear", me);
        return;
    }
    // The player is shared, so the viewport is set again on every draw before it renders.
    auto player = QVSwfPlayer::sharedSwfPlayer();
    player->setViewPortX(static_cast<float>(m_lastViewPortX), static_cast<float>(m_lastViewPortY),
                         static_cast<float>(m_lastViewPortWidth), static_cast<float>(m_lastViewPortHeight));
    player->draw();
}

// ---- application state

void QVDocView::applicationWillResignActive() {
    // While set, glkViewDrawInRect clears without rendering the page.
    m_isBackground = true;
}

void QVDocView::applicationDidBecomeActive() {
    m_isBackground = false;
    // Seeks the player back to the stored step without animation, then requests a redraw.
    QVSwfPlayer::sharedSwfPlayer()->goToAnimationStep(m_curAnimationStep, false);
    m_glkView->setNeedsDisplay();
}

// ---- snapshot

std::shared_ptr<os::Image> QVDocView::captureCALayerAsCIImage() {
    // Renders only the overlay's layer, that is the annotations and not the GL page. The image is
    // the overlay's bounds size at the screen's scale; returns null with no overlay or an empty,
    // zero or NaN size.
    if (!m_annosView)
        return nullptr;
    const os::Rect b = m_annosView->bounds();
    if (b.isEmpty() || !(b.size.width > 0) || !(b.size.height > 0))
        return nullptr;
    os::ImageContext context(b.size, false, os::Screen::main().scale());
    m_annosView->layer().renderInContext(context.context());
    return context.image();
}

// Returns the input unchanged when it has no pixels or already has the requested size. Otherwise
// the target size is truncated to whole pixels.
std::shared_ptr<os::Image> QVDocView::scaleImage(const std::shared_ptr<os::Image>& image, os::Size size) {
    if (!image)
        return nullptr;
    const double w = image->pixelWidth();
    const double h = image->pixelHeight();
    if (!(w > 0) || !(h > 0) || (w == size.width && h == size.height))
        return image;
    return os::scaledImage(image, static_cast<int>(size.width), static_cast<int>(size.height));
}

// Scales the annotation capture to docPageImage's pixel size and composites the two source-over.
// Without a page image, the capture alone is returned; with no capture, null.
std::shared_ptr<os::Image> QVDocView::getDocPageAndAnnoRenderIamge() {
    std::shared_ptr<os::Image> capture = captureCALayerAsCIImage();
    if (!capture || !docPageImage)
        return capture;
    std::shared_ptr<os::Image> scaled = scaleImage(
        capture, os::Size{double(docPageImage->pixelWidth()), double(docPageImage->pixelHeight())});
    return os::compositeSourceOver(scaled, docPageImage);
}
