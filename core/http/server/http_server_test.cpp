// HTTP server connections behind a plain acceptor on 127.0.0.1: curl for
// plain requests and multipart uploads, raw sockets for pipelined requests,
// forwarded-address headers and hand-made upload bodies.
#include <gtest/gtest.h>

#include <fstream>

#include "core/http/server/http_acceptor_test_util.h"

namespace {

using qvtest::Answer;

// The fixture's Start, Connect, SendAll, ReadUntil and RunWhilePumping drive the acceptor and its
// connections on the test thread; each test puts its checks in m_sink.handler, which gets the
// connection and the request body once per request the tests send.
class HttpServerTest : public qvtest::HttpAcceptorFixture {};

// A plain GET through curl: the handler records the method and the target, adds one header and
// answers five bytes, so the reply must carry the status line, the added header and a
// Content-Length of 5.
TEST_F(HttpServerTest, CurlGetIsAnsweredWithStatusHeadersAndBody) {
    ASSERT_NE(Start(0), 0);
    std::string method, path;
    m_sink.handler = [&](IHttpServer* c, CDataPackage& body) {
        EXPECT_EQ(body.GetPackageLength(), 0u);
        c->GetRequestMethod(method);
        c->GetRequestPath(path);
        c->SetOrAddResponseHeader("X-Test", "yes", FALSE);
        Answer(c, "hello");
    };
    // With -i curl prints the response head before the body, so the head checks and the body check
    // can both be made on one output; the query string must reach GetRequestPath unchanged.
    std::string out = RunWhilePumping("curl -s -i http://127.0.0.1:" + std::to_string(m_port) + "/a/b?x=1");
    EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Length: 5\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Test: yes\r\n"), std::string::npos) << out;
    // The body is the last five bytes of curl's output, after the blank line that ends the head.
    EXPECT_EQ(out.substr(out.size() - 5), "hello");
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(path, "/a/b?x=1");
}

// The field is asked for as "FILE" while curl sends it as "file", so the lookup must not depend on
// letter case; an earlier "other" field makes it skip a part that is not the file.
TEST_F(HttpServerTest, CurlMultipartUploadGivesFileNameAndData) {
    ASSERT_NE(Start(0), 0);
    std::string dir = qvtest::MakeTempDir("upload");
    // The file holds a CRLF, a line that starts with two dashes but is not the delimiter, and
    // control bytes; the count 37 also takes in the literal's closing NUL, so the file ends with a
    // zero byte that must survive the cut.
    std::string data("line one\r\n--not the boundary\r\n\x01\x02 end", 37);
    std::ofstream(dir + "/a.txt", std::ios::binary) << data;
    std::string fileName, fileData;
    int rv = -1;
    m_sink.handler = [&](IHttpServer* c, CDataPackage& body) {
        rv = c->GetUploadFileInfo(body, "FILE", fileName, fileData);
        Answer(c, "ok");
    };
    std::string out = RunWhilePumping("curl -s -F other=1 -F file=@" + dir +
                                      "/a.txt http://127.0.0.1:" + std::to_string(m_port) + "/up");
    qvtest::RemoveTree(dir);
    EXPECT_EQ(out, "ok");
    EXPECT_EQ(rv, RV_OK);
    EXPECT_EQ(fileName, "a.txt");
    EXPECT_EQ(fileData, data);
}

// Hand-made bodies: quoted boundaries, a delimiter too close to the data.
TEST_F(HttpServerTest, UploadBodiesAreCheckedBeforeCutting) {
    // Each case gives the Content-Type, the raw body, the field asked for, the expected result
    // and, on success, the expected data. In order: a Windows path as file name, a quoted boundary
    // followed by another parameter, a delimiter right after the part head (no data), a field the
    // body lacks, an empty quoted boundary, and a type that is not multipart.
    struct Case {
        const char* contentType;
        const char* body;
        const char* field;
        int rv;
        const char* data;
    } cases[] = {
        {"multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
         "filename=\"C:\\dir\\a.txt\"\r\n\r\nhello\r\n--XyZ--\r\n",
         "FILE", RV_OK, "hello"},
        {"multipart/form-data; boundary=\"XyZ\"; charset=x",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
         "filename=\"/d/b.bin\"\r\n\r\nhi\r\n--XyZ--\r\n",
         "file", RV_OK, "hi"},
        {"multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n--XyZ--\r\n", "file",
         RV_ERROR_FAILURE, ""},
        {"multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nx\r\n--XyZ--\r\n",
         "other", RV_ERROR_FAILURE, ""},
        {"multipart/form-data; boundary=\"\"", "--\r\nname=\"file\"\r\n\r\nx\r\n----\r\n", "file",
         RV_ERROR_FAILURE, ""},
        {"text/plain", "x", "file", RV_ERROR_FAILURE, ""},
    };
    ASSERT_NE(Start(0), 0);
    // Every case opens its own connection and replaces the handler, so an answer can only come
    // from the case that sent it.
    for (const Case& c : cases) {
        int rv = -1;
        std::string fileData;
        // The handler captures the loop's case, rv and fileData by reference; that holds because
        // ReadUntil waits for this case's answer before the iteration ends.
        m_sink.handler = [&](IHttpServer* conn, CDataPackage& body) {
            std::string name;
            rv = conn->GetUploadFileInfo(body, c.field, name, fileData);
            Answer(conn, "ok");
        };
        int fd = Connect();
        ASSERT_GE(fd, 0);
        std::string body = c.body;
        // Content-Length is taken from the body itself, so the server reads exactly that many
        // bytes as the body.
        SendAll(fd, std::string("POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: ") + c.contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        // The wait ends at a blank line followed by "ok", the body Answer sends, which proves the
        // handler ran.
        std::string got =
            ReadUntil(fd, [](const std::string& s) { return s.find("\r\n\r\nok") != std::string::npos; });
        EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos) << c.contentType;
        EXPECT_EQ(rv, c.rv) << c.body;
        // Data is compared only for the cases expected to succeed.
        if (c.rv == RV_OK) {
            EXPECT_EQ(fileData, c.data);
        }
    }
}

// Two requests reach the server in one write: the first body must end after its three
// Content-Length bytes, and the rest must be parsed as a second request with an empty body.
TEST_F(HttpServerTest, PipelinedRequestsAreParsedAsTwoRequests) {
    ASSERT_NE(Start(0), 0);
    std::vector<std::string> bodies;
    m_sink.handler = [&](IHttpServer* c, CDataPackage& body) {
        std::string path;
        c->GetRequestPath(path);
        bodies.push_back(body.FlattenPackage());
        Answer(c, path);
    };
    int fd = Connect();
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                "GET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    // Each answer echoes its request's path, so reading until "/two" shows when both have been
    // answered.
    std::string got = ReadUntil(fd, [](const std::string& s) { return s.find("/two") != std::string::npos; });
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "abc");
    EXPECT_EQ(bodies[1], "");
    // The answers must come back in the order the requests were sent.
    std::string::size_type first = got.find("\r\n\r\n/one");
    std::string::size_type second = got.find("\r\n\r\n/two");
    EXPECT_NE(first, std::string::npos) << got;
    EXPECT_NE(second, std::string::npos) << got;
    EXPECT_LT(first, second);
}

