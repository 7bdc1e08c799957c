// CCdnVideoCache: the video a CDN player keeps while the application has its
// video closed, so that reopening can bring the decoder (or the Annex B
// output) up to date without waiting for the next key frame. It holds the
// FLV AVC payloads since the last key frame, oldest first, up to a cap in
// frames and bytes; past the cap the cache is dropped and filling waits for
// the next key frame. Owned by the player, used on its thread.
#pragma once

#include <cstddef>
#include <list>
#include <string>

#include "core/base/base_types.h"

class CCdnVideoCache {
public:
    static constexpr size_t kMaxFrames = 300;
    static constexpr size_t kMaxBytes = size_t{32} << 20;

    explicit CCdnVideoCache(size_t maxFrames = kMaxFrames, size_t maxBytes = kMaxBytes)
        : m_maxFrames(maxFrames), m_maxBytes(maxBytes) {}

    bool On() const { return m_bOn; }
    // Video closed: cache on, emptied.
    void Start();
    // Video reopened: cache off; the frames to replay, oldest first (the
    // first one replayed as a key frame).
    std::list<std::string> Stop();
    // A key (key set) or inter frame's payload at stamp, while on.
    void Add(std::string payload, bool key, DWORD stamp);

    size_t Frames() const { return m_frames.size(); }
    size_t Bytes() const { return m_bytes; }
    // Time stamp of the newest frame put in the cache.
    DWORD LastStamp() const { return m_dwLastStamp; }
    // The cap was passed and no key frame came since.
    bool WaitingForKey() const { return m_bWaitKey; }

private:
    void Drop();

    const size_t m_maxFrames;
    const size_t m_maxBytes;
    bool m_bOn = false;
    bool m_bWaitKey = false;
    std::list<std::string> m_frames;
    size_t m_bytes = 0;
    DWORD m_dwLastStamp = 0;
};
