// A live session through the WebSocket live player, end to end: the entry
// points make the facade, the site emulator answers its ping with play mode
// 1, nginx serves FLV slices made by ffmpeg, and the scripted command server
// answers the open with "websocketok" and the join result, announces the
// slices, sends a chat and a roster line, drops the channel while slices are
// buffered and closes the session. The viewer hears and sees every slice
// once and in order, the player reopens its channel by itself, and the close
// ends the session only after the last announced slice was played.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/media/media_test_util.h"
#include "core/wslive/ws_live_test_util.h"
#include "testing/live_facade_fixture.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

namespace ws_live_end_to_end_test {

class WsLiveEndToEndTest : public livetest::LiveFacadeFixture {
protected:
    void SetUp() override { SetUpFacade({PLAY_TYPE_WEBSOCKET, &CreateHttpLivePlayer, "qv-ws-e2e"}); }
    // Slices a0..a3.flv (1 s each) under /live/abc/; their records.
    std::vector<std::string> StartNginx() {
        m_nginx = std::make_unique<qvtest::NginxPeer>();
        EXPECT_TRUE(m_nginx->Start("access_log " + m_nginx->Dir() + "/access.log;"));
        const std::string url = m_nginx->Url("");
        m_nginxPort = std::stoi(url.substr(url.rfind(':') + 1));
        qvmediatest::Shell("mkdir -p '" + m_nginx->Root() + "/live/abc'");
        std::vector<std::string> records;
        for (int i = 0; i < 4; ++i) {
            const std::string body = wstest::Slice("s" + std::to_string(i) + ".flv");
            const std::string name = "a" + std::to_string(i) + ".flv";
            qvmediatest::WriteFile(m_nginx->Root() + "/live/abc/" + name, body);
            records.push_back(name + ":1000:" + std::to_string(body.size()));
        }
        return records;
    }
    void StartCommandServer(const std::string& session) {
        std::ofstream(m_dir + "/session.txt") << session;
        livetest::CLiveCommandPeer::Options options;
        options.extra = {"--xml-form", "--session", m_dir + "/session.txt", "--stream-url",
                         "/live/abc/s.flv"};
        StartCommandPeer(options);
    }
    void MakeFacade() {
        LiveFacadeFixture::MakeFacade(
            "<PingResult result=\"succeeded\" playmode=\"1\" connectsvr=\"127.0.0.1\" topsvr=\"t\"/>",
            m_dir + "/cache");
    }
    std::vector<std::string> Fetched() const {
        std::vector<std::string> out;
        std::ifstream log(m_nginx->Dir() + "/access.log");
        for (std::string line; std::getline(log, line);) {
            const size_t get = line.find("\"GET ");
            if (get != std::string::npos)
                out.push_back(line.substr(get + 5, line.find(' ', get + 5) - get - 5));
        }
        return out;
    }
    size_t Opens() const {
        size_t n = 0;
        std::ifstream in(m_dir + "/report.jsonl");
        for (std::string line; std::getline(in, line);)
            n += line.find("\"name\": \"open\"") != std::string::npos;
        return n;
    }

    wstest::CWsSink m_sink;
};

TEST_F(WsLiveEndToEndTest, ViewerPlaysTheSlicesReopensTheChannelAndEndsAfterTheLastSlice) {
    const std::vector<std::string> r = StartNginx();
    StartCommandServer("- join 0\n"
                       "0.1 slices " +
                       r[0] + " " + r[1] +
                       "\n"
                       "0.4 chat Alice 'hello there'\n"
                       "0.5 roster 7 Bob\n"
                       "1.0 slices " +
                       r[0] + " " + r[1] + " " + r[2] +
                       "\n"
                       "2.0 drop\n"
                       "3.0 slices " +
                       r[1] + " " + r[2] + " " + r[3] +
                       "\n"
                       "3.1 close\n");
    MakeFacade();
    ASSERT_EQ(0, m_facade->Join(&m_sink, SERVICE_WEBCAST, "12345", "Conf", "", FALSE,
                                IRtmpPlayer::RATE_NORMAL, FALSE));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnJoin 6 "); }, 10000)) << m_sink.Events().size();
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnLeave 4"); }, 30000));

    EXPECT_EQ(2u, Opens()) << "the channel was reopened";
    EXPECT_FALSE(m_sink.Has("OnReconnecting"));
    EXPECT_EQ((std::vector<std::string>{"/live/abc/a0.flv", "/live/abc/a1.flv", "/live/abc/a2.flv",
                                        "/live/abc/a3.flv"}),
              Fetched());
    EXPECT_TRUE(m_sink.HasLine("OnChat Alice hello there"));
    EXPECT_TRUE(m_sink.HasLine("OnRoster 7 Bob"));
    m_sink.With([](auto& s) {
        EXPECT_EQ(4u, s.sliceEnds.size());
        // Four seconds of 16 kHz mono, a little lost at the slice joins:
        // audio is decoded as it is played.
        EXPECT_GT(s.pcmBytes.size(), 3u * 32000);
        // Pictures wait in one slot that each posted frame empties, and one
        // decoded while another waits is dropped: how many are shown depends
        // on how fast the machine decodes, never more than the 100 frames.
        EXPECT_FALSE(s.pictures.empty());
        EXPECT_LE(s.pictures.size(), 100u);
        for (const std::string& size : s.pictureSizes)
            EXPECT_EQ("160x120", size);
        return 0;
    });
    // The session ended after everything announced was played.
    const std::vector<std::string> events = m_sink.Events();
    EXPECT_EQ("OnLeave 4", events.back());
}

TEST_F(WsLiveEndToEndTest, DoubleTeacherJoinIsRefused) {
    StartNginx();
    StartCommandServer("- join 0\n");
    MakeFacade();
    DoubleTeacherStatus status;
    status.status = 1;
    ASSERT_EQ(0, m_facade->DTJoin(&m_sink, SERVICE_WEBCAST, "1", "Main", "2", "Sub", status, "", "", "",
                                  FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnJoin 10 "); }, 10000));
    EXPECT_EQ(0u, Opens());
}

// The facade goes while slices are decoded on the player's decode thread.
TEST_F(WsLiveEndToEndTest, FacadeDestroyedWhileSlicesPlay) {
    const std::vector<std::string> r = StartNginx();
    StartCommandServer("- join 0\n0.1 slices " + r[0] + " " + r[1] + " " + r[2] + "\n");
    MakeFacade();
    ASSERT_EQ(0, m_facade->Join(&m_sink, SERVICE_WEBCAST, "12345", "Conf", "", FALSE,
                                IRtmpPlayer::RATE_NORMAL, FALSE));
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.pictures.size() > 5; }); }, 15000));
    DestroyRtmpPlayer(m_facade);
    m_facade = nullptr;
    const size_t pictures = m_sink.With([](auto& s) { return s.pictures.size(); });
    Pump([] { return false; }, 300);
    EXPECT_EQ(pictures, m_sink.With([](auto& s) { return s.pictures.size(); })) << "nothing after the end";
}

} // namespace ws_live_end_to_end_test
