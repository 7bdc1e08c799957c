/*
 * Builds and rewires the camera filter chain that feeds the preview view and a delegate. A capture
 * object creates its camera, preview view, blend filters and watermark source lazily, on first
 * use. reloadFilter runs cleanFilter to drop every target link, then rebuilds the chain: camera,
 * an optional crop, a beauty or empty filter, then either an output stage and the preview, or
 * alpha blends that mix in a watermark rendered from a view. The output stage's completion block
 * passes each processed pixel buffer to the delegate. Application activity notifications pause and
 * resume the camera, and setters that change the chain's shape call reloadFilter.
 */
#include "kit/av/camera/qv_video_capture.h"

#include <GLES2/gl2.h>

#include "os/application.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/view/screen.h"

namespace {

// Formats a size as "{w, h}" using %g, so 720 by 1280 prints as {720, 1280}; snprintf truncates
// rather than overruns the buffer.
std::string qvCaptureSizeText(os::Size s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height);
    return buf;
}

} // namespace

// The observers capture only a weak pointer, so a notification that arrives after the capture is
// gone does nothing. setBeautyFace already runs reloadFilter, which creates the camera and the
// preview here. The object is owned by a shared_ptr by then, so weak_from_this inside the rebuild
// yields a live pointer.
std::shared_ptr<QVVideoCapture>
QVVideoCapture::initWithVideoConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration) {
    std::shared_ptr<QVVideoCapture> capture(new QVVideoCapture(std::move(configuration)));
    std::weak_ptr<QVVideoCapture> weak = capture;
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    center.addObserver(capture.get(), std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->willEnterBackground();
                       });
    center.addObserver(capture.get(), std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->willEnterForeground();
                       });
    capture->setBeautyFace(capture->m_configuration ? capture->m_configuration->beautyFace() : false);
    if (capture->m_configuration)
        capture->m_outputImageOrientation = capture->m_configuration->outputImageOrientation();
    capture->setBeautyLevel(0.5);
    capture->setBrightLevel(0.5);
    capture->setZoomScale(1.0);
    // The mirror flag is stored without a rebuild, so it takes effect from the next reloadFilter,
    // through reloadMirror.
    if (capture->m_configuration)
        capture->m_mirror = capture->m_configuration->mirror();
    return capture;
}

QVVideoCapture::QVVideoCapture(std::shared_ptr<QVLiveVideoConfiguration> configuration)
    : m_configuration(std::move(configuration)) {}

// Observers were registered under this raw pointer, so they are removed by the same key.
QVVideoCapture::~QVVideoCapture() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_videoCamera)
        m_videoCamera->source().stopCameraCapture();
}

os::CameraInput* QVVideoCapture::videoCamera() {
    return videoCameraShared().get();
}

// Without a configuration, the camera stays null, and every camera-dependent setter becomes a
// no-op. If create returns null, the next call tries again. Both sources start unmirrored; front
// mirroring is switched on later by reloadMirror.
std::shared_ptr<os::CameraInput> QVVideoCapture::videoCameraShared() {
    if (!m_videoCamera && m_configuration) {
        const std::string preset = m_configuration->avSessionPreset();
        const long position = static_cast<long>(m_configuration->cameraPostion());
        os::log("[QVVideoCapture] use %s, position : %d", preset.c_str(), static_cast<int>(position));
        m_videoCamera = os::CameraInput::create(preset, static_cast<os::CaptureDevicePosition>(position));
        if (m_videoCamera) {
            os::CameraSource& source = m_videoCamera->source();
            source.setOutputImageOrientation(static_cast<long>(m_configuration->outputImageOrientation()));
            source.setHorizontallyMirrorFrontFacingCamera(false);
            source.setHorizontallyMirrorRearFacingCamera(false);
            source.setFrameRate(static_cast<int32_t>(m_configuration->videoFrameRate()));
        }
    }
    return m_videoCamera;
}

// The preview starts at the screen's bounds and resizes with its parent; setPreView later sets it
// to the host's size.
std::shared_ptr<QVPreviewView> QVVideoCapture::previewView() {
    if (!m_previewView) {
        m_previewView = QVPreviewView::initWithFrame(os::Screen::main().bounds());
        m_previewView->setAutoresizingMask(os::ViewAutoresizingFlexibleWidth |
                                           os::ViewAutoresizingFlexibleHeight);
        if (m_configuration)
            m_previewView->setFillMode(m_configuration->previewFillMode());
    }
    return m_previewView;
}

