// The RTMP live viewer against the scripted RTMP server on port 1935 of a
// loopback address of its own: join results, the 2 s assumption for a
// numeric server, a refused play, the end of the stream, the commands the
// player sends (read back from the server's report) and the keep-alive
// give-up on a silent stream (hand-stepped clock). A recording facade
// stands in for the facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/live/common/join/live_connect_address.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_player_session_test {

// The facade's operations the player calls, recorded.
class SessionFacade : public livetest::CRecordingHost {
public:
    void OnJoin(RET_CODE code, const std::string&) override {
        events.push_back("join " + std::to_string(code));
    }
    void OnReconnecting() override { events.push_back("reconnecting"); }
    void OnLeave() override { events.push_back("leave"); }
    void SetUserStatus(UserStatus& status) override { lastStatus = status.Get(); }
    void OnChangePublishStatus(BYTE audio, BYTE close) override {
        events.push_back("publish " + std::to_string(audio) + " " + std::to_string(close));
    }
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    std::vector<std::string> events;
    DWORD lastStatus = 0xFFFFFFFF;
};

struct SessionSink : IRtmpPlayerSink {
    std::vector<std::string> events;
    std::string pcm;
    std::vector<std::string> pictures;
    DWORD width = 0, height = 0;
    void OnAudio(DWORD, const BYTE* data, DWORD length, WORD) override {
        pcm.append(reinterpret_cast<const char*>(data), length);
    }
    void OnVideo(DWORD, const BYTE* data, DWORD length, DWORD w, DWORD h, BOOL) override {
        pictures.emplace_back(reinterpret_cast<const char*>(data), length);
        width = w;
        height = h;
    }
    void OnLeave(RET_CODE reason) override { events.push_back("leave " + std::to_string(reason)); }
    void OnBuffer(BOOL on) override { events.push_back(on ? "buffer on" : "buffer off"); }
};

std::string SessionScript(const std::string& dir) {
    return R"({"apps": {
  "aac": {"join_result": 0, "steps": [{"flv": ")" +
           dir + R"(/aac.flv", "paced": true}]},
  "speex": {"join_result": 0, "steps": [{"flv": ")" +
           dir + R"(/speex.flv", "paced": true}]},
  "fast": {"join_result": 0, "steps": [{"flv": ")" +
           dir + R"(/aac.flv"}]},
  "jr0": {"join_result": 0}, "jr1": {"join_result": 1}, "jr2": {"join_result": 2},
  "jr3": {"join_result": 3}, "jr4": {"join_result": 4}, "jr5": {"join_result": 5},
  "nojr": {},
  "perr": {"join_result": 0, "play": "error"},
  "stop": {"join_result": 0, "steps": [{"silence": 0.3}, {"play_stop": true}]},
  "cmds": {"join_result": 0}
}, "linger": 60})";
}

class RtmpPlayerSessionTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-rtmp-player");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        const char* src = std::getenv("QV_SOURCE_DIR");
        std::ofstream(m_dir + "/script.json") << SessionScript(m_dir);
        m_report = m_dir + "/report.jsonl";
        ASSERT_TRUE(
            m_server.Start({"/usr/bin/python3", std::string(src ? src : ".") + "/testing/rtmp_test_server.py",
                            "--host", m_host, "--port", "1935", "--scenario", "script", "--script",
                            m_dir + "/script.json", "--report", m_report, "--connections", "40"},
                           m_dir + "/server.log"));
        ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));
        m_facade = std::make_unique<SessionFacade>();
    }
    void TearDown() override {
        m_player.reset();
        m_facade.reset();
        Pump([] { return false; }, 30);
        m_server.Stop();
        livetest::StopFakeClock();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    void JoinAs(const std::string& confId, const std::string& server = "",
                VideoRawType video = VIDEO_RAW_RGB24, AudioSampleSizeType audio = AUDIO_16K_MONO) {
        m_player = std::make_unique<CRtmpPlayer>(1, 2, "viewer name", "http://127.0.0.1:1", video, audio,
                                                 FALSE, m_dir, FALSE, FALSE, 0);
        UserStatus status;
        m_player->RegisterWrapper(m_facade.get(), server.empty() ? m_host : server, "top svr", FALSE, status);
        ASSERT_EQ(m_player->Join(&m_sink, SERVICE_WEBCAST, confId, "conf%20name", "app data", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
    }
    bool WaitFacade(const std::string& e, int ms = 10000) {
        return Pump([&] { return m_facade->Has(e); }, ms);
    }
    // The server's "received" lines for a command of this application.
    std::vector<std::string> Received(const std::string& app, const std::string& name) const {
        std::ifstream in(m_report);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"event\": \"received\"") != std::string::npos &&
                line.find("\"app\": \"" + app + "\"") != std::string::npos &&
                line.find("\"name\": \"" + name + "\"") != std::string::npos)
                out.push_back(line.substr(line.find("\"values\"")));
        }
        return out;
    }

    std::string m_dir, m_host, m_report;
    qvtest::PeerProcess m_server;
    std::unique_ptr<SessionFacade> m_facade;
    SessionSink m_sink;
    std::unique_ptr<CRtmpPlayer> m_player;
};

