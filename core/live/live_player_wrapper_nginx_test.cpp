// The RTMP live viewer end to end through the facade: nginx answers the
// balancer's ping and serves RTMP on port 1935 of a loopback address of the
// test's own, ffmpeg publishes "1.flv". The clock follows real time plus an
// offset the test can jump, for the 20 s keep-alive and the 10 s give-up.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/api/player_kinds.h"
#include "core/base/time_value.h"
#include "core/live/live_player_wrapper.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_facade_fixture.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_player_nginx_test {

class NginxSink : public livetest::CRecordingSink {
public:
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override { pcmBytes += length; }
    void OnVideo(DWORD, const BYTE*, DWORD, DWORD, DWORD, BOOL) override { ++pictures; }
    void OnVideoBegin() override { events.push_back("OnVideoBegin"); }
    void OnBuffer(BOOL on) override { events.push_back(on ? "OnBuffer 1" : "OnBuffer 0"); }
    int Count(const std::string& e) const {
        int n = 0;
        for (const std::string& x : events)
            n += x == e;
        return n;
    }
    std::atomic<size_t> pcmBytes{0};
    std::atomic<int> pictures{0};
};

// The child has ended (a zombie until the launcher reaps it).
bool Exited(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    stat >> pidText >> name >> state;
    return !stat || state == "Z";
}

class RtmpPlayerNginxTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        if (!qvtest::NginxPeer::HaveRtmpModule() || !qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "nginx with the RTMP module or ffmpeg missing";
        livetest::ClockOffsetUs() = 0;
        SetMonotonicSourceForTest(&livetest::ShiftedNowUs);
        ThreadManagerFixture::SetUp();
        InstallPlayerKinds();
        m_dir = qvtest::MakeTempDir("qv-rtmp-nginx");
        m_cacheDir = m_dir + "/cache";
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        m_deadHost = qvtest::FreeLoopbackAddress(1935);
        const std::string locations = "location = /albcmd/ping {\n default_type text/xml; access_log " +
                                      m_dir +
                                      "/ping.log;\n if ($arg_confid = \"dead\") { return 200 '<PingResult "
                                      "result=\"succeeded\" connectsvr=\"" +
                                      m_deadHost +
                                      "\" topsvr=\"t\"/>'; }\n return 200 '<PingResult result=\"succeeded\" "
                                      "connectsvr=\"" +
                                      m_host + "\" topsvr=\"t\"/>';\n}\n";
        m_nginx.SetListenAddress(m_host);
        m_nginx.SetRtmpApplications({"conf1"});
        ASSERT_TRUE(m_nginx.Start(locations));
        m_facade = std::make_unique<CLivePlayerWrapper>(11, 22, "viewer", m_nginx.Url(""), VIDEO_RAW_RGB24,
                                                        AUDIO_16K_MONO, FALSE, m_cacheDir, "", FALSE, FALSE,
                                                        0, TRUE);
    }
    void TearDown() override {
        m_facade.reset();
        Pump([] { return false; }, 50);
        m_ffmpeg.Stop();
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_dir);
    }
    bool WaitEvent(const std::string& e, int ms = 20000) {
        return Pump([&] { return m_sink.Count(e) > 0; }, ms);
    }
    std::vector<std::string> Pings() const {
        std::ifstream in(m_dir + "/ping.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Subdirectories the players made under the cache directory.
    int PlayerDirs() const {
        int n = 0;
        if (DIR* d = opendir(m_cacheDir.c_str())) {
            while (dirent* e = readdir(d))
                n += std::string(e->d_name).rfind("player-", 0) == 0;
            closedir(d);
        }
        return n;
    }

    std::string m_dir, m_cacheDir, m_host, m_deadHost;
    qvtest::NginxPeer m_nginx;
    qvtest::PeerProcess m_ffmpeg;
    NginxSink m_sink;
    std::unique_ptr<CLivePlayerWrapper> m_facade;
};

TEST_F(RtmpPlayerNginxTest, PlaysPublishedStreamAndFailsOverAfterSilence) {
    const std::string src = m_dir + "/src.flv";
    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -y " + qvmediatest::LavfiInputs(6, 160, 120, 16000) +
                           " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -c:a aac -ar 16000 "
                           "-ac 1 -f flv '" +
                           src + "'"));
    ASSERT_EQ(m_facade->Join(&m_sink, SERVICE_WEBCAST, "conf1", "Conf", "appdata", FALSE,
                             IRtmpPlayer::RATE_NORMAL, FALSE),
              0);
    // A numeric server: joined by the 2 s assumption.
    ASSERT_TRUE(WaitEvent("OnJoin 6 ")) << m_sink.Joined();
    EXPECT_EQ(m_sink.Count("OnPlayerType 0"), 1);
    EXPECT_EQ(PlayerDirs(), 1);
    ASSERT_TRUE(m_ffmpeg.Start({"ffmpeg", "-re", "-i", src, "-c", "copy", "-f", "flv", "-rtmp_playpath",
                                "1.flv", "rtmp://" + m_host + ":1935/conf1"},
                               m_dir + "/ffmpeg.log"));
    ASSERT_TRUE(WaitEvent("OnVideoBegin")) << m_sink.Joined();
    ASSERT_TRUE(Pump([&] { return m_sink.pictures > 25 && m_sink.pcmBytes > 32000; }, 20000));
    // The publisher ends: nginx only goes silent, and the player buffers.
    ASSERT_TRUE(Pump([&] { return Exited(m_ffmpeg.Pid()); }, 30000));
    ASSERT_TRUE(Pump(
        [&] {
            auto* player = dynamic_cast<CRtmpPlayer*>(m_facade->GetLivePlayer());
            return player && player->IsBuffering();
        },
        30000))
        << m_sink.Joined();
    const size_t pingsBefore = Pings().size();
    livetest::ClockOffsetUs() += 21000000; // 21 s of silence: one keepAlive
    Pump([] { return false; }, 200);
    livetest::ClockOffsetUs() += 11000000; // 11 s more: given up, reconnected through a new ping
    ASSERT_TRUE(Pump([&] { return Pings().size() > pingsBefore; }, 10000));
    EXPECT_NE(Pings().back().find("failover=true"), std::string::npos) << Pings().back();
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnPlayerType 0") == 2; }, 10000)) << m_sink.Joined();
    // The replaced player's directory is gone, the new one has its own.
    ASSERT_TRUE(Pump([&] { return PlayerDirs() == 1; }, 5000));
    m_facade.reset();
    EXPECT_EQ(PlayerDirs(), 0);
}

TEST_F(RtmpPlayerNginxTest, NothingListeningFallsBackAndFails) {
    // Four refused connects 1 s apart, then the fallback ping; the WebSocket
    // player's row is emptied, so the join fails.
    RegisterLivePlayer(PLAY_TYPE_WEBSOCKET, nullptr);
    ASSERT_EQ(m_facade->Join(&m_sink, SERVICE_WEBCAST, "dead", "Conf", "appdata", FALSE,
                             IRtmpPlayer::RATE_NORMAL, FALSE),
              0);
    ASSERT_TRUE(WaitEvent("OnJoin 10 ", 20000)) << m_sink.Joined();
    EXPECT_GE(Pings().size(), 2u);
    m_facade.reset();
    EXPECT_EQ(PlayerDirs(), 0);
}

} // namespace rtmp_player_nginx_test
