// The RTMP player's side of the session's control vocabulary: the documents
// come as "onEms" and "onEmsGroup" commands and are read by the common
// dispatcher, which calls back here for what only this player does.
#include "core/base/log/log_wrapper.h"
#include "core/live/rtmp_player/rtmp_player.h"

void CRtmpPlayer::OnEms(unsigned int dwSender, const std::string strContent, unsigned int dwTransaction,
                        BYTE bIsGroup) {
    LiveEmsDispatch(*this, dwSender, strContent, dwTransaction, bIsGroup ? TRUE : FALSE);
}

bool CRtmpPlayer::EmsHasSink() {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    return m_pSink != nullptr;
}

void CRtmpPlayer::EmsEject(RET_CODE code) {
    if (m_pWrapper)
        m_pWrapper->OnLeave();
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnLeave(code);
    // The session is left on the next tick of the main timer.
    m_playstatus = PS_LEAVING;
    m_mainTimer.Cancel();
    m_mainTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
}

void CRtmpPlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("user.rostrum globaluserid=" << globalUserId
                                                  << ", m_bIsRostrum=" << (m_bIsRostrum ? 1 : 0)
                                                  << ", m_bInVideo=" << (m_bInVideo ? 1 : 0)
                                                  << ", m_bVideoEndFlag=" << (m_bVideoEndFlag ? 1 : 0));
    if (globalUserId == "0") {
        m_dwVideoAfterEndTick = 0xFFFFFFFF;
        if (m_bIsRostrum)
            m_bVideoEndFlag = true;
        m_bIsRostrum = false;
        return;
    }
    m_bIsRostrum = true;
}

void CRtmpPlayer::EmsAcknowledge() {
    if (!m_rtmp_client)
        return;
    CRtmpInvoke ack("_result", 0, TRUE);
    CAmfNull null;
    CAmfType undefined(AMF_UNDEFINED);
    ack.AddParam(&null);
    ack.AddParam(&undefined);
    m_rtmp_client->SendInvoke(ack);
}

void CRtmpPlayer::EmsStopPublishing(bool audio, bool video) {
    if (m_pWrapper) {
        if (audio)
            m_pWrapper->OnChangePublishStatus(1, 1);
        if (video)
            m_pWrapper->OnChangePublishStatus(0, 1);
    }
    if (audio)
        m_bIsPublishAudio = false;
    if (video)
        m_bIsPublishVideo = false;
    if (audio)
        StartSpeakerAudio(FALSE);
}

void CRtmpPlayer::EmsSwitchClass(DWORD status) {
    m_doubleTeacherStatus = static_cast<int>(status);
    m_strConfID = status == 1 ? m_strMainConfID : m_strSubConfID;
    m_strConfName = status == 1 ? m_strMainConfName : m_strSubConfName;
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink) {
            DoubleTeacherStatus change;
            change.status = status;
            m_pSink->OnDoubleTeacherStatusChange(change);
        }
        if (m_pWrapper)
            m_pWrapper->DTSwitchConference(status);
    }
    // The next tick leaves this class and joins the other through the balancer.
    m_playstatus = PS_SWITCHING;
    m_mainTimer.Cancel();
    m_mainTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CRtmpPlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string&,
                                 DWORD timestamp) {
    QV_LOG_INFO_THIS("module document page=" << url << ", " << width << "x" << height
                                             << ", ts=" << timestamp);
}

void CRtmpPlayer::ModuleClose(const std::string& reason) {
    // The organiser ended the session: as at the end of the stream.
    QV_LOG_INFO_THIS("module close reason=" << reason);
    OnStop(0);
}
