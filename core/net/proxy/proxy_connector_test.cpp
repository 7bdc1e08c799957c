// The proxy connectors against real proxies on 127.0.0.1: danted (SOCKS4 and
// SOCKS5), microsocks (SOCKS5, with and without authentication) and tinyproxy
// (HTTP CONNECT). The connector runs on the default network thread, as in the
// connect road; the test thread waits for what it hands up.
#include "core/net/proxy/proxy_connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/proxy/proxy_manager.h"
#include "core/net/thread/thread_proxy_transport.h"
#include "testing/proxy_peers.h"
#include "testing/thread_test_util.h"

namespace {

using proxytest::Peers;
using proxytest::Relay;

// Upper of the proxy connector on the network thread: keeps the tunnel
// transport, opened with itself as sink, and everything that came through.
class Harness : public ITransportSink {
public:
    // The harness is the connector's upper, so the connector reports to OnConnectIndication here;
    // a harness is created and deleted only on the network thread, as ConnectThrough and TearDown
    // do.
    Harness() : connector(*this, TRUE) {}

    // Runs on the network thread when the connector hands up its result. The count and reason are
    // written under the mutex because the test thread polls them in WaitFor; on success the tunnel
    // is kept and opened with this harness as sink, so later bytes arrive in OnReceive.
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector* /*id*/) {
        std::lock_guard<std::mutex> lock(mutex);
        ++indications;
        result = reason;
        if (transport) {
            tunnel = transport;
            transport->OpenWithSink(this);
        }
    }
    // Copies the whole package into a string of its length and appends it under the mutex, because
    // Echoes and the banner checks read `received` from the test thread while more chunks may
    // still arrive.
    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        std::string chunk(data.GetPackageLength(), '\0');
        data.Read(chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, FALSE);
        std::lock_guard<std::mutex> lock(mutex);
        received += chunk;
    }
    void OnSend(ITransport* /*transport*/) override {}
    void OnDisconnect(int /*reason*/, ITransport* /*transport*/) override {}

    CProxyConnectorT<Harness> connector;
    std::mutex mutex;
    // Counts every hand-up; the tests only wait for it to pass zero, and result keeps the last
    // reason, -1 until one came.
    int indications = 0;              // guarded by mutex
    int result = -1;                  // guarded by mutex
    std::string received;             // guarded by mutex
    CSmartPointer<ITransport> tunnel; // network thread
};

