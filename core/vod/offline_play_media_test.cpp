// The recorded-session player's media side over a scripted reader fed with
// the frames of an ffmpeg-made recording: batch rules, pass-through Annex-B
// checked by ffprobe, the decode thread's pictures against ffmpeg's, padding
// pictures, seeks, and the races of a new recording and of Stop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/play/live_types.h"
#include "core/vod/vod_test_util.h"
#include "testing/recording_fixtures.h"

namespace {

using namespace vodtest;

// One video frame of the recording: the FLV tag's time stamp, whether the tag marks a key frame,
// and the tag body after its 5-byte AVC header.
struct Frame {
    DWORD time = 0;
    bool key = false;
    std::string payload; // NAL units behind 4-byte lengths
};

// Everything the tests feed to or compare with the player: the AVC configuration body, the video
// frames in file order, one ADTS frame per entry, and ffmpeg's decoded pictures laid end to end at
// width*height*3 bytes each.
struct Recording {
    std::string config;
    std::vector<Frame> frames;
    std::vector<std::string> adts;
    std::string rgb; // ffmpeg's pictures, rgb24
};

// ok is true only when both recordings loaded; the two differ only in picture size.
struct MediaFixtures {
    bool ok = false;
    std::string dir;
    Recording small; // 96x64
    Recording large; // 128x96
};

// Builds one FLV recording, keeps its video tags (FLV tag type 9) longer than the 5-byte AVC
// header, and sorts the sequence header into config and every other tag into frames.
bool Load(const std::string& dir, const std::string& name, const std::string& extra, Recording& rec) {
    const std::string flv = dir + "/" + name + ".flv";
    if (!qvtest::recording::MakeAvFlv(flv, 6, false, extra))
        return false;
    for (const auto& t : qvtest::recording::ScanFlv(flv)) {
        if (t.type != 9 || t.body.size() <= 5)
            continue;
        if (t.SeqHeader())
            rec.config = t.body.substr(5);
        else
            rec.frames.push_back(Frame{t.time, t.Key(), t.body.substr(5)});
    }
    const std::string aac = dir + "/" + name + ".aac";
    const std::string rgb = dir + "/" + name + ".rgb";
    // Copies the audio out as ADTS without re-encoding and decodes the video to raw rgb24 with
    // passthrough frame timing, so there is one picture per video frame; either command failing
    // fails the load.
    if (!qvmediatest::Shell("ffmpeg -v error -y -threads 1 -i '" + flv + "' -vn -c:a copy -f adts '" + aac +
                            "'") ||
        !qvmediatest::Shell("ffmpeg -v error -y -i '" + flv +
                            "' -fps_mode passthrough -sws_flags bicubic -pix_fmt rgb24 -f rawvideo '" + rgb +
                            "'"))
        return false;
    rec.adts = qvtest::recording::SplitAdts(qvmediatest::ReadFile(aac));
    rec.rgb = qvmediatest::ReadFile(rgb);
    // A load counts as good only with a configuration, more than 100 frames and at least one audio
    // frame.
    return !rec.config.empty() && rec.frames.size() > 100 && !rec.adts.empty();
}

MediaFixtures& Fixtures() {
    // Built once, on the first call, and shared by every test; a failed load leaves ok false, so
    // each test is skipped in SetUp.
    static MediaFixtures f = [] {
        MediaFixtures m;
        m.dir = qvtest::MakeTempDir("qv-vodmedia");
        m.ok = Load(m.dir, "small", "", m.small) && Load(m.dir, "large", "-s 128x96", m.large);
        return m;
    }();
    return f;
}

// The clock stands still: frames handed over together never wait long
// enough to count as a backlog, however slowly a loaded machine decodes.
int64_t StillClock() {
    return 5000000000;
}

class OfflinePlayMediaTest : public PlayerFixture {
protected:
    void SetUp() override {
        // The still clock goes in before the fixture's own setup and comes out only after its
        // teardown, so no player ever runs on the real clock.
        SetMonotonicSourceForTest(&StillClock);
        PlayerFixture::SetUp();
        if (!Fixtures().ok)
            GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
    }
    void TearDown() override {
        PlayerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
    }
    static const Recording& Small() { return Fixtures().small; }
    // Items of the frames [from, to) of a recording, the configuration first
    // when asked, with the audio frames of the same span.
    static FlvDataList Items(const Recording& rec, size_t from, size_t to, bool config, bool audio = false) {
        // The configuration item takes the time of the first frame in the span; audio frame i goes
        // right after video frame i with the same time stamp, and only while the recording has
        // that many ADTS frames.
        FlvDataList items;
        if (config)
            items.push_back(MediaItem(rec.frames[from].time, TAG_AVC_CONFIG, rec.config));
        // The span is cut at the end of the recording, so a too-large `to` yields fewer items
        // rather than reading past the frames.
        for (size_t i = from; i < to && i < rec.frames.size(); ++i) {
            const Frame& f = rec.frames[i];
            items.push_back(MediaItem(f.time, f.key ? TAG_VIDEO_KEY : TAG_VIDEO_INTER, f.payload));
            if (audio && i < rec.adts.size())
                items.push_back(MediaItem(f.time, TAG_AUDIO, rec.adts[i]));
        }
        return items;
    }
    bool WaitPictures(size_t n) {
        // Polls under the sink's mutex, since pictures arrive from the player's thread; true once
        // at least n pictures have come.
        return Pump([&] {
            std::lock_guard<std::mutex> g(m_sink.m_mutex);
            return m_sink.videos.size() >= n;
        });
    }
    // rfind at position 0 is a starts-with test; no match gives events.size(), which callers check
    // against before indexing.
    size_t Index(const std::vector<std::string>& events, const std::string& prefix) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].rfind(prefix, 0) == 0)
                return i;
        return events.size();
    }
};

