// The request object end to end against nginx (and two small loopback peers)
// on 127.0.0.1, pumped from the test thread as the main task thread.
#include "core/http/client/http_request.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "testing/loopback_listeners.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace http_request_test {

// One OnRequestEnd call: its result code and the package's bytes flattened into a string, so tests
// can compare whole bodies or single stream pieces.
struct Report {
    int result;
    std::string data;
};

// Records every report; an optional hook runs inside OnRequestEnd.
class RecordingSink : public IHttpRequestSink {
public:
    // The report is stored before the hook runs, so a hook that starts, drops or detaches the
    // request still finds this report already in reports.
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override {
        reports.push_back(Report{result, data.FlattenPackage()});
        if (onEnd)
            onEnd(result, request);
    }
    // A result of 1 marks a stream piece with more to come, so only a later result counts as the
    // end. Close-delimited streams report each piece with 0, so Ended would hold after their first
    // piece; that test waits on its own predicate instead.
    bool Ended() const { return !reports.empty() && reports.back().result != 1; }
    // Concatenates every recorded piece in arrival order, so a streamed body can be compared with
    // the whole file.
    std::string Joined() const {
        std::string all;
        for (const Report& r : reports)
            all += r.data;
        return all;
    }

    std::vector<Report> reports;
    // Optional test hook, run from inside the report with the result and the reporting request.
    std::function<void(int, IHttpRequest*)> onEnd;
};

// Server config. The 300 ms keep-alive lets a test outwait an idle close. /echo proxies to
// /reflect with the body, content type and method copied into headers, so the reply reads
// "method|type|body". /hdr echoes X-Test. /loop1 and /loop2 redirect to each other without end,
// and /dav/ accepts PUT.
const char* const kLocations = R"(
    keepalive_timeout 300ms;
    location = /fail { return 500 "boom"; }
    location = /redir { return 302 /small.txt; }
    location = /loop1 { return 302 /loop2; }
    location = /loop2 { return 302 /loop1; }
    location = /hdr { return 200 "x-test=$http_x_test"; }
    location = /echo {
        client_body_buffer_size 64k;
        proxy_set_header X-Body $request_body;
        proxy_set_header X-Type $content_type;
        proxy_set_header X-Method $request_method;
        proxy_pass http://127.0.0.1:$server_port/reflect;
    }
    location = /reflect { return 200 "$http_x_method|$http_x_type|$http_x_body"; }
    location /dav/ { dav_methods PUT; create_full_put_path on; }
)";

class HttpRequestTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        // Every test needs the server running, so SetUp stops here if it fails to start.
        ASSERT_TRUE(m_nginx.Start(kLocations));
        std::ofstream(m_nginx.Root() + "/small.txt") << "hello";
        // 300000 bytes of a..z repeated, large enough that StreamGet reports the file in at least
        // two pieces, as the stream test asserts.
        m_big.resize(300000);
        for (size_t i = 0; i < m_big.size(); ++i)
            m_big[i] = static_cast<char>('a' + i % 26);
        std::ofstream(m_nginx.Root() + "/big.bin", std::ios::binary) << m_big;
        m_request = NewRequest();
    }
    // Drops the request before pumping, so any cancel or close work it queues still runs on the
    // task loop before the fixture's thread manager is torn down.
    void TearDown() override {
        m_request = nullptr;
        // A predicate that never holds makes Pump just run the loop for the given time.
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }

    // A short retry delay keeps the tests that use several tries fast.
    static CSmartPointer<CNetHttpRequest> NewRequest() {
        CSmartPointer<CNetHttpRequest> request(new CNetHttpRequest());
        request->SetRetryDelay(CTimeValueWrapper(0, 20000));
        return request;
    }

    // Pumps the task loop until the sink has seen a final result; false means the wait ran out.
    bool WaitEnd() {
        return Pump([&] { return m_sink.Ended(); });
    }

    qvtest::NginxPeer m_nginx;
    std::string m_big;
    RecordingSink m_sink;
    // Declared last, so it is destroyed before the sink it reports to.
    CSmartPointer<CNetHttpRequest> m_request;
};

