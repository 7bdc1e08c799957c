// The speaker through the facade and the entry points, against nginx: its
// balancer answers the pings and its RTMP module takes the publish on
// "<conf>_webvoice" and records it, read back with ffprobe and a plain tag
// walk. Recording players stand in for the live player (the speaker's own
// session is real). Also: the facade's AV-type table, its reactions to the
// publisher's reports, codec choices, the live-on-demand close, the
// balancer's refusals of a publisher that asks itself, and capture threads
// that keep sending while the facade fails over, restarts and destroys the
// publisher.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/base/result_codes.h"
#include "core/live/live_player_wrapper.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_publish_facade_test {

using namespace livetest;

struct FacadeSpeakerSink : IQvRtmpPublishSink {
    void OnPublishInit(int result, BOOL aac) override {
        events.push_back("init " + std::to_string(result) + " " + std::to_string(aac));
    }
    void OnPublishLeave(int reason) override { events.push_back("leave " + std::to_string(reason)); }
    void OnPublishAudio(const BYTE*, DWORD, WORD) override {}
    int OnGetAudioQueueLen() override { return 0; }
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    std::vector<std::string> events;
};

class RtmpPublishFacadeTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        if (!qvtest::NginxPeer::HaveRtmpModule() || !qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "nginx with the RTMP module or ffmpeg missing";
        StartFakeClock();
        ThreadManagerFixture::SetUp();
        RegisterRecordingPlayers();
        g_playerLog = &m_players;
        m_dir = qvtest::MakeTempDir("qv-publish-facade");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        // Three different addresses: each found one is held while the next
        // is looked for (the search starts at the same place every time).
        const int holdHost = HoldPort(m_host);
        m_deadHost = qvtest::FreeLoopbackAddress(1935);
        const int holdDead = HoldPort(m_deadHost);
        m_dropHost = qvtest::FreeLoopbackAddress(1935);
        close(holdHost);
        close(holdDead);
        ASSERT_NE(m_host, m_deadHost);
        ASSERT_NE(m_host, m_dropHost);
        std::system(("mkdir -p '" + m_dir + "/rec' '" + m_dir + "/cache'").c_str());
        // "dead" sends the speaker to an address where nothing listens; the
        // publisher's own ping is answered by user id (3, 5, 7: refusals).
        const std::string locations =
            "location = /albcmd/ping {\n default_type text/xml;\n"
            " if ($arg_userid = \"3\") { return 200 '<PingResult result=\"failed\" reason=\"3\"/>'; }\n"
            " if ($arg_userid = \"5\") { return 200 '<PingResult result=\"failed\" reason=\"5\"/>'; }\n"
            " if ($arg_userid = \"7\") { return 200 '<PingResult result=\"refused\"/>'; }\n"
            " if ($arg_confid = \"dead\") { return 200 '<PingResult result=\"succeeded\" connectsvr=\"" +
            m_deadHost +
            "\"/>'; }\n"
            " if ($arg_confid = \"drop\") { return 200 '<PingResult result=\"succeeded\" connectsvr=\"" +
            m_dropHost + "\"/>'; }\n return 200 '<PingResult result=\"succeeded\" connectsvr=\"" + m_host +
            ":1935\" topsvr=\"t\"/>';\n}\n";
        m_nginx.SetListenAddress(m_host);
        m_nginx.SetRtmp({{"conf1_webvoice", "live on; record all; record_path " + m_dir + "/rec;"},
                         {"conf2_webvoice", "live on; record all; record_path " + m_dir + "/rec2;"},
                         {"conf3_webvoice", "live on;"}});
        std::system(("mkdir -p '" + m_dir + "/rec2'").c_str());
        ASSERT_TRUE(m_nginx.Start(locations));
        InitOfflinePlayEnv(TRUE, VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, FALSE, 0);
    }
    void TearDown() override {
        ClearOfflinePlayEnv();
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        StopFakeClock();
        UnregisterRecordingPlayers();
        g_playerLog = nullptr;
        qvtest::RemoveTree(m_dir);
    }
    // Binds port 1935 of the address without listening; the descriptor.
    static int HoldPort(const std::string& host) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(1935);
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        return fd;
    }
    // A facade joined to conference conf (its recording player exists).
    IRtmpPlayer* Joined(const std::string& conf) {
        IRtmpPlayer* facade =
            CreateRtmpPlayer(11, 22, "viewer", m_nginx.Url(""), m_dir + "/cache", "", FALSE, TRUE);
        EXPECT_EQ(RV_OK, facade->Join(&m_viewer, SERVICE_WEBCAST, conf, "Conf", "", FALSE,
                                      IRtmpPlayer::RATE_NORMAL, FALSE));
        EXPECT_TRUE(Pump(
            [&] {
                for (const std::string& call : m_players.calls)
                    if (call.rfind("Join " + conf + " ", 0) == 0)
                        return true;
                return false;
            },
            10000))
            << m_players.Joined();
        return facade;
    }
    static int64_t Key(IRtmpPlayer* facade) { return reinterpret_cast<intptr_t>(facade); }
    static CLivePlayerWrapper* Facade(IRtmpPlayer* facade) {
        return static_cast<CLivePlayerWrapper*>(facade);
    }
    bool WaitSpeaker(const std::string& e, int ms = 10000) {
        return Pump([&] { return m_speaker.Has(e); }, ms);
    }
    // Sends on a thread of its own, as a capture thread does.
    static int SendOnThread(IQvRtmpPublish* publisher, const std::string& data, DWORD width, DWORD height,
                            bool video) {
        int rv = -1;
        std::thread capture([&] {
            rv = video ? publisher->SendVideo(reinterpret_cast<const BYTE*>(data.data()),
                                              static_cast<DWORD>(data.size()), width, height)
                       : publisher->SendAudio(reinterpret_cast<const BYTE*>(data.data()),
                                              static_cast<DWORD>(data.size()));
        });
        capture.join();
        return rv;
    }

    std::string m_dir, m_host, m_deadHost, m_dropHost;
    qvtest::NginxPeer m_nginx;
    CPlayerLog m_players;
    CRecordingSink m_viewer;
    FacadeSpeakerSink m_speaker;
};