TEST_F(OfflinePlayMediaTest, DecodeThreadPicturesMatchFfmpeg) {
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    m_sink.Clear();
    // Two batches, the second one's key frame first: every picture of both.
    ASSERT_TRUE(Small().frames[50].key);
    FlvDataList items = Items(Small(), 0, 50, true, true);
    r->sink->OnPackage(items);
    ASSERT_TRUE(WaitPictures(50)) << m_sink.Joined();
    FlvDataList rest = Items(Small(), 50, 60, false, true);
    r->sink->OnPackage(rest);
    ASSERT_TRUE(WaitPictures(60)) << m_sink.Joined();
    const std::vector<std::string> ev = m_sink.Events();
    const size_t begin = Index(ev, "OnVideoBegin");
    const size_t param = Index(ev, "OnVideoParam");
    // The trailing space keeps OnVideoBegin and OnVideoParam from matching, so this finds the
    // first picture.
    const size_t video = Index(ev, "OnVideo ");
    ASSERT_LT(video, ev.size());
    EXPECT_LT(begin, video);
    // The size report must come directly before the first picture.
    EXPECT_EQ(param + 1, video) << m_sink.Joined();
    // The report gives the height before the width: 64 96 for the 96x64 recording.
    EXPECT_EQ(ev[param], "OnVideoParam " + std::to_string(Small().frames[0].time) + " 64 96 1");
    EXPECT_EQ(m_sink.Count("OnVideoParam"), 1u);
    EXPECT_EQ(m_sink.Count("OnFirstFrameNfy"), 1u);
    EXPECT_EQ(m_sink.Count("OnVideoEnd"), 0u);
    // 96*64*3 = 18432 bytes per rgb24 picture; picture i starts at byte i*18432 of ffmpeg's
    // output.
    const size_t frameBytes = 96 * 64 * 3;
    for (size_t i = 0; i < 60; ++i) {
        ASSERT_EQ(m_sink.videos[i].size(), frameBytes);
        EXPECT_EQ(m_sink.videoTimes[i], Small().frames[i].time);
        // A PSNR above 40 dB allows for small differences between the two decoders and scalers.
        EXPECT_GT(Psnr(m_sink.videos[i], Small().rgb.substr(i * frameBytes, frameBytes)), 40.0) << i;
    }
    // AAC at 44.1 kHz decoded to the 16 kHz mono the application asked for
    // (the decoder's first frame primes it and gives nothing).
    EXPECT_GE(m_sink.audioBlocks.size(), 59u);
    // 16-bit samples, so the byte count must be even.
    EXPECT_EQ(m_sink.audio.size() % 2, 0u);
}

