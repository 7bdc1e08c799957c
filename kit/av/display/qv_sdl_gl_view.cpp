/*
 * Draws decoded video frames with OpenGL ES 2.0 on the main thread and keeps that drawing in step
 * with the application's lifecycle. display() moves a call made off the main thread to the main
 * queue. It then checks the size, the one-time GL setup and whether the application is active, and
 * takes the GL lock. displayInternal() gets a renderer for the frame's format, redoes the gravity
 * when the drawable size changes, renders, presents and updates the frame rate. The recursive GL
 * lock and the atomic pause flag are shared with the application notification handlers, which
 * pause, resume and cache the foreground state. GL setup waits until the view has a non-zero size
 * while the application is active.
 */
#include "kit/av/display/qv_sdl_gl_view.h"

#include <GLES2/gl2.h>

#include <chrono>

#include "kit/av/display/glcommon.h"
#include "os/application.h"
#include "os/dispatch_queue.h"
#include "os/gl/gl_context_keeper.h"
#include "os/graphics/image.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

// Runs the work inline on the main run loop, because a synchronous dispatch to the main queue from
// the main thread would wait on itself.
void QVSHanleInMainThread(const std::function<void()>& work) {
    if (os::RunLoop::main().isCurrent()) {
        work();
        return;
    }
    os::DispatchQueue::main()->sync(work);
}

namespace {

// The default media clock. steady_clock is used so that wall-clock changes cannot bend the
// frame-rate window.
int64_t qvMonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Observers are registered before setup is tried, so a view made in the background still sets up
// GL when the foreground notification arrives, or later through setFrame.
QVSDLGLView::QVSDLGLView(const os::Rect& frame)
    : os::GLView(frame, 2), m_mediaClock(qvMonotonicMilliseconds) {
    registerApplicationObservers();
    // A redisplay asked of the view by the view tree draws the last frame again.
    setDrawCallback([this](os::GLView&, const os::Rect&) {
        // With no renderer yet there is no last frame to redraw.
        if (m_renderer)
            m_renderer->renderBuffer(nullptr);
    });
    if (isApplicationActive())
        setupGLOnce();
}

// The lock waits out any draw in progress. m_didStopGL then keeps display() from drawing again.
QVSDLGLView::~QVSDLGLView() {
    std::lock_guard<std::recursive_mutex> lock(m_glActiveLock);
    m_didStopGL = true;
    if (context() && m_renderer) {
        os::GLContextKeeper keep;
        // Without the view's own context current (an empty view) the names
        // are left to the share group rather than deleted in another's.
        if (bindDrawable()) {
            // The renderer's GL names are freed while the view's context is current. glFinish
            // waits for that work before the context can go away.
            m_renderer->reset();
            glFinish();
        }
    }
    // The renderer object is destroyed even when no context was available to free its names in.
    m_renderer.reset();
    // The notification lambdas capture this, so they must be gone before the view is.
    unregisterApplicationObservers();
}

void QVSDLGLView::logZeroSize() const {
    os::log("[QVSDLGLView] 避免零尺寸导致崩溃");
}

// The lock is held on return only when this returns true. The pause flag is read after the lock is
// taken, so a pause set by toggleGLPaused under the same lock is always seen. Because the lock is
// recursive, a thread that already holds it also succeeds here.
bool QVSDLGLView::tryLockGLActive() {
    if (!m_glActiveLock.try_lock())
        return false;
    if (m_glActivePaused.load()) {
        m_glActiveLock.unlock();
        return false;
    }
    return true;
}

void QVSDLGLView::toggleGLPaused(bool paused) {
    std::lock_guard<std::recursive_mutex> lock(m_glActiveLock);
    // Pending GL work is finished only on the change to paused, and only if a context exists.
    // Pausing again while already paused does nothing but store the flag.
    if (paused && !m_glActivePaused.load() && context()) {
        os::GLContextKeeper keep;
        if (bindDrawable())
            glFinish();
    }
    m_glActivePaused = paused;
}

// Uses the try-lock rather than waiting, so while drawing is paused or the lock is busy setup
// returns false and is retried at the next trigger.
bool QVSDLGLView::setupGLOnce() {
    if (m_didSetupGL)
        return true;
    if (!tryLockGLActive())
        return false;
    const bool ok = setupGL();
    unlockGLActive();
    return ok;
}

bool QVSDLGLView::setupGL() {
    if (m_didSetupGL)
        return true;
    const os::Size size = bounds().size;
    if (!(size.width > 0) || !(size.height > 0)) {
        logZeroSize();
        return false;
    }
    layer().setBackgroundColor(std::nullopt);
    m_scaleFactor = os::Screen::main().scale();
    // A screen scale under 0.1, for example 0, would give an empty drawable, so 1.0 is used
    // instead.
    if (m_scaleFactor < 0.1)
        m_scaleFactor = 1.0;
    layer().setContentsScale(m_scaleFactor);
    if (!context()) {
        os::log("failed to setup EAGLContext\n");
        return false;
    }
    // Restores the caller's context when setup returns.
    os::GLContextKeeper keep;
    m_didSetupGL = false;
    if (setupEAGLContext()) {
        os::log("OK setup GL\n");
        m_didSetupGL = true;
    } else {
        os::log("failed to setupEAGLContext");
    }
    return m_didSetupGL;
}

bool QVSDLGLView::setupEAGLContext() {
    // The drawable's storage is the view's surface, made at bounds x scale.
    if (!bindDrawable())
        return false;
    // The size recorded here is what displayInternal compares with the drawable to notice a
    // resize.
    m_backingWidth = drawableWidth();
    m_backingHeight = drawableHeight();
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        os::log("failed to setup GL %x\n", error);
        return false;
    }
    return true;
}

