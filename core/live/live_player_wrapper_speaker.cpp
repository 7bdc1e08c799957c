// The facade's side of the speaker publisher: opening and closing it,
// passing its reports on, following the publish-state changes the players
// announce, and restarting it after a failure, a lost server or a new
// player. A publisher handed out is deleted only by CloseSpeaker (the
// entry points' DestroySpeaker) or with the facade: a close from inside
// (live-on-demand) only stops it, so the application's capture threads may
// go on calling it until it destroys it.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/live/live_player_wrapper.h"
#include "core/live/publisher/rtmp_publish.h"

namespace {

// "aac" 1, "speex" 0 (any letter case), anything else -1; empty is -2.
int AudioCodecOfText(const std::string& text) {
    // Empty text gives -2 so that the caller can fall back on the session's audio type. Only ASCII
    // letters are lowered, so "AAC" and "aAc" both give 1.
    if (text.empty())
        return -2;
    std::string lower;
    for (char ch : text)
        lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (lower == "aac")
        return 1;
    if (lower == "speex")
        return 0;
    return -1;
}

} // namespace

IQvRtmpPublish* CLivePlayerWrapper::OpenSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType nSendType,
                                                     DWORD dwAVType, const std::string& strAudioType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("pSink=" << static_cast<const void*>(pSink)
                              << ",nSendType=" << static_cast<unsigned>(nSendType) << ",dwAVType=" << dwAVType
                              << ",strAudioType=" << strAudioType << ",m_livePlayer="
                              << static_cast<const void*>(m_livePlayer) << ",m_bIsVod=" << m_bIsVod
                              << ",m_speaker=" << static_cast<const void*>(m_speaker));
    // Unlike OpenSpeaker, this path needs a player: the publisher takes the connect server and the
    // join record of the current session.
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
    // The sink is stored before the codec checks, so even a refused open replaces the sink that
    // later reports and restarts use.
    m_pSpeakerSink = pSink;
    int codec = AudioCodecOfText(strAudioType);
    if (codec == -1) {
        QV_LOG_ERROR_THIS("unsupported audio encode type,strAudioType=" << strAudioType);
        return nullptr;
    }
    if (codec == -2) {
        BYTE bIsAac = 0;
        // An empty codec text follows the session: AAC when the player reports it, and Speex
        // otherwise, including when GetAudioType fails.
        codec = m_livePlayer->GetAudioType(bIsAac) == RV_OK && bIsAac ? 1 : 0;
    }
    if (m_speaker)
        QV_LOG_WARN_THIS("speaker is exist,and delete it,m_speaker=" << static_cast<const void*>(m_speaker));
    // Any earlier publisher is deleted first, so at most one exists per facade.
    DeleteSpeaker();
    m_speaker =
        new CRtmpPublish(m_strAlbAddress, m_strConnectSvr, m_join.siteId, m_join.userId, m_join.userName,
                         m_join.serviceType, m_join.confId, m_join.confName, m_join.userAppData,
                         m_videoRawType, static_cast<BYTE>(codec), m_audioSampleSizeType, nSendType);
    // A new publisher starts as not stopped, so RestartSpeaker may restart it.
    m_bSpeakerStopped = false;
    // Registering with the facade sends this publisher's reports to OnPublishInit, OnPublishLeave
    // and OnPublishReconnecting here, with the connect server from the last ping answer.
    m_speaker->RegisterWrapper(this, m_strConnectSvr);
    if (m_speaker->Start(pSink, dwAVType) != RV_OK) {
        DeleteSpeaker();
        return nullptr;
    }
    // The AV type is stored only once Start succeeds. OnChangePublishStatus edits it, and
    // StartSpeaker and RestartSpeaker pass it on.
    m_dwPublishAVType = dwAVType;
    return m_speaker;
}

