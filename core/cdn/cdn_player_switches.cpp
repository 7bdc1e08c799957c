// Stand-in: the audio and video switches and speaker mode are written beside this file.
#include "core/base/result_codes.h"
#include "core/cdn/cdn_player.h"

int CRtmpCDNPlayer::CloseAudio(BOOL) {
    return 0;
}

int CRtmpCDNPlayer::CloseVideo(BOOL) {
    return 0;
}

int CRtmpCDNPlayer::StartSpeaker(BYTE, DWORD) {
    return 0;
}

int CRtmpCDNPlayer::StartSpeakerAudio(BYTE) {
    return 0;
}

int CRtmpCDNPlayer::GetAudioType(BYTE&) {
    return RV_ERROR_FAILURE;
}
