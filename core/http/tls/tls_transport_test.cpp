// The TLS connector and transport against nginx with certificates of a CA
// made by openssl for each run, and against raw peers that break the
// handshake. Driven from the main task thread, pumped like the heartbeat.
#include "core/http/tls/tls_ip_names.h"
#include "core/http/tls/tls_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/util/setup_config.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "testing/nginx_peer.h"
#include "testing/thread_test_util.h"

namespace {

class Recorder : public IAcceptorConnectorSink, public ITransportSink {
public:
    // Counts every indication and keeps the last result and transport; with openOnConnect set it
    // becomes the transport's sink at once, so data and disconnects reach this recorder.
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* /*id*/) override {
        ++indications;
        connectResult = result;
        this->transport = transport;
        if (transport && openOnConnect)
            transport->OpenWithSink(this);
    }
    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        // FlattenPackage joins the package's chunks, so data arriving in several callbacks is
        // appended in order and compared as one string.
        received += data.FlattenPackage();
    }
    void OnSend(ITransport* /*transport*/) override { ++sends; }
    void OnDisconnect(int reason, ITransport* /*transport*/) override {
        ++disconnects;
        disconnectReason = reason;
    }

    // The counters start at zero and the results at -1, so a value of -1 shows that no callback
    // arrived.
    int indications = 0, sends = 0, disconnects = 0;
    int connectResult = -1, disconnectReason = -1;
    // Cleared when the connected transport must stay without a sink, as CTlsTransport::Create
    // needs for the transport it wraps.
    bool openOnConnect = true;
    std::string received;
    CSmartPointer<ITransport> transport;
};

// The package points at the string's own bytes with DONT_DELETE, so text must stay alive for the
// whole SendData call.
int SendText(ITransport* transport, const std::string& text) {
    CDataPackage pkg(static_cast<DWORD>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(text.size()));
    return transport->SendData(pkg);
}

std::string GetRequest(const std::string& path) {
    // Connection: close makes the server close after answering, so the tests can wait for
    // OnDisconnect as the end of the response.
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// A one-connection TCP peer on 127.0.0.1 that runs `serve` on the accepted socket.
class RawPeer {
public:
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads; on any
    // failure port stays 0, and the tests check for that.
    explicit RawPeer(std::function<void(int)> serve) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_listen, 1) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        // Accepts one client only; the serve callback owns the exchange, and the socket is closed
        // when it returns.
        m_thread = std::thread([this, serve] {
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                serve(fd);
                close(fd);
            }
        });
    }
    ~RawPeer() {
        // Shutting down the listening socket wakes a thread still blocked in accept, so the join
        // cannot hang when no client connected.
        shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    int port = 0;

private:
    int m_listen = -1;
    std::thread m_thread;
};

class TlsTransportTest : public ThreadManagerFixture {
protected:
    // Makes two unrelated CA sets for each run: s_trusted signs the server's certificate, and
    // s_other is used to show that a CA that did not sign it is refused.
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-tls"));
        std::system(("mkdir -p '" + *s_dir + "/ca1' '" + *s_dir + "/ca2'").c_str());
        s_certsOk = qvtest::MakeTestCertificates(*s_dir + "/ca1", s_trusted) &&
                    qvtest::MakeTestCertificates(*s_dir + "/ca2", s_other);
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }

    void SetUp() override {
        ThreadManagerFixture::SetUp();
        // Stops every test at once when openssl failed, since none of the handshakes could pass.
        ASSERT_TRUE(s_certsOk) << "openssl could not make the test certificates";
    }
    void TearDown() override {
        // Cancels and releases the connector first, so no indication can arrive while the
        // recorder's transport is being dropped.
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
            m_connector = nullptr;
        }
        if (m_rec.transport)
            m_rec.transport->Disconnect(0);
        m_rec.transport = nullptr;
        // The predicate is never true, so Pump runs until its limit and lets pending disconnects
        // and zero timers finish before the thread manager stops.
        Pump([] { return false; }, 30);
        ThreadManagerFixture::TearDown();
    }

    bool StartNginx() {
        if (!m_nginx.Start("", &s_trusted))
            return false;
        std::ofstream(m_nginx.Root() + "/hello.txt") << "hello over tls\n";
        // The body is 3*1024*1024+17 = 3145745 bytes. Adding i/4096 makes each 4096-byte block
        // differ, not only each 26-byte period: byte 0 is 'a', byte 1 is 'h', and byte 4096 is
        // (28672+1)%26 = 21, 'v'.
        std::string big(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        std::ofstream(m_nginx.Root() + "/big.bin", std::ios::binary) << big;
        m_big = big;
        const std::string url = m_nginx.TlsUrl("/");
        // Takes the port after the last colon; for a URL ending ":8443/", atoi stops at '/' and
        // gives 8443.
        m_tlsPort = std::atoi(url.substr(url.rfind(':') + 1).c_str());
        return true;
    }

    // Connects through a CTlsConnector and waits for its indication.
    void Connect(int port, const std::string& host, const CTlsOptions& options) {
        // The test holds its own reference; TearDown releases it, or a test does so itself before
        // connecting again.
        m_connector = new CTlsConnector(host, options);
        m_connector->AddReference();
        CTimeValueWrapper timeout(10, 0);
        m_connector->AsyncConnect(&m_rec, CNetAddress("127.0.0.1", static_cast<WORD>(port)), &timeout);
        ASSERT_TRUE(Pump([&] { return m_rec.indications > 0; }));
    }

    static std::string* s_dir;
    static bool s_certsOk;
    static qvtest::TestCertificates s_trusted, s_other;
    qvtest::NginxPeer m_nginx;
    int m_tlsPort = 0;
    std::string m_big;
    IConnector* m_connector = nullptr;
    Recorder m_rec;
};
std::string* TlsTransportTest::s_dir = nullptr;
bool TlsTransportTest::s_certsOk = false;
qvtest::TestCertificates TlsTransportTest::s_trusted, TlsTransportTest::s_other;