// nginx numbers every stream 1: the speaker still gets its play of
// "webvoice" on the publishing connection, comes on air, and nginx records
// what it sends: Speex bodies 21 bytes longer than their payload, forced
// key frames at 0 and 5000 ms (not at 4999), a new size starting over with
// a key frame, on the tick since publishing.
TEST_F(RtmpPublishFacadeTest, SpeakerThroughTheEntryPointsIsRecordedByNginx) {
    IRtmpPlayer* facade = Joined("conf1");
    IQvRtmpPublish* publisher =
        CreateSpeakerQuick(&m_speaker, static_cast<VideoRawType>(3), 3, "", Key(facade));
    ASSERT_NE(nullptr, publisher);
    EXPECT_EQ(publisher, CreateSpeakerQuick(&m_speaker, static_cast<VideoRawType>(3), 3, "", Key(facade)));
    ASSERT_TRUE(WaitSpeaker("init 6 0")) << qvmediatest::ReadFile(m_nginx.Dir() + "/error.log");
    EXPECT_TRUE(m_players.Has("StartSpeaker 1 3"));
    EXPECT_EQ(0u, static_cast<CRtmpPublish*>(publisher)->GetTimeBase()); // nginx sends no details

    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=16000:duration=1 "
                           "-f s16le -ac 1 -ar 16000 '" +
                           m_dir + "/mic.pcm'"));
    for (const char* size : {"160x120", "176x144"})
        ASSERT_TRUE(qvmediatest::Shell(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size +
                                       ":rate=15 -frames:v 3 -pix_fmt yuv420p -f rawvideo '" + m_dir +
                                       "/cam" + size + ".yuv'"));
    const std::string mic = qvmediatest::ReadFile(m_dir + "/mic.pcm");
    const std::string cam = qvmediatest::ReadFile(m_dir + "/cam160x120.yuv");
    const std::string cam2 = qvmediatest::ReadFile(m_dir + "/cam176x144.yuv").substr(0, 176 * 144 * 3 / 2);
    const size_t picture = 160 * 120 * 3 / 2;
    ASSERT_EQ(3 * picture, cam.size());
    CRtmpPublish* speaker = static_cast<CRtmpPublish*>(publisher);

    EXPECT_EQ(RV_OK, SendOnThread(publisher, mic.substr(0, 1920 * 5), 0, 0, false));
    ASSERT_TRUE(Pump([&] { return speaker->GetSendAudioNum() == 5; }));
    const DWORD steps[] = {0, 4999, 1};
    for (int i = 0; i < 3; ++i) {
        AdvanceMs(steps[i]);
        const DWORD sent = speaker->GetSendVideoNum();
        EXPECT_EQ(RV_OK, SendOnThread(publisher, cam.substr(picture * static_cast<size_t>(i), picture), 160,
                                      120, true));
        ASSERT_TRUE(Pump([&] { return speaker->GetSendVideoNum() > sent + (i == 0 ? 1 : 0); })) << i;
    }
    const DWORD sent = speaker->GetSendVideoNum();
    EXPECT_EQ(RV_OK, SendOnThread(publisher, cam2, 176, 144, true));
    ASSERT_TRUE(Pump([&] { return speaker->GetSendVideoNum() >= sent + 2; }));
    EXPECT_EQ(RV_ERROR_FAILURE, SendOnThread(publisher, cam2, 0, 144, true));
    DestroySpeaker(publisher, Key(facade));
    EXPECT_TRUE(m_players.Has("StartSpeaker 0 3"));
    Pump([] { return false; }, 300); // nginx closes the recording

    const std::string flv = qvmediatest::ReadFile(m_dir + "/rec/av.flv");
    const std::vector<qvmediatest::RawFlvTag> tags = qvmediatest::WalkFlv(flv);
    std::vector<uint32_t> keyTimes;
    int audio = 0, headers = 0;
    uint32_t firstVideo = 0;
    for (const qvmediatest::RawFlvTag& tag : tags) {
        const std::string& body = tag.payload;
        if (tag.type == 8) {
            ASSERT_GE(body.size(), 21u);
            EXPECT_EQ('\xB6', body[0]);
            const size_t payload = (static_cast<uint8_t>(body[13]) << 8) | static_cast<uint8_t>(body[14]);
            EXPECT_EQ(21 + payload, body.size());
            EXPECT_EQ(audio, (static_cast<uint8_t>(body[3]) << 8) | static_cast<uint8_t>(body[4]));
            ++audio;
        } else if (tag.type == 9 && body.size() > 5) {
            if (body[1] == 0) {
                ++headers;
                if (headers == 1) { // 160 x 120, little-endian
                    EXPECT_EQ(std::string("\xA0\x00\x78\x00", 4), body.substr(5, 4));
                }
            } else if (body[0] == '\x17') {
                if (keyTimes.empty())
                    firstVideo = tag.timestamp;
                keyTimes.push_back(tag.timestamp - firstVideo);
            }
        }
    }
    EXPECT_EQ(5, audio);
    EXPECT_EQ(2, headers); // one per picture size
    ASSERT_EQ(3u, keyTimes.size()) << "key frames at 0, 5000 and at the new size";
    EXPECT_EQ(0u, keyTimes[0]);
    EXPECT_EQ(5000u, keyTimes[1]);
    EXPECT_EQ(5000u, keyTimes[2]);
    // ffprobe reads the Speex packets: the bodies as nginx stored them.
    int probed = 0;
    for (const qvmediatest::ProbePacket& p : qvmediatest::ProbePackets(m_dir + "/rec/av.flv"))
        probed += p.type == "audio";
    EXPECT_EQ(5, probed);
    DestroyRtmpPlayer(facade);
}

