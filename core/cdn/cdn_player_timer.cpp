// The CDN player's timers: the status line, the media connect time-out, the
// pacing tick, the RTMP reconnect window, the channel reopen and the
// long-poll keep-alive; and giving the session back to the facade when the
// player cannot recover by itself.
#include <sstream>

#include "core/base/log/log_wrapper.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"

namespace {

// Splits milliseconds into seconds and microseconds, e.g. 1500 ms gives (1, 500000).
CTimeValueWrapper TimerMs(DWORD ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

} // namespace

// Must run on the m_est thread. Every timer first gets the chance to print the status line, then
// is dispatched by its address; an unknown timer only gets that status check.
void CRtmpCDNPlayer::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    PrintStatus();
    if (timer == &m_rtmpTimer)
        OnRtmpTimer();
    else if (timer == &m_wsTimer)
        OnWsTimer();
    else if (timer == &m_keepaliveTimer)
        OnKeepAliveTimer();
}

void CRtmpCDNPlayer::PrintStatus() {
    const DWORD now = GetMyTick();
    // 0xFFFFFFFF means no line has been printed yet. The unsigned difference stays correct across
    // a wrap of the tick, and a line is written only once more than kStatusLineMs has passed.
    if (m_dwLastStatusPrint != 0xFFFFFFFF && now - m_dwLastStatusPrint <= kStatusLineMs)
        return;
    m_dwLastStatusPrint = now;
    std::ostringstream line;
    line << "Print Status:NowTime=" << now << " buflen=" << m_listBuffer.size();
    CBufferInfo info;
    if (GetBufferInfo(info) == 0)
        line << " [AVNum=(" << info.dwAudioCount << "|" << info.dwVideoCount << ") ,BufTime=("
             << (info.dwLastTime - info.dwFirstTime) << "|" << info.dwFirstTime << "|" << info.dwLastTime
             << ")]";
    line << " ,RecvAVNum=(" << m_dwRecvAudioNum << "|" << m_dwRecvVideoNum << ") ,CallAVNum=("
         << m_dwCallAudioNum << "|" << m_dwCallVideoNum << ")";
    // The counters are cleared with each line, so every line reports the counts since the previous
    // one.
    m_dwRecvAudioNum = m_dwRecvVideoNum = m_dwCallAudioNum = m_dwCallVideoNum = 0;
    if (m_bSpeedPlay)
        line << " ,SpeedValue=" << m_ftSpeedValue.load();
    // Stays -1 when CallLiveSink reaches no sink.
    int queued = -1;
    CallLiveSink([&queued](IRtmpPlayerSink& sink) { queued = sink.OnGetAudioQueueLen(); });
    line << ", aal=" << queued << "]";
    QV_LOG_INFO_THIS(line.str());
}

void CRtmpCDNPlayer::OnRtmpTimer() {
    // CS_OVER, set by an expire, ends the session on this tick whatever the media status: the host
    // hears OnLeave before the sink does, and then the player leaves.
    if (m_playstatus_ws == CS_OVER) {
        if (m_channel.wrapper)
            m_channel.wrapper->OnLeave();
        const RET_CODE reason = m_dwLeaveReason;
        CallLiveSink([reason](IRtmpPlayerSink& sink) { sink.OnLeave(reason); });
        Leave(0);
        return;
    }
    const DWORD status = m_playstatus_rtmp;
    switch (status) {
    case MS_CONNECTING:
    case MS_CONNECTED:
        QV_LOG_WARN_THIS("rtmp connect timeout(3 second), m_playstatus_rtmp="
                         << status << ",m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
        // Inside a reconnect, a timed-out attempt becomes MS_RECONNECT and the timer fires once
        // more after kRetryMs. Otherwise only the host is told of the join time-out, and the
        // status stays as it was.
        if (m_bRTMPInReconnect) {
            m_playstatus_rtmp = MS_RECONNECT;
            m_rtmpTimer.Schedule(this, TimerMs(kRetryMs), 1);
        } else if (m_channel.wrapper) {
            m_channel.wrapper->OnJoin(RET_JOIN_TIMEOUT, std::to_string(m_dwSessionId));
        }
        break;
    case MS_PLAYING:
        HandleAVData();
        break;
    case MS_STOPPED:
        QV_LOG_WARN_THIS("rtmp ready stop m_playstatus_rtmp=" << status);
        {
            const RET_CODE reason = m_dwLeaveReason;
            CallLiveSink([reason](IRtmpPlayerSink& sink) { sink.OnLeave(reason); });
        }
        Leave(0);
        break;
    case MS_RECONNECT: {
        // The unsigned subtraction keeps the elapsed time correct across a wrap of the tick
        // counter.
        const DWORD elapsed = GetMyTick() - m_dwReconnectStart;
        QV_LOG_WARN_THIS("rtmp ready reconnect m_playstatus_rtmp="
                         << status << ",m_playstatus_ws=" << m_playstatus_ws << ",m_bRTMPInReconnect="
                         << int(m_bRTMPInReconnect) << ",AlreadyReconnectTime=" << elapsed);
        // A retry needs both conditions: the window still open (inclusive) and the channel still
        // joined. Failing either hands the session back through GiveUp.
        if (elapsed <= kReconnectWindowMs && m_playstatus_ws == CS_JOINED) {
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnReconnecting(); });
            Connect2RtmpSvr();
        } else {
            GiveUp();
        }
        break;
    }
    default:
        QV_LOG_WARN_THIS("unexpected status m_playstatus_rtmp=" << status);
        break;
    }
}

void CRtmpCDNPlayer::OnWsTimer() {
    if (m_playstatus_ws != CS_REOPEN)
        return;
    QV_LOG_WARN_THIS("websocket ready reconnect m_playstatus_ws=" << m_playstatus_ws << ",m_playstatus_rtmp="
                                                                  << m_playstatus_rtmp.load());
    // The channel is reopened only while the media still plays; otherwise the player cannot
    // recover by itself and gives up.
    if (m_playstatus_rtmp == MS_PLAYING)
        Connect2WsSvr();
    else
        GiveUp();
}

void CRtmpCDNPlayer::OnKeepAliveTimer() {
    // The keep-alive is sent only for the HTTP long poll of a joined channel; it is an empty
    // command.
    if (m_playstatus_ws != CS_JOINED || m_bUseWebSocket)
        return;
    SendHttpCmd(std::string(), TRUE);
}

void CRtmpCDNPlayer::GiveUp() {
    // The host pointer is read into a local first because the host may delete the player during
    // OnReconnecting. With no host, nothing happens and the statuses stay as they are.
    ILivePlayerHost* wrapper = m_channel.wrapper;
    if (!wrapper)
        return;
    wrapper->SetUserStatus(m_channel.userStatus);
    // The facade leaves this player inside the call and deletes it later:
    // nothing of the player is touched after it.
    wrapper->OnReconnecting();
}