// Created once with mix 1.0 and reused across rebuilds, which is why cleanFilter must strip its
// targets each time.
std::shared_ptr<os::AlphaBlendFilter> QVVideoCapture::blendFilter() {
    if (!m_blendFilter) {
        m_blendFilter = std::make_shared<os::AlphaBlendFilter>(1.0);
        m_blendFilter->disableSecondFrameCheck();
    }
    return m_blendFilter;
}

std::shared_ptr<os::AlphaBlendFilter> QVVideoCapture::blendFilterMirror() {
    if (!m_blendFilterMirror) {
        m_blendFilterMirror = std::make_shared<os::AlphaBlendFilter>(1.0);
        m_blendFilterMirror->disableSecondFrameCheck();
    }
    return m_blendFilterMirror;
}

std::shared_ptr<os::View> QVVideoCapture::waterMarkContentView() {
    if (!m_waterMarkContentView) {
        const os::Size size = m_configuration ? m_configuration->videoSize() : os::Size{};
        m_waterMarkContentView = std::make_shared<os::View>(os::Rect(0, 0, size.width, size.height));
        m_waterMarkContentView->setAutoresizingMask(os::ViewAutoresizingFlexibleWidth |
                                                    os::ViewAutoresizingFlexibleHeight);
    }
    return m_waterMarkContentView;
}

// Creating the view source also creates the watermark content view, sized to the configured video
// size.
std::shared_ptr<os::ViewSource> QVVideoCapture::uiElementInput() {
    if (!m_uiElementInput)
        m_uiElementInput = std::make_shared<os::ViewSource>(waterMarkContentView());
    return m_uiElementInput;
}

// Repeated calls with the same value return early. When starting, the chain is rebuilt before
// capture begins, so the first frames already have targets. When stopping, capture ends before the
// links are cleared. The preview is shown or hidden on the main queue, and that step is skipped if
// the capture no longer exists.
void QVVideoCapture::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    std::weak_ptr<QVVideoCapture> weak = weak_from_this();
    if (running) {
        os::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                if (self->m_previewView)
                    self->m_previewView->setHidden(false);
        });
        os::Application::shared().setIdleTimerDisabled(true);
        reloadFilter();
        if (videoCamera())
            videoCamera()->source().startCameraCapture();
    } else {
        if (videoCamera())
            videoCamera()->source().stopCameraCapture();
        cleanFilter();
        os::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                if (self->m_previewView)
                    self->m_previewView->setHidden(true);
        });
    }
}

// The preview is inserted at index 0, behind the host's other subviews. layoutSubviews is called
// at once so the preview's surface matches its new frame. A null host only detaches the preview.
// Position 2 (logged as front in reloadFilter) sets camera mode 0, which draws mirrored. Position
// 1 sets mode 2, which draws unmirrored. Other positions leave the mode as it is.
void QVVideoCapture::setPreView(const std::shared_ptr<os::View>& host) {
    std::shared_ptr<QVPreviewView> preview = previewView();
    if (preview->superview())
        preview->removeFromSuperview();
    if (host) {
        host->insertSubview(preview, 0);
        preview->setFrame(os::Rect(0, 0, host->frame().size.width, host->frame().size.height));
        os::log("[QVVideoCapture] setPreView %p ,ishide:%d", static_cast<const void*>(host.get()),
                host->isHidden() ? 1 : 0);
        if (host->isHidden())
            host->setHidden(false);
        preview->layoutSubviews();
    }
    const long position = captureDevicePosition();
    if (position == 2)
        preview->setCameraMode(0);
    else if (position == 1)
        preview->setCameraMode(2);
}

// Returns the host view the preview sits in, not the preview itself.
std::shared_ptr<os::View> QVVideoCapture::preView() const {
    return m_previewView ? m_previewView->superview() : nullptr;
}

// Calling this creates the camera if a configuration exists; with no camera it returns 0.
long QVVideoCapture::captureDevicePosition() {
    os::CameraInput* camera = videoCamera();
    return camera ? static_cast<long>(camera->source().cameraPosition()) : 0;
}

// The only move is rotateCamera, which toggles the camera, so an equal position returns early. The
// frame rate is reapplied after the switch. The chain is rebuilt because the watermark branch
// depends on the position.
void QVVideoCapture::setCaptureDevicePosition(long position) {
    os::CameraInput* camera = videoCamera();
    if (!camera || position == static_cast<long>(camera->source().cameraPosition()))
        return;
    camera->source().rotateCamera();
    if (m_configuration)
        camera->source().setFrameRate(static_cast<int32_t>(m_configuration->videoFrameRate()));
    if (position == 2)
        previewView()->setCameraMode(0);
    else if (position == 1)
        previewView()->setCameraMode(2);
    reloadFilter();
}

