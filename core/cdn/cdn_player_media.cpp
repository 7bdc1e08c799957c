// Stand-in: the media session (RTMP and HTTP-FLV) is written beside this file.
#include "core/base/result_codes.h"
#include "core/cdn/cdn_player.h"

int CRtmpCDNPlayer::Connect2RtmpSvr() {
    m_playstatus_rtmp = MS_CONNECTING;
    return 0;
}

int CRtmpCDNPlayer::Connect2HttpFlvSvr() {
    return RV_ERROR_FAILURE;
}

void CRtmpCDNPlayer::HandleHttpFlv(int, CDataPackage&) {}

void CRtmpCDNPlayer::StopMediaSession() {
    if (m_rtmp_client) {
        m_rtmp_client->Stop();
        m_rtmp_client = nullptr;
    }
    m_httpflv_request = nullptr;
    if (m_pFlvPackage) {
        m_pFlvPackage->DestroyPackage();
        m_pFlvPackage = nullptr;
    }
}

void CRtmpCDNPlayer::OnConnect(int) {}

void CRtmpCDNPlayer::OnPlay(int) {}

void CRtmpCDNPlayer::OnStop(int) {}

void CRtmpCDNPlayer::OnRecvAVData(CDataPackage&, BYTE, unsigned int) {}