class ProxyConnectorTest : public ThreadManagerFixture {
protected:
    // Tests call TearDown and SetUp between cases, so m_net is read again here each time rather
    // than kept from the first SetUp.
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_net = m_manager->GetDefaultNetworkThread();
        ASSERT_TRUE(m_net);
    }
    // Only a test that reached ConnectThrough has a harness. It is torn down on the network
    // thread, where the connector and tunnel live: the tunnel is disconnected and its pointer
    // dropped before the harness is deleted, so the tunnel's last reference goes on that thread.
    void TearDown() override {
        if (m_harness) {
            RunOn(m_net, [this] {
                if (m_harness->tunnel)
                    m_harness->tunnel->Disconnect(0);
                m_harness->tunnel = nullptr;
                delete m_harness;
                return 0;
            });
            // Cleared so that a later TearDown, such as gtest's own after a test's last manual
            // TearDown/SetUp pair, does not touch the deleted harness.
            m_harness = nullptr;
            // Let the network thread run the deferred deletions it was given.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // RunOn returns the task's own value, so it waits for the task; this empty task
            // therefore returns only after whatever the network thread had queued before it has
            // run.
            RunOn(m_net, [] { return 0; });
        }
        ThreadManagerFixture::TearDown();
    }

    // Connects through a proxy of the given type and port; the result it handed up.
    int ConnectThrough(CHttpProxyInfo::PROXY_TYPE type, int proxyPort, const CNetAddress& target,
                       const std::string& user = "", const std::string& password = "") {
        // The record is built on the test thread and handed to the connector by raw pointer; empty
        // user and password are set too, which is how the cases without credentials run.
        CSmartPointer<CHttpProxyInfo> record(new CHttpProxyInfo());
        EXPECT_EQ(record->Initialize("127.0.0.1", static_cast<WORD>(proxyPort), type), RV_OK);
        record->SetCredentials(user, password);
        // The harness is created and the connect started on the network thread, as on the real
        // connect path; a nonzero start result is returned at once, without waiting for an
        // indication.
        int started = RunOn(m_net, [&] {
            m_harness = new Harness();
            return m_harness->connector.ConnectThrough(target, record.Get());
        });
        if (started != 0)
            return started;
        // -2 marks that no indication came within WaitFor's default 10000 ms; otherwise the reason
        // the connector handed up is read under the harness mutex.
        if (!WaitFor([&] { return m_harness->indications > 0; }))
            return -2;
        std::lock_guard<std::mutex> lock(m_harness->mutex);
        return m_harness->result;
    }

    // Polls every 5 ms until pred holds or timeoutMs passes. pred runs with the harness mutex held
    // so it may read the guarded fields, so m_harness must exist and pred must not lock that mutex
    // itself, since std::mutex is not recursive.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_harness->mutex);
                if (pred())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Sends through the tunnel and waits until `expect` came back in full.
    bool Echoes(const std::string& text, const std::string& expect) {
        // The package is built and sent on the network thread, where the tunnel lives; -1 stands
        // for no tunnel and fails the expectation below. The wait looks for expect anywhere in
        // everything received, so bytes that came before it, such as a banner, do not spoil the
        // match.
        int rv = RunOn(m_net, [&] {
            CDataPackage pkg(static_cast<DWORD>(text.size()), text.data(), 0,
                             static_cast<DWORD>(text.size()));
            return m_harness->tunnel ? m_harness->tunnel->SendData(pkg) : -1;
        });
        EXPECT_EQ(rv, RV_OK);
        return WaitFor([&] { return m_harness->received.find(expect) != std::string::npos; });
    }

    static CNetAddress Loopback(int port) { return CNetAddress("127.0.0.1", static_cast<WORD>(port)); }

    CThreadWrapper* m_net = nullptr;
    Harness* m_harness = nullptr;
    // The Peers object belongs to the fixture, which outlives the TearDown/SetUp calls inside a
    // test, so servers started earlier in a test stay usable by its later cases.
    Peers m_peers;
};

struct SocksCase {
    const char* name;
    CHttpProxyInfo::PROXY_TYPE type;
    bool dante; // else microsocks
};
// Dante cases get a proxy set up for the echo's port; the two SOCKS5 entries run the same checks
// against two different servers.
const SocksCase kSocks[] = {
    {"dante4", CHttpProxyInfo::SOCK4_PROXY, true},
    {"dante5", CHttpProxyInfo::SOCK5_PROXY, true},
    {"microsocks5", CHttpProxyInfo::SOCK5_PROXY, false},
};

TEST_F(ProxyConnectorTest, SocksGrantGivesAWorkingTunnelForAddressAndHostNameTargets) {
    const int echo = m_peers.Echo();
    ASSERT_GT(echo, 0);
    // Six connects in all, three servers by two target forms; the host-name form checks a target
    // given as a name rather than an address. Each case gets a fresh harness through TearDown and
    // SetUp.
    for (const SocksCase& c : kSocks) {
        for (const char* host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(std::string(c.name) + " " + host);
            const int proxy = c.dante ? m_peers.Dante(echo) : m_peers.Microsocks();
            ASSERT_GT(proxy, 0);
            EXPECT_EQ(ConnectThrough(c.type, proxy, CNetAddress(host, static_cast<WORD>(echo))), RV_OK);
            EXPECT_TRUE(Echoes("ping through socks", "ping through socks"));
            TearDown();
            SetUp();
        }
    }
}