// X-Forwarded-For is a claim of whoever connects: believed only from a
// configured proxy, and then its last hop that is not one of our proxies.
TEST_F(HttpServerTest, ForwardedAddressIsTrustedOnlyFromConfiguredProxies) {
    struct Case {
        std::vector<std::string> trusted;
        const char* header;
        const char* host;
        WORD port;
        BOOL viaProxy;
    } cases[] = {
        {{}, "X-Forwarded-For: 10.0.0.1, 10.0.0.2", "127.0.0.1", 0, FALSE},
        {{"127.0.0.1"}, "X-Forwarded-For: 10.0.0.1, 10.0.0.2", "10.0.0.2", 10000, TRUE},
        {{"127.0.0.1", "10.0.0.2"}, "X-Forwarded-For: 10.0.0.1, 10.0.0.2", "10.0.0.1", 10000, TRUE},
        {{"127.0.0.1"}, "X-Real-IP: 10.1.2.3", "10.1.2.3", 10000, TRUE},
        {{"127.0.0.1"}, "X-Forwarded-For: evil.example", "127.0.0.1", 0, TRUE},
    };
    ASSERT_NE(Start(0), 0);
    for (const Case& c : cases) {
        std::vector<std::string> trusted = c.trusted;
        // The list goes to the acceptor before each Connect, so the connection accepted next is
        // checked against it.
        ASSERT_EQ(m_acceptor->SetOption(HTTP_ACCEPTOR_OPT_TRUSTED_PROXIES, &trusted), RV_OK);
        CNetAddress client, peer;
        // The value 2 is neither TRUE nor FALSE, so the check fails if GetOption never writes it.
        BOOL viaProxy = 2;
        m_sink.handler = [&](IHttpServer* conn, CDataPackage&) {
            // TP_OPT_TRANSPORT_PEER_ADDR gives the client address (the forwarded one when
            // believed), while HTTP_OPT_TCP_PEER_ADDR always gives the socket's peer.
            conn->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &client);
            conn->GetOption(HTTP_OPT_TCP_PEER_ADDR, &peer);
            conn->GetOption(HTTP_OPT_VIA_PROXY, &viaProxy);
            Answer(conn, "ok");
        };
        int fd = Connect();
        ASSERT_GE(fd, 0);
        SendAll(fd, std::string("GET / HTTP/1.1\r\nHost: x\r\n") + c.header + "\r\n\r\n");
        ReadUntil(fd, [](const std::string& s) { return s.find("\r\n\r\nok") != std::string::npos; });
        EXPECT_EQ(CNetAddress::IpAddr4BytesToString(client.GetIpAddr()), c.host) << c.header;
        // A port of 0 in the table means the client is the TCP peer itself and keeps that peer's
        // port; a forwarded client gets 10000, FORWARDED_CLIENT_PORT.
        EXPECT_EQ(client.GetPort(), c.port ? c.port : peer.GetPort()) << c.header;
        EXPECT_EQ(viaProxy, c.viaProxy) << c.header;
    }
}

