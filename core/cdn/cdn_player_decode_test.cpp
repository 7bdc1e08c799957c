// The CDN player's routing and decoding fed with ffmpeg-made FLV tags
// directly (no network): pictures equal ffmpeg's framemd5 of the same frames,
// also across a closed-video period whose cache is replayed on the video
// decode thread; PCM correlates with ffmpeg's decode; the audio decoder is
// remade when the stream switches from AAC to Speex; speaker mode routes
// buffered video at once; catch-up play shortens the audio; a picture that
// arrives after the player is gone is deleted unhandled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/cdn/cdn_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace cdn_decode_test {

constexpr VideoRawType kI420 = static_cast<VideoRawType>(3);

std::string LowerHexMd5(const BYTE* data, DWORD len) {
    std::string hex;
    CUtilAPI::HexMD5(data, len, hex);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

class DecodeSink : public livetest::CRecordingSink {
public:
    void OnAudio(DWORD stamp, const BYTE* pcm, DWORD length, WORD) override {
        this->pcm.append(reinterpret_cast<const char*>(pcm), length);
        audioStamps.push_back(stamp);
    }
    void OnVideo(DWORD stamp, const BYTE* picture, DWORD length, DWORD, DWORD, BOOL) override {
        pictures.push_back(LowerHexMd5(picture, length));
        raw.push_back(std::string(reinterpret_cast<const char*>(picture), length));
        videoStamps.push_back(stamp);
    }
    void OnBuffer(BOOL on) override { events.push_back(on ? "OnBuffer 1" : "OnBuffer 0"); }
    int OnGetAudioQueueLen() override { return queueLen; }

    std::string pcm;
    std::vector<std::string> pictures;
    std::vector<std::string> raw;
    std::vector<DWORD> audioStamps, videoStamps;
    int queueLen = 0;
};

// ffmpeg's frame md5 list of the video of a file, as I420.
std::vector<std::string> FrameMd5(const std::string& path) {
    std::istringstream in(qvmediatest::Capture("ffmpeg -v error -i '" + path +
                                               "' -map 0:v -pix_fmt yuv420p -f framemd5 - 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        out.push_back(line.substr(line.rfind(',') + 2));
    }
    return out;
}

std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// The best normalised correlation of a window of got against ref at any offset.
double BestCorrelation(const std::vector<int16_t>& got, size_t from, size_t len,
                       const std::vector<int16_t>& ref) {
    if (got.size() < from + len || ref.size() < len)
        return 0;
    double gg = 0;
    for (size_t i = 0; i < len; ++i)
        gg += double(got[from + i]) * got[from + i];
    double best = 0;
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

class CdnPlayerDecodeTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg missing";
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-cdn-decode");
    }
    void TearDown() override {
        m_player.reset();
        Pump([] { return false; }, 20);
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    // A joined player whose media neither connects nor reconnects: nothing
    // listens where it points, and the test sets it playing itself.
    void MakePlayer(VideoRawType video) {
        const int dead = qvtest::FreeLoopbackPort();
        m_player = std::make_unique<CRtmpCDNPlayer>(1, 2, "viewer", "", video, AUDIO_16K_MONO, FALSE, m_dir,
                                                    FALSE, FALSE, 0,
                                                    "rtmp://127.0.0.1:" + std::to_string(dead) + "/live/s");
        m_player->m_portConfig = static_cast<DWORD>(dead) << 16 | static_cast<DWORD>(dead);
        UserStatus status;
        m_player->RegisterWrapper(&m_host, "127.0.0.1", "top", FALSE, status);
        ASSERT_EQ(m_player->Join(&m_sink, SERVICE_WEBCAST, "conf1", "Conf", "", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
        m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_PLAYING);
    }
    std::string MakeFlv(const std::string& name, const std::string& audio) {
        const std::string path = m_dir + "/" + name;
        EXPECT_TRUE(qvmediatest::Shell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=4 -f lavfi -i \"" + audio +
            "\" -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 " +
            (audio.find("16000") != std::string::npos ? "-c:a libspeex -ac 1" : "-c:a aac -b:a 64k -ac 1") +
            " -shortest -f flv '" + path + "'"));
        return path;
    }
    void Route(const qvmediatest::RawFlvTag& tag) {
        CDataPackage pkg(static_cast<DWORD>(tag.payload.size()), tag.payload.data(),
                         CDataPackage::DONT_DELETE, static_cast<DWORD>(tag.payload.size()));
        m_player->HandleAVData_i(pkg, tag.type == 8 ? 1 : 0, tag.timestamp);
    }
    bool WaitPictures(size_t n) {
        return Pump([&] { return m_sink.pictures.size() >= n; }, 10000, 1);
    }

    std::string m_dir;
    livetest::CRecordingHost m_host;
    DecodeSink m_sink;
    std::unique_ptr<CRtmpCDNPlayer> m_player;
};

TEST_F(CdnPlayerDecodeTest, PicturesMatchFfmpegAcrossClosedVideo) {
    const std::string src = MakeFlv("av.flv", "sine=frequency=440:sample_rate=44100:duration=4");
    const std::vector<std::string> md5 = FrameMd5(src);
    ASSERT_EQ(md5.size(), 100u);
    MakePlayer(kI420);
    std::vector<std::string> expected;
    size_t frame = 0;
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(src))) {
        if (tag.type != 9)
            continue;
        if (tag.payload.size() < 2 || tag.payload[1] == 2)
            continue; // the end of the sequence
        const bool config = tag.payload[1] == 0;
        if (!config) {
            // Closed from frame 10 to 29 (closed twice), mid-group: the
            // frames after reopening decode right only if the cache was
            // replayed into the decoder first.
            if (frame == 10 || frame == 20)
                m_player->CloseVideo(TRUE);
            if (frame == 30) {
                m_player->CloseVideo(FALSE);
                m_player->CloseVideo(FALSE); // nothing more to replay
            }
        }
        Route(tag);
        if (config)
            continue;
        if (frame < 10 || frame >= 30) {
            expected.push_back(md5[frame]);
            // One frame at a time, so the key-frame gate never skips.
            ASSERT_TRUE(WaitPictures(expected.size())) << "frame " << frame;
        }
        ++frame;
    }
    EXPECT_EQ(m_sink.pictures, expected);
    EXPECT_TRUE(std::is_sorted(m_sink.videoStamps.begin(), m_sink.videoStamps.end()));
}

