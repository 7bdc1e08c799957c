// The load-balancer ping, one for every caller: the facade, the RTMP
// player's own ping (no facade, or a double-teacher switch) and the speaker
// publisher. It builds the request address in the caller's form, sends it,
// and reads the PingResult element back (TinyXML). The free functions are
// pure (any thread). CLiveBalancerPing is created, used and deleted on its
// owner's thread (the core's main task thread), where the request calls it
// back; the owner reacts to the answer as its own rules say.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"

struct CPingQuery {
    uint64_t siteId = 0;
    std::string confId;
    int32_t serviceType = 0;
    uint64_t userId = 0;
    bool failover = false;
    std::string idc;
    std::string confNameEncoded; // URL-encoded once at join; sent as stored
    // The facade asks for the player choice too: "idc" and "enablertmpcdn"
    // are sent. A player or publisher that asks for itself sends neither.
    bool facadeForm = true;
};

// The facade's form:
//   <alb>[/]albcmd/ping?siteid=…&confid=…&servicetype=…&userid=…&failover=…
//   &public=true&idc=…&confname=…&enablertmpcdn=true
// a player's or publisher's own:
//   <alb>[/]albcmd/ping?siteid=…&confid=…&servicetype=…&userid=…&confname=…
//   &failover=…&public=true
// with "confid" and "idc" URL-encoded and no length cap. One "/" joins the
// address and the query.
std::string BuildPingUrl(const std::string& albAddress, const CPingQuery& query);

// The attributes of a PingResult element (missing ones read as empty or 0).
struct CPingResult {
    std::string result;
    int64_t reason = 0;
    std::string idcid;
    std::string connectsvr;
    std::string topsvr;
    bool forcehttp = false; // exactly "true"
    std::string cdn1;
    std::string cdn2;
    int64_t playmode = 0;

    // The balancer admits the join (exactly "succeeded").
    bool Admitted() const { return result == "succeeded"; }
};

// Parses the body; false when it is not XML or has no top-level PingResult.
bool ParsePingResult(const std::string& body, CPingResult& out);

// The join code for a refusal reason: 3 and 6 give 11, 5 gives 12, any
// other value 8.
DWORD PingRefusalCode(int64_t reason);

// A decimal number read from the start of the text: leading blanks and one
// sign allowed, reading stops at the first other character, no digits give 0.
int64_t ReadLeadingNumber(const std::string& text);

// What the owner of a CLiveBalancerPing hears, on its thread.
class ILiveBalancerPingSink {
public:
    // The request failed (result is its nonzero code, body empty), or the
    // body that came with result 0 holds no PingResult.
    virtual void OnPingFailed(int result, const std::string& body) = 0;
    // The answer and the body it was read from.
    virtual void OnPingAnswer(const CPingResult& answer, const std::string& body) = 0;

protected:
    ~ILiveBalancerPingSink() = default;
};

// One balancer request object for one owner, made on first use and reused.
// An answer to a forgotten request never reaches the sink.
class CLiveBalancerPing : public IHttpRequestSink {
public:
    explicit CLiveBalancerPing(ILiveBalancerPingSink* sink);
    virtual ~CLiveBalancerPing();
    CLiveBalancerPing(const CLiveBalancerPing&) = delete;
    CLiveBalancerPing& operator=(const CLiveBalancerPing&) = delete;

    // GET of the address, one try. The request's code: 0, or why it could
    // not start (then nothing is reported).
    int Send(const std::string& url);
    // Forgets the request; nothing is reported afterwards.
    void Cancel();
    // A request was sent and has not ended.
    bool InFlight() const { return m_inFlight; }

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;

private:
    ILiveBalancerPingSink* m_sink; // not owned; outlives the ping
    CSmartPointer<IHttpRequest> m_request;
    bool m_inFlight = false;
};
