// QVPRtmpPublish: the holder of one manager's speaker publisher, the core's
// IQvRtmpPublish, which the audio send engine feeds with microphone PCM. The
// publisher is kept untyped here (as the bridge keeps its sinks) so that no
// core type reaches the kit's exported signatures; the static calls below are
// the kit's only way to it and live in a file that includes the core's
// interface with hidden visibility.
//
// Threads: the publisher is set on the heartbeat thread (when the bridge hands
// it over) and cleared under the engine's lock; it is read on the audio input
// thread under the same lock. The field itself is atomic.
#pragma once

#include <atomic>
#include <cstdint>

class QVPRtmpPublish {
public:
    QVPRtmpPublish() = default;
    QVPRtmpPublish(const QVPRtmpPublish&) = delete;
    QVPRtmpPublish& operator=(const QVPRtmpPublish&) = delete;

    // The core publisher, or null.
    void* rtmpPublishImpl() const { return m_rtmpPublishImpl.load(); }
    void setRtmpPublishImpl(void* publisher) { m_rtmpPublishImpl.store(publisher); }

    // Calls on a core publisher (null: 10001, or level 0). The caller keeps
    // the publisher alive for the call (the engine's or the camera manager's
    // lock, which every teardown takes before the publisher is destroyed).
    static int sendAudio(void* publisher, const uint8_t* pcm, uint32_t length);
    static int sendVideo(void* publisher, const uint8_t* data, uint32_t length, uint32_t width,
                         uint32_t height);
    static int currentAudioLevel(void* publisher);

private:
    std::atomic<void*> m_rtmpPublishImpl{nullptr};
};
