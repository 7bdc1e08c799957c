/*
 * Builds the text of each command a live player sends on its command channel, plus the XML that
 * answers a roll call. Each command is a relative path and query string joined in one std::string.
 * The conference id goes through LivePathSegment, and the free-form values (top server, app data,
 * XML) go through LiveQueryValue. Session ids, numbers and the caller-encoded user name are
 * appended as they are, and only keepalive puts a caller-given base in front.
 */
#include "core/live/common/channel/live_channel_command.h"

#include <ctime>

#include "core/live/common/join/live_url_text.h"

std::string LiveOpenCommand(const CLiveOpenCommand& open) {
    // Path-segment encoding stops an id such as "1/2?x=y" from adding a level or a parameter; that
    // id becomes "1%2F2%3Fx%3Dy".
    std::string cmd = "open/" + LivePathSegment(open.confId);
    cmd += "?servicetype=" + std::to_string(open.serviceType);
    cmd += "&topsvr=" + LiveQueryValue(open.topSvr);
    // The cast prints negative ids as unsigned, so a user id of -1 becomes 18446744073709551615.
    cmd += "&siteid=" + std::to_string(static_cast<uint64_t>(open.siteId));
    cmd += "&userid=" + std::to_string(static_cast<uint64_t>(open.userId));
    // Appended as given because the caller has already URL-encoded the name; encoding it again
    // would double its percent signs.
    cmd += "&username=" + open.userNameUrl;
    cmd += "&userappdata=" + LiveQueryValue(open.userAppData);
    cmd += open.failover ? "&failover=true" : "&failover=false";
    cmd += "&jointype=" + std::to_string(open.joinType);
    // The cdn flag is left out entirely when false, unlike failover, which is always written.
    if (open.cdn)
        cmd += "&cdn=true";
    return cmd;
}

std::string LivePlayCommand(const std::string& confId, const std::string& sessionId, uint64_t tick) {
    return "play/" + LivePathSegment(confId) + "?sessionid=" + sessionId + "&t=" + std::to_string(tick) +
           "&callback=?";
}

std::string LiveSendCommand(const std::string& confId, const std::string& sessionId, const std::string& xml) {
    return "send/" + LivePathSegment(confId) + "?sessionid=" + sessionId + "&data=" + LiveQueryValue(xml);
}

std::string LiveKeepAliveCommand(const std::string& base, const std::string& confId,
                                 const std::string& sessionId, uint64_t tick, int lastTimestamp) {
    return base + "keepalive/" + LivePathSegment(confId) + "?sessionid=" + sessionId +
           "&t=" + std::to_string(tick) + "&lasttimestamp=" + std::to_string(lastTimestamp) + "&callback=?";
}

// The id is checked before xml is touched, so on false the output string keeps whatever it held.
bool LiveRollCall2AckXml(uint64_t userId, const std::string& senderId, std::string& xml) {
    if (senderId.empty())
        return false;
    for (char c : senderId)
        if (c < '0' || c > '9')
            return false;
    // destid goes out unquoted, which is why only decimal digits pass the check above; time is the
    // current std::time value in seconds, cast to long.
    xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"rollCall2Ack\"><ems "
          "type=\"rollCall2Ack\" senderId=\"" +
          std::to_string(userId) + "\" destid=" + senderId + " time=\"" +
          std::to_string(static_cast<long>(std::time(nullptr))) + "\" /></module>";
    return true;
}
