// The facade's side of the speaker publisher. No publisher is made in this
// build yet: the open calls answer null, so m_speaker stays null and every
// callback takes its no-speaker branch.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/live_player_wrapper.h"

IQvRtmpPublish* CLivePlayerWrapper::OpenSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType nSendType,
                                                     DWORD dwAVType, const std::string& strAudioType) {
    QV_LOG_INFO_THIS("pSink=" << static_cast<const void*>(pSink)
                              << ",nSendType=" << static_cast<unsigned>(nSendType) << ",dwAVType=" << dwAVType
                              << ",strAudioType=" << strAudioType << ",m_livePlayer="
                              << static_cast<const void*>(m_livePlayer) << ",m_bIsVod=" << m_bIsVod
                              << ",m_speaker=" << static_cast<const void*>(m_speaker));
    if (!m_livePlayer) {
        QV_LOG_ERROR_THIS("error live player is not exist!!!");
        return nullptr;
    }
    if (!pSink) {
        QV_LOG_ERROR_THIS("error IQvRtmpPublishSink* pSink is null !!!");
        return nullptr;
    }
    if (m_bIsVod) {
        QV_LOG_ERROR_THIS("Speaker is disable in VOD!!!");
        return nullptr;
    }
    QV_LOG_ERROR_THIS("no speaker publisher in this build");
    return nullptr;
}

IQvRtmpPublish* CLivePlayerWrapper::OpenSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID,
                                                LONGLONG llUserID, const std::string& strUserName,
                                                const std::string& strAlbAddress, VideoRawType nSendType,
                                                DWORD dwAVType, const std::string& strAudioType) {
    QV_LOG_INFO_THIS(
        "pSink=" << static_cast<const void*>(pSink) << ",llSiteID=" << static_cast<long long>(llSiteID)
                 << "llUserID=" << static_cast<long long>(llUserID) << ",strUserName=" << strUserName
                 << ",strAlbAddress=" << strAlbAddress << ",nSendType=" << static_cast<unsigned>(nSendType)
                 << ",dwAVType=" << dwAVType << ",strAudioType=" << strAudioType
                 << ",m_livePlayer=" << static_cast<const void*>(m_livePlayer) << ",m_bIsVod=" << m_bIsVod
                 << ",m_speaker=" << static_cast<const void*>(m_speaker));
    if (!pSink) {
        QV_LOG_ERROR_THIS("error IQvRtmpPublishSink* pSink is null !!!");
        return nullptr;
    }
    if (m_bIsVod) {
        QV_LOG_ERROR_THIS("Speaker is disable in VOD!!!");
        return nullptr;
    }
    QV_LOG_ERROR_THIS("no speaker publisher in this build");
    return nullptr;
}

void CLivePlayerWrapper::CloseSpeaker() {
    if (m_speaker) {
        if (m_livePlayer)
            m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
        DeleteSpeaker();
    }
    m_dwPublishAVType = 0;
}

void CLivePlayerWrapper::OnChangePublishStatus(BYTE bAudio, BYTE bClose) {
    QV_LOG_INFO_THIS("before m_speaker=" << static_cast<const void*>(m_speaker) << ", bAudio=" << bAudio
                                         << ", bClose=" << bClose
                                         << ", m_dwPublishAVType=" << m_dwPublishAVType);
    // Rows: the published AV type 1..3; columns: close audio, open audio,
    // close video, open video. Other types do not change.
    static const DWORD next[4][4] = {{0, 0, 0, 0}, {0, 1, 1, 3}, {2, 3, 0, 2}, {2, 3, 1, 3}};
    if (m_dwPublishAVType >= 1 && m_dwPublishAVType <= 3) {
        int column = (bAudio ? 0 : 2) + (bClose ? 0 : 1);
        m_dwPublishAVType = next[m_dwPublishAVType][column];
    }
    QV_LOG_INFO_THIS("after m_dwPublishAVType=" << m_dwPublishAVType);
}

void CLivePlayerWrapper::OnPublishInit(int nResult, BYTE bIsAac) {
    QV_LOG_INFO_THIS("m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst << ", UseHttpNow="
                                   << m_bUseHttpNow << ", nResult=" << nResult << ", bIsAac=" << bIsAac
                                   << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                   << ", m_speaker=" << static_cast<const void*>(m_speaker)
                                   << ", m_dwPublishAVType=" << m_dwPublishAVType);
}

void CLivePlayerWrapper::OnPublishLeave(int nReason) {
    QV_LOG_INFO_THIS("m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst
                                   << ", UseHttpNow=" << m_bUseHttpNow << ", nReason=" << nReason
                                   << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                   << ", m_speaker=" << static_cast<const void*>(m_speaker)
                                   << ", m_dwPublishAVType=" << m_dwPublishAVType);
}

void CLivePlayerWrapper::OnPublishReconnecting() {
    QV_LOG_WARN_THIS("m_speaker=" << static_cast<const void*>(m_speaker)
                                  << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                  << ", m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst
                                  << ", UseHttpNow=" << m_bUseHttpNow);
}

void CLivePlayerWrapper::ScheduleSpeakerRestart(int seconds) {
    m_speakerTimer.Cancel();
    m_speakerTimer.Schedule(this, CTimeValueWrapper(seconds, 0), 1);
}

// The publisher steps below run only while m_speaker is set, which no open
// call does yet; the publisher's own files bring them.
void CLivePlayerWrapper::StopSpeaker() {}
void CLivePlayerWrapper::DeleteSpeaker() {
    m_speaker = nullptr;
}
void CLivePlayerWrapper::RestartSpeaker() {}
void CLivePlayerWrapper::SpeakerCloseAudio(BOOL /*bClose*/) {}
void CLivePlayerWrapper::SpeakerCloseVideo(BOOL /*bClose*/) {}