TEST_F(OfflinePlayMediaTest, OverloadedBatchKeepsKeyFramesAndData) {
    const Recording& rec = Small();
    // av counts the media items of the batch, configuration included: 201 is one over 200, 200 is
    // right at it.
    for (int av : {201, 200}) {
        SCOPED_TRACE(av);
        Make(VIDEO_RAW_H264, AUDIO_16K_MONO);
        ScriptedReader* r = OpenFlv();
        ASSERT_TRUE(r);
        m_sink.Clear();
        FlvDataList items;
        items.push_back(MediaItem(0, TAG_AVC_CONFIG, rec.config));
        // 1 key + 49 inter frames + the rest audio, then data up to 250 items.
        for (int i = 0; i < 50; ++i)
            items.push_back(MediaItem(rec.frames[i].time, rec.frames[i].key ? TAG_VIDEO_KEY : TAG_VIDEO_INTER,
                                      rec.frames[i].payload));
        // 1 configuration + 50 video + (av - 51) audio items make exactly av media items; for 201
        // that is 150 audio frames.
        for (int i = 0; i < av - 51; ++i)
            items.push_back(MediaItem(2000 + i, TAG_AUDIO, rec.adts[i]));
        // Data items fill the batch to 250; each still yields one OnLayoutSet however the media is
        // treated, so 49 for 201 and 50 for 200.
        while (items.size() < 250)
            items.push_back(DataItem(3000, CDataInfo(DATA_LAYOUT, 1, "")));
        r->sink->OnPackage(items);
        if (av == 201) {
            // Over the limit only the key frame's picture comes through, and no audio at all.
            EXPECT_EQ(m_sink.videos.size(), 1u);
            EXPECT_TRUE(m_sink.audioBlocks.empty());
            // The gate is shut again: inter frames wait for the next key frame.
            FlvDataList inter = Items(rec, 1, 3, false);
            r->sink->OnPackage(inter);
            EXPECT_EQ(m_sink.videos.size(), 1u);
        } else {
            EXPECT_EQ(m_sink.videos.size(), 50u);
            // 200 - 51 = 149 audio frames, less the one the decoder takes to prime: at least 148
            // blocks.
            EXPECT_GE(m_sink.audioBlocks.size(), static_cast<size_t>(av - 52));
        }
        EXPECT_EQ(m_sink.Count("OnLayoutSet"), static_cast<size_t>(250 - av));
    }
}

