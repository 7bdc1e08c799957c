// The RTMP connect address (tcUrl) of the live RTMP player and the speaker
// publisher: the host taken from the balancer's server text, and the query
// that carries the viewer's credentials. The viewer's session goes to the
// conference and names its top server, device, group and sub class; the
// speaker's goes to "<conference>_webvoice" with the credentials alone.
// Plain values and pure functions, any thread.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/play/live_types.h"

struct CLiveConnectAddress {
    std::string confId;
    DWORD serviceType = 0;
    LONGLONG siteId = 0;
    LONGLONG userId = 0;
    std::string userName;
    std::string userAppData;
    bool failover = false;
    // The speaker's session: "_webvoice" and none of the viewer's fields.
    bool speaker = false;
    // The viewer's fields.
    std::string topSvr;
    DWORD deviceType = 0; // 3 joins as 21, any other as 16
    std::string groupId;
    std::string groupName;
    std::string subConfId;

    // The host of a server text: after the first "://", before the first ":"
    // (the port and what follows go; a "/" path stays).
    static std::string ConnectHost(const std::string& connectSvr);
    // "rtmp://<host>/<conference>…?fakeclient=true…". Every value is
    // percent-encoded: names and ids come from the application and the
    // balancer, and must not add parameters or path levels.
    std::string TcUrl(const std::string& host) const;
    // The same without the user's name and data: diagnosis logs are
    // uploaded, and these stay out of them.
    std::string TcUrlForLog(const std::string& host) const;
};
