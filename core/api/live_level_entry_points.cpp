// The exported level functions: one rule, CodecUtil's, which the publisher's
// own microphone level also uses.
#include "core/api/live_entry_points.h"
#include "core/media/codec/audio/audio_util.h"

int GetLevelBySample(const void* pcm, int length) {
    return CodecUtil::GetLevelBySample(pcm, length);
}

unsigned short GetVolumeLevel(short* samples, int count) {
    return static_cast<unsigned short>(CodecUtil::GetVolumeLevel(samples, count));
}
