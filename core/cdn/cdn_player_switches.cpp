// The CDN player's audio and video switches and its speaker mode. Closed
// video is kept in a capped cache from the last key frame on; reopening
// replays it, through the H.264 decoder on the pipeline's decode thread
// (posted there in order, so it never overlaps that thread's decoding) or as Annex B
// to the application in pass-through mode. While the viewer speaks, the
// stream's audio is muted and its video skips the pacing buffer.
// Player thread only.
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/cdn/cdn_player.h"

int CRtmpCDNPlayer::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio.load()
                               << ", m_bIsSpeaker=" << int(m_bIsSpeaker));
    // While speaking the speaker state owns the switch.
    if (!m_bIsSpeaker)
        m_bNoAudio = bClose != FALSE;
    return 0;
}

int CRtmpCDNPlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoVideo=" << m_bNoVideo.load());
    if (bClose && !m_bNoVideo) {
        m_videoCache.Start();
    } else if (!bClose && m_bNoVideo) {
        const DWORD stamp = m_videoCache.LastStamp();
        std::list<std::string> frames = m_videoCache.Stop();
        QV_LOG_INFO_THIS("Decode cache list start,len=" << frames.size());
        bool first = true;
        for (std::string& frame : frames) {
            if (m_bRawH264)
                PassThrough(first ? AVC_KEY_FRAME : AVC_INTER_FRAME, frame, stamp);
            else
                m_decode.DecodeFrame(first ? CLiveDecodePipeline::CVideoMsg::kKeyFrame
                                           : CLiveDecodePipeline::CVideoMsg::kOtherFrame,
                                     std::move(frame), stamp, true);
            first = false;
        }
        QV_LOG_INFO_THIS("Decode cache list end");
    }
    m_bNoVideo = bClose != FALSE;
    return 0;
}

int CRtmpCDNPlayer::StartSpeakerAudio(BYTE isSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << int(isSpeaker) << ", m_bIsSpeaker=" << int(m_bIsSpeaker)
                                  << ", m_bNoAudio=" << m_bNoAudio.load() << ", m_LastAudio=" << int(m_LastAudio));
    if (isSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio ? 1 : 0;
        m_bIsSpeaker = 1;
        m_bNoAudio = true;
        // Taken out first: routing may reach the sink, which may call back.
        std::list<CBufferData> buffered;
        buffered.swap(m_listBuffer);
        for (CBufferData& item : buffered) {
            if (!item.bAudio && item.pData && item.pData->GetPackageLength() > 0)
                HandleAVData_i(*item.pData, 0, item.dwTimeStamp);
        }
        if (m_bBuffering) {
            m_bBuffering = 0;
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnBuffer(FALSE); });
        }
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_LastAudio != 0;
        // The buffering report waits a full second from here.
        m_dwLastDataTime = GetMyTick();
    }
    return 0;
}

int CRtmpCDNPlayer::StartSpeaker(BYTE isSpeaker, DWORD dwPublishAVType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("isSpeaker=" << int(isSpeaker) << ", m_bIsSpeaker=" << int(m_bIsSpeaker)
                                  << ", dwPublishAVType=" << dwPublishAVType << ", m_bNoAudio="
                                  << m_bNoAudio.load() << ", m_LastAudio=" << int(m_LastAudio));
    const bool audio = dwPublishAVType == 1 || dwPublishAVType == 3;
    const bool video = dwPublishAVType == 2 || dwPublishAVType == 3;
    const BYTE on = isSpeaker ? 1 : 0;
    if (audio) {
        m_channel.userStatus.audioInvited = on;
        m_channel.userStatus.audioAccepted = on;
        SendUserStatus();
        m_bIsPublishAudio = on;
    }
    if (video) {
        m_channel.userStatus.videoInvited = on;
        m_channel.userStatus.videoAccepted = on;
        SendUserStatus();
        m_bIsPublishVideo = on;
    }
    if (m_channel.wrapper) {
        if (audio)
            m_channel.wrapper->OnChangePublishStatus(1, on ? 0 : 1);
        if (video && m_channel.wrapper)
            m_channel.wrapper->OnChangePublishStatus(0, on ? 0 : 1);
    }
    if (audio)
        StartSpeakerAudio(on);
    return 0;
}

int CRtmpCDNPlayer::GetAudioType(BYTE& type) {
    QV_CHECK_THREAD(m_est);
    const DWORD status = m_playstatus_rtmp;
    const DWORD sound = m_soundType;
    QV_LOG_INFO_THIS("m_playstatus_rtmp=" << status << ", m_soundType=" << sound);
    if (status != MS_PLAYING)
        return RV_ERROR_FAILURE;
    if (sound == 10) {
        type = 1;
        return 0;
    }
    if (sound == 11) {
        type = 0;
        return 0;
    }
    return RV_ERROR_FAILURE;
}
