// The simple fetch end to end against nginx on 127.0.0.1, pumped from the
// test thread as the main task thread: fresh files, resumes, 416 and 200 to
// a range request, bodies of unknown length, refused statuses, drops, stalls
// and Destroy in flight. Every file is compared with its source.
#include "core/record/download/http_simple_get.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_test_util.h"
#include "testing/loopback_listeners.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace http_simple_get_test {

// sub_filter drops the length: chunked coding, or without it a body that runs
// to the close. The pattern never occurs in the source.
const char* const kSimpleGetLocations = R"(
    location /slow/ { limit_rate 200k; }
    location /norange/ { max_ranges 0; }
    location /chunked/ { sub_filter_types *; sub_filter 'zzzz' 'yyyy'; sub_filter_once off; }
    location /close/ {
        sub_filter_types *; sub_filter 'zzzz' 'yyyy'; sub_filter_once off;
        chunked_transfer_encoding off;
    }
)";

struct Event {
    bool init;
    int result;
    bool operator==(const Event& o) const { return init == o.init && result == o.result; }
};

class SimpleGetSink : public IHttpSimpleGetSink {
public:
    void OnInit(int nResult, CHttpSimpleGet*) override { events.push_back({true, nResult}); }
    void OnEnd(int nResult, CHttpSimpleGet*) override { events.push_back({false, nResult}); }
    std::vector<Event> events;
};

std::atomic<int64_t> g_simpleGetClockShiftUsec{0};

int64_t ShiftedMonotonicUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_simpleGetClockShiftUsec.load();
}

class HttpSimpleGetTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(kSimpleGetLocations));
        m_source.resize(400000);
        for (size_t i = 0; i < m_source.size(); ++i)
            m_source[i] = static_cast<char>((i * 13 + i / 777) % 251);
        for (const char* dir : {"", "/slow", "/norange", "/chunked", "/close"}) {
            const std::string d = m_nginx.Root() + dir;
            qvtest::RunCommand("mkdir -p '" + d + "'");
            qvtest::WriteWholeFile(d + "/src.bin", m_source);
        }
        m_dir = qvtest::MakeTempDir("qv-simpleget");
        m_get = new CHttpSimpleGet();
    }
    void TearDown() override {
        if (m_get)
            m_get->Destroy();
        m_get = nullptr;
        Pump([] { return false; }, 50);
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    bool WaitEvents(size_t aCount) {
        return Pump([&] { return m_sink.events.size() >= aCount; });
    }

    qvtest::NginxPeer m_nginx;
    std::string m_source;
    std::string m_dir;
    CSmartPointer<CHttpSimpleGet> m_get;
    SimpleGetSink m_sink;
};

TEST_F(HttpSimpleGetTest, FreshFileEqualsCurlsCopy) {
    const std::string target = m_dir + "/fresh.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_nginx.Url("/src.bin"), target, &m_sink, false, false));
    EXPECT_TRUE(m_get->IsDownloading());
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ((std::vector<Event>{{true, 0}, {false, 0}}), m_sink.events);
    EXPECT_FALSE(m_get->IsDownloading());
    const std::string curled = m_dir + "/curl.bin";
    ASSERT_EQ(0, qvtest::RunCommand("curl -s -o '" + curled + "' '" + m_nginx.Url("/src.bin") + "'").status);
    EXPECT_EQ(0, qvtest::RunCommand("cmp -s '" + curled + "' '" + target + "'").status);
}

