/*
 * Keeps the playback document view's own delegate and mode, passing each on to QVDocView, and
 * builds the video container with a VodGLView filling its bounds.
 */
#include "kit/vod/player/qv_vod_doc_view.h"

void QVVodDocView::setVodDocDelegate(const std::weak_ptr<QVDocViewDelegate>& delegate) {
    m_vodDocDelegate = delegate;
    setDelegate(delegate);
}

void QVVodDocView::setQVDocModeType(uint64_t type) {
    m_qVDocModeType = type;
    if (type <= 3) {
        setShowMode(type);
    }
}

std::shared_ptr<VodVideoView> VodVideoView::initWithFrame(const os::Rect& frame) {
    auto view = std::make_shared<VodVideoView>(frame);
    view->m_videoView = VodGLView::initWithFrame(view->bounds());
    view->addSubview(view->m_videoView);
    return view;
}
