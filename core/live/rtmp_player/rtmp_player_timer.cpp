// The two timers of the RTMP live viewer: the dispatch by state, the status
// line, the keep-alive that watches a silent stream, the user status sent to
// the server, and the mute command.
#include <cstdint>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/amf/amf_type.h"
#include "core/media/rtmp/rtmp_invoke.h"

// Runs on every tick of the player's timers and first lets PrintStatus log its periodic counters.
// The join-result and join-timeout timers are recognised by address and handled on their own.
// Every other tick is dispatched on m_playstatus: retrying reconnects, playing pushes media and
// then runs KeepAlive, and leaving calls Leave. A refusal becomes PS_LEAVING and is reported, and
// a reconnect hands over to the facade. A switch tears the session down and reaches the server
// again. SendUserStatus and OnMuted send the viewer's status bits to the server as an AMF number.
void CRtmpPlayer::OnTimer(CTimerWrapper* timer) {
    const DWORD now = get_tick_count();
    PrintStatus(now);
    if (timer == &m_joinResultTimer) {
        // A numeric server that sent no join result: assume it accepted.
        OnJoinResult(0);
        return;
    }
    // A join timeout matters only while connecting or joined; once playing or later it is ignored.
    if (timer == &m_joinTimeoutTimer) {
        const int state = m_playstatus;
        if (state == PS_CONNECTING || state == PS_JOINED) {
            QV_LOG_WARN_THIS("join timeout in state " << state);
            StopSession();
            RefuseLater(RET_JOIN_FAILED, 0);
        }
        return;
    }
    switch (m_playstatus.load()) {
    case PS_WAIT_RETRY:
        ReachServer();
        break;
    case PS_CONNECTING:
        // Nothing to do while connecting, because the join timers cover a stalled join.
        break;
    case PS_PLAYING:
        PushMedia();
        KeepAlive();
        break;
    case PS_LEAVING:
        Leave(0);
        break;
    case PS_REFUSED:
        QV_LOG_INFO_THIS("join failed " << m_nJoinError);
        // The state moves on before the report, so the next tick takes the PS_LEAVING branch and
        // calls Leave(0).
        m_playstatus = PS_LEAVING;
        ReportJoinToWrapper(m_nJoinError);
        break;
    case PS_RECONNECT:
        // The main timer is cancelled before the facade is called, so no later tick reaches a
        // player the facade may delete.
        m_mainTimer.Cancel();
        if (m_pWrapper) {
            m_pWrapper->SetUserStatus(m_userStatus);
            // The facade leaves and deletes this player from here on.
            m_pWrapper->OnReconnecting();
        }
        break;
    case PS_SWITCHING: {
        // The decode thread waits until the player has started over.
        CLiveDecodePipeline::CHold decoderGuard(m_decode);
        // Order matters: the main timer stops, decoders go while the decode thread is held, and
        // the cleared status is sent before StopSession, while the old connection still exists.
        // The sink then hears that every invitation is withdrawn, and only after ResetVar is the
        // server reached again.
        m_mainTimer.Cancel();
        m_decode.DestroyDecoders();
        m_userStatus.audioInvited = m_userStatus.audioAccepted = 0;
        m_userStatus.videoInvited = m_userStatus.videoAccepted = 0;
        SendUserStatus();
        if (m_pWrapper) {
            m_pWrapper->OnChangePublishStatus(1, 1);
            m_pWrapper->OnChangePublishStatus(0, 1);
        }
        m_bIsPublishVideo = m_bIsPublishAudio = false;
        StartSpeakerAudio(FALSE);
        {
            CLockObjT<CMutexWrapper> guard(m_sinkLock);
            if (m_pSink) {
                m_pSink->OnInvite(1, FALSE);
                m_pSink->OnInvite(2, FALSE);
                m_pSink->OnInvite(3, FALSE);
            }
        }
        StopSession();
        m_ping.Cancel();
        ResetVar();
        ReachServer();
        break;
    }
    default:
        QV_LOG_WARN_THIS("wrong status " << m_playstatus.load());
        break;
    }
}

