// The CDN player's media session against nginx with its RTMP module, fed by
// ffmpeg: an RTMP play whose pictures are frames of the source and whose PCM
// correlates with ffmpeg's decode, a reconnect after nginx restarts, and the
// switch to HTTP-FLV (a static ffmpeg-made file served at a limited rate)
// when RTMP cannot connect, played to its end and then taken as a stop. The
// same nginx answers the long-poll channel's open with a join reply, so the
// channel is joined as the reconnect rule wants it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/util/util_api.h"
#include "core/cdn/cdn_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace cdn_media_nginx_test {

class MediaSink : public livetest::CRecordingSink {
public:
    void OnAudio(DWORD, const BYTE* pcm, DWORD length, WORD) override {
        this->pcm.append(reinterpret_cast<const char*>(pcm), length);
    }
    void OnVideo(DWORD, const BYTE* picture, DWORD length, DWORD, DWORD, BOOL) override {
        std::string hex;
        CUtilAPI::HexMD5(picture, length, hex);
        std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
        pictures.push_back(hex);
    }
    int Count(const std::string& e) const {
        return static_cast<int>(std::count(events.begin(), events.end(), e));
    }
    std::string pcm;
    std::vector<std::string> pictures;
};

class CdnMediaNginxTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        if (!qvtest::NginxPeer::HaveRtmpModule() || !qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "nginx with the RTMP module or ffmpeg missing";
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-cdn-media");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        m_src = m_dir + "/src.flv";
        ASSERT_TRUE(qvmediatest::Shell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=4 -f lavfi -i "
            "\"aevalsrc=sin(2*PI*(200+300*t)*t):s=44100:d=4\" -c:v libx264 -profile:v baseline -pix_fmt "
            "yuv420p "
            "-g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 64k -ac 1 -f flv '" +
            m_src + "'"));
        std::istringstream md5(qvmediatest::Capture("ffmpeg -v error -i '" + m_src +
                                                    "' -map 0:v -pix_fmt yuv420p -f framemd5 - 2>/dev/null"));
        for (std::string line; std::getline(md5, line);)
            if (!line.empty() && line[0] != '#')
                m_frames.push_back(line.substr(line.rfind(',') + 2));
        ASSERT_EQ(m_frames.size(), 100u);
        ASSERT_TRUE(qvmediatest::Shell("ffmpeg -v error -y -i '" + m_src +
                                       "' -vn -ac 1 -ar 16000 -f s16le '" + m_dir + "/ref.pcm'"));
        m_nginx.SetListenAddress(m_host);
        m_nginx.SetRtmpApplications({"live"});
        ASSERT_TRUE(StartNginx());
    }
    void TearDown() override {
        m_player.reset();
        Pump([] { return false; }, 50);
        m_ffmpeg.Stop();
        m_nginx.Stop();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    bool StartNginx() {
        m_livePort = m_livePort ? m_livePort : qvtest::FreeLoopbackPort(m_host);
        const std::string locations =
            "location /httpstreamcmd/ { default_type text/plain; return 200 "
            "'joinresult({\"result\":0,\"sessionid\":3000000001,\"userid\":5,\"streamurl\":\"s\"})'; }\n"
            "location /live/ { limit_rate 60k; }\n"
            "location = /live/s4.flv { proxy_pass http://" +
            m_host + ":" + std::to_string(m_livePort) + "; proxy_buffering off; proxy_http_version 1.1; }\n";
        if (!m_nginx.Start(locations))
            return false;
        const std::string url = m_nginx.Url("");
        m_port = std::stoi(url.substr(url.rfind(':') + 1));
        return true;
    }
    void Publish(const std::string& stream) {
        ASSERT_TRUE(m_ffmpeg.Start({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", m_src, "-c",
                                    "copy", "-f", "flv", "rtmp://" + m_host + ":1935/live/" + stream},
                                   m_dir + "/ffmpeg.log"));
    }
    void Join(const std::string& rtmpUrl) {
        m_player = std::make_unique<CRtmpCDNPlayer>(1, 2, "viewer", "", static_cast<VideoRawType>(3),
                                                    AUDIO_16K_MONO, FALSE, m_dir, FALSE, FALSE, 0, rtmpUrl);
        m_player->m_portConfig = static_cast<DWORD>(m_port) << 16 | static_cast<DWORD>(m_port);
        UserStatus status;
        m_player->RegisterWrapper(&m_hostDouble, m_host, "top", FALSE, status);
        ASSERT_EQ(m_player->Join(&m_sink, SERVICE_WEBCAST, "conf1", "Conf", "", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
    }
    int Joins() const {
        int n = 0;
        for (const std::string& c : m_hostDouble.calls)
            n += c.rfind("OnJoin 6 ", 0) == 0;
        return n;
    }
    // Every picture is a frame of the source.
    void ExpectFramesOfSource() const {
        const std::set<std::string> frames(m_frames.begin(), m_frames.end());
        for (const std::string& p : m_sink.pictures)
            ASSERT_TRUE(frames.count(p)) << "a picture that is no frame of the source";
    }
    double PcmCorrelation() const {
        std::vector<int16_t> got(m_sink.pcm.size() / 2), ref;
        std::memcpy(got.data(), m_sink.pcm.data(), got.size() * 2);
        const std::string r = qvmediatest::ReadFile(m_dir + "/ref.pcm");
        ref.resize(r.size() / 2);
        std::memcpy(ref.data(), r.data(), ref.size() * 2);
        const size_t from = 8000, len = 1600;
        if (got.size() < from + len)
            return 0;
        double gg = 0, best = 0;
        for (size_t i = 0; i < len; ++i)
            gg += double(got[from + i]) * got[from + i];
        for (size_t off = 0; off + len <= ref.size(); ++off) {
            double gr = 0, rr = 0;
            for (size_t i = 0; i < len; ++i) {
                gr += double(got[from + i]) * ref[off + i];
                rr += double(ref[off + i]) * ref[off + i];
            }
            if (gg > 0 && rr > 0)
                best = std::max(best, gr / std::sqrt(gg * rr));
        }
        return best;
    }

    std::string m_dir, m_host, m_src;
    int m_port = 0;
    int m_livePort = 0; // ffmpeg's one-shot HTTP server behind nginx
    std::vector<std::string> m_frames;
    qvtest::NginxPeer m_nginx;
    qvtest::PeerProcess m_ffmpeg;
    livetest::CRecordingHost m_hostDouble;
    MediaSink m_sink;
    std::unique_ptr<CRtmpCDNPlayer> m_player;
};

TEST_F(CdnMediaNginxTest, RtmpPlaysAndReconnectsAfterRestart) {
    Publish("s1");
    Join("rtmp://" + m_host + ":1935/live/s1");
    ASSERT_TRUE(
        Pump([&] { return Joins() >= 1 && m_sink.pictures.size() > 50 && m_sink.pcm.size() > 64000; }, 20000))
        << m_hostDouble.Joined() << " pictures=" << m_sink.pictures.size() << " pcm=" << m_sink.pcm.size();
    EXPECT_EQ(m_hostDouble.calls.front(), "OnJoin 6 3000000001") << m_hostDouble.Joined();
    ExpectFramesOfSource();
    EXPECT_GT(PcmCorrelation(), 0.9);
    BYTE type = 0;
    EXPECT_EQ(m_player->GetAudioType(type), 0);
    EXPECT_EQ(type, 1);

    // nginx goes away and comes back: the stream is tried again within the
    // window, joins again and pictures flow once more.
    m_ffmpeg.Stop();
    m_nginx.Stop();
    ASSERT_TRUE(Pump([&] { return m_player->GetMediaStatus() == CRtmpCDNPlayer::MS_RECONNECT; }, 10000));
    ASSERT_TRUE(StartNginx());
    Publish("s1");
    const size_t before = m_sink.pictures.size();
    ASSERT_TRUE(Pump([&] { return Joins() >= 2 && m_sink.pictures.size() > before + 25; }, 30000))
        << m_hostDouble.Joined() << " pictures=" << m_sink.pictures.size();
    EXPECT_GE(m_sink.Count("OnReconnecting"), 1);
    ExpectFramesOfSource();
}

TEST_F(CdnMediaNginxTest, HttpFlvWhenRtmpCannotConnect) {
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + m_nginx.Root() + "/live' && cp '" + m_src + "' '" +
                                   m_nginx.Root() + "/live/s2.flv'"));
    const int dead = qvtest::FreeLoopbackPort();
    Join("rtmp://" + m_host + ":" + std::to_string(dead) + "/live/s2");
    ASSERT_TRUE(Pump([&] { return Joins() >= 1 && m_sink.pictures.size() > 10; }, 20000))
        << m_hostDouble.Joined() << " pictures=" << m_sink.pictures.size();
    // The whole file: every frame in order, then the stopped path (a new
    // attempt within the reconnect window, which plays it again).
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnReconnecting") >= 1; }, 30000)) << m_sink.Joined();
    ASSERT_TRUE(Pump([&] { return Joins() >= 2; }, 20000)) << m_hostDouble.Joined();
    ExpectFramesOfSource();
    // All frames of the first play in order (the gate may skip a few when the
    // decode thread lags, never reorder them).
    std::vector<std::string> first(m_sink.pictures.begin(),
                                   m_sink.pictures.begin() + std::min<size_t>(m_sink.pictures.size(), 60));
    auto it = m_frames.begin();
    for (const std::string& p : first) {
        it = std::find(it, m_frames.end(), p);
        ASSERT_NE(it, m_frames.end()) << "pictures out of order";
    }
    EXPECT_GT(m_sink.pcm.size(), 32000u);
}