TEST_F(HttpSimpleGetTest, EveryAnswerShapeEndsWithTheWholeFile) {
    struct Case {
        const char* name;
        const char* path;
        std::string existing; // the local file before the fetch, appended to
    };
    const Case cases[] = {
        {"resume from 1000 bytes", "/src.bin", m_source.substr(0, 1000)},
        {"longer than the resource: 416, then from byte 0", "/src.bin", m_source + "garbage"},
        {"200 to a range request", "/norange/src.bin", std::string(1000, 'X')},
        {"chunked", "/chunked/src.bin", ""},
        {"close-delimited", "/close/src.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir + "/shape.bin";
        qvtest::WriteWholeFile(target, c.existing);
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        SimpleGetSink sink;
        ASSERT_EQ(RV_OK, get->Init(m_nginx.Url(c.path), target, &sink, false, true));
        EXPECT_EQ(c.existing.size(), get->ResumeOffset());
        ASSERT_TRUE(Pump([&] { return sink.events.size() >= 2; }));
        EXPECT_EQ((std::vector<Event>{{true, 0}, {false, 0}}), sink.events);
        EXPECT_EQ(m_source, qvtest::ReadWholeFile(target));
        EXPECT_FALSE(get->IsDownloading());
        get->Destroy();
    }
}

TEST_F(HttpSimpleGetTest, RefusedStatusEndsOnceAndWritesNothing) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        const std::string target = m_dir + "/missing.bin";
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        SimpleGetSink sink;
        ASSERT_EQ(RV_OK, get->Init(m_nginx.Url("/none.bin"), target, &sink, force, false));
        ASSERT_TRUE(Pump([&] { return !sink.events.empty(); }));
        Pump([] { return false; }, 300); // no second report, no reconnection
        EXPECT_EQ((std::vector<Event>{{true, RV_ERROR_FAILURE}}), sink.events);
        EXPECT_FALSE(get->IsDownloading());
        EXPECT_EQ("", qvtest::ReadWholeFile(target));
        get->Destroy();
    }
}

TEST_F(HttpSimpleGetTest, InitRefusals) {
    EXPECT_EQ(RV_ERROR_INVALID_ARG, m_get->Init("", m_dir + "/x", &m_sink, false, false));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, m_get->Init("not a url", m_dir + "/x", &m_sink, false, false));
    // One missing level is made; two are not.
    CSmartPointer<CHttpSimpleGet> deep(new CHttpSimpleGet());
    EXPECT_EQ(RV_ERROR_FAILURE, deep->Init(m_nginx.Url("/src.bin"), m_dir + "/a/b/x", &m_sink, false, false));
    ASSERT_EQ(RV_OK, m_get->Init(m_nginx.Url("/src.bin"), m_dir + "/one/x.bin", &m_sink, false, false));
    EXPECT_EQ(RV_ERROR_NOT_OPEN, m_get->Init(m_nginx.Url("/src.bin"), m_dir + "/y", &m_sink, false, false));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(m_source, qvtest::ReadWholeFile(m_dir + "/one/x.bin"));
}

TEST_F(HttpSimpleGetTest, RefusedConnectionReportsOrRetries) {
    const int port = qvtest::FreeLoopbackPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.bin";
    ASSERT_EQ(RV_OK, m_get->Init(url, m_dir + "/refused.bin", &m_sink, false, false));
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_EQ(1u, m_sink.events.size());
    EXPECT_TRUE(m_sink.events[0].init);
    EXPECT_NE(RV_OK, m_sink.events[0].result);
    EXPECT_FALSE(qvtest::ReadWholeFile(m_dir + "/refused.bin").size());

    CSmartPointer<CHttpSimpleGet> forced(new CHttpSimpleGet());
    SimpleGetSink quiet;
    ASSERT_EQ(RV_OK, forced->Init(url, m_dir + "/forced.bin", &quiet, true, false));
    Pump([] { return false; }, 400);
    EXPECT_TRUE(quiet.events.empty());
    EXPECT_TRUE(forced->IsDownloading());
    forced->Destroy();
    EXPECT_FALSE(forced->IsDownloading());
}

// Two drops made on the client side mid-transfer: each next request starts
// behind everything written, so the file has no duplicate bytes.
TEST_F(HttpSimpleGetTest, DropsResumeWithoutDuplicateBytes) {
    const std::string target = m_dir + "/drop.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_nginx.Url("/slow/src.bin"), target, &m_sink, false, false));
    int drops = 0;
    ASSERT_TRUE(Pump([&] {
        if (drops < 2 && m_get->CurrentClient() && m_get->ResumeOffset() > 60000u * (drops + 1)) {
            ++drops;
            m_get->OnDisconnect(RV_NET_ERROR_CONNECTION_LOST, m_get->CurrentClient());
            EXPECT_TRUE(m_get->IsDownloading()); // a reconnection is pending
        }
        return m_sink.events.size() >= 2;
    }));
    EXPECT_EQ(2, drops);
    EXPECT_EQ((std::vector<Event>{{true, 0}, {false, 0}}), m_sink.events);
    EXPECT_EQ(m_source, qvtest::ReadWholeFile(target));
}

