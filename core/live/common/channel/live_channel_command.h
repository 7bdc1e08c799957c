// The client commands of the live players' command channels (the CDN, HLS
// and WebSocket players): relative URLs "open/<conf>?...", "play/<conf>?...",
// "send/<conf>?..." and the long-poll "keepalive", built in std::string
// without a length limit. The values are parameters (the WebSocket player's
// session id is text, its join type its own). Pure functions, any thread.
#pragma once

#include <string>

#include <cstdint>

#include "core/base/base_types.h"
#include "core/play/live_types.h"

struct CLiveOpenCommand {
    std::string confId;
    DWORD serviceType = 0;
    std::string topSvr;
    LONGLONG siteId = 0;
    LONGLONG userId = 0;
    std::string userNameUrl; // already URL-encoded
    std::string userAppData; // encoded here
    bool failover = false;
    int joinType = 4;
    bool cdn = false; // appends "&cdn=true"
};

// The conference id goes in as a path segment and the top server as a query
// value (percent-encoded like every other value), so neither can add a path
// level or a parameter; plain ids and host names are unchanged by it.
// "open/<conf>?servicetype=..&topsvr=..&siteid=..&userid=..&username=..
// &userappdata=..&failover=true|false&jointype=..[&cdn=true]"; site and user
// ids printed unsigned.
std::string LiveOpenCommand(const CLiveOpenCommand& open);
// "play/<conf>?sessionid=<id>&t=<tick>&callback=?".
std::string LivePlayCommand(const std::string& confId, const std::string& sessionId, uint64_t tick);
// "send/<conf>?sessionid=<id>&data=<xml URL-encoded>".
std::string LiveSendCommand(const std::string& confId, const std::string& sessionId, const std::string& xml);
// "<base>keepalive/<conf>?sessionid=<id>&t=<tick>&lasttimestamp=<n>&callback=?".
std::string LiveKeepAliveCommand(const std::string& base, const std::string& confId,
                                 const std::string& sessionId, uint64_t tick, int lastTimestamp);

// The answer to a "rollCall2" roll call: an XML declaration and
// <module name="rollCall2Ack"><ems type="rollCall2Ack" senderId=".." destid=<id> time=".." /></module>.
// The receiver id goes unquoted, as the service has always read it; only a
// number can stand there without changing the element, so any other id gives
// false and no text.
bool LiveRollCall2AckXml(uint64_t userId, const std::string& senderId, std::string& xml);

// "The open command once per connection": a transport may report that it can
// send again after every send that had to wait, and only the first report of
// a connection opens the session. The channel resets it at each connect.
class CLiveOpenOnce {
public:
    void Reset() { m_sent = false; }
    // True the first time after a Reset.
    bool Take() {
        if (m_sent)
            return false;
        m_sent = true;
        return true;
    }
    bool Sent() const { return m_sent; }

private:
    bool m_sent = false;
};
