// The WebSocket client transport against a standard server (python3-websockets,
// testing/ws_echo_server.py) on 127.0.0.1, plain and over TLS (wss, with a CA
// made by openssl for the run). The server closes the connection on any
// unmasked client frame, so every echo also proves the masking. The test
// thread is the main task thread, pumped with HeartBeat.
#include "core/http/websocket/websocket_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"
#include "core/http/http_manager.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace websocket_transport_test {

std::string SourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

class WsSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport*) override { messages.push_back(data.FlattenPackage()); }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(int reason, ITransport*) override { disconnects.push_back(reason); }

    std::vector<std::string> messages;
    std::vector<int> disconnects;
    int sends = 0;
};

class WebSocketTransportTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("ws_client");
    }
    void TearDown() override {
        Close();
        Pump([] { return false; }, 50);
        m_server.Stop();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }

    void StartServer(bool tls) {
        m_port = qvtest::FreeLoopbackPort();
        std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/testing/ws_echo_server.py",
                                         std::to_string(m_port)};
        if (tls) {
            qvtest::TestCertificates certs;
            ASSERT_TRUE(qvtest::MakeTestCertificates(m_dir, certs)) << "openssl could not make certificates";
            argv.push_back(certs.serverPem);
            argv.push_back(certs.serverKey);
            // The client trusts the run's CA through the configuration file.
            const std::string home = m_dir + "/home";
            ASSERT_EQ(std::system(("mkdir -p '" + home + "/conf'").c_str()), 0);
            std::ofstream(home + "/conf/setup.cfg") << "[tls]\ncafile=" << certs.caPem << "\n";
            setenv("QV_TEST_WS_HOME", home.c_str(), 1);
            CConfigReader::SetHomeEvn("QV_TEST_WS_HOME");
        }
        ASSERT_TRUE(m_server.Start(argv, m_dir + "/server.log"));
        ASSERT_TRUE(qvtest::WaitForPort(m_port));
    }

    // Opens a client and waits for the channel to open.
    void Open(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") {
        ITransport* t = nullptr;
        ASSERT_EQ(CHttpManager::Instance()->WSClient(
                      t, scheme + "://" + host + ":" + std::to_string(m_port) + "/cmd", 0),
                  0);
        m_ws = static_cast<CWebSocketTransport*>(t);
        m_ws->OpenWithSink(&m_sink);
        ASSERT_TRUE(Pump([&] { return m_sink.sends > 0 || !m_sink.disconnects.empty(); }));
        ASSERT_EQ(m_sink.sends, 1) << "upgrade failed";
        ASSERT_EQ(m_ws->GetState(), CWebSocketTransport::STATE_OPEN);
    }
    void Close() {
        if (m_ws) {
            m_ws->Disconnect(CWebSocketFrame::CLOSE_NORMAL);
            m_ws->ReleaseReference();
            m_ws = nullptr;
        }
    }
    int Send(const std::string& text) {
        CDataPackage pkg(static_cast<DWORD>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(text.size()));
        return m_ws->SendData(pkg);
    }
    // Sends and waits for the next message.
    std::string Roundtrip(const std::string& text) {
        size_t before = m_sink.messages.size();
        int rv = Send(text);
        while (rv == RV_ERROR_PARTIAL_DATA) { // an earlier message still pending
            Pump([] { return false; }, 5);
            rv = Send(text);
        }
        EXPECT_EQ(rv, 0);
        if (!Pump([&] { return m_sink.messages.size() > before || !m_sink.disconnects.empty(); }))
            return "<timeout>";
        return m_sink.messages.size() > before ? m_sink.messages[before] : "<closed>";
    }

    std::string ServerLog() const {
        std::ifstream in(m_dir + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void EchoSuite() {
        // Text, binary, and messages fragmented at the frame maximum (16364).
        EXPECT_EQ(Roundtrip("hello"), "hello");
        BYTE binary = 1;
        ASSERT_EQ(m_ws->SetOption(CWebSocketTransport::OPT_BINARY, &binary), 0);
        std::string bin("\x00\x01\xff\x80 binary", 11);
        EXPECT_EQ(Roundtrip(bin), bin);
        binary = 0;
        m_ws->SetOption(CWebSocketTransport::OPT_BINARY, &binary);
        for (size_t n : {16364u, 16365u, 32728u, 100000u}) {
            std::string big(n, 'x');
            big[n - 1] = 'z';
            EXPECT_EQ(Roundtrip(big), big) << n;
        }
        // A ping from the server with a payload: the pong carries it back and
        // the payload never reaches the sink as a message.
        EXPECT_EQ(Roundtrip("ping:are you there"), "pong-ok:are you there");
        // A message the server sends in three fragments arrives whole.
        EXPECT_EQ(Roundtrip("frag:3:5000"),
                  std::string(5000, 'a') + std::string(5000, 'b') + std::string(5000, 'c'));
        EXPECT_TRUE(m_sink.disconnects.empty());
    }

    std::string m_dir;
    int m_port = 0;
    qvtest::PeerProcess m_server;
    CWebSocketTransport* m_ws = nullptr;
    WsSink m_sink;
};

TEST_F(WebSocketTransportTest, EchoesTextBinaryFragmentsAndPings) {
    StartServer(false);
    Open();
    BYTE mask = 0;
    ASSERT_EQ(m_ws->GetOption(CWebSocketTransport::OPT_MASK, &mask), 0);
    EXPECT_EQ(mask, 1); // client frames are masked unless the user opts out
    EchoSuite();
}

TEST_F(WebSocketTransportTest, EchoesOverTls) {
    StartServer(true);
    Open("wss", "localhost");
    EchoSuite();
}

TEST_F(WebSocketTransportTest, EachConnectionSendsAFreshKey) {
    StartServer(false);
    Open();
    std::string first = Roundtrip("key");
    Close();
    m_sink = WsSink();
    Open();
    std::string second = Roundtrip("key");
    EXPECT_EQ(first.size(), 24u);
    EXPECT_NE(first, second);
}

TEST_F(WebSocketTransportTest, ServerCloseCodeIsAnsweredAndReported) {
    StartServer(false);
    for (int code : {1000, 1001, 4321}) {
        Open();
        m_sink.disconnects.clear();
        Send("close:" + std::to_string(code));
        ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
        EXPECT_EQ(m_sink.disconnects[0], 0);
        EXPECT_EQ(m_ws->GetPeerCloseCode(), code);
        EXPECT_EQ(m_ws->GetState(), CWebSocketTransport::STATE_CLOSED);
        // Nothing goes out after a close frame.
        EXPECT_EQ(Send("late"), RV_ERROR_INVALID_STATE);
        // The server saw its close frame answered with the same code.
        const std::string line = "close answered " + std::to_string(code) + "\n";
        EXPECT_TRUE(Pump([&] { return ServerLog().find(line) != std::string::npos; })) << ServerLog();
        Close();
        m_sink = WsSink();
    }
}

TEST_F(WebSocketTransportTest, UnmaskedFramesAreRefusedByAStandardServer) {
    // The opt-out exists, but a standard server drops unmasked client frames.
    StartServer(false);
    Open();
    BYTE mask = 0;
    m_ws->SetOption(CWebSocketTransport::OPT_MASK, &mask);
    Send("unmasked");
    ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_TRUE(m_sink.messages.empty());
    EXPECT_EQ(m_ws->GetPeerCloseCode(), CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
}

TEST_F(WebSocketTransportTest, KeepAlivePingsHoldTheChannelAndASilentPeerIsClosed) {
    StartServer(false);
    Open();
    // Shortened: check every 20 ms, ping after 50 ms without traffic, give up
    // after 400 ms without any received byte. The server's pongs keep it open.
    m_ws->SetKeepAliveForTest(20, 50, 50, 400);
    EXPECT_FALSE(Pump([&] { return !m_sink.disconnects.empty(); }, 1200));
    EXPECT_EQ(Roundtrip("still here"), "still here");
    // A peer that stops reading answers no ping: the channel ends with 1001.
    Send("stall");
    ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_EQ(m_sink.disconnects[0], CWebSocketFrame::CLOSE_GOING_AWAY);
}

TEST_F(WebSocketTransportTest, UrlsAndFailedUpgrades) {
    ITransport* t = nullptr;
    EXPECT_EQ(CHttpManager::Instance()->WSClient(t, "http://127.0.0.1/", 0), RV_ERROR_FAILURE);
    EXPECT_EQ(t, nullptr);
    // A plain HTTP server answering 101 without a valid accept key is refused.
    m_port = qvtest::FreeLoopbackPort();
    const std::string script = m_dir + "/fake101.py";
    std::ofstream(script)
        << "import socket,sys\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
           "s.bind(('127.0.0.1',int(sys.argv[1])));s.listen(4)\n"
           "while True:\n c,_=s.accept();c.recv(4096)\n"
           " c.sendall(b'HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\n"
           "Connection: Upgrade\\r\\nSec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\\r\\n\\r\\n')\n";
    ASSERT_TRUE(m_server.Start({"/usr/bin/python3", script, std::to_string(m_port)}, m_dir + "/fake.log"));
    ASSERT_TRUE(qvtest::WaitForPort(m_port));
    ASSERT_EQ(CHttpManager::Instance()->WSClient(t, "127.0.0.1:" + std::to_string(m_port) + "/x", 0), 0);
    m_ws = static_cast<CWebSocketTransport*>(t);
    m_ws->OpenWithSink(&m_sink);
    ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_EQ(m_sink.disconnects[0], RV_ERROR_FAILURE);
    EXPECT_EQ(m_sink.sends, 0);
}

// A server may send its first frames in the same write as the 101 answer: they
// must reach the sink, not be lost with the HTTP head. The peer sends the
// frames whose bytes the request path names in hex.
TEST_F(WebSocketTransportTest, FrameSentWithTheUpgradeAnswerIsDelivered) {
    m_port = qvtest::FreeLoopbackPort();
    const std::string script = m_dir + "/eager101.py";
    std::ofstream(script)
        << "import base64,hashlib,re,socket,sys,time\n"
           "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
           "s.bind(('127.0.0.1',int(sys.argv[1])));s.listen(4)\n"
           "keep=[]\n"
           "while True:\n"
           " c,_=s.accept();req=c.recv(4096).decode()\n"
           " m=re.search(r'Sec-WebSocket-Key: *(\\S+)',req,re.I)\n"
           " if not m: c.close();continue\n" // the readiness probe sends nothing
           " frames=bytes.fromhex(req.split()[1][1:])\n"
           " acc=base64.b64encode(hashlib.sha1((m.group(1)+'258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode())."
           "digest())\n"
           " c.sendall(b'HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\n"
           "Connection: Upgrade\\r\\nSec-WebSocket-Accept: '+acc+b'\\r\\n\\r\\n'+frames)\n"
           " keep.append(c)\n";
    ASSERT_TRUE(m_server.Start({"/usr/bin/python3", script, std::to_string(m_port)}, m_dir + "/eager.log"));
    ASSERT_TRUE(qvtest::WaitForPort(m_port));
    struct Case {
        const char* name;
        const char* frames; // hex
    };
    const Case cases[] = {
        {"one text frame", "810568656c6c6f"},
        // An empty first fragment is allowed; the message is what follows.
        {"empty first fragment", "0100"
                                 "000368656c"
                                 "80026c6f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ITransport* t = nullptr;
        ASSERT_EQ(
            CHttpManager::Instance()->WSClient(t, "127.0.0.1:" + std::to_string(m_port) + "/" + c.frames, 0),
            0);
        m_ws = static_cast<CWebSocketTransport*>(t);
        m_ws->OpenWithSink(&m_sink);
        ASSERT_TRUE(Pump([&] { return !m_sink.messages.empty() || !m_sink.disconnects.empty(); }));
        ASSERT_EQ(m_sink.messages.size(), 1u);
        EXPECT_EQ(m_sink.messages[0], "hello");
        EXPECT_EQ(m_sink.sends, 1);
        Close();
        m_sink = WsSink();
    }
}

TEST(WebSocketAcceptKey, MatchesTheRfcExample) {
    EXPECT_EQ(CWebSocketTransport::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace websocket_transport_test
