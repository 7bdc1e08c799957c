// The RTMP player's side of the session's control vocabulary: the documents
// come as "onEms" and "onEmsGroup" commands and are read by the common
// dispatcher, which calls back here for what only this player does.
#include "core/base/log/log_wrapper.h"
#include "core/live/live_player_wrapper.h"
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
