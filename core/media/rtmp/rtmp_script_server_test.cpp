// The RTMP client session against the scripted test server
// (testing/rtmp_test_server.py, its own AMF0 and chunking) on 127.0.0.1:
// the server's command and notification vocabulary, Set Chunk Size, ping
// answers, acknowledgements, and the "adobe" and "llnw" logins. The test
// thread is the main task thread and pumps HeartBeat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_script_server_test {

// Everything the session reports, in order, as text.
class RecordingSink : public IZKRtmpCliSessionSink {
public:
    // Connects are not added to events, so event lists start at the join or publish. The hook lets
    // a test issue Publish or Play from inside the callback.
    void OnConnect(int aResult) override {
        connects.push_back(aResult);
        if (onConnect)
            onConnect(aResult);
    }
    void OnPlay(int aResult) override { Note("play " + std::to_string(aResult)); }
    void OnPublish(int aResult, const std::string aDetails) override {
        Note("publish " + std::to_string(aResult) + " " + aDetails);
    }
    void OnRecvData(CDataPackage&, unsigned int) override { Note("recvdata"); }
    // Audio and video frames are counted instead of noted, so the event list holds only command
    // and status outcomes.
    void OnRecvAVData(CDataPackage& aPayload, BYTE aIsAudio, unsigned int) override {
        (aIsAudio ? audioBytes : videoBytes) += aPayload.GetPackageLength();
        ++(aIsAudio ? audioFrames : videoFrames);
    }
    // The result goes to stops, which the tests wait on, and to events, which keeps the order.
    void OnStop(int aResult) override {
        stops.push_back(aResult);
        Note("stop " + std::to_string(aResult));
    }
    void OnRecvInvoke(CRtmpInvoke&) override { Note("recvinvoke"); }
    void OnMetaData(CRtmpNotify* aNotify, unsigned int) override {
        Note("meta " + (aNotify ? aNotify->GetName() : std::string("null")));
    }
    // Texts longer than 40 characters are shown by their length, so a 300-character text becomes
    // "300 bytes".
    void OnEms(unsigned int aId, const std::string aText, unsigned int aTid, BYTE aGroup) override {
        Note("ems " + std::to_string(aId) + " " + std::to_string(aTid) + " " + std::to_string(aGroup) + " " +
             (aText.size() > 40 ? std::to_string(aText.size()) + " bytes" : aText));
    }
    void OnAnnotation(const std::string aText, unsigned int aTimestamp) override {
        Note("anno " + aText + " " + std::to_string(aTimestamp));
    }
    // Empty strings leave adjacent commas, as in "q0,,,q1,q2,,0,4,5,0".
    void OnQaResponse(const std::string a1, const std::string a2, const std::string a3, const std::string a4,
                      const std::string a5, const std::string a6, unsigned int a7, unsigned int a8,
                      int64_t a9, BYTE a10) override {
        Note("qa " + a1 + "," + a2 + "," + a3 + "," + a4 + "," + a5 + "," + a6 + "," + std::to_string(a7) +
             "," + std::to_string(a8) + "," + std::to_string(a9) + "," + std::to_string(a10));
    }
    void OnQaHistory(const std::string aText) override { Note("qahistory " + aText); }
    void OnResource(const std::string aText) override { Note("resource " + aText); }
    void OnRoster(const std::string aText) override { Note("roster " + aText); }
    void OnDocSwitch(unsigned int aDoc, unsigned int aPage, const std::string aText) override {
        Note("doc " + std::to_string(aDoc) + " " + std::to_string(aPage) + " " + aText);
    }
    void OnShowVideo(BYTE aShow) override { Note("showvideo " + std::to_string(aShow)); }
    void OnVote(const std::string aText) override { Note("vote " + aText); }
    void OnBroadcastStatus(unsigned int aStatus) override { Note("broadcast " + std::to_string(aStatus)); }
    // The viewer test uses this hook to call Play only after a join result of 0.
    void OnJoinResult(int aResult) override {
        Note("join " + std::to_string(aResult));
        if (onJoin)
            onJoin(aResult);
    }
    void OnVideoSize(unsigned int aWidth, unsigned int aHeight) override {
        Note("videosize " + std::to_string(aWidth) + "x" + std::to_string(aHeight));
    }
    void OnOpenUrl(const std::string aUrl) override { Note("openurl " + aUrl); }

    void Note(const std::string& aEvent) { events.push_back(aEvent); }