// Bytes over milliseconds to bits per second. 100000 bytes in 1000 ms is 800000. 375000000 bytes
// is 3000000000, which still fits. 1000000 bytes in 1 ms would be 8e9, so it clamps to 0xFFFFFFFE,
// below the unknown marker. Zero elapsed time gives UNKNOWN_LENGTH.
TEST(HttpRequestRate, BitsPerSecondSaturateBelowUnmeasured) {
    EXPECT_EQ(800000u, HttpBitsPerSecond(100000, 1000));
    EXPECT_EQ(3000000000u, HttpBitsPerSecond(375000000, 1000));
    EXPECT_EQ(0xFFFFFFFEu, HttpBitsPerSecond(1000000, 1)); // 8 Gbit/s
    EXPECT_EQ(IHttpRequest::UNKNOWN_LENGTH, HttpBitsPerSecond(1000, 0));
}

// A Get gathers the whole body and reports it once with RV_OK. Content length, received length,
// bandwidth, gathered data and URL stay readable afterwards.
TEST_F(HttpRequestTest, GetDeliversTheWholeBodyOnce) {
    ASSERT_EQ(m_request->Get(m_nginx.Url("/big.bin"), &m_sink, 1), RV_OK);
    // While a request is running, a second Get is refused with RV_ERROR_NOT_OPEN and does not
    // disturb the first.
    EXPECT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1), RV_ERROR_NOT_OPEN); // busy
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].result, RV_OK);
    EXPECT_EQ(m_sink.reports[0].data, m_big);
    EXPECT_EQ(m_request->GetContentLength(0), m_big.size());
    EXPECT_EQ(m_request->GetRecvLen(0), m_big.size());
    EXPECT_NE(m_request->GetBW(), IHttpRequest::UNKNOWN_LENGTH);
    ASSERT_TRUE(m_request->GetRecvData());
    EXPECT_EQ(m_request->GetRecvData()->GetPackageLength(), m_big.size());
    EXPECT_EQ(m_request->GetURL(), m_nginx.Url("/big.bin"));
}

// An unsupported scheme and a path containing a space are refused at once, with no report. The
// object stays idle, so the next Get works.
TEST_F(HttpRequestTest, UnparsableUrlIsRefusedAndTheObjectStaysIdle) {
    EXPECT_EQ(m_request->Get("ftp://127.0.0.1/x", &m_sink, 1), RV_ERROR_FAILURE);
    EXPECT_EQ(m_request->Get("http://127.0.0.1:1/a b", &m_sink, 1), RV_ERROR_FAILURE);
    ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().data, "hello");
}

// The json flag picks the Content-Type: false gives form encoding, true gives application/json.
// The /echo reflection shows method, type and body as received.
TEST_F(HttpRequestTest, PostSendsTheBodyWithItsContentType) {
    struct Case {
        bool json;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {false, "a=1&b=two", "POST|application/x-www-form-urlencoded|a=1&b=two"},
        {true, "{\"k\":\"v\"}", "POST|application/json|{\"k\":\"v\"}"},
    };
    for (const Case& c : cases) {
        m_sink.reports.clear();
        CDataPackage body(static_cast<DWORD>(c.body.size()), c.body.data(), 0,
                          static_cast<DWORD>(c.body.size()));
        ASSERT_EQ(m_request->Post(m_nginx.Url("/echo"), body, &m_sink, 10, c.json), RV_OK);
        // Post must send from its own copy; the caller's package keeps its length.
        EXPECT_EQ(body.GetPackageLength(), c.body.size()); // the caller's package is not consumed
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(m_sink.reports.size(), 1u);
        EXPECT_EQ(m_sink.reports[0].result, RV_OK);
        EXPECT_EQ(m_sink.reports[0].data, c.expected);
    }
}