IQvRtmpPublish* CLivePlayerWrapper::OpenSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID,
                                                LONGLONG llUserID, const std::string& strUserName,
                                                const std::string& strAlbAddress, VideoRawType nSendType,
                                                DWORD dwAVType, const std::string& strAudioType) {
    QV_CHECK_THREAD(m_est);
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
    // Empty text (-2) is not looked up from a player here: the constructor below turns anything
    // but 1 into Speex.
    const int codec = AudioCodecOfText(strAudioType);
    if (codec == -1) {
        QV_LOG_ERROR_THIS("unsupported audio encode type,strAudioType=" << strAudioType);
        return nullptr;
    }
    if (m_speaker)
        QV_LOG_WARN_THIS("speaker is exist,and delete it,m_speaker=" << static_cast<const void*>(m_speaker));
    DeleteSpeaker();
    // This publisher asks the balancer itself and reports straight to pSink.
    m_speaker = new CRtmpPublish(strAlbAddress, std::string(), llSiteID, llUserID, strUserName,
                                 m_join.serviceType, std::string(), std::string(), std::string(),
                                 m_videoRawType, codec == 1 ? 1 : 0, m_audioSampleSizeType, nSendType);
    // No RegisterWrapper call is made and m_pSpeakerSink is left as it was; the connect server and
    // conference fields stay empty.
    m_bSpeakerStopped = false;
    if (m_speaker->Start(pSink, dwAVType) != RV_OK) {
        DeleteSpeaker();
        return nullptr;
    }
    m_dwPublishAVType = dwAVType;
    return m_speaker;
}

void CLivePlayerWrapper::CloseSpeaker() {
    QV_CHECK_THREAD(m_est);
    if (m_speaker) {
        // The player hears of the close with the AV type still in force, before that type is
        // zeroed.
        if (m_livePlayer)
            m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
        DeleteSpeaker();
    }
    // Zeroed even when no publisher exists.
    m_dwPublishAVType = 0;
}

void CLivePlayerWrapper::OnChangePublishStatus(BYTE bAudio, BYTE bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("before m_speaker=" << static_cast<const void*>(m_speaker) << ", bAudio=" << bAudio
                                         << ", bClose=" << bClose
                                         << ", m_dwPublishAVType=" << m_dwPublishAVType);
    // Rows: the published AV type 1..3; columns: close audio, open audio,
    // close video, open video. Other types do not change.
    static const DWORD next[4][4] = {{0, 0, 0, 0}, {0, 1, 1, 3}, {2, 3, 0, 2}, {2, 3, 1, 3}};
    // The table acts as bit 1 for audio and bit 2 for video. For example, type 3 with bAudio 1 and
    // bClose 1 takes column 0 and becomes 2; then bAudio 0 and bClose 1 takes column 2 and gives
    // 0. Once the type is 0 it lies outside 1..3, so later opens leave it at 0.
    if (m_dwPublishAVType >= 1 && m_dwPublishAVType <= 3) {
        int column = (bAudio ? 0 : 2) + (bClose ? 0 : 1);
        m_dwPublishAVType = next[m_dwPublishAVType][column];
    }
    // The publisher is told even when the type lies outside 1..3.
    if (m_speaker)
        m_speaker->ChangePublishStatus(bAudio, bClose);
    QV_LOG_INFO_THIS("after m_dwPublishAVType=" << m_dwPublishAVType);
}

void CLivePlayerWrapper::OnPublishInit(int nResult, BYTE bIsAac) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst << ", UseHttpNow="
                                   << m_bUseHttpNow << ", nResult=" << nResult << ", bIsAac=" << bIsAac
                                   << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                   << ", m_speaker=" << static_cast<const void*>(m_speaker)
                                   << ", m_dwPublishAVType=" << m_dwPublishAVType);
    if (!m_speaker)
        return;
    // On result 6 the player is told the speaker started, and the audio and video closes
    // remembered by CloseAudio and CloseVideo are applied. Only then does the application's sink
    // hear the result.
    if (nResult == 6) {
        if (m_livePlayer)
            m_livePlayer->StartSpeaker(1, m_dwPublishAVType);
        if (m_bCloseAudio)
            m_speaker->CloseAudio(1);
        if (m_bCloseVideo)
            m_speaker->CloseVideo(1);
        if (m_pSpeakerSink)
            m_pSpeakerSink->OnPublishInit(6, bIsAac);
        return;
    }
    // Any other result with a player present leads to a restart in 3 s instead of a report;
    // without a player, the sink gets the result as it is.
    if (m_livePlayer) {
        // Retried quietly while the session goes on.
        ScheduleSpeakerRestart(3);
        return;
    }
    if (m_pSpeakerSink)
        m_pSpeakerSink->OnPublishInit(nResult, bIsAac);
}