// Pre-encoded H.264 from x264: SPS and PPS in two calls make one
// configuration body (sent once while unchanged), equal to the record
// ffmpeg writes for the same stream; 3-byte start codes and a trailing
// start code are taken; data not opening with a start code is refused.
TEST_F(RtmpPublishFacadeTest, PreEncodedVideoIsSplitIntoNalUnits) {
    if (qvtest::FindProgram("x264").empty())
        GTEST_SKIP() << "x264 missing";
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -frames:v 10 "
                                   "-pix_fmt yuv420p -f yuv4mpegpipe '" +
                                   m_dir + "/in.y4m'"));
    ASSERT_TRUE(qvmediatest::Shell("x264 --quiet --profile baseline --keyint 30 -o '" + m_dir + "/in.264' '" +
                                   m_dir + "/in.y4m'"));
    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -v error -y -i '" + m_dir + "/in.264' -c copy '" + m_dir + "/ref.flv'"));
    std::string reference;
    for (const qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(m_dir + "/ref.flv")))
        if (tag.type == 9 && tag.payload.size() > 5 && tag.payload[1] == 0 && reference.empty())
            reference = tag.payload.substr(5);
    ASSERT_FALSE(reference.empty());

    IRtmpPlayer* facade = Joined("conf2");
    IQvRtmpPublish* publisher = CreateSpeakerQuick(&m_speaker, VIDEO_RAW_H264, 2, "", Key(facade));
    ASSERT_NE(nullptr, publisher);
    ASSERT_TRUE(WaitSpeaker("init 6 0"));
    CRtmpPublish* speaker = static_cast<CRtmpPublish*>(publisher);
    const std::string stream = qvmediatest::ReadFile(m_dir + "/in.264");
    const std::vector<std::string> nals = qvmediatest::SplitAnnexB(stream);
    ASSERT_GE(nals.size(), 4u);
    auto with3 = [](const std::string& nal) { return std::string("\x00\x00\x01", 3) + nal; };
    std::string sps, pps, rest;
    for (const std::string& nal : nals) {
        const int type = nal[0] & 0x1F;
        if (type == 7 && sps.empty())
            sps = with3(nal);
        else if (type == 8 && pps.empty())
            pps = with3(nal);
        else if (type == 1 || type == 5)
            rest += with3(nal);
    }
    EXPECT_EQ(RV_OK,
              SendOnThread(publisher, std::string("\x00\x00\x00\x01", 4) + sps.substr(3), 160, 120, true));
    EXPECT_EQ(RV_OK, SendOnThread(publisher, pps, 160, 120, true));
    EXPECT_EQ(RV_OK, SendOnThread(publisher, sps + pps, 160, 120, true)); // unchanged: not sent again
    EXPECT_EQ(RV_OK, SendOnThread(publisher, rest + std::string("\x00\x00\x01", 3), 160, 120, true));
    EXPECT_EQ(RV_ERROR_FAILURE, SendOnThread(publisher, std::string("\x09") + rest, 160, 120, true));
    ASSERT_TRUE(Pump([&] { return speaker->GetSendVideoNum() >= 11; })) << speaker->GetSendVideoNum();
    DestroySpeaker(publisher, Key(facade));
    Pump([] { return false; }, 300);

    int headers = 0, frames = 0;
    for (const qvmediatest::RawFlvTag& tag :
         qvmediatest::WalkFlv(qvmediatest::ReadFile(m_dir + "/rec2/video.flv"))) {
        if (tag.type != 9 || tag.payload.size() < 5)
            continue;
        if (tag.payload[1] == 0) {
            ++headers;
            EXPECT_EQ(reference, tag.payload.substr(13));
        } else {
            ++frames;
            EXPECT_EQ('\x80', tag.payload[5]); // the RTP header behind the AVC header
        }
    }
    EXPECT_EQ(1, headers);
    EXPECT_EQ(10, frames);
    DestroyRtmpPlayer(facade);
}

