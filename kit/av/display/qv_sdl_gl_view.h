// The OpenGL ES video view: an os::GLView (ES 2.0 context, its surface the
// view's drawable) that draws QVGLBuffer frames through the renderer made for
// their format, scaled by its content mode (0 scale to fill, 1 aspect fit,
// 2 aspect fill, anything else aspect fit), stops drawing while the
// application is not in the foreground and can return a snapshot of itself.
// Main thread: display() from another thread posts the frame to the main
// queue instead of waiting for it. Every GL use happens inside the recursive
// GL lock, with the view's context made current and the caller's context
// restored afterwards. Made with std::make_shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kit/av/display/qv_gl_buffer.h"
#include "kit/av/display/qv_gl_render.h"
#include "os/gl/gl_view.h"

// Runs work on the main thread and returns once it has run: inline when
// called there, else synchronously on the main queue.
void QVSHanleInMainThread(const std::function<void()>& work);

class QVSDLGLView : public os::GLView {
public:
    explicit QVSDLGLView(const os::Rect& frame = os::Rect());
    ~QVSDLGLView() override;

    // Draws one frame, or redraws the last one (null), when everything is
    // ready; otherwise returns at once and the frame is dropped.
    void display(std::shared_ptr<QVGLBuffer> frame);
    // Clears the view to a colour (each 0 to 1) and presents it.
    void flushWithColor(float red, float green, float blue, float alpha);
    void flush() { flushWithColor(0, 0, 0, 1); }
    // The view drawn through the view layer at the screen's scale; null for
    // an empty view.
    std::shared_ptr<os::Image> snapshot();

    void setFrame(const os::Rect& frame);
    void layoutSubviews() override;
    int contentMode() const { return m_contentMode; }
    void setContentMode(int mode);
    double scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(double scale);
    double fps() const { return m_fps; }
    void setShouldLockWhileBeingMovedToWindow(bool lock) { m_shouldLockWhileBeingMovedToWindow = lock; }

    void lockGLActive() { m_glActiveLock.lock(); }
    void unlockGLActive() { m_glActiveLock.unlock(); }
    // Fails while drawing is paused, like a busy lock.
    bool tryLockGLActive();
    void toggleGLPaused(bool paused);
    bool glActivePaused() const { return m_glActivePaused.load(); }

    // The media clock of the frame rate, in milliseconds (monotonic by default).
    void setMediaClock(std::function<int64_t()> clock) { m_mediaClock = std::move(clock); }
    // Frames presented since construction (tests read it).
    uint64_t presentCount() const { return m_presentCount; }
    // The renderer of the current format, or null.
    QVGLRender* renderer() const { return m_renderer.get(); }

protected:
    // Makes the renderer for a frame's format; a test may make its own.
    virtual std::unique_ptr<QVGLRender> createRenderWithBuffer(const QVGLBuffer& frame);

private:
    bool setupGLOnce();
    bool setupGL();
    bool setupEAGLContext();
    bool isApplicationActive();
    bool setupRenderer(const QVGLBuffer* frame);
    void invalidateRenderBuffer();
    void displayInternal(const QVGLBuffer* frame);
    void registerApplicationObservers();
    void unregisterApplicationObservers();
    void logZeroSize() const;
    std::shared_ptr<os::Image> snapshotInternal();

    int m_backingWidth = 0;
    int m_backingHeight = 0;
    int32_t m_frameCount = 0;
    int64_t m_lastFrameTime = 0;
    int32_t m_rendererGravity = 1;
    bool m_isRenderBufferInvalidated = false;
    int32_t m_tryLockErrorCount = 0;
    bool m_didSetupGL = false;
    bool m_didStopGL = false;
    // Kept for callers: os::View has no window-move hooks to lock around,
    // and drawing happens on the main thread only, so no move can overlap it.
    [[maybe_unused]] bool m_shouldLockWhileBeingMovedToWindow = true;
    std::atomic<int64_t> m_applicationState{0}; // 0 ask the application, 1 foreground, 2 background
    std::unique_ptr<QVGLRender> m_renderer;     // under the GL lock
    std::atomic<bool> m_glActivePaused{false};
    double m_scaleFactor = 1.0;
    double m_fps = 0;
    int m_contentMode = 0;
    uint64_t m_presentCount = 0;
    std::recursive_mutex m_glActiveLock;
    std::function<int64_t()> m_mediaClock;
};