TEST_F(RtmpPlayerSessionTest, JoinResultsReachTheFacade) {
    struct Row {
        const char* conf;
        const char* expected;
    } rows[] = {
        {"jr0", "join 6"},       {"jr1", "join 12"}, {"jr2", "join 16"},
        {"jr3", "join 17"},      {"jr5", "join 10"}, {"perr", "join 10"},
        {"jr4", "reconnecting"}, {"nojr", "join 6"}, // a numeric server is assumed to accept after 2 s
    };
    for (const Row& row : rows) {
        m_facade->events.clear();
        JoinAs(row.conf);
        EXPECT_TRUE(WaitFacade(row.expected)) << row.conf;
        EXPECT_EQ(m_facade->events.size(), 1u) << row.conf;
        if (std::string(row.expected) == "join 6") {
            EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_PLAYING) << row.conf;
        }
        m_player->Leave(0);
        m_player.reset();
    }
    // The connect address: every value encoded, the conference id a path
    // segment, the names as given.
    const std::string url = [&] {
        JoinAs("jr0");
        return m_player->GetConnectUrl();
    }();
    EXPECT_EQ(url.rfind("rtmp://" + m_host +
                            "/jr0?fakeclient=true&new=true&servicetype=0&topsvr=top+svr&siteid=1"
                            "&userid=2&username=viewer+name&jointype=16&userappdata=app+data",
                        0),
              0u)
        << url;
}

TEST_F(RtmpPlayerSessionTest, HostNameServerGetsNoAssumptionAndAddressPartsAreDropped) {
    EXPECT_TRUE(CRtmpPlayer::IsDNSServer("rtmp://10.0.0.1:1935/app"));
    EXPECT_FALSE(CRtmpPlayer::IsDNSServer("10.0.0.1"));
    EXPECT_FALSE(CRtmpPlayer::IsDNSServer(""));
    EXPECT_EQ(CLiveConnectAddress::ConnectHost("rtmp://10.0.0.1:1935/app"), "10.0.0.1");
    EXPECT_EQ(CLiveConnectAddress::ConnectHost("host.example/x"), "host.example/x");
    // The numeric host with a port counts as a host name: the join result
    // alone decides.
    JoinAs("nojr", "rtmp://" + m_host + ":1935/live");
    EXPECT_FALSE(WaitFacade("join 6", 3000));
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_CONNECTING);
}

// A host-name server that accepted the connection but never answers the
// join is given up like a refused join.
TEST_F(RtmpPlayerSessionTest, UnansweredJoinTimesOut) {
    livetest::StartFakeClock();
    JoinAs("nojr", "rtmp://" + m_host + ":1935/live");
    Pump([] { return false; }, 300); // the connect goes through
    ASSERT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_CONNECTING);
    livetest::AdvanceMs(CRtmpPlayer::kJoinTimeoutMs - 1000);
    Pump([] { return false; }, 50);
    EXPECT_TRUE(m_facade->events.empty());
    livetest::AdvanceMs(1000);
    EXPECT_TRUE(WaitFacade("join 10", 5000));
    EXPECT_EQ(m_facade->events.size(), 1u);
}

TEST_F(RtmpPlayerSessionTest, EndOfStreamLeavesOnTheNextTick) {
    JoinAs("stop");
    ASSERT_TRUE(WaitFacade("leave"));
    EXPECT_EQ(m_sink.events.back(), "leave 4");
    ASSERT_TRUE(
        Pump([&] { return m_facade->lastStatus != 0xFFFFFFFF; }, 5000)); // Leave handed the status back
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_LEAVING);
}