void QVSDLGLView::setFrame(const os::Rect& frame) {
    os::View::setFrame(frame);
    const os::Size size = bounds().size;
    if (size.width > 0 && size.height > 0) {
        // A view created empty sets up GL the first time it gets a size, provided the application
        // is active.
        if (!m_didSetupGL && isApplicationActive())
            setupGLOnce();
    } else {
        logZeroSize();
    }
}

void QVSDLGLView::layoutSubviews() {
    os::GLView::layoutSubviews();
    const os::Size size = bounds().size;
    if (size.width > 0 && size.height > 0) {
        // The scale is refreshed only while the view is in a window. The invalidation that follows
        // forces the gravity to be recomputed and the last frame redrawn.
        if (window())
            m_scaleFactor = os::Screen::main().scale();
        invalidateRenderBuffer();
    } else {
        logZeroSize();
    }
}

void QVSDLGLView::setContentMode(int mode) {
    m_contentMode = mode;
    // Modes 0 to 2 go to the renderer unchanged and anything else becomes 1. For example, mode 4
    // draws as aspect fit while contentMode() still returns 4.
    m_rendererGravity = mode >= 0 && mode < 3 ? mode : 1;
    invalidateRenderBuffer();
}

void QVSDLGLView::setScaleFactor(double scale) {
    m_scaleFactor = scale;
    invalidateRenderBuffer();
}

void QVSDLGLView::invalidateRenderBuffer() {
    os::log("invalidateRenderBuffer\n");
    std::lock_guard<std::recursive_mutex> lock(m_glActiveLock);
    // The flag is consumed by the next draw that reaches displayInternal. If this redraw is
    // dropped (no setup, background, paused), the flag waits for the next frame.
    m_isRenderBufferInvalidated = true;
    display(nullptr);
}

bool QVSDLGLView::isApplicationActive() {
    // Caches what the notifications reported: 1 foreground, 2 background. Only 0, set before any
    // foreground or background notification, asks the application, synchronously on the main
    // thread.
    const int64_t state = m_applicationState.load();
    if (state == 1)
        return true;
    if (state == 2)
        return false;
    bool active = false;
    QVSHanleInMainThread(
        [&] { active = os::Application::shared().applicationState() == os::Application::State::Active; });
    return active;
}

void QVSDLGLView::display(std::shared_ptr<QVGLBuffer> frame) {
    if (!os::RunLoop::main().isCurrent()) {
        // GL views are main-thread objects; waiting here for the main thread
        // while it waits for the GL lock would deadlock, so the frame is posted.
        std::weak_ptr<os::View> weak = weak_from_this();
        // The weak pointer lets a frame posted for a view that has since been destroyed be
        // dropped.
        os::DispatchQueue::main()->async([weak, frame = std::move(frame)]() mutable {
            if (auto self = std::static_pointer_cast<QVSDLGLView>(weak.lock()))
                self->display(std::move(frame));
        });
        return;
    }
    const os::Size size = bounds().size;
    if (!(size.width > 0) || !(size.height > 0)) {
        logZeroSize();
        return;
    }
    // Frames in the background or before setup are dropped without a log.
    if (!m_didSetupGL || !isApplicationActive())
        return;
    if (!tryLockGLActive()) {
        // Logs failures 0, 100, 200 and so on, so a long pause does not flood the log.
        if (m_tryLockErrorCount % 100 == 0)
            os::log("QVSDLGLView:display: unable to tryLock GL active: %d\n", m_tryLockErrorCount);
        ++m_tryLockErrorCount;
        return;
    }
    m_tryLockErrorCount = 0;
    if (context() && !m_didStopGL) {
        os::GLContextKeeper keep;
        // Binding makes the view's context current on its surface, remade
        // first at the view's current size and scale.
        if (bindDrawable())
            displayInternal(frame.get());
    }
    unlockGLActive();
}