// The published AV type follows the players' announcements (read back from
// the StartSpeaker(0, type) of the close).
TEST_F(RtmpPublishFacadeTest, PublishedAvTypeFollowsTheAnnouncements) {
    struct Row {
        DWORD open;
        std::vector<std::pair<BYTE, BYTE>> changes; // (audio, close)
        DWORD expected;
    } rows[] = {
        {3, {{1, 1}}, 2}, {3, {{1, 1}, {0, 1}}, 0}, {3, {{0, 1}}, 1}, {2, {{1, 0}}, 3},
        {1, {{0, 0}}, 3}, {1, {{1, 1}, {1, 0}}, 0}, {2, {{0, 0}}, 2}, {1, {{0, 1}}, 1},
    };
    IRtmpPlayer* player = Joined("conf3");
    CLivePlayerWrapper* facade = Facade(player);
    for (const Row& row : rows) {
        m_players.calls.clear();
        ASSERT_NE(nullptr, facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, row.open, "speex"));
        for (const auto& change : row.changes)
            facade->OnChangePublishStatus(change.first, change.second);
        facade->CloseSpeaker();
        EXPECT_TRUE(m_players.Has("StartSpeaker 0 " + std::to_string(row.expected)))
            << row.open << " -> " << m_players.Joined();
    }
    DestroyRtmpPlayer(player);
}