TEST_F(RtmpPlayerSessionTest, CommandsTheServerReceives) {
    JoinAs("cmds");
    ASSERT_TRUE(WaitFacade("join 6"));
    m_player->CloseVideo(TRUE);
    m_player->Pause();
    m_player->Resume();
    m_player->StartSpeaker(1, 1);
    ASSERT_TRUE(Pump([&] { return Received("cmds", "userStatus").size() == 1; }, 10000));
    EXPECT_EQ(
        Received("cmds", "disableVideo"),
        (std::vector<std::string>{
            R"("values": [{"m": 5, "v": null}, {"m": 2, "v": "1.flv"}, {"m": 1, "v": true}], "event": "received"})",
            R"("values": [{"m": 5, "v": null}, {"m": 2, "v": "1.flv"}, {"m": 1, "v": true}], "event": "received"})"}));
    // Audio invited and accepted: 0x800 | 0x1000.
    EXPECT_EQ(Received("cmds", "userStatus"),
              (std::vector<std::string>{
                  R"("values": [{"m": 5, "v": null}, {"m": 0, "v": 6144.0}], "event": "received"})"}));
    EXPECT_TRUE(m_facade->Has("publish 1 0"));
    // Video closed by the application stays closed across Resume.
    m_player->CloseVideo(FALSE);
    ASSERT_TRUE(Pump([&] { return Received("cmds", "disableVideo").size() == 3; }, 10000));
    EXPECT_NE(Received("cmds", "disableVideo")[2].find(R"({"m": 1, "v": false})"), std::string::npos);
}

TEST_F(RtmpPlayerSessionTest, SilentStreamGetsOneKeepAliveThenIsGivenUp) {
    livetest::StartFakeClock();
    JoinAs("cmds");
    ASSERT_TRUE(WaitFacade("join 6"));
    // Nothing arrives: the player reports buffering, then after 20 s of
    // silence sends one keepAlive, and 10 s later gives the session up.
    for (int i = 0; i < 21; ++i) {
        livetest::AdvanceMs(1000);
        Pump([] { return false; }, 20);
    }
    ASSERT_TRUE(Pump([&] { return Received("cmds", "keepAlive").size() == 1; }, 10000));
    EXPECT_EQ(
        Received("cmds", "keepAlive")[0],
        R"("values": [{"m": 5, "v": null}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}], "event": "received"})");
    EXPECT_FALSE(m_facade->Has("reconnecting"));
    for (int i = 0; i < 12 && !m_facade->Has("reconnecting"); ++i) {
        livetest::AdvanceMs(1000);
        Pump([] { return false; }, 20);
    }
    EXPECT_TRUE(m_facade->Has("reconnecting"));
    EXPECT_EQ(Received("cmds", "keepAlive").size(), 1u);
    EXPECT_EQ(m_sink.events.front(), "buffer on");
}

// Two seconds of 160x120 H.264 baseline with AAC at 48 kHz stereo or Speex
// at 16 kHz mono, each at an output rate of the player, so that no
// resampling stands between the player and the reference decoders (faad
// would add SBR upsampling to AAC at 16 kHz).
bool MakeSessionMedia(const std::string& dir) {
    const std::string common = "ffmpeg -y " + qvmediatest::LavfiInputs(2, 160, 120, 16000) +
                               " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 50 ";
    return qvmediatest::Shell(common + "-ar 48000 -ac 2 -c:a aac -f flv '" + dir + "/aac.flv'") &&
           qvmediatest::Shell(common + "-ar 16000 -ac 1 -c:a libspeex -f flv '" + dir + "/speex.flv'");
}

// Mean absolute difference of two pictures of one size.
double MeanDiff(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / a.size();
}

TEST_F(RtmpPlayerSessionTest, DecodedOutputMatchesTheReferenceTools) {
    if (!qvmediatest::HaveFfmpeg() || qvtest::FindProgram("faad").empty())
        GTEST_SKIP() << "ffmpeg or faad missing";
    ASSERT_TRUE(MakeSessionMedia(m_dir));
    const std::string d = m_dir;
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y -i '" + d + "/aac.flv' -c:a copy -f adts '" + d +
                                   "/a.aac' && faad -b 1 -f 2 -o '" + d + "/aac.pcm' '" + d + "/a.aac'"));
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y -c:a libspeex -i '" + d + "/speex.flv' -f s16le '" + d +
                                   "/speex.pcm'"));
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y -i '" + d +
                                   "/aac.flv' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + d +
                                   "/ref.rgb'"));
    const std::string refRgb = qvmediatest::ReadFile(d + "/ref.rgb");
    const size_t frameSize = 160 * 120 * 3;
    ASSERT_EQ(refRgb.size() % frameSize, 0u);
    const size_t frames = refRgb.size() / frameSize;

    struct Row {
        const char* conf;
        const char* refPcm;
        AudioSampleSizeType audio;
    } rows[] = {{"aac", "/aac.pcm", AUDIO_48K_STEREO}, {"speex", "/speex.pcm", AUDIO_16K_MONO}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.conf);
        m_sink = SessionSink();
        JoinAs(row.conf, "", VIDEO_RAW_RGB24, row.audio);
        const std::string ref = qvmediatest::ReadFile(d + row.refPcm);
        ASSERT_TRUE(
            Pump([&] { return m_sink.pcm.size() >= ref.size() && m_sink.pictures.size() >= frames; }, 20000))
            << m_sink.pcm.size() << " of " << ref.size() << " bytes, " << m_sink.pictures.size() << " of "
            << frames;
        EXPECT_TRUE(m_sink.pcm == ref);
        EXPECT_EQ(m_sink.width, 160u);
        EXPECT_EQ(m_sink.height, 120u);
        double worst = 0;
        for (size_t i = 0; i < frames && i < m_sink.pictures.size(); ++i)
            worst = std::max(worst, MeanDiff(m_sink.pictures[i], refRgb.substr(i * frameSize, frameSize)));
        EXPECT_LT(worst, 2.0);
        m_player->Leave(0);
        m_player.reset();
    }
}