TEST_F(TlsTransportTest, TrustedCaGetsTheResponseAndTheWholeBody) {
    ASSERT_TRUE(StartNginx());
    Connect(m_tlsPort, "localhost", CTlsOptions{s_trusted.caPem});
    ASSERT_EQ(m_rec.connectResult, RV_OK);
    ASSERT_TRUE(m_rec.transport);
    int type = 0;
    // Only the return code is checked, so an option id unknown to the TLS layer must still reach
    // the lower transport.
    EXPECT_EQ(m_rec.transport->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type), RV_OK); // passed below

    ASSERT_EQ(SendText(m_rec.transport.Get(), GetRequest("/big.bin")), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_rec.disconnects > 0; }));
    auto head = m_rec.received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(m_rec.received.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    // Compares everything after the blank line that ends the head, so a lost, repeated or
    // reordered record in the 3 MiB body fails this check.
    EXPECT_TRUE(m_rec.received.substr(head + 4) == m_big)
        << "body differs, " << m_rec.received.size() - head - 4 << " bytes received";
    // nginx ends with close_notify or a plain close: both are a lost connection, not a TLS fault.
    EXPECT_NE(m_rec.disconnectReason, RV_NET_ERROR_TLS);
    // A second indication would mean the connector reported both the TCP result and the TLS
    // result.
    EXPECT_EQ(m_rec.indications, 1);
}

struct RefusedCase {
    const char* name;
    bool otherCa;
    const char* host;
};

TEST_F(TlsTransportTest, UnknownCaAndWrongHostNameFailWithTheTlsCode) {
    ASSERT_TRUE(StartNginx());
    const RefusedCase cases[] = {
        {"unknown CA", true, "localhost"},
        {"wrong host name", false, "wrong.example"},
        {"IP literal not in the certificate's names", false, "10.1.2.3"},
        {"system bundle does not know the test CA", false, nullptr},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the counters and drops the previous transport, so the wait in Connect sees only
        // this case's indication.
        m_rec = Recorder();
        CTlsOptions options{c.otherCa ? s_other.caPem : s_trusted.caPem};
        // The case without a host keeps "localhost" but trusts only the default bundle, which does
        // not contain the CA made for this run.
        if (!c.host)
            options.caFile = TLS_DEFAULT_CA_FILE;
        Connect(m_tlsPort, c.host ? c.host : "localhost", options);
        EXPECT_EQ(m_rec.connectResult, RV_NET_ERROR_TLS);
        EXPECT_FALSE(m_rec.transport);
        // Released here because the next Connect overwrites m_connector.
        m_connector->ReleaseReference();
        m_connector = nullptr;
    }
}

