// The closed-video cache of the CDN player.
#include "core/cdn/cdn_video_cache.h"

#include "core/base/log/log_wrapper.h"

// Empties the frames and their byte count only; on/off, the key-frame wait and the last stamp stay
// as they were.
void CCdnVideoCache::Drop() {
    m_frames.clear();
    m_bytes = 0;
}

void CCdnVideoCache::Start() {
    Drop();
    m_bOn = true;
    m_bWaitKey = false;
}

std::list<std::string> CCdnVideoCache::Stop() {
    m_bOn = false;
    m_bWaitKey = false;
    std::list<std::string> frames;
    // The swap hands the list out and leaves the cache empty, so a second Stop returns nothing.
    frames.swap(m_frames);
    m_bytes = 0;
    return frames;
}

void CCdnVideoCache::Add(std::string payload, bool key, DWORD stamp) {
    if (!m_bOn)
        return;
    if (key) {
        Drop();
        m_bWaitKey = false;
    } else if (m_bWaitKey) {
        return;
    }
    // With 4 frames allowed, a key frame and three inter frames fill it; a fourth inter frame
    // would make 5, so the whole cache is dropped.
    if (m_frames.size() + 1 > m_maxFrames || m_bytes + payload.size() > m_maxBytes) {
        // A frame without the ones before it is useless: wait for a key frame.
        QV_LOG_WARN_THIS("video cache full, frames=" << m_frames.size() << ", bytes=" << m_bytes
                                                     << "; waiting for the next key frame");
        Drop();
        m_bWaitKey = true;
        return;
    }
    m_bytes += payload.size();
    m_frames.push_back(std::move(payload));
    // Only frames actually stored move the last stamp.
    m_dwLastStamp = stamp;
}
