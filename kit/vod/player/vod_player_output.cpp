// VodPlayer's media side: PCM to the audio unit, pictures to the video
// surface (access units for its decoder, or images converted on the
// "softvideoqueue" queue, at most four in flight), position, video size and
// first-frame reports, and the first and last frames kept for re-rendering.
#include "kit/vod/player/vod_player.h"

#include <algorithm>
#include <cstring>

#include "kit/common/qvp_log.h"
#include "kit/vod/records/vod_globale_config.h"

namespace {

// Wall-clock seconds as a double, subtracted from requestStartTime and m_playStartTime in the
// first-data logs.
double outputNowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whole steady-clock seconds, used only for the frame-rate window in onVideoRender.
int64_t mediaClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// In multi-instance mode, the audio unit player is created once per player and left not running.
// Otherwise the factory's player is fetched on every call and set running. Both get the session
// category option. Returns null when guarded.
std::shared_ptr<QVAudioUnitSteamer> VodPlayer::vodAudioPlayer() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return nullptr;
    }
    if (m_multiEnable) {
        if (!m_audioUnitSteamer) {
            m_audioUnitSteamer = QVAudioFactory::multiAudioUnitPlayer();
            if (m_audioUnitSteamer) {
                m_audioUnitSteamer->setRunning(false);
                m_audioUnitSteamer->setSessionCategoryOption(m_sessionCategoryOption);
            }
        }
    } else {
        m_audioUnitSteamer = QVAudioFactory::audioUnitPlayer();
        if (m_audioUnitSteamer) {
            m_audioUnitSteamer->setRunning(true);
            m_audioUnitSteamer->setSessionCategoryOption(m_sessionCategoryOption);
        }
    }
    return m_audioUnitSteamer;
}

// Reports 0 after a multi-instance destroy or once the player has gone. Otherwise it reports the
// audio unit's count of unprocessed data. The mutex covers only the copy of the weak pointer.
int32_t VodAudioQueueState::length() const {
    if (destroyedMultiInstance) {
        return 0;
    }
    std::shared_ptr<QVAudioUnitSteamer> audio;
    {
        std::lock_guard<std::mutex> lock(mutex);
        audio = player.lock();
    }
    return audio ? static_cast<int32_t>(audio->unprocessdNumber()) : 0;
}

// Reports the millisecond timestamp only when its whole second changes. For example, 1500 ms then
// 1999 ms gives one report, and 2000 ms gives the next.
void VodPlayer::postionHandler(uint32_t timeStamp) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    const int32_t second = static_cast<int32_t>(timeStamp / 1000);
    if (second == m_position) {
        return;
    }
    m_position = second;
    if (auto app = appDelegate(); app && app->onPosition) {
        app->onPosition(static_cast<int32_t>(timeStamp));
    }
}

// Logs the time to first data once, shared with video through m_firstAVData. It updates the
// position, queues PCM only while playing, and always reports the level.
void VodPlayer::onAudio(uint32_t timeStamp, const QVVodData& data, uint32_t length, uint16_t level) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (!m_firstAVData) {
        const double now = outputNowSeconds();
        os::log("receive first audio data requestToFirstAVTime: %f playToFirstAvTime:%f",
                now - (playItem ? playItem->requestStartTime : 0), now - m_playStartTime);
        m_firstAVData = true;
    }
    auto app = appDelegate();
    if (app && app->onPosition) {
        postionHandler(timeStamp);
    }
    if (m_audioUnitSteamer && m_playing && data) {
        // The length is clamped to the buffer's size.
        m_audioUnitSteamer->insertPCMDataToQueue(data->data(), std::min<uint32_t>(length, data->size()),
                                                 timeStamp);
    }
    if (app && app->onAudioLevel) {
        app->onAudioLevel(level);
    }
}

// With hardware acceleration, the decoder is resized and the size it returns replaces the given
// one. A real size becomes the render size. The first size is kept once. Only a size that is not
// real is reported to the delegate.
void VodPlayer::onVideoParam(uint32_t timeStamp, uint32_t height, uint32_t width, bool realSize) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("onVideoParam dwHeight:%d dwWidth:%d bRealSize:%d", static_cast<int>(height),
            static_cast<int>(width), realSize ? 1 : 0);
    if (VodGlobaleConfig::sharedInstance().hardwareAccelerate && mVideoView) {
        const os::Size size =
            mVideoView->resetH264DecoderSize({static_cast<double>(width), static_cast<double>(height)});
        width = static_cast<uint32_t>(size.width);
        height = static_cast<uint32_t>(size.height);
        QVP_LOG("onVideoParam resetH264DecoderSize  dwHeight:%d dwWidth:%d bRealSize:%d",
                static_cast<int>(height), static_cast<int>(width), realSize ? 1 : 0);
    }
    if (realSize) {
        m_vheight = static_cast<int32_t>(height);
        m_vwidth = static_cast<int32_t>(width);
    }
    // A zero size leaves both fields at 0, so a later call can still record the first size.
    if (m_firstWidth == 0 && m_firstHeight == 0) {
        m_firstWidth = static_cast<int32_t>(width);
        m_firstHeight = static_cast<int32_t>(height);
        QVP_LOG("记录当前首帧的分辨率 width:%d height:%d &%p %s", m_firstWidth, m_firstHeight,
                static_cast<void*>(this), playItem ? playItem->number.value_or("").c_str() : "");
    }
    if (!realSize) {
        if (auto app = appDelegate(); app && app->onVideoParam) {
            app->onVideoParam(timeStamp, height, width);
        }
    }
}