// With HTTP_OPT_SEND_HEAD_ONCE and no Content-Length, two SendData calls must yield one head
// followed by both pieces back to back, and an empty package must be refused.
TEST_F(HttpServerTest, SendHeadOnceSendsTheHeadWithTheFirstPieceOnly) {
    ASSERT_NE(Start(0), 0);
    int emptyRv = 0;
    m_sink.handler = [&](IHttpServer* c, CDataPackage&) {
        BYTE once = TRUE, noLength = TRUE;
        c->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &once);
        c->SetOption(HTTP_OPT_NO_CONTENT_LENGTH, &noLength);
        c->SetOrAddResponseHeader("Connection", "close", FALSE);
        std::string a = "first-", b = "second";
        CDataPackage pa(6, a.data(), CDataPackage::DONT_DELETE, 6),
            pb(6, b.data(), CDataPackage::DONT_DELETE, 6);
        c->SendData(pa);
        c->SendData(pb);
        CDataPackage empty;
        emptyRv = c->SendData(empty);
    };
    int fd = Connect();
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got =
        ReadUntil(fd, [](const std::string& s) { return s.find("second") != std::string::npos; });
    EXPECT_NE(got.find("\r\n\r\nfirst-second"), std::string::npos) << got;
    // Searching from offset 1 skips the first status line, so any later "HTTP/1.1" would be a
    // second head.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
    EXPECT_EQ(emptyRv, RV_ERROR_INVALID_ARG);
}

} // namespace
