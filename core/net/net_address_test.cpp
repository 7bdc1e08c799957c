/*
 * Unit tests for CNetAddress parsing, formatting, resolution and comparison, and for the socket
 * wrapper's ownership of its descriptor. The first test runs Set(text) over a table: a success
 * must give the expected host text and port, and a failure must leave the earlier address as it
 * was. The second test checks GetWholeAddress, blocking resolution through SetIpAddrByString, and
 * equality. The third connects over loopback to check the reported endpoints, how a send to a
 * closed peer fails, and closing or detaching a descriptor.
 */
#include "core/net/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "core/base/result_codes.h"
#include "core/net/socket.h"

namespace {

// One table row; host and port are checked only when rv is RV_OK, so failing rows leave host null.
struct ParseCase {
    const char* text;
    int rv;
    const char* host; // expected host text when rv == 0
    WORD port;
};

TEST(NetAddressTest, ParsesHostPortAndUrlsAsOneTable) {
    // 255 characters is kMaxHostLen, the longest host accepted; one more is refused.
    const std::string longHost(255, 'h');
    const std::string longText = longHost + ":1";
    const std::string tooLongText = std::string(256, 'h') + ":1";
    // Without a port, a URL keeps its path in the host text and the port is 0 (rtmp) or the
    // scheme's port (80 for http, 443 for https); with a port, the path is dropped.
    const ParseCase cases[] = {
        {"rtmp://live.example/app/stream", RV_OK, "live.example/app/stream", 0},
        {"rtmp://live.example:1935/app/stream", RV_OK, "live.example", 1935},
        {"http://www.example", RV_OK, "www.example", 80},
        {"https://www.example/path", RV_OK, "www.example/path", 443},
        {"plainhost", RV_OK, "plainhost", 0},
        {"plainhost:0", RV_OK, "plainhost", 0},
        {"10.0.0.5:8080", RV_OK, "10.0.0.5", 8080},
        {"host:65535", RV_OK, "host", 65535},
        // A port beyond 16 bits is refused, not wrapped onto another port.
        {"host:65536", RV_ERROR_INVALID_ARG, nullptr, 0},
        {"rtmp://host:99999/app", RV_ERROR_INVALID_ARG, nullptr, 0},
        {"host:4294967297", RV_ERROR_INVALID_ARG, nullptr, 0},
        {longText.c_str(), RV_OK, longHost.c_str(), 1},
        {tooLongText.c_str(), RV_ERROR_INVALID_STATE, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text).substr(0, 60));
        // Each row starts from "previous":7, so a failing Set can be seen to change nothing.
        CNetAddress addr("previous", 7);
        EXPECT_EQ(addr.Set(c.text), c.rv);
        if (c.rv == RV_OK) {
            EXPECT_EQ(addr.GetHostName(), c.host);
            EXPECT_EQ(addr.GetPort(), c.port);
            EXPECT_FALSE(addr.IsResolved());
        } else {
            EXPECT_EQ(addr.GetHostName(), "previous");
            EXPECT_EQ(addr.GetPort(), 7);
        }
    }
    CNetAddress addr;
    EXPECT_EQ(addr.Set(static_cast<const char*>(nullptr)), RV_ERROR_INVALID_ARG);
}

TEST(NetAddressTest, WholeAddressAndResolution) {
    // The null address has port 0: defaultPort 0 drops ":0", but defaultPort 80 keeps it.
    EXPECT_EQ(CNetAddress::s_NullNetAddress.GetWholeAddress(TRUE, 0), "0.0.0.0");
    EXPECT_EQ(CNetAddress::s_NullNetAddress.GetWholeAddress(TRUE, 80), "0.0.0.0:0");
    CNetAddress name("name.example", 1935);
    // An unresolved address shows its host text even when withHostName is FALSE.
    EXPECT_EQ(name.GetWholeAddress(FALSE, 80), "name.example:1935");

    CNetAddress addr(nullptr, 80);
    EXPECT_EQ(addr.SetIpAddrByString("10.0.0.5"), RV_OK);
    EXPECT_TRUE(addr.IsResolved());
    // The port equals defaultPort, so no ":80" is appended.
    EXPECT_EQ(addr.GetWholeAddress(TRUE, 80), "10.0.0.5");
    EXPECT_EQ(addr.GetPort(), 80);
    EXPECT_EQ(addr.SetIpAddrByString(""), RV_OK); // wildcard, port kept
    EXPECT_EQ(addr.GetIpAddr(), 0u);
    EXPECT_EQ(addr.SetIpAddrByString("no-such-host.invalid"), RV_ERROR_FAILURE);

    CNetAddress a, b;
    a.SetIpAddr(inet_addr("127.0.0.1"), 5);
    b.SetIpAddr(inet_addr("127.0.0.1"), 5);
    EXPECT_TRUE(a == b);
    b.SetPort(6);
    EXPECT_FALSE(a == b);
}

TEST(SocketWrapperTest, OwnsOneDescriptorAndReportsIpv4Endpoints) {
    CNetAddress local;
    local.SetIpAddr(inet_addr("127.0.0.1"), 0);
    CTcpSocket listener;
    ASSERT_EQ(listener.Open(TRUE, local), 0);
    ASSERT_EQ(listen(listener.GetHandle(), 4), 0);
    CNetAddress bound;
    ASSERT_EQ(listener.GetLocalAddr(bound), 0);
    EXPECT_EQ(bound.GetWholeAddress(TRUE, 0).rfind("127.0.0.1:", 0), 0u);

    CSocketWrapper client;
    ASSERT_EQ(client.Open(AF_INET, SOCK_STREAM, 0, FALSE), 0);
    ASSERT_EQ(connect(client.GetHandle(), reinterpret_cast<const sockaddr*>(bound.GetPtr()),
                      CNetAddress::GetSize()),
              0);
    CNetAddress peer;
    ASSERT_EQ(client.GetRemoteAddr(peer), 0);
    EXPECT_TRUE(peer == bound);

    int accepted = accept(listener.GetHandle(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    {
        CSocketWrapper server;
        // The wrapper takes over the accepted descriptor and closes it when it leaves the scope.
        server.SetHandle(accepted);
    } // closes the accepted descriptor: the peer is gone
    char byte = 'x';
    // A send to a closed peer reports EPIPE instead of raising SIGPIPE.
    ssize_t rc = 0;
    // Early sends can still succeed after the peer has closed, so the loop keeps sending until the
    // first failure or 100 tries.
    for (int i = 0; i < 100 && rc >= 0; ++i)
        rc = client.Send(&byte, 1);
    EXPECT_EQ(rc, -1);

    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(client.GetHandle(), OS_INVALID_HANDLE);
    // A second Close on a closed wrapper still returns 0.
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(listener.Enable(CIPCSap::NON_BLOCK), 0);
    EXPECT_EQ(listener.Enable(7), -1);

    CSocketWrapper detached;
    ASSERT_EQ(detached.Open(AF_INET, SOCK_DGRAM, 0, TRUE), 0);
    int fd = detached.GetHandle();
    // Setting the invalid handle detaches the descriptor without closing it.
    detached.SetHandle(OS_INVALID_HANDLE);
    EXPECT_EQ(close(fd), 0); // still open: the wrapper gave it up
}

} // namespace