TEST_F(CdnMediaNginxTest, HttpFlvBodyWithoutLengthPlays) {
    // ffmpeg's one-shot server behind nginx: a live body without a length,
    // every piece reported with 0, none of which ends the stream.
    ASSERT_TRUE(m_ffmpeg.Start({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", m_src, "-c",
                                "copy", "-f", "flv", "-listen", "1",
                                "http://" + m_host + ":" + std::to_string(m_livePort) + "/live/s4.flv"},
                               m_dir + "/ffmpeg.log"));
    // Waited for without connecting: the server takes one client only. The
    // address is part of the check: another test's listener may hold the same
    // port number on another loopback address.
    ASSERT_TRUE(Pump(
        [&] {
            return qvmediatest::Capture("ss -ltn 'src " + m_host +
                                        " and sport = :" + std::to_string(m_livePort) + "'")
                       .find("LISTEN") != std::string::npos;
        },
        10000, 20));
    const int dead = qvtest::FreeLoopbackPort();
    Join("rtmp://" + m_host + ":" + std::to_string(dead) + "/live/s4");
    ASSERT_TRUE(
        Pump([&] { return Joins() >= 1 && m_sink.pictures.size() > 75 && m_sink.pcm.size() > 64000; }, 20000))
        << m_hostDouble.Joined() << " pictures=" << m_sink.pictures.size() << " pcm=" << m_sink.pcm.size();
    EXPECT_EQ(Joins(), 1);
    EXPECT_EQ(m_sink.Count("OnReconnecting"), 0);
    EXPECT_EQ(m_player->GetMediaStatus(), CRtmpCDNPlayer::MS_PLAYING);
    ExpectFramesOfSource();
}

TEST_F(CdnMediaNginxTest, ConnectAnsweredAfterTimeOutIsIgnored) {
    Publish("s3");
    livetest::StartFakeClock();
    Join("rtmp://" + m_host + ":1935/live/s3");
    // The 3 s time-out fires before the main thread hears from the session.
    livetest::AdvanceMs(3100);
    Pump([] { return false; }, 1, 1);
    EXPECT_EQ(m_hostDouble.calls.front(), "OnJoin 9 0") << m_hostDouble.Joined();
    Pump([] { return false; }, 1500);
    livetest::StopFakeClock();
    EXPECT_EQ(Joins(), 0) << m_hostDouble.Joined();
    EXPECT_TRUE(m_sink.pictures.empty());
}

} // namespace cdn_media_nginx_test