// The first call only arms a deadline 3000 ms ahead. Later calls log once it is reached, re-arm it
// and zero the counters, so each line covers one period. In diff, a deadline of 10000 printed at
// now 10040 gives 3040, the ms since the previous print.
void CRtmpPlayer::PrintStatus(DWORD now) {
    if (!m_bStatusDeadlineSet) {
        m_bStatusDeadlineSet = true;
        m_dwStatusDeadline = now + 3000;
        return;
    }
    if (!LiveTickReached(now, m_dwStatusDeadline))
        return;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    QV_LOG_INFO_THIS("Print Status:m_nAudioNum="
                     << m_media.AudioCount() << " m_buffers=" << m_media.Size()
                     << ",recv audio=" << m_nRecvAudio << ",recv video=" << m_nRecvVideo
                     << ",call audio=" << m_nCallAudio << ",call video=" << m_nCallVideo
                     << ", app_audio_len=" << (m_pSink ? m_pSink->OnGetAudioQueueLen() : -1)
                     << ",diff=" << (now + 3000 - m_dwStatusDeadline));
    m_dwStatusDeadline = now + 3000;
    m_nRecvAudio = m_nRecvVideo = m_nCallAudio = m_nCallVideo = 0;
}

void CRtmpPlayer::KeepAlive() {
    if (!m_rtmp_client)
        return;
    const DWORD now = get_tick_count();
    // Unsigned subtraction keeps the silence right across tick wrap-around.
    const DWORD silence = now - m_rtmp_client->GetLastRecvTime();
    // Data arriving again or buffering ending clears the waiting flag, which cancels a pending
    // give-up.
    if (silence < kKeepAliveSilenceMs || !m_bBuffering) {
        m_bKeepAliveWaiting = false;
        return;
    }
    // Only the first silent tick sends keepAlive, with null and four zero numbers as parameters.
    // Later ticks just wait for kKeepAliveGiveUpMs after that send before stopping with
    // RV_ERROR_FAILURE.
    if (!m_bKeepAliveWaiting) {
        QV_LOG_WARN_THIS("send keep alive");
        m_dwKeepAliveSentTick = now;
        m_bKeepAliveWaiting = true;
        CRtmpInvoke invoke("keepAlive", 0);
        CAmfNull null;
        CAmfNumber zero(0);
        invoke.AddParam(&null);
        for (int i = 0; i < 4; ++i)
            invoke.AddParam(&zero);
        m_rtmp_client->SendInvoke(invoke);
        return;
    }
    if (now - m_dwKeepAliveSentTick > kKeepAliveGiveUpMs) {
        QV_LOG_WARN_THIS("now reconnct");
        OnStop(RV_ERROR_FAILURE);
    }
}

// Returns RV_ERROR_FAILURE without a client, otherwise the send result; the status bits travel as
// one number after a null.
int CRtmpPlayer::SendUserStatus() {
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    CRtmpInvoke invoke("userStatus", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfNull null;
    CAmfNumber status(static_cast<double>(m_userStatus.Get()));
    invoke.AddParam(&null);
    invoke.AddParam(&status);
    return m_rtmp_client->SendInvoke(invoke);
}

// The local flag, the sink and the status bit are updated even when there is no client; only the
// two messages to the server need one.
void CRtmpPlayer::OnMuted(BOOL bMute, DWORD dwInvokeId) {
    m_bMuted = bMute != FALSE;
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnMute(bMute != FALSE ? TRUE : FALSE);
    }
    m_userStatus.muted = bMute ? 1 : 0;
    if (!m_rtmp_client)
        return;
    CAmfNull null;
    {
        CRtmpInvoke status("userStatus", 0, FALSE);
        CAmfNumber value(static_cast<double>(m_userStatus.Get()));
        status.AddParam(&null);
        status.AddParam(&value);
        m_rtmp_client->SendInvoke(status);
    }
    // Answers the server's mute command by echoing its invoke id, then null and undefined.
    CRtmpInvoke result("_result", 0, FALSE);
    CAmfNumber id(static_cast<double>(dwInvokeId));
    CAmfType undefined(AMF_UNDEFINED);
    result.AddParam(&id);
    result.AddParam(&null);
    result.AddParam(&undefined);
    m_rtmp_client->SendInvoke(result);
}