// A server reached by its address is checked against the certificate's
// iPAddress names only: the common name (127.0.0.1 in every case here) is
// no fallback, and DNS names do not hide the IP names.
TEST_F(TlsTransportTest, IpAddressIsCheckedAgainstTheCertificatesIpNames) {
    struct IpCase {
        const char* names;
        bool accepted;
    };
    const IpCase cases[] = {
        {"IP:127.0.0.1,DNS:localhost", true},
        {"IP:127.0.0.1", true},
        {"DNS:localhost,IP:10.0.0.1,IP:127.0.0.1", true},
        {"IP:127.0.0.2", false},
        {"DNS:localhost", false},
        {"DNS:127.0.0.1", false},
    };
    int n = 0;
    for (const IpCase& c : cases) {
        SCOPED_TRACE(c.names);
        const std::string dir = *s_dir + "/ip" + std::to_string(n++);
        std::system(("mkdir -p '" + dir + "'").c_str());
        qvtest::TestCertificates certs;
        ASSERT_TRUE(qvtest::MakeTestCertificates(dir, certs, c.names));
        qvtest::NginxPeer nginx;
        ASSERT_TRUE(nginx.Start("", &certs));
        const std::string url = nginx.TlsUrl("/");
        m_rec = Recorder();
        Connect(std::atoi(url.substr(url.rfind(':') + 1).c_str()), "127.0.0.1", CTlsOptions{certs.caPem});
        EXPECT_EQ(m_rec.connectResult, c.accepted ? RV_OK : RV_NET_ERROR_TLS);
        EXPECT_EQ(static_cast<bool>(m_rec.transport), c.accepted);
        if (m_rec.transport)
            m_rec.transport->Disconnect(0);
        m_rec.transport = nullptr;
        m_connector->ReleaseReference();
        m_connector = nullptr;
        // Lets the disconnect and the releases run before this case's server is destroyed at the
        // end of the loop body.
        Pump([] { return false; }, 10);
    }
}

TEST(TlsIpNames, LiteralsAreTheHostsThatAreAddresses) {
    struct Literal {
        const char* host;
        size_t bytes; // 0: a host name
    };
    for (const Literal& c :
         {Literal{"127.0.0.1", 4}, Literal{"::1", 16}, Literal{"[2001:db8::7]", 16}, Literal{"localhost", 0},
          Literal{"1.2.3", 0}, Literal{"127.0.0.1.", 0}, Literal{"[127.0.0.1]", 0}, Literal{"", 0}}) {
        SCOPED_TRACE(c.host);
        std::string address;
        // IpLiteral accepts dotted IPv4 and IPv6, the latter also in brackets, and gives the
        // binary address of 4 or 16 bytes. A trailing dot, a bracketed IPv4 address, a short
        // dotted form and the empty string are treated as host names.
        EXPECT_EQ(c.bytes != 0, qv_tls::IpLiteral(c.host, address));
        if (c.bytes) {
            EXPECT_EQ(c.bytes, address.size());
        }
    }
}

