// The output forms a live player decodes to, from the application's choice
// (AudioSampleSizeType, VideoRawType). Shared by the RTMP, CDN, HLS and
// WebSocket players. Pure functions, any thread.
#pragma once

#include "core/base/base_types.h"
#include "core/play/live_types.h"

struct CLiveAudioFormat {
    int sampleRate = 16000;
    int channels = 1;
};

// Mono for 0 to 3, stereo for 4 to 7; anything else is 16000 Hz mono.
// Types 2 and 6 give 44000 Hz, not 44100: the interface has always promised
// that value to the application, which passes 0 in practice.
CLiveAudioFormat LiveAudioFormat(DWORD audioSampleSizeType);

// The decoder front's kind (core/media/codec/video/uni_h264_decoder.h) for a video
// raw type: 0 RGB24, 1 RGB565, 2 RGBA, 3 I420, 4 YUYV pass unchanged, and 5,
// which the front answers with I420; -1 for 255 (raw H.264, not decoded,
// see LiveVideoIsRawH264) and any other value.
int LiveVideoPixelKind(DWORD videoRawType);
inline bool LiveVideoIsRawH264(DWORD videoRawType) {
    return videoRawType == VIDEO_RAW_H264;
}