// nginx answers the PUT with 201, which this request does not take as success. The file on disk
// proves the body was still sent.
TEST_F(HttpRequestTest, PutStoresTheBody) {
    const std::string text = "stored by PUT";
    CDataPackage body(static_cast<DWORD>(text.size()), text.data(), 0, static_cast<DWORD>(text.size()));
    ASSERT_EQ(m_request->Put(m_nginx.Url("/dav/put.txt"), body, &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().result, RV_NET_ERROR_HTTP_STATUS); // 201 Created is no 200
    std::ifstream stored(m_nginx.Root() + "/dav/put.txt");
    std::string got((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, text);
}

// StreamGet with no tries reports each piece as it arrives with result 1. The last report is
// RV_OK, and nothing is gathered for GetRecvData.
TEST_F(HttpRequestTest, StreamGetDeliversPiecesAsTheyArrive) {
    ASSERT_EQ(m_request->StreamGet(m_nginx.Url("/big.bin"), &m_sink, 0), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_GE(m_sink.reports.size(), 2u);
    for (size_t i = 0; i + 1 < m_sink.reports.size(); ++i)
        EXPECT_EQ(m_sink.reports[i].result, 1);
    EXPECT_EQ(m_sink.reports.back().result, RV_OK);
    EXPECT_EQ(m_sink.Joined(), m_big);
    EXPECT_FALSE(m_request->GetRecvData()); // a stream gathers nothing

    // The kept connection serves the next request, and its idle close by
    // the server (keepalive_timeout) reports nothing.
    m_sink.reports.clear();
    // The connection kept from the stream carries the next request.
    ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().data, "hello");
    m_sink.reports.clear();
    ASSERT_EQ(m_request->StreamGet(m_nginx.Url("/small.txt"), &m_sink, 0), RV_OK);
    ASSERT_TRUE(WaitEnd());
    size_t count = m_sink.reports.size();
    // Pumping 800 ms outlasts nginx's 300 ms keep-alive, so the server's idle close happens. It
    // must add no report.
    Pump([] { return false; }, 800); // past nginx's 300 ms keep-alive
    EXPECT_EQ(m_sink.reports.size(), count);
}

// SetHeader rejects an empty name, an empty value, a name that is not a token, and a value holding
// CR/LF that would start a second header line.
TEST_F(HttpRequestTest, HeadersApplyToEveryLaterRequest) {
    EXPECT_EQ(m_request->SetHeader("", "v"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_request->SetHeader("X-Test", ""), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_request->SetHeader("X-Bad Name", "v"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_request->SetHeader("X-Test", "v\r\nX-Injected: 1"), RV_ERROR_INVALID_ARG);
    ASSERT_EQ(m_request->SetHeader("X-Test", "abc"), RV_OK);
    // A header that was set once goes out on each later request, so both rounds see "abc".
    for (int i = 0; i < 2; ++i) {
        m_sink.reports.clear();
        ASSERT_EQ(m_request->Get(m_nginx.Url("/hdr"), &m_sink, 1), RV_OK);
        ASSERT_TRUE(WaitEnd());
        EXPECT_EQ(m_sink.reports.back().data, "x-test=abc");
    }
}

TEST_F(HttpRequestTest, RangeResumesAndA416CountsOnlyAtTheExactEnd) {
    struct Case {
        DWORD offset;
        int result;
        std::string data;
    };
    const Case cases[] = {
        {2, RV_OK, "llo"},                 // 206 from the offset
        {5, RV_OK, ""},                    // 416 "bytes */5": nothing left, complete
        {9, RV_NET_ERROR_HTTP_STATUS, ""}, // 416 past the end: a wrong offset, not success
    };
    for (const Case& c : cases) {
        m_sink.reports.clear();
        ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1, c.offset), RV_OK);
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(m_sink.reports.size(), 1u) << c.offset;
        EXPECT_EQ(m_sink.reports[0].result, c.result) << c.offset;
        EXPECT_EQ(m_sink.reports[0].data, c.data) << c.offset;
    }
    m_sink.reports.clear();
    ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1, 2), RV_OK);
    // Before any response the length is unknown, and with flag 1 it stays unknown instead of
    // becoming offset plus the unknown marker.
    EXPECT_EQ(m_request->GetContentLength(1), IHttpRequest::UNKNOWN_LENGTH); // no offset added to "unknown"
    ASSERT_TRUE(WaitEnd());
    // With flag 1 the lengths include the range offset: 2 skipped plus 3 received gives 5.
    EXPECT_EQ(m_request->GetRecvLen(1), 5u);
    EXPECT_EQ(m_request->GetContentLength(1), 5u);
}