// A server that accepts the connection and never answers: the fetch gives up
// on that connection after 30 s without data (seen at a 15 s check) and
// connects again. Time is stepped, not waited for.
TEST_F(HttpSimpleGetTest, SilentServerIsReplacedAfterTheStall) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    ASSERT_EQ(0, ::listen(listener, 8));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.bin";

    // Connections are counted at the listener: a new client object may reuse
    // the old one's address, so comparing pointers would not tell.
    ASSERT_EQ(0, ::fcntl(listener, F_SETFL, O_NONBLOCK));
    std::vector<int> accepted;
    auto connections = [&] {
        for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;)
            accepted.push_back(fd);
        return accepted.size();
    };

    SetMonotonicSourceForTest(&ShiftedMonotonicUsec);
    ASSERT_EQ(RV_OK, m_get->Init(url, m_dir + "/silent.bin", &m_sink, true, false));
    ASSERT_TRUE(Pump([&] { return connections() >= 1; }));
    Pump([] { return false; }, 200); // asked
    // 15 s of silence is no stall yet.
    g_simpleGetClockShiftUsec += 15000000;
    Pump([] { return false; }, 100);
    EXPECT_EQ(1u, connections());
    // The request may have gone out late on a slow run, so the silence is
    // counted from then: step on until the stall is seen.
    bool gaveUp = false;
    for (int step = 0; step < 8 && !gaveUp; ++step) {
        g_simpleGetClockShiftUsec += 15000000;
        gaveUp = Pump([&] { return connections() >= 2; }, 500);
    }
    ASSERT_TRUE(gaveUp);
    EXPECT_TRUE(m_sink.events.empty());
    m_get->Destroy();
    for (int fd : accepted)
        ::close(fd);
    ::close(listener);
}

// With a give-up time, a server that stays gone ends the fetch once with
// RV_ERROR_TIMEOUT instead of being retried for ever: refused from the
// start, stopped mid-transfer (the bytes kept are the resource's start), or
// silent (one new connection after the stall, then the end). Time is
// stepped, not waited for.
TEST_F(HttpSimpleGetTest, AServerThatStaysGoneEndsAGivingUpFetch) {
    qvtest::NonAcceptingListener silent;
    struct Case {
        const char* name;
        std::string url;
        bool stopMidway;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"refused from the start",
         "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/x.bin",
         false,
         {{true, RV_ERROR_TIMEOUT}}},
        {"stopped mid-transfer", m_nginx.Url("/slow/src.bin"), true, {{true, 0}, {false, RV_ERROR_TIMEOUT}}},
        {"silent",
         "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x.bin",
         false,
         {{true, RV_ERROR_TIMEOUT}}},
    };
    SetMonotonicSourceForTest(&ShiftedMonotonicUsec);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimpleGetSink sink;
        const std::string target = m_dir + "/gone" + std::to_string(n++) + ".bin";
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        get->SetGiveUp(30000);
        ASSERT_EQ(RV_OK, get->Init(c.url, target, &sink, true, false));
        if (c.stopMidway) {
            ASSERT_TRUE(Pump([&] { return get->ResumeOffset() > 40000u; }));
            m_nginx.Stop();
        }
        Pump([] { return false; }, 300); // failing, and reconnecting
        EXPECT_EQ(c.stopMidway ? 1u : 0u, sink.events.size());
        for (int step = 0; step < 12 && sink.events.size() < c.events.size(); ++step) {
            g_simpleGetClockShiftUsec += 15000000;
            Pump([&] { return sink.events.size() >= c.events.size(); }, 500);
        }
        Pump([] { return false; }, 300); // nothing more follows
        EXPECT_EQ(c.events, sink.events);
        EXPECT_FALSE(get->IsDownloading());
        const std::string kept = qvtest::ReadWholeFile(target);
        EXPECT_EQ(m_source.substr(0, kept.size()), kept);
        if (c.stopMidway) {
            EXPECT_GT(kept.size(), 40000u);
        }
    }
}

