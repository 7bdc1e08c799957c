// The HTTP and WebSocket acceptor on 127.0.0.1: a python3-websockets client,
// raw handshakes (RFC 6455 and two-key), the origin allow-list, refused
// handshakes and plain requests on a WebSocket acceptor.
#include <gtest/gtest.h>

#include "core/http/server/http_acceptor_test_util.h"

namespace {

using qvtest::Answer;

class HttpAcceptorTest : public qvtest::HttpAcceptorFixture {
protected:
    // Opens a raw loopback connection, sends the whole request in one write and reads until the
    // blank line that ends a response head, or until the peer closes or time runs out. It returns
    // whatever arrived, so a refused or failed handshake gives a partial or empty string. The
    // socket is not closed here: Connect records it in m_fds, and the fixture's destructor closes
    // it.
    std::string Handshake(const std::string& request) {
        int fd = Connect();
        EXPECT_GE(fd, 0);
        SendAll(fd, request);
        return ReadUntil(fd, HasHead);
    }
    // Builds an RFC 6455 upgrade request for /chat on this acceptor's port, defaulting to version
    // 13. The `extra` lines go just before the blank line that ends the head, so each extra header
    // must carry its own "\r\n".
    std::string Rfc6455(const std::string& extra, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==",
                        const std::string& version = "13") {
        return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
               "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra + "\r\n";
    }
};

// GetResponseKey is static, so it is checked without a listener; an empty key gives an empty
// answer rather than a digest.
TEST(HttpAcceptorKeys, AcceptKeyOfTheRfcExample) {
    EXPECT_EQ(CHttpAcceptor::GetResponseKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(CHttpAcceptor::GetResponseKey(""), "");
}

// A real client sends a short text and then 80000 bytes (two bytes repeated 40000 times), and the
// sink echoes each one back. The script prints the text and then the length of the binary echo.
// ping_interval=None keeps the client from sending keepalive pings during the run.
TEST_F(HttpAcceptorTest, PythonWebSocketsClientTalksThroughTheAcceptor) {
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    const std::string script = "import asyncio, websockets\n"
                               "async def main():\n"
                               "    async with websockets.connect('ws://127.0.0.1:" +
                               std::to_string(m_port) +
                               "/chat', ping_interval=None) as ws:\n"
                               "        await ws.send('hello')\n"
                               "        print(await ws.recv())\n"
                               "        await ws.send(b'\\x00\\x01' * 40000)\n"
                               "        print(len(await ws.recv()))\n"
                               "asyncio.run(main())\n";
    // Stays -1 when popen fails, so the exit-code check below also catches a client that could not
    // be started.
    int exitCode = -1;
    // The acceptor's work runs on this thread, so the client must run on a helper thread while
    // this one keeps pumping; it has at most 30 s.
    std::string out = RunWhilePumping("/usr/bin/python3 -c \"" + script + "\" 2>&1", &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out, "hello\n80000\n");
    // ASSERT rather than EXPECT so indexing messages[0] below is valid. httpConnects staying 0
    // shows the upgraded connection never reached the sink as a plain HTTP request.
    ASSERT_EQ(m_sink.messages.size(), 2u);
    EXPECT_EQ(m_sink.messages[0], "hello");
    EXPECT_EQ(m_sink.httpConnects, 0);
}

TEST_F(HttpAcceptorTest, RfcExampleKeyIsAnsweredWithItsAcceptValue) {
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    std::string got = Handshake(Rfc6455(""));
    // rfind with position 0 returns 0 only when the response starts with the status line.
    EXPECT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("Content-Length"), std::string::npos) << got;
    // The socket reaches the sink through the pump, not inside the handshake call, so the test
    // waits for it.
    ASSERT_TRUE(Pump([&] { return m_sink.webSockets.size() == 1; }));
}

// One acceptor serves a table of handshakes in turn. Each case names the status line the response
// must start with and, optionally, a header it must contain; the count of accepted sockets is
// checked after every case.
TEST_F(HttpAcceptorTest, HandshakesAreCheckedAndRefusalsAnswered) {
    struct Case {
        std::string name;
        std::string request;
        std::string status;
        std::string header;
    };
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    const std::string host = "127.0.0.1:" + std::to_string(m_port);
    // Head of the old two-key handshake with an Origin equal to the host. Cases append the two key
    // headers, the blank line and up to eight bytes of third key.
    const std::string twoKeyHead = "GET /demo HTTP/1.1\r\nHost: " + host +
                                   "\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nOrigin: http://" + host +
                                   "\r\n";
    // Expected results: version 9 gets 426 listing 13 and 8; a non-numeric version or a short key
    // gets 400; a foreign origin gets 403, whether it is sent as Origin or as Sec-WebSocket-Origin
    // with version 8. The host's own origin passes although it is not in the allow-list, and
    // "App.Example" passes against the lower-case entry. Two-key requests with digit-only keys, or
    // that carry a Content-Length, get 400.
    const std::vector<Case> cases = {
        {"version 9", Rfc6455("", "dGhlIHNhbXBsZSBub25jZQ==", "9"), "426 Upgrade Required",
         "Sec-WebSocket-Version: 13, 8\r\n"},
        {"no version", Rfc6455("", "dGhlIHNhbXBsZSBub25jZQ==", "x"), "400 Bad Request", ""},
        {"key not 16 bytes", Rfc6455("", "c2hvcnQ="), "400 Bad Request", ""},
        {"foreign origin", Rfc6455("Origin: http://evil.example\r\n"), "403 Forbidden", ""},
        {"foreign origin as v8",
         Rfc6455("Sec-WebSocket-Origin: http://evil.example\r\n", "dGhlIHNhbXBsZSBub25jZQ==", "8"),
         "403 Forbidden", ""},
        {"same origin", Rfc6455("Origin: http://" + host + "\r\n"), "101 Switching Protocols", ""},
        {"allowed origin", Rfc6455("Origin: https://App.Example\r\n"), "101 Switching Protocols", ""},
        {"two keys without spaces",
         twoKeyHead + "Sec-WebSocket-Key1: 12345\r\nSec-WebSocket-Key2: 67890\r\n\r\nTm[K T2u",
         "400 Bad Request", ""},
        {"two keys, short third key",
         twoKeyHead +
             "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
             "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\nContent-Length: 4\r\n\r\nTm[K",
         "400 Bad Request", ""},
        {"two keys",
         twoKeyHead + "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
                      "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n\r\nTm[K T2u",
         "101 Switching Protocols", "Sec-WebSocket-Location: ws://" + host + "/demo\r\n"},
    };
    // Set before any case is sent; every origin check in the loop uses this list.
    std::vector<std::string> allowed = {"https://app.example"};
    ASSERT_EQ(m_acceptor->SetOption(HTTP_ACCEPTOR_OPT_ALLOWED_ORIGINS, &allowed), RV_OK);
    size_t expectedSockets = 0;
    for (const Case& c : cases) {
        std::string got = Handshake(c.request);
        EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.name << ": " << got;
        if (!c.header.empty()) {
            EXPECT_NE(got.find(c.header), std::string::npos) << c.name << ": " << got;
        }
        // Only a 101 status, the only one starting with '1', hands a socket over, so only those
        // cases raise the expected count.
        if (c.status[0] == '1')
            ++expectedSockets;
        // The hand-over is a message to this thread: wait for it rather than a fixed time.
        Pump([&] { return m_sink.webSockets.size() >= expectedSockets; }, 5000);
        // Once the awaited hand-over has arrived, or after 5000 ms, the count must match exactly.
        // For refused cases the predicate already holds, so there is no wait.
        EXPECT_EQ(m_sink.webSockets.size(), expectedSockets) << c.name;
    }
}

// Splits the two-key request so the server must hold a partly received third key across two reads.
// It then checks the 16-byte answer that follows the response head.
TEST_F(HttpAcceptorTest, TwoKeyAnswerIsTheDigestOfTheKeys) {
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    const std::string host = "127.0.0.1:" + std::to_string(m_port);
    int fd = Connect();
    ASSERT_GE(fd, 0);
    // The third key arrives in a separate write.
    SendAll(fd, "GET /demo HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
                    "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n\r\nTm[K");
    // Pumps for 20 ms so the server handles the first write, including four of the eight third-key
    // bytes, before the rest is sent.
    Pump([] { return false; }, 20);
    SendAll(fd, " T2u");
    // The head alone is not enough: the 16-byte answer follows the blank line, so reading
    // continues until that many bytes are behind it.
    std::string got = ReadUntil(fd, [](const std::string& s) {
        return s.find("\r\n\r\n") != std::string::npos && s.size() >= s.find("\r\n\r\n") + 4 + 16;
    });
    ASSERT_TRUE(HasHead(got)) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "fQJ,fN/4F4!~K~MH");
}