// 404 and 500 are each reported once as RV_NET_ERROR_HTTP_STATUS with the server's error page,
// even with 3 tries allowed.
TEST_F(HttpRequestTest, ErrorStatusesReportTheirBodyWithTheStatusCode) {
    for (const char* path : {"/missing", "/fail"}) {
        m_sink.reports.clear();
        ASSERT_EQ(m_request->Get(m_nginx.Url(path), &m_sink, 3), RV_OK);
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(m_sink.reports.size(), 1u) << path;
        EXPECT_EQ(m_sink.reports[0].result, RV_NET_ERROR_HTTP_STATUS) << path;
        EXPECT_FALSE(m_sink.reports[0].data.empty()) << path; // the error page
    }
    // With the 404 retry flag every try is used, then the status is reported.
    m_sink.reports.clear();
    // The trailing arguments are offset 0 and the 404 retry flag. All three tries are spent, then
    // a single status report follows.
    ASSERT_EQ(m_request->Get(m_nginx.Url("/missing"), &m_sink, 3, 0, TRUE), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].result, RV_NET_ERROR_HTTP_STATUS);
}

// A 302 is followed to small.txt. The endless /loop1 and /loop2 redirects still end in exactly one
// failed report.
TEST_F(HttpRequestTest, RedirectIsFollowedAndALoopEnds) {
    ASSERT_EQ(m_request->Get(m_nginx.Url("/redir"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().result, RV_OK);
    EXPECT_EQ(m_sink.reports.back().data, "hello");

    m_sink.reports.clear();
    ASSERT_EQ(m_request->Get(m_nginx.Url("/loop1"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_NE(m_sink.reports[0].result, RV_OK);
}

TEST_F(HttpRequestTest, RefusedPortIsReportedAfterTheRetries) {
    // A port that was free a moment ago, so the connect is refused.
    int port = qvtest::FreeLoopbackPort(); // nothing listens
    // Both tries fail to connect, and only then is one report made: RV_ERROR_FAILURE with no data.
    ASSERT_EQ(m_request->Get("http://127.0.0.1:" + std::to_string(port) + "/x", &m_sink, 2), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].result, RV_ERROR_FAILURE);
    EXPECT_EQ(m_sink.reports[0].data, "");
}

TEST_F(HttpRequestTest, SilentServerTimesOutAsAFailedTryAndIsReported) {
    // This listener never accepts, so the request gets no response, and the short response timeout
    // ends each try.
    qvtest::NonAcceptingListener silent;
    m_request->SetResponseTimeout(CTimeValueWrapper(0, 200000));
    ASSERT_EQ(m_request->Get("http://127.0.0.1:" + std::to_string(silent.Port()) + "/x", &m_sink, 2), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].result, RV_ERROR_TIMEOUT);
    // The object is free again.
    m_sink.reports.clear();
    ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().data, "hello");
}

TEST_F(HttpRequestTest, SinkMayStartTheNextRequestFromInsideTheReport) {
    int calls = 0;
    // Only the first report starts another Get, so the chain stops. The second /hdr has no X-Test
    // set, so its reply is "x-test=".
    m_sink.onEnd = [&](int result, IHttpRequest* request) {
        if (++calls == 1) {
            EXPECT_EQ(request->Get(m_nginx.Url("/hdr"), &m_sink, 1), RV_OK);
        }
    };
    ASSERT_EQ(m_request->Get(m_nginx.Url("/small.txt"), &m_sink, 1), RV_OK);
    // Both reports must arrive: the re-entrant Get runs after its starter's report returns.
    ASSERT_TRUE(Pump([&] { return m_sink.reports.size() == 2; }));
    EXPECT_EQ(m_sink.reports[0].data, "hello");
    EXPECT_EQ(m_sink.reports[1].data, "x-test=");
}

// The sink drops the last reference inside the report (AddressSanitizer
// catches any touch of the freed object), or detaches itself.
TEST_F(HttpRequestTest, SinkMayReleaseOrDetachInsideTheReport) {
    // In both modes the hook drops the last reference from inside the first report. For a stream
    // that is the first piece, so later pieces must not be reported.
    for (bool stream : {false, true}) {
        m_sink.reports.clear();
        m_sink.onEnd = [&](int, IHttpRequest*) { m_request = nullptr; };
        ASSERT_EQ(stream ? m_request->StreamGet(m_nginx.Url("/big.bin"), &m_sink, 0)
                         : m_request->Get(m_nginx.Url("/big.bin"), &m_sink, 1),
                  RV_OK);
        ASSERT_TRUE(Pump([&] { return !m_sink.reports.empty(); }));
        // Extra pumping gives any stray report or touch of the freed object time to show.
        Pump([] { return false; }, 100);
        EXPECT_EQ(m_sink.reports.size(), 1u);
        EXPECT_FALSE(m_request);
        // Each round, and the detach case below, needs a fresh request because the hook released
        // the old one.
        m_request = NewRequest();
    }

    m_sink.reports.clear();
    // Detaching the sink from inside the first piece sends the rest of the stream nowhere, so only
    // one report is recorded.
    m_sink.onEnd = [&](int, IHttpRequest* request) { request->SetSink(nullptr); };
    ASSERT_EQ(m_request->StreamGet(m_nginx.Url("/big.bin"), &m_sink, 0), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.reports.empty(); }));
    Pump([] { return false; }, 200);
    EXPECT_EQ(m_sink.reports.size(), 1u);
}

