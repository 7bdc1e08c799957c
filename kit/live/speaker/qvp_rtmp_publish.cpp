/*
 * Casts the untyped publisher to the core's IQvRtmpPublish and forwards each call, returning the
 * core's result unchanged. The null checks answer a missing publisher without making a call, and
 * the cast holds only for a pointer the core handed over as that type.
 */
#include "kit/live/speaker/qvp_rtmp_publish.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_publish_interface.h"
#pragma GCC visibility pop

namespace {

constexpr int kRefused = 10001;

} // namespace

int QVPRtmpPublish::sendAudio(void* publisher, const uint8_t* pcm, uint32_t length) {
    if (!publisher) {
        return kRefused;
    }
    return static_cast<IQvRtmpPublish*>(publisher)->SendAudio(pcm, length);
}

int QVPRtmpPublish::sendVideo(void* publisher, const uint8_t* data, uint32_t length, uint32_t width,
                              uint32_t height) {
    if (!publisher) {
        return kRefused;
    }
    return static_cast<IQvRtmpPublish*>(publisher)->SendVideo(data, length, width, height);
}

int QVPRtmpPublish::currentAudioLevel(void* publisher) {
    return publisher ? static_cast<IQvRtmpPublish*>(publisher)->GetCurrentAudioLevel() : 0;
}