TEST_F(RtmpPublishFacadeTest, FacadeReactsToThePublishersReports) {
    IRtmpPlayer* player = Joined("conf3");
    CLivePlayerWrapper* facade = Facade(player);
    // Codec texts: any letter case; others open nothing. An AAC session
    // with an empty text cannot put audio on air, video alone it can.
    EXPECT_EQ(nullptr, facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 3, "mp3"));
    m_players.audioType = 1;
    EXPECT_EQ(nullptr, facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 3, ""));
    auto* aac = static_cast<CRtmpPublish*>(facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 2, ""));
    ASSERT_NE(nullptr, aac);
    EXPECT_EQ(1, aac->IsAac());
    auto* speex =
        static_cast<CRtmpPublish*>(facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 1, "SpEeX"));
    ASSERT_NE(nullptr, speex);
    EXPECT_EQ(0, speex->IsAac());
    facade->CloseSpeaker();

    // On air with audio playback closed: the publisher hears it before the sink.
    facade->CloseAudio(1);
    m_speaker.events.clear();
    auto* speaker = static_cast<CRtmpPublish*>(
        facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 1, "AAC" + std::string()));
    EXPECT_EQ(nullptr, speaker); // AAC audio: refused
    speaker = static_cast<CRtmpPublish*>(facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 1, "speex"));
    ASSERT_NE(nullptr, speaker);
    ASSERT_TRUE(WaitSpeaker("init 6 0"));
    EXPECT_EQ(1, speaker->IsAudioClosed());

    // Live-on-demand stops the publisher but keeps it callable.
    facade->OnLiveDemand(1);
    EXPECT_TRUE(m_speaker.Has("leave 4"));
    EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_NONE, speaker->GetStatus());
    const std::string pcm(1920, '\0');
    EXPECT_EQ(RV_ERROR_FAILURE, SendOnThread(speaker, pcm, 0, 0, false));
    facade->OnJoin(RET_JOIN_OK, ""); // a new join restarts no stopped speaker
    AdvanceMs(10);
    Pump([] { return false; }, 50);
    EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_NONE, speaker->GetStatus());
    facade->OnLiveDemand(0);
    facade->CloseSpeaker();
    DestroyRtmpPlayer(player);

    // A failure while a player exists is retried quietly after 3 s.
    m_speaker.events.clear();
    player = Joined("dead");
    facade = Facade(player);
    speaker = static_cast<CRtmpPublish*>(facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 3, "speex"));
    ASSERT_NE(nullptr, speaker);
    ASSERT_TRUE(Pump([&] { return speaker->GetStatus() == CRtmpPublish::PUBLISH_STATUS_STOP; }, 10000));
    AdvanceMs(2999);
    Pump([] { return false; }, 50);
    EXPECT_EQ(0u, facade->GetSpeakerRestarts());
    AdvanceMs(1);
    EXPECT_TRUE(Pump([&] { return facade->GetSpeakerRestarts() == 1; }, 5000));
    EXPECT_TRUE(m_speaker.events.empty());
    DestroyRtmpPlayer(player);
}

// The scripted server drops the speaker's connection after each start: the
// facade stops the publisher and restarts it 1 s later with the same AV
// type, without telling the application.
TEST_F(RtmpPublishFacadeTest, LostServerRestartsWithTheSameAvType) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    qvtest::PeerProcess server;
    std::ofstream(m_dir + "/script.json")
        << R"({"apps": {"drop_webvoice": {"until": "play", "steps": [{"silence": 0.2}, {"close": true}]}}})";
    ASSERT_TRUE(
        server.Start({"/usr/bin/python3", std::string(src ? src : ".") + "/testing/rtmp_test_server.py",
                      "--host", m_dropHost, "--port", "1935", "--scenario", "script", "--script",
                      m_dir + "/script.json", "--report", m_dir + "/report.jsonl", "--connections", "4"},
                     m_dir + "/server.log"));
    ASSERT_TRUE(qvtest::WaitForAddress(m_dropHost, 1935));
    IRtmpPlayer* player = Joined("drop");
    CLivePlayerWrapper* facade = Facade(player);
    auto* speaker =
        static_cast<CRtmpPublish*>(facade->OpenSpeakerQuick(&m_speaker, VIDEO_RAW_RGB24, 1, "speex"));
    ASSERT_NE(nullptr, speaker);
    ASSERT_TRUE(WaitSpeaker("init 6 0"));
    // The drop; the publisher's next 40 ms tick hands it to the facade.
    for (int i = 0; i < 100 && speaker->GetStatus() == CRtmpPublish::PUBLISH_STATUS_PLAY; ++i) {
        Pump([] { return false; }, 20);
        AdvanceMs(40);
    }
    ASSERT_TRUE(Pump([&] { return speaker->GetStatus() == CRtmpPublish::PUBLISH_STATUS_NONE; }, 5000));
    EXPECT_EQ(0u, facade->GetSpeakerRestarts());
    AdvanceMs(1000);
    ASSERT_TRUE(Pump([&] { return facade->GetSpeakerRestarts() == 1; }, 5000));
    ASSERT_TRUE(Pump([&] { return speaker->GetStatus() == CRtmpPublish::PUBLISH_STATUS_PLAY; }, 10000));
    const std::string report = qvmediatest::ReadFile(m_dir + "/report.jsonl");
    size_t audio = 0;
    for (size_t at = report.find("{\"m\": 2, \"v\": \"audio\"}"); at != std::string::npos;
         at = report.find("{\"m\": 2, \"v\": \"audio\"}", at + 1))
        ++audio;
    EXPECT_EQ(2u, audio) << report; // "publish audio" on both connections
    // The application hears only that it is on air again, never the loss.
    EXPECT_EQ((std::vector<std::string>{"init 6 0", "init 6 0"}), m_speaker.events);
    DestroyRtmpPlayer(player);
    server.Stop();
}

