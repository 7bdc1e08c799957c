// The connect address of the viewer's and the speaker's sessions: each form's
// fields in order, outside text that cannot add a parameter or a path level,
// the log form without the user's name and data, and the host of a server text.
#include "core/live/common/join/live_connect_address.h"

#include <gtest/gtest.h>

#include <string>

namespace live_connect_address_test {

CLiveConnectAddress Address(bool speaker) {
    CLiveConnectAddress a;
    a.speaker = speaker;
    a.confId = "c/1 x";
    a.serviceType = 1;
    a.siteId = 11;
    a.userId = -1; // sent unsigned
    a.userName = "a&b=c";
    a.userAppData = "d e";
    a.failover = true;
    a.topSvr = "t?s";
    a.deviceType = 3;
    a.groupId = "g&1";
    a.groupName = "G";
    a.subConfId = "s#";
    return a;
}

TEST(LiveConnectAddressTest, EachFormCarriesItsFieldsEncoded) {
    EXPECT_EQ(Address(false).TcUrl("h"),
              "rtmp://h/c%2F1%20x?fakeclient=true&new=true&servicetype=1&topsvr=t%3Fs&siteid=11"
              "&userid=18446744073709551615&username=a%26b%3Dc&jointype=21&userappdata=d+e&failover=true"
              "&groupid=g%261&groupname=G&subclassid=s%23");
    EXPECT_EQ(Address(true).TcUrl("h"), "rtmp://h/c%2F1%20x_webvoice?fakeclient=true&servicetype=1&siteid=11"
                                        "&userid=18446744073709551615&username=a%26b%3Dc&userappdata=d+e"
                                        "&failover=true");
    CLiveConnectAddress plain = Address(false);
    plain.deviceType = 0;
    plain.failover = false;
    EXPECT_NE(plain.TcUrl("h").find("&jointype=16&"), std::string::npos);
    EXPECT_NE(plain.TcUrl("h").find("&failover=false&"), std::string::npos);
}

TEST(LiveConnectAddressTest, LogFormLeavesOutNameAndData) {
    const std::string logged = Address(false).TcUrlForLog("h");
    EXPECT_NE(logged.find("&username=&jointype=21&userappdata=&failover=true"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("a%26b"), std::string::npos);
}

TEST(LiveConnectAddressTest, HostOfServerText) {
    const struct {
        const char* text;
        const char* host;
    } rows[] = {{"rtmp://10.0.0.1:1935/app", "10.0.0.1"},
                {"host.example/x", "host.example/x"},
                {"host:1935", "host"},
                {"", ""}};
    for (const auto& row : rows)
        EXPECT_EQ(CLiveConnectAddress::ConnectHost(row.text), row.host) << row.text;
}

} // namespace live_connect_address_test