// Renders the frame, then reports once the time in milliseconds from the first video date to now.
void VodPlayer::onVideo(uint32_t timeStamp, const QVVodData& data, uint32_t length) {
    onVideoRender(timeStamp, data, length, m_vwidth, m_vheight);
    // onVideoRender checks the guard itself, so the render runs before this check.
    if (!m_isComputeFirstVideoDate || guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    m_isComputeFirstVideoDate = false;
    const double now = outputNowSeconds() * 1000;
    const double start =
        std::chrono::duration<double, std::milli>(m_plimsaImpl->firstVideoDate().time_since_epoch()).count();
    QVP_LOG("首帧时间 %f - %f =  %f", now, start, now - start);
    if (auto app = appDelegate(); app && app->onFirstVideoUsedTime) {
        app->onFirstVideoUsedTime(now - start);
    }
}

// Keeps the newest frame always and the first frame once. It logs the frame rate over windows of
// at least 10 s, then hands the frame on. With hardware acceleration, the raw data goes to the
// view's decoder. Otherwise it is converted to an image on m_softVideoQueue and drawn on main.
void VodPlayer::onVideoRender(uint32_t timeStamp, const QVVodData& data, uint32_t length, int32_t width,
                              int32_t height) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    m_lastTimeStamp = timeStamp;
    m_lastData = data;
    m_lastLength = length;
    if (!m_firstData) {
        m_firstTimeStamp = timeStamp;
        m_firstData = data;
        m_firstLength = length;
        // The first size is replaced only when both dimensions differ. For example, a first size
        // of 640x360 with a frame at 1280x720 is replaced, but with a frame at 640x720 it is kept.
        if ((m_firstWidth || m_firstHeight) && width && height && m_firstHeight && width != m_firstWidth &&
            height != m_firstHeight) {
            m_firstWidth = width;
            m_firstHeight = height;
            QVP_LOG("记录当前首帧的分辨率与首帧数据不符 width:%d height:%d &%p %s", width, height,
                    static_cast<void*>(this), playItem ? playItem->number.value_or("").c_str() : "");
        }
        QVP_LOG("记录首帧,当前首帧的分辨率 %d*%d %p %d %p %s", m_firstWidth, m_firstHeight,
                static_cast<const void*>(data ? data->data() : nullptr), static_cast<int>(length),
                static_cast<void*>(this), playItem ? playItem->number.value_or("").c_str() : "");
    }
    const int64_t now = mediaClockSeconds();
    const int64_t elapsed = now - m_lastFrameTime;
    // A window closes once 10 s or more have passed. The frames counted are divided by the elapsed
    // seconds: 250 frames over 10 s logs 25.00.
    if (elapsed <= 0) {
        m_lastFrameTime = now;
    } else if (elapsed < 10) {
        ++m_frameCount;
    } else {
        if (length <= 1) {
            os::log("[VodPlayer] [YUV] vod video size <= 1");
        }
        m_lastFrameTime = now;
        os::log("[VodPlayer] [YUV] receive YUV count : %lld fps : %.02f",
                static_cast<long long>(m_frameCount),
                static_cast<double>(m_frameCount) / static_cast<double>(elapsed));
        m_frameCount = 0;
    }
    if (!m_firstAVData) {
        const double t = outputNowSeconds();
        os::log("receive first video data requestToFirstAVTime: %f playToFirstAvTime:%f",
                t - (playItem ? playItem->requestStartTime : 0), t - m_playStartTime);
        m_firstAVData = true;
    }
    auto app = appDelegate();
    // The hardware path returns here, so the four-image limit below applies only to software
    // rendering.
    if (VodGlobaleConfig::sharedInstance().hardwareAccelerate) {
        if (mVideoView && data) {
            mVideoView->receivedRawVideoFrame(data->data(), std::min<uint32_t>(length, data->size()));
        }
        if (app && app->onPosition) {
            postionHandler(timeStamp);
        }
        return;
    }
    if (app && app->onPosition) {
        postionHandler(timeStamp);
    }
    // At most four conversions may be in flight; any frame beyond that is dropped.
    if (m_softCacheCount >= 4) {
        os::log("onVideo data too many, so filter. softCacheCount = %d", m_softCacheCount);
        return;
    }
    ++m_softCacheCount;
    // The queue never holds the player (its last release must happen on the
    // main thread): it converts with the surface taken now, and only while
    // the player lives.
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    auto view = mVideoView;
    // A pixelFormat of 1 selects RGB conversion; any other value selects RGBA.
    const bool rgb = VodGlobaleConfig::sharedInstance().pixelFormat == 1;
    m_softVideoQueue->async([weak, view, rgb, data, width, height] {
        if (weak.expired() || !view) {
            return;
        }
        auto image = rgb ? view->renderVideoWithRGBData(data, width, height)
                         : view->renderVideoWithRGBAData(data, width, height);
        os::DispatchQueue::main()->async([weak, image] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (self->mVideoView) {
                self->mVideoView->renderAsVideoByImage(image);
            }
            // The count is decremented on main only after the image is drawn, which frees a slot
            // for the next frame.
            --self->m_softCacheCount;
        });
    });
}