TEST_F(TlsTransportTest, CaFileComesFromTheConfigurationFile) {
    ASSERT_TRUE(StartNginx());
    const std::string home = *s_dir + "/home";
    std::system(("mkdir -p '" + home + "/conf'").c_str());
    std::ofstream(home + "/conf/setup.cfg")
        << "[other]\ncafile=/nowhere\n[" TLS_CONFIG_SECTION "]\n" TLS_CONFIG_CA_FILE "=" << s_trusted.caPem
        << "\n";
    setenv("QV_TEST_TLS_HOME", home.c_str(), 1);
    // Points the configuration reader at the temporary home through the variable's name before
    // TlsConfiguredCaFile reads it.
    CConfigReader::SetHomeEvn("QV_TEST_TLS_HOME");
    std::string configured = TlsConfiguredCaFile();

    IConnector* connector = nullptr;
    ASSERT_EQ(CreateTlsConnector("localhost", connector), RV_OK);
    m_connector = connector;
    CTimeValueWrapper timeout(10, 0);
    connector->AsyncConnect(&m_rec, CNetAddress("127.0.0.1", static_cast<WORD>(m_tlsPort)), &timeout);
    bool done = Pump([&] { return m_rec.indications > 0; });

    // The reader is reset before any ASSERT can return early, so later tests do not read the
    // temporary configuration.
    CConfigReader::SetHomeEvn("QV_RUN_HOME");
    unsetenv("QV_TEST_TLS_HOME");
    std::string path;
    // The fallback is checked only when a configuration path resolves to a file that cannot be
    // read; a readable one could name its own CA file.
    if (CConfigReader::GetConfigFilePath(path) == 0 && access(path.c_str(), R_OK) != 0) {
        EXPECT_EQ(TlsConfiguredCaFile(), TLS_DEFAULT_CA_FILE);
    }

    EXPECT_EQ(configured, s_trusted.caPem);
    ASSERT_TRUE(done);
    EXPECT_EQ(m_rec.connectResult, RV_OK);
    IConnector* none = nullptr;
    EXPECT_EQ(CreateTlsConnector("", none), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(none, nullptr);
}

// The transport-level seam: wrap a TCP transport, send before the handshake ended.
TEST_F(TlsTransportTest, WrappedTransportQueuesDataSentBeforeTheHandshake) {
    ASSERT_TRUE(StartNginx());
    Recorder tcpRec;
    // Leaves the TCP transport without a sink, because CTlsTransport::Create takes a connected
    // transport that has none yet.
    tcpRec.openOnConnect = false;
    IConnector* tcp = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(CT_TCP, tcp, TS_DELIVER_TO_REQUESTER), RV_OK);
    tcp->AsyncConnect(&tcpRec, CNetAddress("127.0.0.1", static_cast<WORD>(m_tlsPort)));
    ASSERT_TRUE(Pump([&] { return tcpRec.indications > 0; }));
    ASSERT_EQ(tcpRec.connectResult, RV_OK);

    CTlsTransport* tls = nullptr;
    ASSERT_EQ(CTlsTransport::Create(tcpRec.transport.Get(), "localhost", CTlsOptions{s_trusted.caPem}, tls),
              RV_OK);
    m_rec.transport = tls;
    // Create handed out one reference and the smart pointer took another, so this release leaves
    // the smart pointer as the only owner.
    tls->ReleaseReference(); // the smart pointer keeps it
    // The TLS transport holds its own reference to the TCP transport, so the recorder's hold can
    // go.
    tcpRec.transport = nullptr;
    ASSERT_EQ(tls->OpenWithSink(&m_rec), RV_OK);
    // OpenWithSink has only started the handshake, so the request sent next must be queued and
    // still return RV_OK.
    EXPECT_FALSE(tls->IsEstablished());
    ASSERT_EQ(SendText(tls, GetRequest("/hello.txt")), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_rec.disconnects > 0; }));
    EXPECT_NE(m_rec.received.find("\r\n\r\nhello over tls\n"), std::string::npos) << m_rec.received;
    // Once the connection has ended, sending fails with RV_ERROR_INVALID_STATE instead of being
    // queued.
    EXPECT_EQ(SendText(tls, "late"), RV_ERROR_INVALID_STATE);
    tcp->ReleaseReference();

    ITransport* out = nullptr;
    // A null lower transport is rejected, and out is left null.
    EXPECT_EQ(CreateTlsTransport(nullptr, "localhost", out), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TlsTransportTest, BrokenPeersFailCleanly) {
    struct Case {
        const char* name;
        std::function<void(int)> serve;
    };
    const Case cases[] = {
        {"closes after the client hello",
         [](int fd) {
             char buf[512];
             (void)read(fd, buf, sizeof(buf));
         }},
        {"answers with plain HTTP",
         [](int fd) {
             char buf[512];
             (void)read(fd, buf, sizeof(buf));
             const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
             (void)write(fd, reply, sizeof(reply) - 1);
             // Keeps the socket open, so the client fails on the HTTP reply it read and not on a
             // closed connection.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }},
        {"sends a record header announcing a huge record, then garbage",
         [](int fd) {
             char buf[512];
             (void)read(fd, buf, sizeof(buf));
             // The header's length field announces a record far longer than the 4096 filler bytes
             // that follow, so the record never completes.
             std::string junk = "\x16\x03\x03\xff\xff";
             junk += std::string(4096, '\x5a');
             (void)write(fd, junk.data(), junk.size());
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(c.serve);
        ASSERT_NE(peer.port, 0);
        m_rec = Recorder();
        Connect(peer.port, "localhost", CTlsOptions{s_trusted.caPem});
        EXPECT_EQ(m_rec.connectResult, RV_NET_ERROR_TLS);
        EXPECT_FALSE(m_rec.transport);
        m_connector->ReleaseReference();
        m_connector = nullptr;
    }
}

TEST_F(TlsTransportTest, SilentPeerEndsWithTheConnectTimeOut) {
    std::atomic<bool> stop{false};
    // The peer accepts and never writes, so the TCP connect succeeds and only the handshake waits.
    RawPeer peer([&](int fd) {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    m_connector = new CTlsConnector("localhost", CTlsOptions{s_trusted.caPem});
    m_connector->AddReference();
    // A far shorter time-out than the (10, 0) used elsewhere; it must end the wait during the
    // handshake, after TCP has connected.
    CTimeValueWrapper timeout(0, 300000);
    m_connector->AsyncConnect(&m_rec, CNetAddress("127.0.0.1", static_cast<WORD>(peer.port)), &timeout);
    bool done = Pump([&] { return m_rec.indications > 0; });
    // Set before the ASSERT, so the peer thread ends and RawPeer's join returns even when the wait
    // failed.
    stop = true;
    ASSERT_TRUE(done);
    // The time-out result is reported, not RV_NET_ERROR_TLS, and no transport comes with it.
    EXPECT_EQ(m_rec.connectResult, RV_NET_ERROR_CONNECT_TIMEOUT);
    EXPECT_FALSE(m_rec.transport);
}

} // namespace
