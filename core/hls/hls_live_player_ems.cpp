// The HLS live viewer's side of the session's commands: the common module
// dispatch reads every element of a metadata item (and of "anno.xml") and
// calls back here for what this player does itself: the sink under its
// lock, ejection through the status timer, the mute and its status reply,
// the server's close, the public chat id, roll-call state and pages.
// Main task thread only; sink calls take the sink lock, which the output
// threads take too.
#include <cstdlib>

#include "core/base/log/log_wrapper.h"
#include "core/base/thread_check.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/live_balancer_ping.h"

void CHlsLivePlayer::OnAnimation(const std::string& step, DWORD) {
    // Commands come with the media they belong to over the channel: the
    // step is shown at once.
    const DWORD frame = static_cast<DWORD>(ReadLeadingNumber(step));
    CallLiveSink([frame](IRtmpPlayerSink& sink) { sink.OnAnimation(frame); });
}

void CHlsLivePlayer::EmsEject(RET_CODE code) {
    QV_CHECK_THREAD(m_est);
    if (m_playstatus.load() == PS_FINISHED)
        return;
    CallLiveSink([code](IRtmpPlayerSink& sink) { sink.OnLeave(code); });
    m_playstatus = PS_FINISHED;
    // The status timer leaves in status 5; not from inside the dispatch.
    ScheduleOnce(m_statusTimer, 0);
}

void CHlsLivePlayer::ModuleClose(const std::string& reason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("ems close reason=" << reason);
    // The normal end of the status timer reports OnLeave(4) once the media
    // queued before the close has played.
    if (m_playstatus.load() != PS_FINISHED)
        m_bLeaveNormal = true;
}

void CHlsLivePlayer::EmsMuted(BOOL bMute, DWORD) {
    QV_CHECK_THREAD(m_est);
    m_channel.chatMuted = bMute != FALSE;
    m_channel.userStatus.muted = m_channel.chatMuted ? 1 : 0;
    // Sent on every mute, also when nothing changed; skipped without a channel.
    const int rv = SendUserStatus();
    QV_LOG_INFO_THIS("websocket send send data=" << m_channel.userStatus.Get() << ", result=" << rv);
    const BOOL muted = m_channel.chatMuted ? TRUE : FALSE;
    CallLiveSink([muted](IRtmpPlayerSink& sink) { sink.OnMute(muted); });
}

void CHlsLivePlayer::EmsShowPage(DWORD docId, DWORD pageId) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("ems fetchPage docId=" << docId << ", pageId=" << pageId);
    // Pages are fetched from the stream's folder, which follows the rate.
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.FetchAhead(std::to_string(docId) + "_" + std::to_string(pageId) + ".swf");
}

void CHlsLivePlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height,
                                    const std::string& slideXml, DWORD timestamp) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("module document page hls=" << url << ", width=" << width << ", height=" << height);
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.ShowDocumentPage(url, width, height, slideXml, timestamp);
}

bool CHlsLivePlayer::ModuleHoldAnnotation(const std::string& page, DWORD timestamp, const TiXmlElement& command) {
    QV_LOG_INFO_THIS("lin debug doc pz name=" << page);
    // Held until a page is shown: delivered after that page's OnPage when
    // it is this one, dropped otherwise.
    const std::string printed = LiveEmsPrintIndented(command);
    if (!printed.empty() && !m_annotation.AddCommand(page, timestamp, printed))
        QV_LOG_INFO_THIS("annotation for " << page << " refused, holding " << m_annotation.strPageName);
    return true;
}

void CHlsLivePlayer::ModulePageShown(const std::string& name) {
    QV_LOG_INFO_THIS("lin debug doc name=" << name);
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (m_channel.Sink() && m_annotation.strPageName == name) {
        for (const StCommand& held : m_annotation.commands)
            m_channel.Sink()->OnAnnotaion(held.dwTimeStamp, held.strCommand.c_str());
    }
    m_annotation.Reset();
}

void CHlsLivePlayer::ModuleVideoSize(const std::string& width, const std::string& height) {
    // Kept for raw H.264 output, which hands frames on undecoded with the
    // announced size; the output threads read it under the sink lock.
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (!width.empty())
        m_decode.SetMetaWidth(static_cast<DWORD>(static_cast<int32_t>(ReadLeadingNumber(width))));
    if (!height.empty())
        m_decode.SetMetaHeight(static_cast<DWORD>(static_cast<int32_t>(ReadLeadingNumber(height))));
}

void CHlsLivePlayer::ModulePaused(bool paused) {
    QV_CHECK_THREAD(m_est);
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_bSessionPaused = paused;
    // A host's pause is no starved stream: buffering ends with it.
    if (paused && m_bBuffering.load()) {
        m_bBuffering = false;
        if (m_channel.Sink())
            m_channel.Sink()->OnBuffer(FALSE);
    }
}

void CHlsLivePlayer::EmsRollCallBase() {
    // The roll call's own reply, before the status the dispatch sends.
    const int rv =
        SendXml("<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall userstatus='" +
                std::to_string(m_channel.userStatus.Get()) + "' /></module>");
    QV_LOG_INFO_THIS("websocket send rollcall1 userstatus=" << m_channel.userStatus.Get()
                                                            << ", result=" << rv);
}

void CHlsLivePlayer::ModuleAnnotation(DWORD timestamp, const std::string& xml) {
    QV_LOG_INFO_THIS("module annotation timestamp=" << timestamp);
    CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnAnnotaion(timestamp, xml.c_str()); });
}

void CHlsLivePlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("ems user.rostrum globaluserid=" << globalUserId);
}

void CHlsLivePlayer::EmsSwitchClass(DWORD) {
    // Double-teacher classes are switched by the facade, not by a notice.
    QV_LOG_WARN_THIS("broadmessage not care");
}

void CHlsLivePlayer::EmsStopPublishing(bool audio, bool video) {
    // The speaker publisher belongs to the facade, which closes it when the
    // application answers OnInvite; only the flags were this player's.
    QV_LOG_INFO_THIS("invitation closed audio=" << audio << ", video=" << video);
}