void QVVideoCapture::setOutputImageOrientation(int64_t orientation) {
    if (orientation == m_outputImageOrientation)
        return;
    m_outputImageOrientation = orientation;
    if (videoCamera())
        videoCamera()->source().setOutputImageOrientation(static_cast<long>(orientation));
    reloadFilter();
}

void QVVideoCapture::setBeautyFace(bool on) {
    m_beautyFace = on;
    reloadFilter();
}

// The level is always stored, so reloadFilter copies it into a new beauty filter. It is applied
// live only while beauty is on.
void QVVideoCapture::setBeautyLevel(double level) {
    m_beautyLevel = level;
    if (m_beautyFilter)
        m_beautyFilter->setBeautyLevel(level);
}

void QVVideoCapture::setBrightLevel(double level) {
    m_brightLevel = level;
    if (m_beautyFilter)
        m_beautyFilter->setBrightLevel(level);
}

// m_zoomScale is stored only when the device exists and accepted the configuration lock; otherwise
// the old value stays.
void QVVideoCapture::setZoomScale(double scale) {
    os::CameraInput* camera = videoCamera();
    std::shared_ptr<os::CaptureDevice> device = camera ? camera->source().inputCamera() : nullptr;
    if (!device || !device->lockForConfiguration())
        return;
    device->setVideoZoomFactor(scale);
    device->unlockForConfiguration();
    m_zoomScale = scale;
}

// Only changes the camera source; the configuration's frame rate, reapplied on camera switches, is
// left as it was.
void QVVideoCapture::setVideoFrameRate(int64_t fps) {
    os::CameraInput* camera = videoCamera();
    if (fps <= 0 || !camera || fps == camera->source().frameRate())
        return;
    camera->source().setFrameRate(static_cast<int32_t>(fps));
}

int64_t QVVideoCapture::videoFrameRate() {
    os::CameraInput* camera = videoCamera();
    return camera ? camera->source().frameRate() : 0;
}

// The old view is dropped from its superview only if it still has one. Both blend mixes follow the
// new view's alpha; for example, alpha 0.6 gives mix 0.6, and a null view gives 0. A non-null view
// sends the rebuild down the blend branch.
void QVVideoCapture::setWarterMarkView(const std::shared_ptr<os::View>& view) {
    if (m_warterMarkView && m_warterMarkView->superview()) {
        m_warterMarkView->removeFromSuperview();
        m_warterMarkView.reset();
    }
    m_warterMarkView = view;
    const double alpha = view ? view->alpha() : 0.0;
    blendFilter()->setMix(alpha);
    blendFilterMirror()->setMix(alpha);
    if (view)
        waterMarkContentView()->addSubview(view);
    reloadFilter();
}

void QVVideoCapture::setCameraMode(int32_t mode) {
    previewView()->setCameraMode(mode);
}

// Returns null before the first rebuild. The next-frame capture must be requested before the
// framebuffer is read.
std::shared_ptr<os::Image> QVVideoCapture::currentImage() {
    if (!m_filter)
        return nullptr;
    m_filter->useNextFrameForImageCapture();
    return m_filter->imageFromCurrentFramebuffer();
}

long QVVideoCapture::numberOfCaptureDevices() {
    return static_cast<long>(os::CameraSettings::devices().size());
}

// Stages that are still null are skipped. The blend filters and view source are created here if
// they are missing.
void QVVideoCapture::cleanFilter() {
    if (m_filter)
        m_filter->removeAllTargets();
    blendFilter()->removeAllTargets();
    uiElementInput()->removeAllTargets();
    if (videoCamera())
        videoCamera()->removeAllTargets();
    if (m_output)
        m_output->removeAllTargets();
    if (m_cropfilter)
        m_cropfilter->removeAllTargets();
    if (m_mirrorFilter)
        m_mirrorFilter->removeAllTargets();
    blendFilterMirror()->removeAllTargets();
}

// Front mirroring at the source is on only when the mirror flag is set and the position is 2.
void QVVideoCapture::reloadMirror() {
    if (os::CameraInput* camera = videoCamera())
        camera->source().setHorizontallyMirrorFrontFacingCamera(m_mirror && captureDevicePosition() == 2);
}