TEST_F(OfflinePlayMediaTest, PassThroughStartsAtAKeyFrameAndReplaysKeptFramesAsAnnexB) {
    const Recording& rec = Small();
    Make(VIDEO_RAW_H264, AUDIO_16K_MONO);
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    m_sink.Clear();
    FlvDataList items;
    items.push_back(MediaItem(0, TAG_AVC_CONFIG, rec.config));
    // Frame 1 is an inter frame; with no key frame yet, pass-through must drop it.
    items.push_back(MediaItem(rec.frames[1].time, TAG_VIDEO_INTER, rec.frames[1].payload));
    r->sink->OnPackage(items);
    EXPECT_TRUE(m_sink.videos.empty()); // an inter frame before any key frame
    // While video is closed, frames are kept instead of passed on.
    ASSERT_EQ(m_player->CloseVideo(1), RV_OK);
    // Frames 0 to 11: the key frame and the first 11 inter frames of its group.
    FlvDataList gop = Items(rec, 0, 12, false);
    r->sink->OnPackage(gop);
    EXPECT_TRUE(m_sink.videos.empty());
    // Reopening hands over all 12 kept frames at once, before CloseVideo returns.
    ASSERT_EQ(m_player->CloseVideo(0), RV_OK);
    ASSERT_EQ(m_sink.videos.size(), 12u);
    std::string stream;
    for (size_t i = 0; i < 12; ++i) {
        // Each replayed frame carries the time of the last kept frame, not its own.
        EXPECT_EQ(m_sink.videoTimes[i], rec.frames[11].time);
        stream += m_sink.videos[i];
    }
    // The 4-byte Annex-B start code followed by NAL header 0x67, the sequence parameter set, so
    // the stream opens with its parameters.
    EXPECT_EQ(stream.compare(0, 5, std::string("\0\0\0\1\x67", 5)), 0); // SPS first
    const std::string file = m_dir + "/replay.h264";
    qvmediatest::WriteFile(file, stream);
    // ffprobe must read the joined replay as a 96x64 H.264 stream of exactly 12 frames.
    EXPECT_EQ(qvmediatest::Capture("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=nb_read_frames,width,height -of csv=p=0 '" +
                                   file + "'"),
              "96,64,12\n");
}

TEST_F(OfflinePlayMediaTest, DecodeModeReplayReportsOnlyTheSize) {
    const Recording& rec = Small();
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    FlvDataList first = Items(rec, 0, 5, true);
    r->sink->OnPackage(first);
    ASSERT_TRUE(WaitPictures(5));
    ASSERT_EQ(m_player->CloseVideo(1), RV_OK);
    // Frames 50 to 59, one group of pictures, kept while video is closed in decode mode.
    FlvDataList gop = Items(rec, 50, 60, false);
    r->sink->OnPackage(gop);
    // Cleared after the kept frames go in, so only what reopening produces is looked at.
    m_sink.Clear();
    ASSERT_EQ(m_player->CloseVideo(0), RV_OK);
    // Reopening in decode mode reports the size once, stamped with the last kept frame (59), and
    // shows no picture.
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnVideoParam") == 1; })) << m_sink.Joined();
    EXPECT_EQ(m_sink.Events()[0], "OnVideoParam " + std::to_string(rec.frames[59].time) + " 64 96 1");
    FlvDataList next = Items(rec, 60, 61, false);
    r->sink->OnPackage(next);
    ASSERT_TRUE(WaitPictures(1));
    EXPECT_EQ(m_sink.videoTimes[0], rec.frames[60].time);
    // Frame 60 still matches ffmpeg's picture, so the kept frames were decoded as references; its
    // offset is 60*18432.
    EXPECT_GT(Psnr(m_sink.videos[0], rec.rgb.substr(60 * 96 * 64 * 3, 96 * 64 * 3)), 40.0);
}

// The signature made by md5sum from the NAL unit of a key frame.
std::string PaddingValue(const Frame& key, int extra) {
    // The NAL unit is the payload after its 4-byte length prefix.
    const std::string file = Fixtures().dir + "/nal";
    qvmediatest::WriteFile(file, key.payload.substr(4));
    // md5sum prints 32 hex digits before the file name; only the digits are kept.
    std::string md5 = qvmediatest::Capture("md5sum '" + file + "'").substr(0, 32);
    // The value is "length,digest"; extra is added to the length, so extra 1 gives a size that no
    // longer matches the frame.
    return std::to_string(key.payload.size() - 4 + static_cast<size_t>(extra)) + "," + md5;
}

