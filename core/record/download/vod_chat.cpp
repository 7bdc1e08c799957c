/*
 * Downloads a recorded session's chat history page by page and writes the chats it keeps into one
 * grouped XML file. Init stores the request fields and posts page 1. Each completion goes through
 * HandleAnswer, which adds that page's chats to m_doc and decides whether another page follows;
 * the next page is then posted from a zero-delay timer. End saves m_doc only when at least one
 * chat was kept, then tells the sink, and m_bEnded makes any later completion or tick do nothing.
 * SetChatDownloadInfo and GetChatDownloadInfo share one CVodChatInfo singleton.
 */
#include "core/record/download/vod_chat.h"

#include <strings.h>

#include <memory>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/util/util_api.h"
#include "core/play/live_xml_guard.h"

// A null URL is stored as an empty string. All three fields are overwritten on every call, and the
// result is RV_OK in every case.
extern "C" int SetChatDownloadInfo(const char* strURL, int64_t llSiteID, int64_t llUserID) {
    CVodChatInfo* info = GetChatDownloadInfo();
    info->m_strURL = strURL ? strURL : "";
    info->m_llSiteID = llSiteID;
    info->m_llUserID = llUserID;
    QV_LOG_INFO("SetChatDownloadInfo,strURL_" << info->m_strURL
                                              << ",llSiteID=" << static_cast<long long>(llSiteID)
                                              << ",llUserID=" << static_cast<long long>(llUserID));
    return RV_OK;
}

extern "C" CVodChatInfo* GetChatDownloadInfo() {
    return CSingletonT<CVodChatInfo>::Instance();
}

namespace {

// The calendar time of t in UTC read as local standard time: t minus the
// zone's standard offset east of UTC, as the service's times are compared
// with the index's local start time.
time_t ChatTimeToLocal(int64_t aSeconds) {
    const time_t t = static_cast<time_t>(aSeconds);
    struct tm broken = {};
    if (!gmtime_r(&t, &broken))
        return static_cast<time_t>(-1);
    broken.tm_isdst = 0;
    return mktime(&broken);
}

} // namespace

CVodChat::CVodChat() = default;

// Cancelling the timer and detaching the sink keep a pending tick or a late completion from
// reaching the destroyed object.
CVodChat::~CVodChat() {
    m_timer.Cancel();
    if (m_request)
        m_request->SetSink(nullptr);
    m_request = nullptr;
}

// Every fetch field is reset here, so one object can start over; the sink of an earlier request is
// detached before the new request replaces it. Page 1 is posted before returning. If that post
// fails, End runs inside this call, so the sink can be told before Init returns RV_OK, which it
// returns whatever the post gave.
int CVodChat::Init(const std::string& strURL, const std::string& strID, int64_t llUserID, int64_t llSiteID,
                   const std::string& strOutFile, time_t tStart, time_t tEnd, IVodChatGetSink* pSink) {
    QV_LOG_INFO_THIS("CVodChat::Init strURL=" << strURL << " strID=" << strID
                                              << " llUserID=" << static_cast<long long>(llUserID)
                                              << " llSiteID=" << static_cast<long long>(llSiteID));
    m_strURL = strURL;
    m_strID = strID;
    m_llSiteID = llSiteID;
    m_llUserID = llUserID;
    m_strOutFile = strOutFile;
    m_tStart = tStart;
    m_tEnd = tEnd;
    m_nPage = 1;
    if (m_request)
        m_request->SetSink(nullptr);
    m_request = CreateHttpRequest();
    m_bNoMore = 0;
    m_pSink = pSink;
    m_pModule = nullptr;
    m_bEnded = false;
    SendRequest();
    return RV_OK;
}

// The id is XML-escaped, so quotes or angle brackets in it read back as the same attribute value.
// The ids are printed as unsigned 64-bit numbers, so a user id of -1 becomes 18446744073709551615.
std::string CVodChat::BuildRequestBody() const {
    std::string id;
    CUtilAPI::XMLSCEncode(m_strID, id);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory live=\"false\" confid=\"" + id +
           "\" userid=\"" + std::to_string(static_cast<uint64_t>(m_llUserID)) + "\" siteid=\"" +
           std::to_string(static_cast<uint64_t>(m_llSiteID)) + "\" page=\"" + std::to_string(m_nPage) +
           "\"/>";
}

void CVodChat::SendRequest() {
    const std::string body = BuildRequestBody();
    QV_LOG_INFO_THIS("CVodChat::SendRequest post data buf=" << body);
    CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(body.size()));
    const int rv = m_request ? m_request->Post(m_strURL, pkg, this, 10, false) : RV_ERROR_FAILURE;
    if (rv != RV_OK) {
        // No answer will ever come: the user is told now.
        QV_LOG_WARN_THIS("CVodChat::SendRequest, post failed, rv=" << rv);
        End();
    }
}