// Converts a frame synchronously with the same RGB or RGBA choice as onVideoRender. Returns null
// when there is no video view.
std::shared_ptr<os::Image> VodPlayer::convertBitmapRGBA8ToUIImage(const QVVodData& data, int32_t width,
                                                                  int32_t height) {
    auto view = mVideoView;
    if (!view) {
        return nullptr;
    }
    return VodGlobaleConfig::sharedInstance().pixelFormat == 1
               ? view->renderVideoWithRGBData(data, width, height)
               : view->renderVideoWithRGBAData(data, width, height);
}

// Flushes the view, then renders the stored first frame at its first size. onVideoRender also
// stores it as the newest frame.
void VodPlayer::renderPlayerFirstVideoData() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (mVideoView) {
        mVideoView->flush();
    }
    if (m_firstData) {
        QVP_LOG("渲染首帧,当前首帧的分辨率 %d*%d %p %d %p %s", m_firstWidth, m_firstHeight,
                static_cast<const void*>(m_firstData->data()), static_cast<int>(m_firstLength),
                static_cast<void*>(this), playItem ? playItem->number.value_or("").c_str() : "");
        onVideoRender(m_firstTimeStamp, m_firstData, m_firstLength, m_firstWidth, m_firstHeight);
    }
}

// Flushes the view and renders the newest frame again at the current real size.
void VodPlayer::renderPlayerLastVideoData() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (mVideoView) {
        mVideoView->flush();
    }
    if (m_lastData) {
        onVideoRender(m_lastTimeStamp, m_lastData, m_lastLength, m_vwidth, m_vheight);
    }
}

// Drops the audio unit's queued PCM and resumes it.
void VodPlayer::cleanQueuedBuffersData() {
    if (m_audioUnitSteamer) {
        m_audioUnitSteamer->reset();
        m_audioUnitSteamer->resume();
    }
}

// Packs rows into a buffer without the stride padding, taking min(width, linesize) bytes per row.
// For example, linesize 1024, width 1000 and height 2 give 2000 bytes. Invalid input yields an
// empty buffer, not null.
QVVodData VodPlayer::copyFrameData(const uint8_t* data, int32_t linesize, int32_t width, int32_t height) {
    auto out = std::make_shared<std::vector<uint8_t>>();
    if (!data || linesize <= 0 || width <= 0 || height <= 0) {
        return out;
    }
    const size_t row = static_cast<size_t>(std::min(width, linesize));
    out->resize(row * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(out->data() + row * static_cast<size_t>(y), data + static_cast<size_t>(linesize) * y,
                    row);
    }
    return out;
}

// Redraws the image into a new context of the given size. Returns null for a null image or a zero
// dimension.
std::shared_ptr<os::Image> VodPlayer::imageWithImage(const std::shared_ptr<os::Image>& image, os::Size size) {
    if (!image || size.width == 0 || size.height == 0) {
        return nullptr;
    }
    os::ImageContext context(size, false, 0);
    image->drawInRect(context.context(), {{0, 0}, size});
    return context.image();
}

// Fits the ratio into the document view's bounds. If the bounds are wider than the ratio, height
// limits the size; otherwise width does. For example, bounds of 400x300 with ratio 16/9 give
// 400x225. A ratio below 0.001 keeps the full bounds.
os::Rect VodPlayer::adjustMovieGLView(double ratio) const {
    const os::Size bounds = vodDocShowView ? vodDocShowView->bounds().size : os::Size{};
    const double w = bounds.width, h = bounds.height;
    os::Size size{w, h};
    if (ratio >= 0.001) {
        size = (h > 0 && w / h > ratio) ? os::Size{h * ratio, h} : os::Size{w, w / ratio};
    }
    return {{0.001, 0.001}, size};
}