TEST_F(HttpRequestTest, ReleasingARunningRequestCancelsItWithoutAReport) {
    ASSERT_EQ(m_request->Get(m_nginx.Url("/big.bin"), &m_sink, 1), RV_OK);
    // Dropping the only reference while the download runs cancels it, and the sink hears nothing.
    m_request = nullptr;
    Pump([] { return false; }, 300);
    EXPECT_TRUE(m_sink.reports.empty());
}

// Credentials set by the caller stay with their origin, and a kept
// connection serves its own origin only.
TEST_F(HttpRequestTest, OtherOriginGetsNoCredentialsAndNoKeptConnection) {
    // Echoes the Authorization and Cookie headers it receives.
    qvtest::NginxPeer other;
    ASSERT_TRUE(
        other.Start(R"(location = /auth { return 200 "auth=$http_authorization;cookie=$http_cookie"; })"));
    qvtest::NginxPeer first;
    // The long keep-alive keeps first's connection open for the later request to other.
    ASSERT_TRUE(
        first.Start("keepalive_timeout 30s; location = /away { return 302 " + other.Url("/auth") + "; }"));
    std::ofstream(first.Root() + "/small.txt") << "hello";
    ASSERT_EQ(m_request->SetHeader("Authorization", "Bearer secret"), RV_OK);
    ASSERT_EQ(m_request->SetHeader("Cookie", "session=1"), RV_OK);

    ASSERT_EQ(m_request->Get(first.Url("/away"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().result, RV_OK);
    // The redirect crosses to another origin, so neither caller header goes with it.
    EXPECT_EQ(m_sink.reports.back().data, "auth=;cookie=");

    m_sink.reports.clear();
    // Leaves a kept connection open to first.
    ASSERT_EQ(m_request->StreamGet(first.Url("/small.txt"), &m_sink, 0), RV_OK); // keeps its connection
    ASSERT_TRUE(WaitEnd());
    m_sink.reports.clear();
    // A direct request to other sends the headers. It must open its own connection, because first
    // has no /auth and would answer with a 404 page.
    ASSERT_EQ(m_request->Get(other.Url("/auth"), &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().data, "auth=Bearer secret;cookie=session=1");
}

// A server that answers one request per connection and closes the kept
// connection when the next one comes: the request goes out again on a new
// connection without using up a try.
TEST_F(HttpRequestTest, KeptConnectionClosedUnderTheRequestIsReplacedWithoutATry) {
    int port = qvtest::FreeLoopbackPort();
    // The peer answers one request per connection, then waits for the next request and closes
    // without answering it.
    const std::string script = "import socket\n"
                               "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               "s.bind(('127.0.0.1'," +
                               std::to_string(port) +
                               ")); s.listen(4)\n"
                               "while True:\n"
                               "  c,_=s.accept()\n"
                               "  try:\n"
                               "    if c.recv(65536):\n"
                               "      c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok')\n"
                               "      c.recv(65536)\n"
                               "  except OSError: pass\n"
                               "  c.close()\n";
    qvtest::PeerProcess peer;
    ASSERT_TRUE(peer.Start({"/usr/bin/python3", "-c", script}));
    // Waits until the peer listens, so the first connect is not refused.
    ASSERT_TRUE(qvtest::WaitForPort(port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/once";

    ASSERT_EQ(m_request->StreamGet(url, &m_sink, 0), RV_OK); // keeps the connection
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().result, RV_OK);
    m_sink.reports.clear();
    // With a single try, the close on the kept connection must trigger a resend on a new
    // connection instead of a failure.
    ASSERT_EQ(m_request->Get(url, &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].result, RV_OK);
    EXPECT_EQ(m_sink.reports[0].data, "ok");
}

// A body without length or chunking runs to the close: a stream gets every
// piece (it is not cut after the first one, also with "Connection: close").
TEST_F(HttpRequestTest, CloseDelimitedStreamIsDeliveredToTheEnd) {
    int port = qvtest::FreeLoopbackPort();
    // No length and no chunking: three pieces 100 ms apart, and then the close ends the body.
    const std::string script =
        "import socket,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1'," +
        std::to_string(port) +
        ")); s.listen(4)\n"
        "while True:\n"
        "  c,_=s.accept()\n"
        "  try:\n"
        "    if c.recv(65536):\n"
        "      c.sendall(b'HTTP/1.1 200 OK\\r\\nConnection: close\\r\\n\\r\\nfirst-')\n"
        "      time.sleep(0.1); c.sendall(b'second-'); time.sleep(0.1); c.sendall(b'third')\n"
        "  except OSError: pass\n"
        "  c.close()\n";
    qvtest::PeerProcess peer;
    ASSERT_TRUE(peer.Start({"/usr/bin/python3", "-c", script}));
    ASSERT_TRUE(qvtest::WaitForPort(port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live";

    ASSERT_EQ(m_request->StreamGet(url, &m_sink, 0), RV_OK);
    // Every piece is reported with 0 (no length known); the close that ends
    // the body comes as a last empty piece, and nothing after it.
    ASSERT_TRUE(
        Pump([&] { return m_sink.Joined() == "first-second-third" && m_sink.reports.back().data.empty(); }));
    // More pumping confirms nothing comes after the empty piece.
    Pump([] { return false; }, 100);
    EXPECT_TRUE(m_sink.reports.back().data.empty());
    for (const Report& r : m_sink.reports)
        EXPECT_EQ(r.result, RV_OK);

    m_sink.reports.clear();
    // A Get on the same close-delimited body gathers every piece into one report.
    ASSERT_EQ(m_request->Get(url, &m_sink, 1), RV_OK);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(m_sink.reports.back().result, RV_OK);
    EXPECT_EQ(m_sink.reports.back().data, "first-second-third");
}

} // namespace http_request_test