// Each call makes new output, main and mirror filters, so the completion blocks and sizes below
// must be set again every time. A crop rect equal to (0,0,1,1) skips the crop stage; any other
// rect puts a crop filter between the camera and the main filter.
void QVVideoCapture::reloadFilter() {
    cleanFilter();
    m_output = std::make_shared<QVEmptyFilter>();
    if (m_beautyFace) {
        auto beauty = std::make_shared<QVBeautyFilter>();
        beauty->setBeautyLevel(m_beautyLevel);
        beauty->setBrightLevel(m_brightLevel);
        m_filter = beauty;
        m_beautyFilter = beauty;
    } else {
        m_filter = std::make_shared<QVEmptyFilter>();
        m_beautyFilter.reset();
    }
    m_mirrorFilter = std::make_shared<QVMirrorFilter>();
    reloadMirror();

    m_preset = m_configuration ? m_configuration->avSessionPreset() : std::string();
    m_cropRect = m_configuration ? m_configuration->cropRect() : os::Rect();
    std::shared_ptr<os::CameraInput> camera = videoCameraShared();
    std::shared_ptr<QVPreviewView> preview = previewView();
    if (m_cropRect == os::Rect(0, 0, 1, 1)) {
        m_cropfilter.reset();
        if (camera)
            camera->addTarget(m_filter);
    } else {
        m_cropfilter = std::make_shared<os::CropFilter>(m_cropRect);
        if (camera)
            camera->addTarget(m_cropfilter);
        m_cropfilter->addTarget(m_filter);
    }

    if (!m_warterMarkView) {
        m_filter->addTarget(m_output);
        m_output->addTarget(preview);
    } else {
        m_filter->addTarget(blendFilter());
        uiElementInput()->addTarget(blendFilter());
        // For position 2, the preview receives the mirror blend, made from the filtered frame plus
        // the mirrored watermark. The output stage gets the unmirrored blend and has no preview
        // target, so the delegate gets an unmirrored watermark.
        if (captureDevicePosition() == 2) {
            os::log("[QVVideoCapture] use AVCaptureDevicePositionFront");
            m_filter->addTarget(blendFilterMirror());
            uiElementInput()->addTarget(m_mirrorFilter);
            m_mirrorFilter->addTarget(blendFilterMirror());
            blendFilterMirror()->addTarget(preview);
            blendFilter()->addTarget(m_output);
        } else {
            os::log("[QVVideoCapture] use AVCaptureDevicePositionBack");
            blendFilter()->addTarget(m_output);
            m_output->addTarget(preview);
        }
        std::weak_ptr<QVVideoCapture> weak = weak_from_this();
        // Updating the view source after each processed frame renders the watermark view again for
        // every frame.
        m_filter->setFrameProcessingCompletionBlock([weak](os::FilterOutput&) {
            if (auto self = weak.lock())
                if (auto input = self->m_uiElementInput)
                    input->update();
        });
    }

    // Without a configuration, the size is zero. The mirror blend and mirror filter are not forced
    // to this size.
    const os::Size size = m_configuration ? m_configuration->videoSize() : os::Size{};
    m_filter->forceProcessingAtSize(size);
    m_output->forceProcessingAtSize(size);
    blendFilter()->forceProcessingAtSize(size);
    uiElementInput()->forceProcessingAtSize(size);
    os::log("[QVVideoCapture] chain at %s", qvCaptureSizeText(size).c_str());

    std::weak_ptr<QVVideoCapture> weak = weak_from_this();
    m_output->setFrameProcessingCompletionBlock([weak](os::FilterOutput& stage) {
        if (auto self = weak.lock())
            self->processVideo(stage);
    });
}

// Nothing is sent without a delegate, its callback or a pixel buffer. The size argument is width
// times height, not a byte count; for example, 720 by 1280 gives 921600, while the row stride is
// passed separately.
void QVVideoCapture::processVideo(os::FilterOutput& output) {
    auto delegate = m_delegate.lock();
    if (!delegate || !delegate->captureOutput)
        return;
    std::shared_ptr<os::PixelBuffer> buffer = output.outputPixelBuffer();
    if (!buffer)
        return;
    const os::PixelBuffer::Plane& plane = buffer->plane(0);
    delegate->captureOutput(*this, plane.base, static_cast<int32_t>(buffer->width() * buffer->height()),
                            static_cast<int32_t>(buffer->width()), static_cast<int32_t>(buffer->height()),
                            static_cast<uint64_t>(plane.bytesPerRow), buffer);
}

// Only a camera that already exists is paused. glFinish runs synchronously on the filter context's
// queue, so pending GL work completes before the method returns, and only when that context
// exists.
void QVVideoCapture::willEnterBackground() {
    os::Application::shared().setIdleTimerDisabled(false);
    if (m_videoCamera)
        m_videoCamera->source().pauseCameraCapture();
    os::FilterContext::shared().runSync([] {
        if (os::FilterContext::shared().context())
            glFinish();
    });
}

// Resumes the camera only if it was already created, then disables the idle timer again, mirroring
// willEnterBackground.
void QVVideoCapture::willEnterForeground() {
    if (m_videoCamera)
        m_videoCamera->source().resumeCameraCapture();
    os::Application::shared().setIdleTimerDisabled(true);
}