// A publisher opened with its own balancer address asks the balancer and
// reports straight to its sink: refusals give 11, 12 and 8.
TEST_F(RtmpPublishFacadeTest, OwnBalancerRefusalsReachTheSink) {
    IRtmpPlayer* player = Joined("conf3");
    struct Row {
        LONGLONG user;
        const char* expected;
    } rows[] = {{3, "init 11 0"}, {5, "init 12 0"}, {7, "init 8 0"}};
    for (const Row& row : rows) {
        m_speaker.events.clear();
        IQvRtmpPublish* publisher = Facade(player)->OpenSpeaker(
            &m_speaker, 1, row.user, "n", m_nginx.Url("") + "/", VIDEO_RAW_RGB24, 1, "");
        ASSERT_NE(nullptr, publisher);
        EXPECT_TRUE(WaitSpeaker(row.expected)) << row.user;
        EXPECT_NE(std::string::npos, static_cast<CRtmpPublish*>(publisher)->GetPingUrl().find(
                                         "/albcmd/ping?siteid=1&confid=&servicetype=0&userid=" +
                                         std::to_string(row.user) + "&confname=&failover=false&public=true"));
        EXPECT_EQ(std::string::npos, static_cast<CRtmpPublish*>(publisher)->GetPingUrl().find("//albcmd"));
    }
    DestroyRtmpPlayer(player);
}

// Capture threads keep sending while the facade fails over (the publisher
// stops), a new join restarts it, and DestroySpeaker deletes it.
TEST_F(RtmpPublishFacadeTest, CaptureThreadsSurviveFailoverRestartAndDestroy) {
    IRtmpPlayer* player = Joined("conf3");
    CLivePlayerWrapper* facade = Facade(player);
    IQvRtmpPublish* publisher =
        CreateSpeakerQuick(&m_speaker, static_cast<VideoRawType>(3), 3, "", Key(player));
    ASSERT_NE(nullptr, publisher);
    ASSERT_TRUE(WaitSpeaker("init 6 0"));
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    const std::string pcm(1000, '\x10');
    const std::string picture(64 * 48 * 3 / 2, '\x40');
    std::thread mic([&] {
        while (!stop)
            taken += publisher->SendAudio(reinterpret_cast<const BYTE*>(pcm.data()), 1000) == RV_OK;
    });
    std::thread camera([&] {
        while (!stop)
            taken += publisher->SendVideo(reinterpret_cast<const BYTE*>(picture.data()),
                                          static_cast<DWORD>(picture.size()), 64, 48) == RV_OK;
    });
    for (int round = 0; round < 3; ++round) {
        Pump([] { return false; }, 100);
        static_cast<CRecordingPlayer*>(facade->GetLivePlayer())->ReportReconnecting(); // stops the speaker
        Pump([&] { return facade->GetLivePlayer() && m_players.alive.size() == 1; }, 5000);
        if (auto* again = static_cast<CRecordingPlayer*>(facade->GetLivePlayer()))
            again->ReportJoin(RET_JOIN_OK);
        AdvanceMs(1);
        Pump(
            [&] {
                return static_cast<CRtmpPublish*>(publisher)->GetStatus() ==
                       CRtmpPublish::PUBLISH_STATUS_PLAY;
            },
            5000);
    }
    // The application stops its capture before it destroys the speaker.
    stop = true;
    mic.join();
    camera.join();
    DestroySpeaker(publisher, Key(player));
    EXPECT_GT(taken.load(), 0);
    DestroyRtmpPlayer(player);
}

} // namespace rtmp_publish_facade_test