TEST_F(CdnPlayerDecodeTest, PassThroughGivesAnnexBThatFfmpegDecodes) {
    const std::string src = MakeFlv("av.flv", "sine=frequency=440:sample_rate=44100:duration=4");
    const std::vector<std::string> md5 = FrameMd5(src);
    MakePlayer(VIDEO_RAW_H264);
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(src)))
        if (tag.type == 9)
            Route(tag);
    ASSERT_EQ(m_sink.raw.size(), 100u); // the configuration gives no output
    ASSERT_GE(m_sink.raw[0].size(), 5u);
    EXPECT_EQ(m_sink.raw[0].substr(0, 5), std::string("\0\0\0\1\x67", 5)); // SPS first
    std::string stream;
    for (const std::string& unit : m_sink.raw)
        stream += unit;
    const std::string h264 = m_dir + "/out.h264";
    qvmediatest::WriteFile(h264, stream);
    EXPECT_EQ(FrameMd5(h264), md5);
}

TEST_F(CdnPlayerDecodeTest, PcmCorrelatesAndDecoderFollowsAacToSpeex) {
    const std::string aac = MakeFlv("aac.flv", "aevalsrc=sin(2*PI*(200+300*t)*t):s=44100:d=4");
    const std::string speex = MakeFlv("speex.flv", "aevalsrc=sin(2*PI*(300+200*t)*t):s=16000:d=4");
    const std::string ref = m_dir + "/ref.pcm";
    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -v error -y -i '" + aac + "' -vn -ac 1 -ar 16000 -f s16le '" + ref + "'"));
    MakePlayer(kI420);
    BYTE type = 9;
    EXPECT_EQ(m_player->GetAudioType(type), 0);
    EXPECT_EQ(type, 0); // before any audio: Speex
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(aac)))
        if (tag.type == 8)
            Route(tag);
    ASSERT_TRUE(Pump([&] { return m_sink.pcm.size() >= 100000; }, 10000)) << m_sink.pcm.size();
    Pump([] { return false; }, 100);
    const size_t aacBytes = m_sink.pcm.size();
    EXPECT_EQ(m_player->GetAudioType(type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_GT(BestCorrelation(Samples(m_sink.pcm), 16000, 1600, Samples(qvmediatest::ReadFile(ref))), 0.9);
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(speex)))
        if (tag.type == 8)
            Route(tag);
    ASSERT_TRUE(Pump([&] { return m_sink.pcm.size() >= aacBytes + 100000; }, 10000))
        << "no PCM after the switch to Speex: " << m_sink.pcm.size() - aacBytes;
    EXPECT_EQ(m_player->GetAudioType(type), 0);
    EXPECT_EQ(type, 0);
}