void QVSDLGLView::displayInternal(const QVGLBuffer* frame) {
    // With no usable renderer nothing is presented, and m_presentCount stays as it was.
    if (!setupRenderer(frame)) {
        os::log(frame ? "QVSDLGLView: setupDisplay failed\n" : "QVSDLGLView: setupDisplay not ready\n");
        return;
    }
    layer().setContentsScale(m_scaleFactor);
    // A size change the layout pass did not report counts the same.
    if (m_isRenderBufferInvalidated || drawableWidth() != m_backingWidth ||
        drawableHeight() != m_backingHeight) {
        os::log("QVSDLGLView: renderbufferStorage fromDrawable\n");
        m_isRenderBufferInvalidated = false;
        m_backingWidth = drawableWidth();
        m_backingHeight = drawableHeight();
        m_renderer->setGravity(m_rendererGravity, m_backingWidth, m_backingHeight);
    }
    glViewport(0, 0, m_backingWidth, m_backingHeight);
    if (!m_renderer->renderBuffer(frame))
        os::log("[EGL] QV_GLES2_render failed\n");
    if (present())
        ++m_presentCount;

    // The frame rate is counted over windows of at least 1000 ms. With clock values 0, then 10 to
    // 500 in steps of 10, then 2000: the first frame starts the window at 0, the next 50 are
    // counted, and the frame at 2000 gives 50*1000/2000 = 25. The closing frame is not counted. A
    // clock that does not advance restarts the window without clearing the count.
    const int64_t now = m_mediaClock();
    const int64_t elapsed = now - m_lastFrameTime;
    if (elapsed <= 0) {
        m_lastFrameTime = now;
    } else if (elapsed < 1000) {
        ++m_frameCount;
    } else {
        m_fps = static_cast<double>(m_frameCount) * 1000.0 / static_cast<double>(elapsed);
        m_frameCount = 0;
        m_lastFrameTime = now;
    }
}

bool QVSDLGLView::setupRenderer(const QVGLBuffer* frame) {
    // A redraw (null frame) succeeds only if a renderer already exists.
    if (!frame)
        return m_renderer != nullptr;
    // A valid renderer of the same format is kept, so its textures carry over from frame to frame.
    if (m_renderer && m_renderer->isvalidate() && m_renderer->isFormat(static_cast<int32_t>(frame->format)))
        return true;
    // Frees the old renderer's GL names while the view's context is current, before the object is
    // dropped.
    if (m_renderer)
        m_renderer->reset();
    m_renderer.reset();
    m_renderer = createRenderWithBuffer(*frame);
    // A renderer whose shaders fail to build is kept but reported as failed. The next frame finds
    // it invalid and replaces it.
    if (m_renderer && m_renderer->isvalidate() && m_renderer->useShader()) {
        m_renderer->setGravity(m_rendererGravity, m_backingWidth, m_backingHeight);
        return true;
    }
    return false;
}

std::unique_ptr<QVGLRender> QVSDLGLView::createRenderWithBuffer(const QVGLBuffer& frame) {
    QV_GLES2_printString("Version", GL_VERSION);
    QV_GLES2_printString("Vendor", GL_VENDOR);
    QV_GLES2_printString("Renderer", GL_RENDERER);
    QV_GLES2_printString("Extensions", GL_EXTENSIONS);
    std::unique_ptr<QVGLRender> r;
    // The three RGB formats share one renderer. An unknown format gives null, so setupRenderer
    // fails and the frame is dropped.
    switch (frame.format) {
    case kQVGLFormatI420:
        r = QVGLRender::create<QVYUVRenderI420>();
        break;
    case kQVGLFormatNV12:
        r = QVGLRender::create<QVYUVRenderNV12>();
        break;
    case kQVGLFormatRV16:
    case kQVGLFormatRV24:
    case kQVGLFormatRV32:
        r = QVGLRender::create<QVRGBRender>();
        break;
    case kQVGLFormatVTB:
        r = QVGLRender::create<QVVTBRender>();
        break;
    default:
        os::log("[QVSDLGLView] error : can't fit a GLRender");
        return nullptr;
    }
    if (r)
        r->setFormat(static_cast<int32_t>(frame.format));
    return r;
}

