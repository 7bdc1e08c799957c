// Segment demultiplexing of the HLS live player against ffmpeg-made segments
// and ffprobe's packet lists: the video NAL units and the ADTS frames on the
// two tag lists, the stamps that pace output, and bodies that are no segment.
#include <set>

#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"

namespace hls_live_player_demux_test {

using qvmediatest::ProbePackets;
using qvmediatest::ReadFile;
using qvmediatest::Shell;

// Checks the player's segment demultiplexing against two MPEG-TS segments that ffmpeg encodes once
// per suite into a shared temporary directory: one with audio and video, one with video only. Each
// test hands a segment's bytes to M3U8Parser and compares the resulting audio and video tag lists
// and pacing stamps with ffprobe's packet list. s_ok records whether both encodes succeeded, and
// SetUp fails every test that is not skipped when it is false.
class HlsLiveDemuxTest : public hlstest::HlsPlayerFixture {
protected:
    static void SetUpTestSuite() {
        // Without ffmpeg no directory is made, so s_dir stays empty and TearDownTestSuite has
        // nothing to remove.
        if (!qvmediatest::HaveFfmpeg())
            return;
        s_dir = qvtest::MakeTempDir("hls_live_demux");
        // The && runs the video-only encode, where -an drops the audio stream, only when the first
        // encode succeeded.
        s_ok = Shell("ffmpeg -v error -y " + hlstest::Inputs(2) + hlstest::kEncode + "-f mpegts " + s_dir +
                     "/av.ts") &&
               Shell("ffmpeg -v error -y " + hlstest::Inputs(2) + hlstest::kEncode + "-an -f mpegts " +
                     s_dir + "/v.ts");
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty())
            qvtest::RemoveTree(s_dir);
    }
    void SetUp() override {
        hlstest::HlsPlayerFixture::SetUp();
        // Returning before the assertion keeps a test the base fixture skipped from being counted
        // as a failure.
        if (IsSkipped())
            return;
        ASSERT_TRUE(s_ok) << "fixtures were not made";
        MakePlayer();
    }
    static std::string s_dir;
    static bool s_ok;
};
std::string HlsLiveDemuxTest::s_dir;
bool HlsLiveDemuxTest::s_ok = false;

TEST_F(HlsLiveDemuxTest, AudioFramesAndVideoUnitsMatchFfprobe) {
    const std::string path = s_dir + "/av.ts";
    // The parser is handed a segment body here rather than a playlist; 0 means it was
    // demultiplexed.
    ASSERT_EQ(0, m_player->M3U8Parser(ReadFile(path)));
    std::vector<int64_t> probeAudio;
    std::set<int64_t> probeVideo;
    for (const qvmediatest::ProbePacket& p : ProbePackets(path)) {
        // Every packet that is not audio counts as video. Video stamps are compared as sets, so
        // order and repeated pts are ignored.
        if (p.type == "audio")
            probeAudio.push_back(p.pts);
        else
            probeVideo.insert(p.pts);
    }
    const CHlsLivePlayer::TagList audio = m_player->TakeAudioTagsForTest();
    const CHlsLivePlayer::TagList video = m_player->TakeVideoTagsForTest();
    ASSERT_EQ(probeAudio.size(), audio.size());
    size_t i = 0;
    for (const CSmartPointer<CTsTag>& tag : audio) {
        // Frames are stamped evenly at whole ticks of their duration from
        // their packet's pts; ffprobe carries the fraction on (under a tick
        // per frame of a packet), far below one frame's 2089.
        EXPECT_NEAR(probeAudio[i], tag->m_pts, 90) << i;
        EXPECT_EQ(2089, tag->m_duration);
        ++i;
    }
    std::set<int64_t> videoPts;
    for (const CSmartPointer<CTsTag>& tag : video) {
        // These are the H.264 NAL unit types for a non-IDR slice, an IDR slice, an SPS and a PPS.
        EXPECT_TRUE(tag->m_type == 1 || tag->m_type == 5 || tag->m_type == 7 || tag->m_type == 8)
            << tag->m_type;
        videoPts.insert(tag->m_pts);
    }
    EXPECT_EQ(probeVideo, videoPts);
    // The begin stamp is in milliseconds: 90 kHz ticks divided by 90, so 126000 ticks gives 1400
    // ms.
    EXPECT_EQ(audio.front()->m_pts / 90, m_player->BeginStampForTest());
    EXPECT_FALSE(m_player->NoAudioTagsForTest());
}

TEST_F(HlsLiveDemuxTest, VideoOnlySegmentPacesOnItsVideo) {
    const std::string path = s_dir + "/v.ts";
    ASSERT_EQ(0, m_player->M3U8Parser(ReadFile(path)));
    EXPECT_EQ(0u, m_player->AudioTagsForTest());
    const CHlsLivePlayer::TagList video = m_player->TakeVideoTagsForTest();
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(m_player->NoAudioTagsForTest());
    // With no audio tags the begin stamp stays 0, and the final stamp is taken from the first
    // video pts instead.
    EXPECT_EQ(0, m_player->BeginStampForTest());
    EXPECT_EQ(video.front()->m_pts / 90, m_player->FinalStampForTest());
}

TEST_F(HlsLiveDemuxTest, NoSegmentChangesNothing) {
    ASSERT_EQ(0, m_player->M3U8Parser(ReadFile(s_dir + "/av.ts")));
    const size_t audio = m_player->AudioTagsForTest();
    const size_t video = m_player->VideoTagsForTest();
    const int64_t begin = m_player->BeginStampForTest();
    // Neither 4000 junk bytes nor playlist text is taken as a segment. An empty body returns 0,
    // yet the checks below show it adds nothing.
    EXPECT_EQ(RV_ERROR_FAILURE, m_player->M3U8Parser(std::string(4000, 'x')));
    EXPECT_EQ(RV_ERROR_FAILURE, m_player->M3U8Parser("#EXTM3U\n#EXTINF:1,\na.ts\n"));
    EXPECT_EQ(0, m_player->M3U8Parser(""));
    EXPECT_EQ(audio, m_player->AudioTagsForTest());
    EXPECT_EQ(video, m_player->VideoTagsForTest());
    EXPECT_EQ(begin, m_player->BeginStampForTest());
}

} // namespace hls_live_player_demux_test
