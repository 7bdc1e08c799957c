/*
 * Builds the load balancer's ping URL, parses its PingResult answer and maps refusal reasons to
 * codes. It also runs the HTTP GET whose end goes to a sink. Send reuses one request object and
 * Cancel detaches it. OnRequestEnd ignores any request but the current one, so nothing reaches the
 * sink after a Cancel.
 */
#include "core/live/common/join/live_balancer_ping.h"

#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/play/live_xml_guard.h"

namespace {

std::string Encoded(const std::string& value) {
    std::string out;
    CUtilAPI::URLEncode(value.data(), static_cast<DWORD>(value.size()), out); // empty stays empty
    return out;
}

std::string Attribute(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value ? value : "";
}

} // namespace

std::string BuildPingUrl(const std::string& albAddress, const CPingQuery& q) {
    std::string url = albAddress;
    if (url.empty() || url.back() != '/')
        url += '/';
    url += "albcmd/ping?siteid=" + std::to_string(q.siteId);
    url += "&confid=" + Encoded(q.confId);
    url += "&servicetype=" + std::to_string(q.serviceType);
    url += "&userid=" + std::to_string(q.userId);
    const std::string failover = std::string("&failover=") + (q.failover ? "true" : "false");
    // There are two parameter orders. Without facadeForm, confname precedes failover and the URL
    // ends at public=true. With it, failover comes first, then idc, confname and enablertmpcdn.
    // confNameEncoded is appended as it is, while confId and idc are encoded here.
    if (!q.facadeForm)
        return url + "&confname=" + q.confNameEncoded + failover + "&public=true";
    url += failover;
    url += "&public=true&idc=" + Encoded(q.idc);
    url += "&confname=" + q.confNameEncoded;
    url += "&enablertmpcdn=true";
    return url;
}

int64_t ReadLeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    // Examples: " -12x" gives -12, "+7" gives 7, and "abc" or "" give 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t value = 0; // wraps rather than overflowing on a very long text
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // The negation is done in unsigned arithmetic and then cast back, which avoids signed
    // overflow.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

bool ParsePingResult(const std::string& body, CPingResult& out) {
    TiXmlDocument doc;
    if (!LiveParseCommandXml(doc, body) || doc.Error())
        return false;
    const TiXmlElement* root = doc.FirstChildElement("PingResult");
    if (!root)
        return false;
    // out is reset only once the root is found, so a false return leaves the caller's value
    // unchanged.
    out = CPingResult{};
    out.result = Attribute(root, "result");
    out.reason = ReadLeadingNumber(Attribute(root, "reason"));
    out.idcid = Attribute(root, "idcid");
    out.connectsvr = Attribute(root, "connectsvr");
    out.topsvr = Attribute(root, "topsvr");
    // Only the exact text "true" sets forcehttp; "TRUE" or "1" leave it false.
    out.forcehttp = Attribute(root, "forcehttp") == "true";
    out.cdn1 = Attribute(root, "cdn1");
    out.cdn2 = Attribute(root, "cdn2");
    out.playmode = ReadLeadingNumber(Attribute(root, "playmode"));
    return true;
}

DWORD PingRefusalCode(int64_t reason) {
    // Reasons 3 and 6 give 11, 5 gives 12, and anything else, including 0 or a missing reason,
    // gives 8.
    switch (reason) {
    case 3:
    case 6:
        return 11;
    case 5:
        return 12;
    default:
        return 8;
    }
}

CLiveBalancerPing::CLiveBalancerPing(ILiveBalancerPingSink* sink) : m_sink(sink) {}

CLiveBalancerPing::~CLiveBalancerPing() {
    Cancel();
}

int CLiveBalancerPing::Send(const std::string& url) {
    // The request object is made once and reused by later sends, until Cancel drops it.
    if (!m_request)
        m_request = CreateHttpRequest();
    if (!m_request)
        return RV_ERROR_FAILURE;
    const int rv = m_request->Get(url, this, 1, 0, FALSE);
    // In flight only when Get accepted the request; a refused Get leaves nothing pending.
    m_inFlight = rv == RV_OK;
    return rv;
}

void CLiveBalancerPing::Cancel() {
    if (m_request) {
        // The request may still be running; it must never call an owner
        // that stopped listening (or is gone).
        m_request->SetSink(nullptr);
        m_request = nullptr;
    }
    m_inFlight = false;
}

void CLiveBalancerPing::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    // After Cancel m_request is null, so an end that still arrives is ignored, as is one from
    // another request.
    if (!m_request || request != m_request.Get())
        return;
    m_inFlight = false;
    if (result != RV_OK) {
        // A transport failure carries an empty body. A body that does not parse is reported with
        // RV_OK and the text, so the sink can tell the two apart.
        m_sink->OnPingFailed(result, std::string());
        return;
    }
    const std::string body = data.FlattenPackage();
    CPingResult answer;
    if (!ParsePingResult(body, answer)) {
        m_sink->OnPingFailed(RV_OK, body);
        return;
    }
    m_sink->OnPingAnswer(answer, body);
}