TEST_F(ProxyConnectorTest, SocksRefusalGives20001) {
    const int echo = m_peers.Echo();
    for (const SocksCase& c : kSocks) {
        SCOPED_TRACE(c.name);
        // danted refuses every port but the echo's; microsocks cannot reach a closed one.
        const int proxy = c.dante ? m_peers.Dante(echo) : m_peers.Microsocks();
        ASSERT_GT(proxy, 0);
        // Both server kinds must end with the same code for a target they cannot reach.
        EXPECT_EQ(ConnectThrough(c.type, proxy, Loopback(Peers::ClosedPort())), RV_NET_ERROR_SOCKET);
        TearDown();
        SetUp();
    }
}

TEST_F(ProxyConnectorTest, Socks5AuthenticationDemandedUsesTheRecordsCredentials) {
    const int echo = m_peers.Echo();
    const int proxy = m_peers.Microsocks("alice", "s3cret");
    ASSERT_GT(proxy, 0);
    // The same proxy is reached three times: without credentials, with a wrong password, then with
    // the right pair; only the last gives a tunnel, and the first two end with the socket error.
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::SOCK5_PROXY, proxy, Loopback(echo)), RV_NET_ERROR_SOCKET);
    TearDown();
    SetUp();
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::SOCK5_PROXY, proxy, Loopback(echo), "alice", "wrong"),
              RV_NET_ERROR_SOCKET);
    TearDown();
    SetUp();
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::SOCK5_PROXY, proxy, Loopback(echo), "alice", "s3cret"), RV_OK);
    EXPECT_TRUE(Echoes("authenticated", "authenticated"));
}

TEST_F(ProxyConnectorTest, SocksReplySplitIntoSingleBytesStillConnects) {
    const int echo = m_peers.Echo();
    for (auto type : {CHttpProxyInfo::SOCK4_PROXY, CHttpProxyInfo::SOCK5_PROXY}) {
        SCOPED_TRACE(type);
        const int proxy = m_peers.Dante(echo);
        // The relay sits between the connector and the proxy and is the port the connector is
        // given, so the proxy's reply arrives in pieces; it is destroyed at the end of each pass,
        // after the harness is gone.
        Relay relay(proxy, Relay::kSplit);
        EXPECT_EQ(ConnectThrough(type, relay.Port(), Loopback(echo)), RV_OK);
        EXPECT_TRUE(Echoes("split", "split"));
        TearDown();
        SetUp();
    }
}

TEST_F(ProxyConnectorTest, BytesFollowingTheReplyReachTheTunnel) {
    const int banner = m_peers.Banner();
    for (auto type : {CHttpProxyInfo::SOCK4_PROXY, CHttpProxyInfo::SOCK5_PROXY}) {
        SCOPED_TRACE(type);
        const int proxy = m_peers.Dante(banner);
        Relay relay(proxy, Relay::kGather); // the reply and the banner come in one read
        EXPECT_EQ(ConnectThrough(type, relay.Port(), Loopback(banner)), RV_OK);
        // Exact equality: the banner must reach the tunnel and none of the proxy's reply bytes may
        // come with it.
        EXPECT_TRUE(WaitFor([&] { return m_harness->received == "banner"; }));
        // received still holds the banner, so the echoed text must appear right after it.
        EXPECT_TRUE(Echoes("+more", "banner+more"));
        TearDown();
        SetUp();
    }
    // The same check for HTTP CONNECT: the proxy allows the banner's port and the relay gathers
    // its reply and the banner into one read.
    const int http = m_peers.Tinyproxy({banner});
    Relay relay(http, Relay::kGather);
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::HTTP_PROXY, relay.Port(), Loopback(banner)), RV_OK);
    EXPECT_TRUE(WaitFor([&] { return m_harness->received == "banner"; }));
}