TEST_F(CdnPlayerDecodeTest, SpeakerRoutesBufferedVideoAndDropsAudio) {
    const std::string src = MakeFlv("av.flv", "sine=frequency=440:sample_rate=44100:duration=4");
    MakePlayer(VIDEO_RAW_H264);
    size_t video = 0;
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(src))) {
        if (tag.type != 8 && tag.type != 9)
            continue;
        CDataPackage pkg(static_cast<DWORD>(tag.payload.size()), tag.payload.data(),
                         CDataPackage::DONT_DELETE, static_cast<DWORD>(tag.payload.size()));
        m_player->OnRecvAVData(pkg, tag.type == 8 ? 1 : 0, 40);
        video += tag.type == 9 && tag.payload[1] != 0;
        if (video == 3)
            break;
    }
    ASSERT_GT(m_player->GetBufferCount(), 3u);
    m_player->StartSpeaker(1, 2); // video only: audio untouched, nothing routed
    EXPECT_EQ(m_sink.raw.size(), 0u);
    EXPECT_TRUE(m_host.Has("OnChangePublishStatus 0 0"));
    m_player->CloseAudio(TRUE);
    m_player->StartSpeakerAudio(1);
    EXPECT_EQ(m_player->GetBufferCount(), 0u);
    EXPECT_EQ(m_sink.raw.size(), 3u); // the three buffered pictures at once
    m_player->CloseAudio(FALSE);      // ignored while speaking
    m_player->StartSpeakerAudio(0);
    // Audio as it was before speaking: closed, so audio routed now is dropped.
    Pump([] { return false; }, 50);
    const size_t before = m_sink.pcm.size();
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(src)))
        if (tag.type == 8)
            Route(tag);
    Pump([] { return false; }, 300);
    EXPECT_EQ(m_sink.pcm.size(), before);
}

TEST_F(CdnPlayerDecodeTest, CatchUpShortensAudio) {
    const std::string src = MakeFlv("aac.flv", "aevalsrc=sin(2*PI*(200+300*t)*t):s=44100:d=4");
    const auto tags = qvmediatest::WalkFlv(qvmediatest::ReadFile(src));
    livetest::StartFakeClock();
    MakePlayer(kI420);
    // About 4 s of audio buffered at once: released at catch-up speed.
    DWORD stamp = 0;
    for (const auto& tag : tags) {
        if (tag.type != 8)
            continue;
        CDataPackage pkg(static_cast<DWORD>(tag.payload.size()), tag.payload.data(),
                         CDataPackage::DONT_DELETE, static_cast<DWORD>(tag.payload.size()));
        m_player->OnRecvAVData(pkg, 1, stamp == 0 ? 0 : 23);
        stamp += 23;
    }
    for (int i = 0; i < 400 && m_player->GetBufferCount() > 0; ++i) {
        livetest::AdvanceMs(40);
        m_player->HandleAVData();
        Pump([] { return false; }, 1, 1);
    }
    EXPECT_EQ(m_player->GetBufferCount(), 0u);
    Pump([] { return false; }, 300);
    livetest::StopFakeClock();
    const double seconds = m_sink.pcm.size() / 2 / 16000.0;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 3.2) << "no tempo change applied";
}

TEST_F(CdnPlayerDecodeTest, PictureForGonePlayerIsDeletedUnhandled) {
    const std::string src = MakeFlv("av.flv", "sine=frequency=440:sample_rate=44100:duration=4");
    MakePlayer(kI420);
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(src)))
        if (tag.type == 9)
            Route(tag);
    // Leave joins the decode threads: their pictures wait on this thread.
    m_player->Leave(0);
    m_player.reset();
    Pump([] { return false; }, 100);
    EXPECT_TRUE(m_sink.pictures.empty());
}

TEST_F(CdnPlayerDecodeTest, AttemptThatCannotStartRetriesOrReports) {
    // An address the HTTP-FLV switch cannot use: outside a reconnect the
    // facade hears it at once, during one the media timer tries again.
    m_player = std::make_unique<CRtmpCDNPlayer>(1, 2, "viewer", "", kI420, AUDIO_16K_MONO, FALSE, m_dir,
                                                FALSE, FALSE, 0, "rtmpx://127.0.0.1:1/live/s");
    UserStatus status;
    m_player->RegisterWrapper(&m_host, "127.0.0.1", "top", FALSE, status);
    EXPECT_EQ(m_player->Connect2HttpFlvSvr(), RV_ERROR_FAILURE);
    EXPECT_EQ(m_host.Joined(), "OnJoin 10 0");
    EXPECT_FALSE(m_player->RtmpTimerForTest().IsScheduled());
    m_player->SetReconnectForTest(0);
    EXPECT_EQ(m_player->Connect2HttpFlvSvr(), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->GetMediaStatus(), CRtmpCDNPlayer::MS_RECONNECT);
    EXPECT_TRUE(m_player->RtmpTimerForTest().IsScheduled());
    EXPECT_EQ(m_host.Joined(), "OnJoin 10 0");
    m_player->Leave(0);
}

} // namespace cdn_decode_test