TEST_F(RtmpPlayerSessionTest, RawH264IsHandedOnAsAnnexB) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(MakeSessionMedia(m_dir));
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y -i '" + m_dir +
                                   "/aac.flv' -c:v copy -bsf:v h264_mp4toannexb -f h264 '" + m_dir +
                                   "/ref.h264'"));
    // The slices and parameter sets, in order (ffmpeg also keeps its SEI).
    auto units = [](const std::string& annexB) {
        std::vector<std::string> out;
        for (const std::string& nal : qvmediatest::SplitAnnexB(annexB)) {
            const int type = nal[0] & 0x1F;
            if (type == 1 || type == 5 || type == 7 || type == 8)
                out.push_back(nal);
        }
        return out;
    };
    const std::vector<std::string> ref = units(qvmediatest::ReadFile(m_dir + "/ref.h264"));
    JoinAs("aac", "", VIDEO_RAW_H264);
    ASSERT_TRUE(Pump(
        [&] {
            std::string all;
            for (const std::string& p : m_sink.pictures)
                all += p;
            return units(all).size() >= ref.size();
        },
        20000));
    std::string all;
    for (const std::string& p : m_sink.pictures)
        all += p;
    EXPECT_TRUE(units(all) == ref);
}

// Pictures decoded for a player that is gone wait in the main task thread's
// queue: they are deleted unshown (AddressSanitizer watches the player).
TEST_F(RtmpPlayerSessionTest, DestroyWhilePicturesWaitInTheQueue) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(MakeSessionMedia(m_dir));
    for (int round = 0; round < 3; ++round) {
        m_sink = SessionSink();
        JoinAs("fast");
        ASSERT_TRUE(Pump([&] { return !m_sink.pictures.empty(); }, 20000));
        // The decode thread goes on posting while the player is destroyed.
        m_player.reset();
        const size_t shown = m_sink.pictures.size();
        Pump([] { return false; }, 100);
        EXPECT_EQ(m_sink.pictures.size(), shown);
    }
}

// The keep-alive state is the player's own: a player whose data flows does
// not hold off another player's give-up.
TEST_F(RtmpPlayerSessionTest, FlowingPlayerDoesNotHoldOffAnothersGiveUp) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(MakeSessionMedia(m_dir));
    livetest::StartFakeClock();
    SessionFacade silentFacade;
    SessionSink silentSink;
    CRtmpPlayer silent(1, 3, "other", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, m_dir,
                       FALSE, FALSE, 0);
    UserStatus status;
    silent.RegisterWrapper(&silentFacade, m_host, "t", FALSE, status);
    ASSERT_EQ(
        silent.Join(&silentSink, SERVICE_WEBCAST, "cmds", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
        0);
    JoinAs("aac", "", VIDEO_RAW_RGB24, AUDIO_48K_STEREO);
    // The clock stands still until the test moves it: media is received
    // (and its tick noted) but not yet released.
    ASSERT_TRUE(Pump([&] { return silentFacade.Has("join 6") && m_player->GetBufferCount() > 0; }, 10000));
    auto flowing = [&] {
        const size_t before = m_player->GetBufferCount();
        return Pump([&] { return m_player->GetBufferCount() != before; }, 3000);
    };
    livetest::AdvanceMs(21000);
    EXPECT_TRUE(flowing());
    ASSERT_TRUE(Pump([&] { return Received("cmds", "keepAlive").size() == 1; }, 5000));
    livetest::AdvanceMs(11000);
    EXPECT_TRUE(flowing());
    Pump([] { return false; }, 50);
    livetest::AdvanceMs(1000); // the reconnect tick
    EXPECT_TRUE(Pump([&] { return silentFacade.Has("reconnecting"); }, 5000));
    EXPECT_EQ(Received("cmds", "keepAlive").size(), 1u);
    silent.Leave(0);
}

} // namespace rtmp_player_session_test