TEST_F(ProxyConnectorTest, HttpConnectStatusDecidesTheResult) {
    const int echo = m_peers.Echo();
    const int closed = Peers::ClosedPort();
    // The proxy allows only the echo's port and the closed one. The refused target is echo+1, or
    // echo+2 when echo+1 is the closed port: echo 40000 and closed 40001 give 40002, so the target
    // is never one of the two allowed ports.
    const int proxy = m_peers.Tinyproxy({echo, closed});
    ASSERT_GT(proxy, 0);
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::HTTP_PROXY, proxy, Loopback(echo)), RV_OK);
    EXPECT_TRUE(Echoes("through connect", "through connect"));
    TearDown();
    SetUp();
    // A port the proxy does not allow: 403.
    EXPECT_EQ(
        ConnectThrough(CHttpProxyInfo::HTTP_PROXY, proxy, Loopback(echo + 1 == closed ? echo + 2 : echo + 1)),
        RV_ERROR_FAILURE);
    TearDown();
    SetUp();
    // Allowed but unreachable: tinyproxy answers 500.
    EXPECT_EQ(ConnectThrough(CHttpProxyInfo::HTTP_PROXY, proxy, Loopback(closed)),
              RV_NET_ERROR_PROXY_REFUSED);
}

// ParseStatus gives the code of an HTTP status line and -1 when the code is not all digits, the
// line is not HTTP, or no code follows. FindChallenge matches header name and scheme without
// regard to case, skips spaces after the colon and returns the value from the scheme on, or an
// empty string when no header offers that scheme; here the Digest header is passed over.
TEST(HttpProxyConnectorParse, StatusAndChallenge) {
    typedef CHttpProxyConnectorT<Harness> C;
    EXPECT_EQ(C::ParseStatus("HTTP/1.0 200 Connection established\r\n"), 200);
    EXPECT_EQ(C::ParseStatus("HTTP/1.1 407 Proxy Authentication Required\r\n"), 407);
    EXPECT_EQ(C::ParseStatus("HTTP/1.1 2x0 bad\r\n"), -1);
    EXPECT_EQ(C::ParseStatus("SSH-2.0-OpenSSH\r\n"), -1);
    EXPECT_EQ(C::ParseStatus("HTTP/1.1"), -1);
    const std::string head = "HTTP/1.1 407 x\r\nProxy-Authenticate: Digest realm=\"a\"\r\n"
                             "proxy-authenticate:  basic realm=\"b\"\r\n";
    EXPECT_EQ(C::FindChallenge(head, "Proxy-Authenticate", "Basic"), "basic realm=\"b\"");
    EXPECT_EQ(C::FindChallenge("HTTP/1.1 407 x\r\n", "Proxy-Authenticate", "Basic"), "");
}

// The whole road from the main task thread: CTPMgr type 32 with the
// application proxy set to tinyproxy.
class ProxyRoadTest : public ThreadManagerFixture,
                      public IAcceptorConnectorSink,
                      public ITransportSink,
                      public IObserver {
protected:
    // The connector is cancelled before its reference is released, the tunnel disconnected, and
    // the loop pumped 50 ms so posted work finishes; the auth getter singleton is then unhooked,
    // since it would otherwise keep a pointer to this fixture after it is gone.
    void TearDown() override {
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
        }
        if (m_transport)
            m_transport->Disconnect(0);
        m_transport = nullptr;
        Pump([] { return false; }, 50);
        CGetAuthInfoByUpperLayer::Instance()->RegisterNotifaction(nullptr);
        ThreadManagerFixture::TearDown();
    }
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* /*id*/) override {
        ++m_indications;
        m_result = result;
        // On success the tunnel is kept and opened with the fixture as sink, which is how the
        // echoed bytes reach m_received.
        if (transport) {
            m_transport = transport;
            transport->OpenWithSink(this);
        }
    }
    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        std::string chunk(data.GetPackageLength(), '\0');
        data.Read(chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, FALSE);
        m_received += chunk;
    }
    void OnSend(ITransport* /*transport*/) override {}
    void OnDisconnect(int /*reason*/, ITransport* /*transport*/) override {}
    // The application's credential question.
    void OnObserve(const char* topic, void* /*data*/) override {
        // Counts the question topic that CGetAuthInfoByUpperLayer posts to the main task thread;
        // the close topic it also posts is ignored.
        if (std::string(topic) == "HttpAuthInfoGetterByUpperLayer_g")
            ++m_questions;
    }

    // CTPMgr hands out the connector for the given type, and AsyncConnect starts the connect
    // toward the local port with this fixture as sink; the proxy used is whatever SetProxyInfo set
    // before.
    void Connect(ConnType type, int port) {
        ASSERT_EQ(CTPMgr::Instance()->Connect(type, m_connector), RV_OK);
        CTimeValueWrapper timeout(10, 0);
        m_connector->AsyncConnect(this, CNetAddress("127.0.0.1", static_cast<WORD>(port)), &timeout);
    }

    IConnector* m_connector = nullptr;
    CSmartPointer<ITransport> m_transport;
    int m_indications = 0, m_result = -1, m_questions = 0;
    std::string m_received;
    Peers m_peers;
};