void QVSDLGLView::flushWithColor(float red, float green, float blue, float alpha) {
    // Only red, green and alpha are range-checked. A blue out of range reaches glClearColor, which
    // clamps it.
    if (red < 0 || red > 1) {
        os::log("[EGL] flush red invalidate");
        return;
    }
    if (green < 0 || green > 1) {
        os::log("[EGL] flush green invalidate");
        return;
    }
    if (alpha < 0 || alpha > 1) {
        os::log("[EGL] flush alpha invalidate");
        return;
    }
    if (!context()) {
        os::log("[EGL] flush failed");
        return;
    }
    if (!m_renderer || !isApplicationActive())
        return;
    // The renderer's texture is cleared before the view is cleared.
    m_renderer->cleanTexture();
    os::GLContextKeeper keep;
    if (!bindDrawable())
        return;
    // Uses the backing size from the last setup or draw, not the current drawable size.
    glViewport(0, 0, m_backingWidth, m_backingHeight);
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    // The renderers clear with the default colour again.
    glClearColor(0, 0, 0, 0);
    if (present())
        ++m_presentCount;
}

std::shared_ptr<os::Image> QVSDLGLView::snapshot() {
    // Holding the GL lock keeps a snapshot from overlapping a draw.
    std::lock_guard<std::recursive_mutex> lock(m_glActiveLock);
    return snapshotInternal();
}

std::shared_ptr<os::Image> QVSDLGLView::snapshotInternal() {
    const os::Size size = bounds().size;
    if (!(size.width > 0) || !(size.height > 0))
        return nullptr;
    // The image is made at the screen's scale and not at m_scaleFactor.
    os::ImageContext ctx(size, false, os::Screen::main().scale());
    layer().renderInContext(ctx.context());
    return ctx.image();
}

void QVSDLGLView::registerApplicationObservers() {
    auto& center = os::NotificationCenter::defaultCenter();
    // Used only in the log lines of the handlers.
    auto state = [] { return static_cast<int>(os::Application::shared().applicationState()); };
    center.addObserver(this, std::string(os::UIApplicationWillEnterForegroundNotification), nullptr,
                       [this, state](const os::Notification&) {
                           os::log("QVSDLGLView:applicationWillEnterForeground: %d", state());
                           // This runs before the unpause below, so it succeeds only if drawing
                           // was not paused. The attempt in the did-become-active handler comes
                           // after this unpause.
                           setupGLOnce();
                           m_applicationState = 1;
                           toggleGLPaused(false);
                       });
    center.addObserver(this, std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [this, state](const os::Notification&) {
                           os::log("QVSDLGLView:applicationDidBecomeActive: %d", state());
                           setupGLOnce();
                           toggleGLPaused(false);
                       });
    // Resigning active pauses drawing but leaves the cached state alone. display() then reaches
    // the try-lock and counts its failures.
    center.addObserver(this, std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [this, state](const os::Notification&) {
                           os::log("QVSDLGLView:applicationWillResignActive: %d", state());
                           toggleGLPaused(true);
                       });
    center.addObserver(this, std::string(os::UIApplicationDidEnterBackgroundNotification), nullptr,
                       [this, state](const os::Notification&) {
                           os::log("QVSDLGLView:applicationDidEnterBackground: %d", state());
                           // Background sets the state before pausing, so display() returns before
                           // the try-lock, without logging.
                           m_applicationState = 2;
                           toggleGLPaused(true);
                       });
    center.addObserver(this, std::string(os::UIApplicationWillTerminateNotification), nullptr,
                       [this, state](const os::Notification&) {
                           os::log("QVSDLGLView:applicationWillTerminate: %d", state());
                           toggleGLPaused(true);
                       });
}

void QVSDLGLView::unregisterApplicationObservers() {
    // Removes every observer registered with this view, all five of them.
    os::NotificationCenter::defaultCenter().removeObserver(this);
}
