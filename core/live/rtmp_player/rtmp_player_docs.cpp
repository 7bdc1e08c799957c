// Document pages and annotations of the RTMP live viewer, held by its
// document pages part (CLiveDocPages): page notices, annotations and
// animation steps are stamped with the newest buffered media, and the 10 ms
// tick releases each when the media clock reaches it. Here the player gives
// the pages their addresses and its sink; also the public chat and question
// ids. Main task thread only.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/join/live_url_text.h"
#include "core/live/rtmp_player/rtmp_player.h"

std::string CRtmpPlayer::SetupPageName(DWORD docId, DWORD pageId, BOOL bSwf) {
    return CLiveDocPages::SetupPageName(docId, pageId, bSwf);
}

DWORD CRtmpPlayer::AdjustDocTimestamp(DWORD& timestamp) const {
    timestamp = m_media.Empty() ? m_dwMediaClock : m_media.Back().dwTimeStamp;
    return timestamp;
}

void CRtmpPlayer::CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        call(*m_pSink);
}

void CRtmpPlayer::WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    call(m_pSink);
}

std::string CRtmpPlayer::DocPageUrl(const std::string& name) const {
    // The conference id comes from the application: it stays one path level.
    return LiveHttpOrigin(m_strConnectSvr, m_portConfig) + "/pddata/" + LivePathSegment(m_join.confId) + "/" +
           name + "?uid=" + std::to_string(m_join.userId);
}

std::string CRtmpPlayer::DocPngUrl(const std::string& name) const {
    return LiveHttpOrigin(m_strConnectSvr, m_portConfig) + "/httpstream/" + LivePathSegment(m_join.confId) +
           "/" + name;
}

void CRtmpPlayer::OnImageData(DWORD width, DWORD height, DWORD docId, DWORD pageId, DWORD timestamp,
                              const std::string& animXml) {
    QV_LOG_INFO_THIS("at " << get_tick_count() << " " << timestamp << " " << docId << " " << pageId);
    DWORD stamp = 0;
    m_docs.OnImageData(width, height, docId, pageId, AdjustDocTimestamp(stamp), animXml);
}

void CRtmpPlayer::HandleEmsPage(DWORD docId, DWORD pageId) {
    m_docs.FetchPage(docId, pageId);
}

void CRtmpPlayer::OnAnnotation(const std::string text, unsigned int) {
    DWORD stamp = 0;
    m_docs.OnAnnotation(text, AdjustDocTimestamp(stamp));
}

void CRtmpPlayer::OnAnimation(const std::string& step, DWORD timestamp) {
    OnAnnotation("animation:" + step, timestamp);
}

void CRtmpPlayer::OnAnimation(DWORD step, DWORD timestamp) {
    OnAnimation(std::to_string(step), timestamp);
}

void CRtmpPlayer::OnDocSwitch(unsigned int, unsigned int type, const std::string text) {
    m_docs.OnDocSwitch(type, text);
}

void CRtmpPlayer::OnResource(const std::string xml) {
    std::string info;
    DWORD offset = 0;
    if (CUtilAPI::XMLGetElement(xml, offset, "ResourceInfo", info, FALSE) != 0) {
        QV_LOG_ERROR_THIS("parse xml failed " << xml);
        return;
    }
    offset = 0;
    std::string element;
    while (CUtilAPI::XMLGetElement(info, offset, "Resource", element, TRUE) == 0) {
        // Only the element's own tag: a child's attributes are not its own.
        const std::string tag = element.substr(0, element.find('>'));
        std::string name, value;
        if (CUtilAPI::XMLGetAttribute(tag, "name", name) != 0 ||
            CUtilAPI::XMLGetAttribute(tag, "value", value) != 0) {
            QV_LOG_ERROR_THIS("parse xml failed " << xml);
            return;
        }
        if (name == "PUBLIC_ASK_ID") {
            m_dwPubAskId = static_cast<DWORD>(ReadLeadingNumber(value));
        } else if (name == "PUBLIC_CHAT_ID") {
            m_dwPubChatId = static_cast<DWORD>(ReadLeadingNumber(value));
            QV_LOG_INFO_THIS("m_dwPubChatId=" << value);
        }
    }
}

int CRtmpPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    return m_docs.RequestPagePngFile();
}