TEST_F(ProxyRoadTest, Type32TunnelsThroughTheApplicationProxy) {
    const int echo = m_peers.Echo();
    const int proxy = m_peers.Tinyproxy({echo});
    ASSERT_GT(proxy, 0);
    // The application proxy is set without credentials, so the connect goes through tinyproxy,
    // which allows only the echo's port.
    ASSERT_EQ(CTPMgr::Instance()->SetProxyInfo("127.0.0.1", static_cast<WORD>(proxy), "", ""), RV_OK);
    Connect(CT_PROXY_TCP, echo);
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    ASSERT_EQ(m_result, RV_OK);
    CDataPackage pkg(5, "hello", 0, 5);
    ASSERT_EQ(m_transport->SendData(pkg), RV_OK);
    EXPECT_TRUE(Pump([&] { return m_received == "hello"; }));
}

TEST_F(ProxyRoadTest, ProxyAuthenticationAsksTheApplicationAndRetries) {
    const int echo = m_peers.Echo();
    const int proxy = m_peers.Tinyproxy({echo}, "bob", "pw");
    ASSERT_GT(proxy, 0);
    CGetAuthInfoByUpperLayer::Instance()->RegisterNotifaction(this);
    ASSERT_EQ(CTPMgr::Instance()->SetProxyInfo("127.0.0.1", static_cast<WORD>(proxy), "", ""), RV_OK);
    Connect(CT_PROXY_TCP, echo);
    // The first wait ends on either event; no indication yet shows the connect is holding for the
    // question instead of failing.
    ASSERT_TRUE(Pump([&] { return m_questions > 0 || m_indications > 0; }));
    ASSERT_EQ(m_indications, 0);
    // This answers the oldest open question, and the connect goes on with these credentials.
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("bob", "pw");
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_OK);
}

TEST_F(ProxyRoadTest, DeclinedCredentialsGive20007) {
    const int echo = m_peers.Echo();
    const int proxy = m_peers.Tinyproxy({echo}, "bob", "pw");
    CGetAuthInfoByUpperLayer::Instance()->RegisterNotifaction(this);
    ASSERT_EQ(CTPMgr::Instance()->SetProxyInfo("127.0.0.1", static_cast<WORD>(proxy), "", ""), RV_OK);
    Connect(CT_PROXY_TCP, echo);
    ASSERT_TRUE(Pump([&] { return m_questions > 0 || m_indications > 0; }));
    // An empty user name answers the question as cancelled, which the connect reports as a proxy
    // refusal.
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("", "");
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_NET_ERROR_PROXY_REFUSED);
}

TEST_F(ProxyRoadTest, AProxyThatFailsAtOnceEndsTheConnectInsteadOfLooping) {
    // "0.0.0.0" cannot even be connected to: the same record comes back from
    // the manager, and the connect ends with a failure report.
    ASSERT_EQ(CTPMgr::Instance()->SetProxyInfo("0.0.0.0", 3128, "", ""), RV_OK);
    // Port 80 is only the target; the connect never gets past the proxy.
    Connect(CT_PROXY_TCP, 80);
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_NET_ERROR_CONNECTION_LOST);
}

} // namespace