    std::vector<int> connects;
    std::vector<int> stops;
    std::vector<std::string> events;
    unsigned long audioBytes = 0, videoBytes = 0;
    int audioFrames = 0, videoFrames = 0;
    // These hooks are called from inside the sink callbacks.
    std::function<void(int)> onConnect;
    std::function<void(int)> onJoin;
};

class RtmpScriptServerTest : public ThreadManagerFixture {
protected:
    // QV_SOURCE_DIR locates the server script, falling back to the current directory. The
    // temporary directory holds the report and the server log.
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        const char* src = std::getenv("QV_SOURCE_DIR");
        m_script = std::string(src ? src : ".") + "/testing/rtmp_test_server.py";
        m_dir = qvtest::MakeTempDir("rtmp_script");
        m_report = m_dir + "/report.jsonl";
    }
    // The session is stopped first, then the loop runs with a condition that never holds, so its
    // shutdown can finish before the server process goes away.
    void TearDown() override {
        if (m_session) {
            m_session->Stop();
            m_session = nullptr;
        }
        Pump([] { return false; }, 50);
        m_server.Stop();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }

    // Each start takes a fresh loopback port. It fails if the process does not start or the port
    // never accepts.
    bool StartServer(const std::vector<std::string>& aArgs) {
        m_port = qvtest::FreeLoopbackPort();
        std::vector<std::string> argv{"/usr/bin/python3",     m_script,   "--port",
                                      std::to_string(m_port), "--report", m_report};
        argv.insert(argv.end(), aArgs.begin(), aArgs.end());
        return m_server.Start(argv, m_dir + "/server.log") && qvtest::WaitForPort(m_port);
    }

    std::string Url(const std::string& aCredentials, const std::string& aPath) const {
        return "rtmp://" + aCredentials + "127.0.0.1:" + std::to_string(m_port) + "/" + aPath;
    }

    // The session keeps the address of m_sink, which is why the login test resets the sink by
    // assignment rather than by replacing it.
    void Connect(const std::string& aTcUrl) {
        m_session = CreateCliSession();
        ASSERT_TRUE(m_session);
        ASSERT_EQ(RV_OK, m_session->Connect(aTcUrl, "", &m_sink));
    }

    // The server's report lines that contain aPart.
    std::vector<std::string> Report(const std::string& aPart) const {
        std::ifstream in(m_report);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find(aPart) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Returns the whole report file, which is used in failure messages.
    std::string ServerLog() const {
        std::ifstream in(m_report);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Matches whole events exactly, not as prefixes.
    bool Has(const std::string& aEvent) const {
        for (const std::string& e : m_sink.events)
            if (e == aEvent)
                return true;
        return false;
    }

    qvtest::PeerProcess m_server;
    std::string m_script, m_dir, m_report;
    int m_port = 0;
    RecordingSink m_sink;
    CSmartPointer<IZKRtmpCliSession> m_session;
};

TEST_F(RtmpScriptServerTest, ServerVocabularyReachesTheSinkAndControlIsAnswered) {
    ASSERT_TRUE(StartServer({"--scenario", "commands", "--window", "2500", "--frames", "8"}));
    // The viewer's sequence: wait for the join result, then play.
    m_sink.onJoin = [this](int aResult) {
        if (aResult == 0)
            m_session->Play("s");
    };
    // The nick holds an '@', which the URL handling must not take as the end of credentials.
    Connect(Url("", "live?fakeclient=true&nick=a@b.example"));
    // Waits until the first stop is reported.
    ASSERT_TRUE(Pump([this] { return !m_sink.stops.empty(); })) << ServerLog();
    EXPECT_EQ(std::vector<int>{0}, m_sink.connects);
    EXPECT_EQ(0, m_sink.stops.front());

    // Connect results are not noted as events, so the list starts with the join.
    const std::vector<std::string> expected = {
        "join 0",
        "play 0",
        "ems 101 7 0 <ems id='1'/>",
        "ems 102 8 1 300 bytes",
        "anno anno-by-command 0",
        "meta someOtherCommand",
        "anno <anno/> 40",
        "qa q0,,,q1,q2,,0,4,5,0",
        "qa p0,p1,p2,p3,p4,p5,6,7,9,1",
        "qahistory history",
        "doc 3 4 doc",
        "doc 0 0 ",
        "showvideo 1",
        "vote vote",
        "openurl http://a.example/",
        "openurl http://b.example/",
        "videosize 640x360",
        "broadcast 2",
        "resource res",
        "roster roster",
        "meta onMetaData",
        "stop 0",
    };
    EXPECT_EQ(expected, m_sink.events);
    EXPECT_EQ(8, m_sink.videoFrames);
    EXPECT_EQ(8, m_sink.audioFrames);
    // Each of these messages takes two AddData calls (4096 and then 904 bytes) before it reaches
    // the sink.
    EXPECT_EQ(8u * 5000u, m_sink.videoBytes); // 5000-byte messages across the 4096-byte chunks
    EXPECT_EQ(8u * 100u, m_sink.audioBytes);

    // The '@' in the query was not taken for credentials: the connect went to
    // this server with the query kept in app and tcUrl.
    const std::vector<std::string> connect = Report("\"event\": \"connect\"");
    ASSERT_EQ(1u, connect.size());
    EXPECT_NE(std::string::npos, connect[0].find("\"app\": \"live?fakeclient=true&nick=a@b.example\""))
        << connect[0];
    EXPECT_NE(std::string::npos, connect[0].find("\"flashVer\": \"WIN 10,0,12,36\"")) << connect[0];

    // Ping answered with the same timestamp, acknowledgements sent.
    const std::vector<std::string> done = Report("play_done");
    ASSERT_EQ(1u, done.size()) << ServerLog();
    EXPECT_NE(std::string::npos, done[0].find("\"pongs\": [305419896]")) << done[0];
    // The acknowledgement list in the report must not be empty.
    EXPECT_EQ(std::string::npos, done[0].find("\"acks\": []")) << done[0];
    EXPECT_NE(std::string::npos, done[0].find("\"increasing\": true")) << done[0];
    EXPECT_TRUE(Report("wait_ended").empty()) << ServerLog();
    // The client answered the server's 4096 with its own Set Chunk Size.
    EXPECT_FALSE(Report("client_chunk_size").empty()) << ServerLog();
}

// One login attempt and what the test expects from it.
struct LoginCase {
    const char* scenario;
    const char* password; // given to the session; the server knows "secret"
    // This counts the auth_connect lines the server reports.
    int connections;      // connects the server sees
    int result;           // OnConnect
};

TEST_F(RtmpScriptServerTest, LoginFlows) {
    const LoginCase cases[] = {
        {"adobe", "secret", 3, RV_OK},
        {"llnw", "secret", 2, RV_OK},
        {"adobe", "wrong", 3, RV_ERROR_FAILURE},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.password);
        // Removing the report makes the counts cover only this case.
        std::remove(m_report.c_str());
        // Assignment keeps the address the next session receives and clears both hooks.
        m_sink = RecordingSink();
        ASSERT_TRUE(StartServer({"--scenario", c.scenario, "--user", "alice", "--password", "secret"}));
        Connect(Url(std::string("alice:") + c.password + "@", "live"));
        ASSERT_TRUE(Pump([this] { return !m_sink.connects.empty(); })) << ServerLog();
        EXPECT_EQ(std::vector<int>{c.result}, m_sink.connects) << ServerLog();
        const std::vector<std::string> connects = Report("\"event\": \"auth_connect\"");
        EXPECT_EQ(static_cast<size_t>(c.connections), connects.size()) << ServerLog();
        // Only the connects after the first are checked, since the test treats those as the ones
        // carrying the login.
        for (size_t i = 1; i < connects.size(); ++i) {
            // app and tcUrl carry the same authentication query; an encoder's flashVer.
            EXPECT_NE(std::string::npos, connects[i].find("\"same_suffix\": true")) << connects[i];
            EXPECT_NE(std::string::npos, connects[i].find("FMLE/3.0 (compatible; FMSc/1.0)")) << connects[i];
            // The password given to the session must not appear in those lines.
            EXPECT_EQ(std::string::npos, connects[i].find(c.password)) << connects[i];
        }
        const std::vector<std::string> results = Report("auth_result");
        ASSERT_EQ(1u, results.size()) << ServerLog();
        EXPECT_NE(std::string::npos, results[0].find(c.result == RV_OK ? "true" : "false")) << results[0];

        // Only successful logins go on to publish.
        if (c.result == RV_OK) {
            // After the login reconnect a publish announces itself first and
            // its stream commands go out as AMF0 commands (type 20).
            m_session->Publish("av");
            // This means a publish result of 0 with the details "1".
            ASSERT_TRUE(Pump([this] { return Has("publish 0 1"); })) << ServerLog();
            std::vector<std::string> names;
            for (const std::string& line : Report("\"event\": \"command\""))
                names.push_back(line.substr(line.find("\"name\": \"") + 9,
                                            line.find("\", \"tid\"") - line.find("\"name\": \"") - 9));
            EXPECT_EQ((std::vector<std::string>{"releaseStream", "FCPublish", "createStream", "publish"}),
                      names);
            for (const std::string& line : Report("\"event\": \"command\""))
                EXPECT_NE(std::string::npos, line.find("\"type\": 20")) << line;
        }
        // Both the session and the server stop before the next case starts a server on a new port.
        m_session->Stop();
        m_session = nullptr;
        Pump([] { return false; }, 50);
        m_server.Stop();
    }
}