void CLivePlayerWrapper::OnPublishLeave(int nReason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst
                                   << ", UseHttpNow=" << m_bUseHttpNow << ", nReason=" << nReason
                                   << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                   << ", m_speaker=" << static_cast<const void*>(m_speaker)
                                   << ", m_dwPublishAVType=" << m_dwPublishAVType);
    if (!m_speaker)
        return;
    // The player receives the AV type still in force before it is zeroed; the publisher itself is
    // kept.
    if (m_livePlayer)
        m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
    if (m_pSpeakerSink)
        m_pSpeakerSink->OnPublishLeave(nReason);
    m_dwPublishAVType = 0;
}

void CLivePlayerWrapper::OnPublishReconnecting() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_WARN_THIS("m_speaker=" << static_cast<const void*>(m_speaker)
                                  << ", m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                                  << ", m_playType=" << m_playType << ", UseHttpFirst=" << m_bUseHttpFirst
                                  << ", UseHttpNow=" << m_bUseHttpNow);
    if (!m_speaker)
        return;
    // Stopped now and restarted by the timer after 1 s. The sink hears nothing of the loss, only
    // the next OnPublishInit.
    m_speaker->Stop();
    ScheduleSpeakerRestart(1);
}

void CLivePlayerWrapper::ScheduleSpeakerRestart(int seconds) {
    // Cancelling first keeps a single restart pending, and a later call replaces the delay: a
    // pending 3 s restart followed by a 1 s call leaves 1 s.
    m_speakerTimer.Cancel();
    m_speakerTimer.Schedule(this, CTimeValueWrapper(seconds, 0), 1);
}

void CLivePlayerWrapper::StopSpeaker() {
    if (m_speaker)
        m_speaker->Stop();
}

void CLivePlayerWrapper::DeleteSpeaker() {
    if (!m_speaker)
        return;
    delete m_speaker;
    m_speaker = nullptr;
    // Reset so that the next publisher is not taken for one that was stopped from inside.
    m_bSpeakerStopped = false;
}

void CLivePlayerWrapper::RestartSpeaker() {
    // A publisher stopped from inside stays stopped: timed restarts skip it until it is reopened
    // or deleted.
    if (!m_speaker || m_bSpeakerStopped)
        return;
    // Counts every attempt, refused starts included.
    ++m_dwSpeakerRestarts;
    QV_LOG_INFO_THIS("speaker restart " << m_dwSpeakerRestarts
                                        << ", m_dwPublishAVType=" << m_dwPublishAVType);
    m_speaker->Stop();
    // Registered again with the connect server current now, which the latest ping answer may have
    // changed.
    m_speaker->RegisterWrapper(this, m_strConnectSvr);
    // The stored sink and AV type are reused. A refused start is only logged, and the publisher
    // stays in place.
    const int rv = m_speaker->Start(m_pSpeakerSink, m_dwPublishAVType);
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("speaker restart refused, rv=" << rv);
}

void CLivePlayerWrapper::StopSpeakerFromInside() {
    // Returns early when already stopped, so the sink never gets a second leave.
    if (!m_speaker || m_bSpeakerStopped)
        return;
    QV_LOG_WARN_THIS("speaker stopped, m_speaker=" << static_cast<const void*>(m_speaker));
    // A pending restart is cancelled so the timer cannot start the publisher again.
    m_speakerTimer.Cancel();
    if (m_livePlayer)
        m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
    m_speaker->Stop();
    m_bSpeakerStopped = true;
    m_dwPublishAVType = 0;
    // The stored sink hears of the stop through OnPublishLeave(4); the type was zeroed first, so a
    // later close reports type 0.
    if (m_pSpeakerSink)
        m_pSpeakerSink->OnPublishLeave(4);
}

void CLivePlayerWrapper::SpeakerCloseAudio(BOOL bClose) {
    // The BOOL is narrowed to 0 or 1. Nothing is remembered here, since CloseAudio keeps the
    // choice.
    if (m_speaker)
        m_speaker->CloseAudio(bClose ? 1 : 0);
}

void CLivePlayerWrapper::SpeakerCloseVideo(BOOL bClose) {
    if (m_speaker)
        m_speaker->CloseVideo(bClose ? 1 : 0);
}