// A plain POST on an acceptor created for WebSockets must still reach the sink, with its body,
// through OnHttpConnect. curl joins its two -d values with '&', giving the body "payload&more".
TEST_F(HttpAcceptorTest, PlainRequestOnAWebSocketAcceptorComesWithItsBody) {
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    std::vector<std::string> bodies;
    m_sink.handler = [&](IHttpServer* c, CDataPackage& body) {
        bodies.push_back(body.FlattenPackage());
        Answer(c, "got " + bodies.back());
    };
    std::string out =
        RunWhilePumping("curl -s -d payload http://127.0.0.1:" + std::to_string(m_port) + "/p -d more");
    EXPECT_EQ(out, "got payload&more");
    EXPECT_EQ(m_sink.httpConnects, 1);
    // An option id the acceptor does not handle returns RV_ERROR_NOT_IMPLEMENTED rather than being
    // ignored.
    EXPECT_EQ(m_acceptor->SetOption(1, nullptr), RV_ERROR_NOT_IMPLEMENTED);
}

// Two requests arrive in one write. The first is read while the connection still belongs to the
// acceptor; the second must reach the sink that takes the connection over, and the answers must
// come back in request order.
TEST_F(HttpAcceptorTest, PipelinedRequestBehindTheFirstReachesTheNewOwner) {
    ASSERT_NE(Start(CHttpManager::FLAG_WEBSOCKET), 0);
    std::vector<std::string> paths;
    // Each request is answered with its own path, so the order of the answers in the stream shows
    // which request was served first.
    m_sink.handler = [&](IHttpServer* c, CDataPackage&) {
        std::string path;
        c->GetRequestPath(path);
        paths.push_back(path);
        Answer(c, path);
    };
    int fd = Connect();
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got =
        ReadUntil(fd, [](const std::string& s) { return s.find("/second") != std::string::npos; });
    EXPECT_EQ(paths, (std::vector<std::string>{"/first", "/second"}));
    EXPECT_LT(got.find("/first"), got.find("/second")) << got;
}

} // namespace