TEST_F(OfflinePlayMediaTest, PaddingPicturesAreHiddenAndReportedAsVideoEnd) {
    const Recording& rec = Small();
    // Key frames at 0, 50, 100 (a 2 s GOP at 25 fps); the second one pads.
    ASSERT_TRUE(rec.frames[50].key && rec.frames[100].key);
    const std::string one = rec.frames[50].payload;
    // The big-endian length prefix plus its 4 bytes equals the payload size, so the payload is a
    // single NAL unit and the signature covers the whole frame.
    ASSERT_EQ(static_cast<size_t>((static_cast<uint8_t>(one[0]) << 24 | static_cast<uint8_t>(one[1]) << 16 |
                                   static_cast<uint8_t>(one[2]) << 8 | static_cast<uint8_t>(one[3])) +
                                  4),
              one.size())
        << "the key frame holds one NAL unit";
    for (int extra : {0, 1}) {
        for (bool upper : {false, true}) {
            SCOPED_TRACE(std::to_string(extra) + (upper ? " upper" : " lower"));
            std::string value = PaddingValue(rec.frames[50], extra);
            // The upper-case run expects the same results, so the digest must be matched
            // regardless of case.
            if (upper)
                for (char& c : value)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
            ScriptedReader* r = OpenFlv(10, "loadvideomd5=\"" + value + "\"");
            ASSERT_TRUE(r);
            m_sink.Clear();
            FlvDataList items = Items(rec, 0, 110, true);
            r->sink->OnPackage(items);
            // A matching signature hides frames 50 to 99, the padding frame's group: 110 - 50 = 60
            // pictures; a mismatch shows all 110.
            const size_t shown = extra ? 110u : 60u;
            ASSERT_TRUE(WaitPictures(shown)) << m_sink.Joined();
            ASSERT_TRUE(Pump([&] { return true; }, 200));
            std::vector<std::string> marks;
            for (const std::string& e : m_sink.Events())
                if (e == "OnVideoBegin" || e == "OnVideoEnd")
                    marks.push_back(e);
            if (extra) {
                EXPECT_EQ(marks, std::vector<std::string>{"OnVideoBegin"});
            } else {
                // The hidden span is bracketed: OnVideoEnd when the padding frame comes,
                // OnVideoBegin again at the next key frame.
                EXPECT_EQ(marks, (std::vector<std::string>{"OnVideoBegin", "OnVideoEnd", "OnVideoBegin"}));
                EXPECT_EQ(m_sink.videos.size(), 60u);
                // With frames 50 to 99 hidden, the 51st picture shown is frame 100.
                EXPECT_EQ(m_sink.videoTimes[50], rec.frames[100].time);
            }
        }
    }
}

TEST_F(OfflinePlayMediaTest, SeekShowsThePictureAtTheTargetAndNothingOlder) {
    const Recording& rec = Small();
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    FlvDataList first = Items(rec, 0, 40, true);
    r->sink->OnPackage(first);
    // Seek into the third GOP: its key frame (100) up to the target frame 112.
    r->seekReached = rec.frames[100].time;
    r->seekGroup = Items(rec, 100, 113, false);
    ASSERT_EQ(m_player->Seek(rec.frames[112].time), RV_OK);
    // Events before this index belong to the first batch; only later pictures count as the seek's.
    const size_t seekAt = m_sink.Events().size();
    FlvDataList after = Items(rec, 113, 116, false);
    r->sink->OnPackage(after);
    ASSERT_TRUE(Pump([&] {
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        return !m_sink.videoTimes.empty() && m_sink.videoTimes.back() == rec.frames[115].time;
    })) << m_sink.Joined();
    const std::vector<std::string> ev = m_sink.Events();
    std::vector<std::string> shown;
    for (size_t i = seekAt; i < ev.size(); ++i)
        if (ev[i].rfind("OnVideo ", 0) == 0)
            shown.push_back(ev[i]);
    ASSERT_FALSE(shown.empty());
    // The catch-up frames 100 to 111 are decoded but not shown; the first picture is the target
    // frame 112.
    EXPECT_EQ(shown.front(), "OnVideo " + std::to_string(rec.frames[112].time)) << m_sink.Joined();
    // Frames 112 to 115: four pictures after the seek.
    EXPECT_EQ(shown.size(), 4u);
    // OnSeek reports the key frame the reader reached, not the requested target.
    EXPECT_NE(std::find(ev.begin(), ev.end(), "OnSeek " + std::to_string(rec.frames[100].time)), ev.end());
    const std::string& last = m_sink.videos.back();
    EXPECT_GT(Psnr(last, rec.rgb.substr(115 * 96 * 64 * 3, 96 * 64 * 3)), 40.0);
}

