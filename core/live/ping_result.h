// The load-balancer ping: the request address the facade sends and the
// PingResult element it reads back (TinyXML). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"

struct CPingQuery {
    uint64_t siteId = 0;
    std::string confId;
    int32_t serviceType = 0;
    uint64_t userId = 0;
    bool failover = false;
    std::string idc;
    std::string confNameEncoded; // URL-encoded once at join; sent as stored
};

// <alb>[/]albcmd/ping?siteid=…&confid=…&servicetype=…&userid=…&failover=…
// &public=true&idc=…&confname=…&enablertmpcdn=true, with "confid" and "idc"
// URL-encoded and no length cap. One "/" joins the address and the query.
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
};

// Parses the body; false when it is not XML or has no top-level PingResult.
bool ParsePingResult(const std::string& body, CPingResult& out);

// The join code for a refusal reason: 3 and 6 give 11, 5 gives 12, any
// other value 8.
DWORD PingRefusalCode(int64_t reason);

// A decimal number read from the start of the text: leading blanks and one
// sign allowed, reading stops at the first other character, no digits give 0.
int64_t ReadLeadingNumber(const std::string& text);
