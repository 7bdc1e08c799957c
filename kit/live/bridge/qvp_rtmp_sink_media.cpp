// The sink's audio and video: PCM to the player and frames to the video view
// at once, the delegate told on the main thread only when it takes the call.
#include "kit/live/bridge/qvp_rtmp_sink_internal.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/common/qvp_log.h"

using namespace qvp_sink;

// ---- Media ----

void QVPRtmpSink::OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) {
    m_audioLevelSum += level;
    if (level == 0) {
        ++m_zeroLevelCount;
    }
    m_audioIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, avarage level: %.02f, zero level: %.02f, recNum:%ld",
                static_cast<unsigned>(timestamp),
                static_cast<double>(static_cast<float>(m_audioLevelSum) / static_cast<float>(n)),
                static_cast<double>(m_zeroLevelCount), static_cast<long>(n));
        m_audioLevelSum = 0;
        m_zeroLevelCount = 0;
    });
    auto manager = m_playerManager.lock();
    if (!manager || !pcm) {
        return;
    }
    manager->playAudio(pcm, length, timestamp);
    if (!takes(*manager, &QVPPlayerManagerDelegate::didReceiveAudioData)) {
        return;
    }
    // The core's buffer is valid only during this call: the delegate gets a
    // copy owned by the task, exactly `length` bytes.
    auto block = std::make_shared<const std::vector<uint8_t>>(pcm, pcm + length);
    onManager(manager, [block, level](QVPPlayerManager& m) {
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveAudioData, block->data(),
                     static_cast<uint32_t>(block->size()), level);
    });
}

int QVPRtmpSink::OnGetAudioQueueLen() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueLength()) : 0;
}

int QVPRtmpSink::OnGetAudioDataSize() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueByteSize()) : 0;
}

void QVPRtmpSink::OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                          BOOL flag) {
    m_videoIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, recNum:%ld width: %d height: %d", static_cast<unsigned>(timestamp),
                static_cast<long>(n), static_cast<int>(width), static_cast<int>(height));
    });
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // The view copies the frame before it returns; the sink never does.
    if (auto view = manager->videoView(); view && picture) {
        view->renderVideo(picture, width, height, length, flag != FALSE, timestamp);
    }
    if (!takes(*manager, &QVPPlayerManagerDelegate::didReceiveVideoData)) {
        return;
    }
    onManager(manager, [width, height](QVPPlayerManager& m) {
        uint32_t w = width;
        uint32_t h = height;
        if (w == 0 && h == 0) {
            if (auto view = m.videoView()) {
                w = view->width();
                h = view->height();
            }
        }
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveVideoData, nullptr, h, w);
    });
}

void QVPRtmpSink::OnVideoBegin() {
    QVP_LOG("");
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::playerManagerDidVideoBegin);
}

void QVPRtmpSink::OnVideoEnd() {
    QVP_LOG("");
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::playerManagerDidVideoEnd);
}