TEST_F(OfflinePlayMediaTest, NewSizeIsReportedRightBeforeItsFirstPicture) {
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    FlvDataList a = Items(Small(), 0, 3, true);
    r->sink->OnPackage(a);
    ASSERT_TRUE(WaitPictures(3));
    m_sink.Clear();
    const Recording& large = Fixtures().large;
    FlvDataList b = Items(large, 0, 3, true);
    r->sink->OnPackage(b);
    ASSERT_TRUE(WaitPictures(3));
    const std::vector<std::string> ev = m_sink.Events();
    const size_t video = Index(ev, "OnVideo ");
    ASSERT_GE(video, 1u);
    // The larger recording's size, height first (96 128), must come right before its first
    // picture.
    EXPECT_EQ(ev[video - 1], "OnVideoParam " + std::to_string(large.frames[0].time) + " 96 128 1");
    // 128*96*3 = 36864 bytes: even the first picture after the change has the new size.
    EXPECT_EQ(m_sink.videos[0].size(), 128u * 96 * 3);
}

// Frames of one recording still queued when the next one starts, and a Stop
// that races a key frame: nothing of the old recording is shown and nothing
// touches a freed decoder (run under ThreadSanitizer too).
TEST_F(OfflinePlayMediaTest, NewRecordingAndStopRaceTheDecodeThread) {
    const Recording& rec = Small();
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO);
    for (int round = 0; round < 3; ++round) {
        ScriptedReader* r = OpenFlv();
        ASSERT_TRUE(r);
        // 150 frames queued for the decode thread, most of which are still pending when the next
        // recording starts.
        FlvDataList items = Items(rec, 0, 150, true);
        r->sink->OnPackage(items);
        // A second recording at once: its OnInit replaces the decoder.
        ASSERT_EQ(PlayCached("starttime=\"2014-01-01\"", "other" + std::to_string(round)), RV_OK);
        // The reader of the recording just started, which must be a new one.
        ScriptedReader* r2 = m_log.Last();
        ASSERT_NE(r2, r);
        m_sink.Clear();
        r2->sink->OnInit(0, 1, 1, 128, 96, 6000, nullptr, 10, 7);
        FlvDataList next = Items(Fixtures().large, 0, 5, true);
        r2->sink->OnPackage(next);
        ASSERT_TRUE(WaitPictures(5)) << m_sink.Joined();
        // Every picture has the larger size, so nothing left over from the first recording's queue
        // was shown.
        for (const std::string& v : m_sink.videos)
            EXPECT_EQ(v.size(), 128u * 96 * 3);
        // Stop right behind a key frame.
        FlvDataList key = Items(rec, 50, 51, false);
        r2->sink->OnPackage(key);
        EXPECT_EQ(m_player->Stop(), RV_OK);
        const size_t before = m_sink.videos.size();
        // Runs the loop for a while with a condition that never holds; the timeout result is
        // ignored, and only the picture count afterwards matters.
        ASSERT_TRUE(Pump([&] { return false; }, 100) || true);
        EXPECT_EQ(m_sink.videos.size(), before);
    }
    // Set to null so the fixture's teardown does not delete the player a second time.
    delete m_player; // joins the thread with frames possibly still queued
    m_player = nullptr;
}

} // namespace