// A server that refuses the play answers with a status of level "error":
// reported as a failed play, so the player does not wait for ever.
TEST_F(RtmpScriptServerTest, RefusedPlayIsReportedAsFailure) {
    const std::string script = m_dir + "/script.json";
    // One server serves both apps: "live" refuses the play and "ok" starts it.
    std::ofstream(script) << R"({"apps": {"live": {"join_result": 0, "play": "error"},
                                          "ok": {"join_result": 0, "play": "start"}}, "linger": 5})";
    ASSERT_TRUE(StartServer({"--scenario", "script", "--script", script}));
    struct Row {
        const char* app;
        const char* expected;
    } rows[] = {{"live", "play 10001"}, {"ok", "play 0"}};
    for (const Row& row : rows) {
        m_sink.events.clear();
        // Play is called whatever the join result is.
        m_sink.onJoin = [this](int) { m_session->Play("1.flv"); };
        Connect(Url("", row.app));
        // The row's literal text is the play result expected. The failure message appends the
        // server log file as well.
        ASSERT_TRUE(Pump([&] { return Has(row.expected); }, 15000))
            << row.app << ": " << ServerLog() << std::ifstream(m_dir + "/server.log").rdbuf();
        // The session stops between rows while the server keeps running.
        m_session->Stop();
        m_session = nullptr;
    }
}

