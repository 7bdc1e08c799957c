// The two views an application places for a recorded session: QVVodDocView,
// the document view (QVDocView) with a delegate slot and a page-fit setting
// of its own, driven by VodPlayer; and VodVideoView, a container holding one
// VodGLView over its bounds. Main thread only; made with make() / create().
#pragma once

#include <cstdint>
#include <memory>

#include "kit/docview/qv_doc_view.h"
#include "kit/vod/player/vod_gl_view.h"
#include "os/view/view.h"

class QVVodDocView : public QVDocView {
public:
    using QVDocView::QVDocView;

    // Also handed to QVDocView's own delegate slot.
    void setVodDocDelegate(const std::weak_ptr<QVDocViewDelegate>& delegate);
    std::shared_ptr<QVDocViewDelegate> vodDocDelegate() const { return m_vodDocDelegate.lock(); }
    // 0 to 3 also become the view's show mode; larger values are only kept.
    void setQVDocModeType(uint64_t type);
    uint64_t qVDocModeType() const { return m_qVDocModeType; }
    void clearVodLastPageAndAnno() {}

private:
    std::weak_ptr<QVDocViewDelegate> m_vodDocDelegate;
    uint64_t m_qVDocModeType = 0;
};

class VodVideoView : public os::View {
public:
    static std::shared_ptr<VodVideoView> initWithFrame(const os::Rect& frame);
    explicit VodVideoView(const os::Rect& frame) : os::View(frame) {}

    const std::shared_ptr<VodGLView>& videoView() const { return m_videoView; }
    // Draws nothing: frames go to videoView through the player.
    void renderVideo(uint32_t, const uint8_t*, uint32_t) {}

private:
    std::shared_ptr<VodGLView> m_videoView;
};
