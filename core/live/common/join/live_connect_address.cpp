/*
 * Builds the RTMP connect address of the viewer's and the speaker's sessions from a plain
 * CLiveConnectAddress value. ConnectHost cuts a server text down to its host, TcUrl joins that
 * host, the conference as an encoded path segment and the encoded query, and TcUrlForLog calls
 * TcUrl on a copy with the user's name and data cleared.
 */
#include "core/live/common/join/live_connect_address.h"

#include <cstdint>

#include "core/live/common/join/live_url_text.h"

std::string CLiveConnectAddress::ConnectHost(const std::string& connectSvr) {
    std::string host = connectSvr;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    const size_t colon = host.find(':');
    if (colon != std::string::npos)
        host = host.substr(0, colon);
    return host;
}

std::string CLiveConnectAddress::TcUrl(const std::string& host) const {
    // The casts send negative ids unsigned: userId -1 appears as 18446744073709551615.
    const std::string ids = "&siteid=" + std::to_string(static_cast<uint64_t>(siteId)) +
                            "&userid=" + std::to_string(static_cast<uint64_t>(userId)) +
                            "&username=" + LiveQueryValue(userName);
    const std::string flag = std::string("&failover=") + (failover ? "true" : "false");
    // The speaker's form appends "_webvoice" after the encoded conference and carries no top
    // server, join type, group or sub class.
    if (speaker)
        return "rtmp://" + host + "/" + LivePathSegment(confId) +
               "_webvoice?fakeclient=true&servicetype=" + std::to_string(serviceType) + ids +
               "&userappdata=" + LiveQueryValue(userAppData) + flag;
    return "rtmp://" + host + "/" + LivePathSegment(confId) +
           "?fakeclient=true&new=true&servicetype=" + std::to_string(serviceType) +
           "&topsvr=" + LiveQueryValue(topSvr) + ids + "&jointype=" + (deviceType == 3 ? "21" : "16") +
           "&userappdata=" + LiveQueryValue(userAppData) + flag + "&groupid=" + LiveQueryValue(groupId) +
           "&groupname=" + LiveQueryValue(groupName) + "&subclassid=" + LiveQueryValue(subConfId);
}

std::string CLiveConnectAddress::TcUrlForLog(const std::string& host) const {
    // A copy keeps the caller's value intact; the cleared fields go out as "username=" and
    // "userappdata=" because an empty value encodes to empty text.
    CLiveConnectAddress shown = *this;
    shown.userName.clear();
    shown.userAppData.clear();
    return shown.TcUrl(host);
}