// A speaker publishes "av" and then plays "webvoice" on the same
// connection. A server that answers every createStream with 1 (nginx-rtmp
// does) must get the play, not a second publish; a play that overtakes the
// publish still makes the publish go out first.
TEST_F(RtmpScriptServerTest, PlayAfterPublishOnStreamOneIsAPlay) {
    const std::string script = m_dir + "/script.json";
    // The "one" and "overtaken" apps answer createStream with 1, while "counting" uses the
    // server's own numbering.
    std::ofstream(script) << R"({"apps": {"one": {"create_id": 1, "until": "play"},
                                          "overtaken": {"create_id": 1, "until": "play"},
                                          "counting": {"until": "play"}}, "linger": 5})";
    ASSERT_TRUE(StartServer({"--scenario", "script", "--script", script}));
    struct Row {
        const char* app;
        bool overtake; // the play is asked for before the publish's createStream answer
        const char* commands;
    } rows[] = {
        {"one", false, "createStream publish createStream play "},
        {"counting", false, "createStream publish createStream play "},
        {"overtaken", true, "createStream createStream publish play "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.app) + (row.overtake ? " overtaken" : ""));
        m_sink.events.clear();
        // Captures row by reference, which stays valid while this row's session runs.
        m_sink.onConnect = [&](int result) {
            if (result != 0)
                return;
            m_session->Publish("av");
            // In the overtaken row, Play is requested before the publish's createStream is
            // answered.
            if (row.overtake)
                m_session->Play("webvoice");
        };
        Connect(Url("", row.app));
        if (!row.overtake) {
            // Has matches exactly, so this waits for a successful publish whose details are empty.
            ASSERT_TRUE(Pump([this] { return Has("publish 0 "); })) << ServerLog();
            m_session->Play("webvoice");
        }
        ASSERT_TRUE(Pump([this] { return Has("play 0"); }, 15000)) << ServerLog();
        std::string names;
        // Reads the names of this app's commands in report order, each up to the next quote.
        for (const std::string& line : Report("\"app\": \"" + std::string(row.app) + "\", \"name\"")) {
            const size_t at = line.find("\"name\": \"") + 9;
            names += line.substr(at, line.find('"', at) - at) + " ";
        }
        // Comparison starts at the first createStream, so earlier commands do not count. In the
        // overtaken row both createStreams must come before publish, and publish before play.
        EXPECT_EQ(row.commands, names.substr(names.find("createStream")));
        // Each row ends its session before the next row connects again to the same server.
        m_session->Stop();
        m_session = nullptr;
    }
}

} // namespace rtmp_script_server_test