// Each "]]>" becomes "]]]]><![CDATA[>" and each "</" becomes "<]]><![CDATA[/". The inserted "]]>"
// closes the section TinyXML writes and "<![CDATA[" opens a new one, so the text reads back
// unchanged. For example, "a]]>b</c" becomes "a]]]]><![CDATA[>b<]]><![CDATA[/c".
std::string CVodChat::SafeCData(const std::string& aText) {
    std::string out;
    out.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText.compare(i, 3, "]]>") == 0) {
            out += "]]]]><![CDATA[>";
            i += 2;
        } else if (aText.compare(i, 2, "</") == 0) {
            out += "<]]><![CDATA[/";
            i += 1;
        } else {
            out += aText[i];
        }
    }
    return out;
}

void CVodChat::OnRequestEnd(int result, IHttpRequest* /*request*/, CDataPackage& data) {
    const std::string answer = data.FlattenPackage();
    QV_LOG_INFO_THIS("CVodChat::OnRequestEnd rv=" << result << " data len=" << answer.size());
    // A completion that arrives after End is dropped, so the sink hears of the end only once.
    if (m_bEnded)
        return;
    if (result != RV_OK) {
        End();
        return;
    }
    if (!HandleAnswer(answer)) {
        End();
        return;
    }
    // The next page is posted from the timer after this completion has returned, not from inside
    // the request's own callback.
    ++m_nPage;
    m_timer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

bool CVodChat::HandleAnswer(const std::string& answer) {
    TiXmlDocument doc;
    LiveParseCommandXml(doc, answer); // an empty document when refused
    TiXmlElement* response = doc.FirstChildElement("chatHistoryResponse");
    TiXmlElement* list = response ? response->FirstChildElement("chatlist") : nullptr;
    if (!list) {
        QV_LOG_WARN_THIS("CVodChat::OnRequestEnd,wrong info=" << answer);
        return false;
    }
    // A missing "more" attribute means another page follows. Any other value than "true", in any
    // letter case, ends the fetch after this page, and this page's chats are still kept.
    const char* more = list->Attribute("more");
    if (more && strcasecmp(more, "true") != 0)
        m_bNoMore = 1;

    // group holds the open time group until it is handed to m_pModule; limit is one second after
    // that group's first chat.
    std::unique_ptr<TiXmlElement> group;
    time_t limit = 0;
    for (TiXmlElement* chat = list->FirstChildElement("chat"); chat;
         chat = chat->NextSiblingElement("chat")) {
        const char* timeText = chat->Attribute("time");
        const char* sender = chat->Attribute("sender");
        const char* senderId = chat->Attribute("senderId");
        // A chat without time, sender or senderId is skipped and does not end the fetch.
        if (!timeText || !sender || !senderId)
            continue;
        const time_t when = ChatTimeToLocal(std::strtoll(timeText, nullptr, 10));
        if (when < m_tStart)
            continue;
        // The declaration and module root are added only when the first chat is kept, so an empty
        // history leaves nothing to save.
        if (!m_pModule) {
            m_doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
            auto* module = new TiXmlElement("module");
            module->SetAttribute("name", "chat");
            m_pModule = static_cast<TiXmlElement*>(m_doc.LinkEndChild(module));
        }
        auto* ems = new TiXmlElement("ems");
        ems->SetAttribute("type", "chat");
        ems->SetAttribute("group", "1");
        ems->SetAttribute("sender", sender);
        ems->SetAttribute("senderId", senderId);
        const TiXmlNode* first = chat->FirstChild();
        const TiXmlText* textNode = first ? first->ToText() : nullptr;
        auto* cdata = new TiXmlText(SafeCData(textNode ? textNode->ValueStr() : std::string()));
        cdata->SetCDATA(true);
        ems->LinkEndChild(cdata);
        if (!group) {
            group = std::make_unique<TiXmlElement>("chat");
            group->SetAttribute(
                "timestamp", std::to_string(static_cast<uint32_t>(when) - static_cast<uint32_t>(m_tStart)));
            limit = when + 1;
        }
        group->LinkEndChild(ems);
        // A chat more than a second after the group's first chat still joins that group and then
        // closes it. For chats at 10, 10, 11, 12 and 20 s, the 12 closes a group of four, and the
        // 20 opens a new group.
        if (when > limit)
            m_pModule->LinkEndChild(group.release());
    }
    // Each page closes its last open group, so a group never spans two pages.
    if (group)
        m_pModule->LinkEndChild(group.release());

    return !m_bNoMore;
}

void CVodChat::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_timer && !m_bEnded)
        SendRequest();
}

void CVodChat::End() {
    m_bEnded = true;
    // With no kept chat nothing is written, yet the sink below still gets the path.
    if (m_pModule)
        m_doc.SaveFile(m_strOutFile);
    if (m_pSink) {
        // Holds a reference across the callback, so the object stays alive if the sink drops its
        // own pointer inside OnChatGetEnd.
        CSmartPointer<CVodChat> self(this);
        m_pSink->OnChatGetEnd(m_strOutFile);
    }
}
