// Stand-in: pacing, decoding and catch-up are written beside this file.
#include "core/base/result_codes.h"
#include "core/cdn/cdn_player.h"

void CRtmpCDNPlayer::HandleAVData() {}

int CRtmpCDNPlayer::GetBufferInfo(CBufferInfo&) {
    return RV_ERROR_FAILURE;
}

void CRtmpCDNPlayer::HandleAVData_i(CDataPackage&, BYTE, DWORD) {}

int CRtmpCDNPlayer::DecodeAudio(CDataPackage&, DWORD, float) {
    return RV_ERROR_FAILURE;
}

int CRtmpCDNPlayer::DecodeVideo(CDataPackage&, DWORD, DWORD) {
    return RV_ERROR_FAILURE;
}

int CRtmpCDNPlayer::CallBackAV(CDataPackage&, DWORD, BYTE, WORD, DWORD, DWORD) {
    return RV_ERROR_FAILURE;
}

void CRtmpCDNPlayer::ReleaseDecoders() {}