// A save file that cannot be written ends the fetch at once: one failure,
// no reconnection, the fetch no longer busy.
TEST_F(HttpSimpleGetTest, FailedWriteEndsTheFetchOnce) {
    const std::string target = m_dir + "/unwritable.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_nginx.Url("/slow/src.bin"), target, &m_sink, true, true));
    // Before the first bytes arrive the name becomes a folder.
    ASSERT_EQ(0, ::unlink(target.c_str()));
    ASSERT_EQ(0, ::mkdir(target.c_str(), 0755));
    ASSERT_TRUE(WaitEvents(2));
    Pump([] { return false; }, 300);
    ASSERT_EQ(2u, m_sink.events.size());
    EXPECT_EQ((Event{true, 0}), m_sink.events[0]);
    EXPECT_FALSE(m_sink.events[1].init);
    EXPECT_NE(RV_OK, m_sink.events[1].result);
    EXPECT_FALSE(m_get->IsDownloading());
}

// An answer that closes before its announced length is no success: the
// fetch asks for the rest and ends with the whole resource.
class HttpSimpleGetPeerTest : public HttpSimpleGetTest {
protected:
    void SetUp() override {
        HttpSimpleGetTest::SetUp();
        const int port = qvtest::FreeLoopbackPort();
        const char* src = std::getenv("QV_SOURCE_DIR");
        ASSERT_TRUE(
            m_peer.Start({"/usr/bin/python3", std::string(src ? src : ".") + "/testing/http_client_peer.py",
                          std::to_string(port)},
                         m_dir + "/peer.log"));
        ASSERT_TRUE(qvtest::WaitForPort(port));
        m_base = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        m_peer.Stop();
        HttpSimpleGetTest::TearDown();
    }
    // The peer's resources are bytes i % 251.
    static std::string PeerBytes(size_t n) {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(i % 251);
        return out;
    }
    qvtest::PeerProcess m_peer;
    std::string m_base;
};

TEST_F(HttpSimpleGetPeerTest, AnswerShorterThanAnnouncedIsResumed) {
    const std::string target = m_dir + "/short.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_base + "/short", target, &m_sink, false, true));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ((std::vector<Event>{{true, 0}, {false, 0}}), m_sink.events);
    EXPECT_EQ(PeerBytes(1000), qvtest::ReadWholeFile(target));
}

// A server without ranges that cuts every answer at the same byte sends data
// each time, yet the fetch never gets further: after a few restarts from
// zero it ends as a server gone does, even without a give-up time, keeping
// the start it has.
TEST_F(HttpSimpleGetPeerTest, AnswersCutAtTheSameByteEndTheFetch) {
    const std::string target = m_dir + "/cut.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_base + "/cut", target, &m_sink, true, false));
    ASSERT_TRUE(WaitEvents(2));
    Pump([] { return false; }, 300); // nothing more follows
    EXPECT_EQ((std::vector<Event>{{true, 0}, {false, RV_ERROR_TIMEOUT}}), m_sink.events);
    EXPECT_FALSE(m_get->IsDownloading());
    EXPECT_EQ(PeerBytes(400), qvtest::ReadWholeFile(target));
}

TEST_F(HttpSimpleGetTest, DestroyInFlightSilencesTheSink) {
    const std::string target = m_dir + "/destroyed.bin";
    ASSERT_EQ(RV_OK, m_get->Init(m_nginx.Url("/slow/src.bin"), target, &m_sink, false, false));
    ASSERT_TRUE(Pump([&] { return m_get->ResumeOffset() > 40000u; }));
    // A drop schedules a reconnection; Destroy comes before it fires.
    m_get->OnDisconnect(RV_NET_ERROR_CONNECTION_LOST, m_get->CurrentClient());
    m_get->Destroy();
    Pump([] { return false; }, 400);
    EXPECT_EQ((std::vector<Event>{{true, 0}}), m_sink.events);
    EXPECT_EQ(nullptr, m_get->CurrentClient());
    EXPECT_FALSE(m_get->IsDownloading());
    const std::string kept = qvtest::ReadWholeFile(target);
    EXPECT_EQ(m_source.substr(0, kept.size()), kept);
}

} // namespace http_simple_get_test
