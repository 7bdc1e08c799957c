// The decode pipeline on its own, with a recording host: pictures from the
// decode thread wait for the tick, and pictures that come back after the
// pipeline is gone (deleted with frames queued) are deleted unshown. ASan
// checks that every message and picture is freed.
#include "core/live/common/media/live_decode_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/rtmp_player_interface.h"
#include "core/media/media_test_util.h"
#include "testing/h264_fixture.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace live_decode_pipeline_test {

// Stands in for the player: its sink records the pictures and audio shown;
// the decode thread can be held at its n-th frame.
struct Host : ILiveDecodeHost, IRtmpPlayerSink {
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override {
        IRtmpPlayerSink* const sink = this;
        call(sink);
    }
    bool DecodeAudioOff() override { return false; }
    bool DecodeVideoOff() override { return false; }
    bool DecodeWanted() override {
        if (++asked == holdAt) {
            held = true;
            while (!released)
                std::this_thread::yield();
        }
        return true;
    }
    void DecodeAudioCodec(bool aac) override { codecs.push_back(aac); }
    bool DecodeOutputWanted() override { return outputWanted; }
    void DecodeOutputDone(bool isAudio) override { ++(isAudio ? audioDone : videoDone); }
    void OnVideo(DWORD time, const BYTE* picture, DWORD length, DWORD, DWORD, BOOL) override {
        shown.push_back(time);
        std::string md5;
        CUtilAPI::HexMD5(picture, length, md5);
        md5s.push_back(md5);
    }
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override {
        ++audio;
        audioBytes += length;
    }

    std::atomic<int> asked{0};
    int holdAt = 0; // 0: never held
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::vector<bool> codecs;
    std::vector<DWORD> shown;
    std::vector<std::string> md5s; // of each picture shown
    int audio = 0;
    size_t audioBytes = 0;
    bool outputWanted = true;
    int audioDone = 0;
    int videoDone = 0;
};

// A stage that gives out each block it takes `copies` times and notes the
// speed it was handed (audio thread).
struct CopyStage : ILiveAudioStage {
    void Process(const BYTE* pcm, DWORD length, float speed, const Output& out) override {
        ++calls;
        speeds.push_back(speed);
        for (int i = 0; i < copies; ++i)
            out(pcm, length);
    }
    int copies = 1;
    std::atomic<int> calls{0};
    std::vector<float> speeds;
};

// A key-frame gate that skips while two key frames are ahead, or one more
// than 100 ms ahead, until the next key frame; it counts what it saw.
struct CCdnLikeGate : ILiveKeyFrameGate {
    void KeyPosted(DWORD stamp) override {
        ++posted;
        ++ahead;
        newest = stamp;
    }
    bool MarkerReached() override {
        ++reached;
        --ahead;
        return true;
    }
    bool Drop(DWORD stamp, bool key, DWORD*, DWORD*) override {
        if (ahead >= 2 || (ahead == 1 && newest > stamp + 100))
            return skipping = true;
        if (key)
            skipping = false;
        return skipping;
    }
    void Reset() override {}
    std::atomic<int> posted{0};
    std::atomic<int> reached{0};
    std::atomic<int> ahead{0};
    std::atomic<DWORD> newest{0};
    bool skipping = false;
};

class LiveDecodePipelineTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        livetest::StartFakeClock(); // the ticks stand still unless a test moves them
        m_dir = qvtest::MakeTempDir("qv-live-decode");
        m_pipeline = std::make_unique<CLiveDecodePipeline>(&m_host, CLiveAudioFormat{}, 3, false);
    }
    void TearDown() override {
        m_pipeline.reset();
        livetest::StopFakeClock();
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    // The FLV video tag bodies of a short H.264 clip with a key frame every
    // 5 frames: the sequence header, then frames 0, 1, ...
    bool MakeFrames() {
        if (!qvmediatest::HaveFfmpeg())
            return false;
        const std::string flv = m_dir + "/g5.flv";
        if (!qvmediatest::Shell("ffmpeg -y " + qvmediatest::LavfiInputs(0.6, 160, 120, 16000) +
                                " -an -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 5 -f flv '" + flv +
                                "'"))
            return false;
        for (const qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(flv))) {
            if (tag.type == 9 && tag.payload.size() > 5 && tag.payload[1] != 2)
                m_frames.push_back(tag.payload);
        }
        return m_frames.size() == 16;
    }
    // Frames [from, to) with times 100 * index.
    void Play(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            CDataPackage body(static_cast<DWORD>(m_frames[i].size()), m_frames[i].data(), 0,
                              static_cast<DWORD>(m_frames[i].size()));
            m_pipeline->PlayVideo(body, static_cast<DWORD>(100 * i));
        }
    }
    // Returns once the decode thread handled everything posted before.
    void Drain() {
        RunOn(m_pipeline->DecodeThreadForTest(), [] { return 0; });
    }

    Host m_host;
    std::string m_dir;
    std::vector<std::string> m_frames;
    std::unique_ptr<CLiveDecodePipeline> m_pipeline;
};

// Five pictures wait for the tick; older ones are shown as newer arrive.
// The tick shows the oldest at once, then those the clock reached since the
// last one shown, at most three a tick; Close frees those still waiting.
TEST_F(LiveDecodePipelineTest, PicturesWaitForTheTick) {
    if (!MakeFrames())
        GTEST_SKIP() << "ffmpeg or libx264 missing";
    ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
    Play(0, 8); // the header and frames 0 to 6 (times 100 to 700)
    Drain();
    ASSERT_TRUE(Pump([&] { return m_host.shown.size() + m_pipeline->PictureCount() == 7; }));
    EXPECT_EQ(m_host.shown, (std::vector<DWORD>{100, 200}));
    EXPECT_EQ(m_pipeline->PictureCount(), 5u);
    // The last shown is 200, at tick t. 150 ms on, the audio clock is at
    // 350: the oldest picture goes (the first of a tick always does), 400
    // waits.
    const DWORD t = get_tick_count();
    m_host.shown.clear();
    m_pipeline->Release(t + 150);
    EXPECT_EQ(m_host.shown, (std::vector<DWORD>{300}));
    // Long after: three a tick.
    m_pipeline->Release(t + 10000);
    EXPECT_EQ(m_host.shown, (std::vector<DWORD>{300, 400, 500, 600}));
    m_pipeline->Release(t + 10010);
    EXPECT_EQ(m_host.shown, (std::vector<DWORD>{300, 400, 500, 600, 700}));
    EXPECT_EQ(m_pipeline->PictureCount(), 0u);
    Play(8, 12); // more pictures left waiting for Close
    Drain();
    ASSERT_TRUE(Pump([&] { return m_pipeline->PictureCount() > 0; }));
    m_pipeline->Close();
    EXPECT_EQ(m_pipeline->PictureCount(), 0u);
}

// The pipeline is deleted while frames wait in the decode thread's queue
// (the thread is held at the key frame). Stopping the thread waits for the
// frames queued before the stop, so their pictures come back after the
// pipeline is gone: each is deleted unshown.
TEST_F(LiveDecodePipelineTest, PicturesAfterDeletionAreDeletedUnshown) {
    if (!MakeFrames())
        GTEST_SKIP() << "ffmpeg or libx264 missing";
    ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
    m_host.holdAt = 2; // the header is asked first, then frame 0 (a key frame)
    Play(0, 8);
    while (!m_host.held)
        std::this_thread::yield();
    // Let the held frame go while the deletion below waits for the thread;
    // where it starts waiting does not change the outcome.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_host.released = true;
    });
    m_pipeline.reset();
    releaser.join();
    EXPECT_EQ(m_host.asked.load(), 8);
    for (int i = 0; i < 3; ++i)
        m_main->HeartBeat();
    EXPECT_TRUE(m_host.shown.empty());
}

// A configuration record that comes between key frames (a stream repeats
// its SPS and PPS): applied at once, the new decoder has no references for
// the inter frames that follow until the next key frame; applied at that key
// frame (the HLS player's way), the decoder in use decodes them, and the two
// records in a row make one new decoder there.
TEST_F(LiveDecodePipelineTest, RecordsBetweenKeyFramesAppliedAtOnceOrAtTheKeyFrame) {
    if (!MakeFrames())
        GTEST_SKIP() << "ffmpeg or libx264 missing";
    struct Row {
        bool atKey;
        std::vector<DWORD> shown;
    };
    std::vector<DWORD> all;
    for (DWORD t = 100; t <= 1500; t += 100)
        all.push_back(t);
    std::vector<DWORD> lost = all;
    lost.erase(lost.begin() + 3, lost.begin() + 5); // frames 3 and 4 (400, 500)
    const Row rows[] = {{true, all}, {false, lost}};
    for (const Row& row : rows) {
        m_pipeline.reset();
        m_host.shown.clear();
        m_pipeline = std::make_unique<CLiveDecodePipeline>(&m_host, CLiveAudioFormat{}, 3, false);
        m_pipeline->SetConfigurationAtKeyFrame(row.atKey);
        m_pipeline->SetKeptPictures(0);
        ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
        // The header, frames 0 (a key frame) to 2, the header twice more,
        // frames 3 to 14 (5 and 10 are key frames). Each is decoded before
        // the next is posted: posting a key frame skips the frames queued
        // before it.
        for (size_t i : std::vector<size_t>{0, 1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
            Play(i, i + 1);
            Drain();
        }
        Pump([&] { return m_host.shown.size() >= row.shown.size(); });
        Drain();
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
        EXPECT_EQ(m_host.shown, row.shown) << row.atKey;
    }
}

// Pictures are copied into blocks that are filled again once their picture
// is gone. Twelve pictures wait at once (more than the blocks kept, so some
// get blocks of their own); each is shown with the bytes ffmpeg decodes, and
// so are those of a second pass, made in the blocks the first pass left.
TEST_F(LiveDecodePipelineTest, WaitingPicturesKeepTheirBytesWhileLaterOnesAreCopied) {
    if (!MakeFrames())
        GTEST_SKIP() << "ffmpeg or libx264 missing";
    const std::vector<std::string> want = qvtest::FrameMD5s(m_dir + "/g5.flv", "yuv420p");
    ASSERT_EQ(want.size(), 15u);
    m_pipeline->SetKeptPictures(12);
    ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
    DWORD now = get_tick_count();
    for (int pass = 0; pass < 2; ++pass) {
        m_host.md5s.clear();
        for (size_t i = 0; i < m_frames.size(); ++i) {
            Play(i, i + 1);
            Drain();
        }
        ASSERT_TRUE(Pump([&] { return m_host.md5s.size() + m_pipeline->PictureCount() == 15; })) << pass;
        EXPECT_EQ(m_pipeline->PictureCount(), 12u) << pass;
        while (m_pipeline->PictureCount() > 0) {
            now += 10000;
            m_pipeline->Release(now);
        }
        EXPECT_EQ(m_host.md5s, want) << pass;
    }
}

// The first audio message names the codec to the host; audio is decoded
// and output only when asked to.
TEST_F(LiveDecodePipelineTest, FirstAudioMessageNamesTheCodec) {
    struct Row {
        std::string first;
        bool aac;
    };
    const Row rows[] = {
        {std::string("\xAF\x00\x14\x08", 4), true},  // AAC sequence header
        {std::string("\xB2\x01\x02\x03", 4), false}, // Speex
    };
    for (const Row& row : rows) {
        m_host.codecs.clear();
        m_pipeline->Reset();
        CDataPackage body(static_cast<DWORD>(row.first.size()), row.first.data(), 0,
                          static_cast<DWORD>(row.first.size()));
        m_pipeline->PlayAudio(body, 0, true);
        EXPECT_EQ(m_host.codecs, std::vector<bool>{row.aac}) << row.aac;
        EXPECT_EQ(m_pipeline->IsAac(), row.aac);
        m_pipeline->PlayAudio(body, 0, true); // named once per decoder
        EXPECT_EQ(m_host.codecs.size(), 1u);
    }
}

// The video policies side by side. Each row posts the header and the 15
// frames (key frames at 100, 600 and 1100) the way a player that routes its
// own video does, while the decode thread is held at the header, then lets
// it go: every frame decoded and shown as it comes back; the newest-picture
// slot giving out one picture when taken (the stream size is new to it until
// the next post, so each picture replaced the one before); the key-frame gate
// skipping to the newest key frame posted; replayed frames decoded unshown;
// nothing shown while the host does not want output.
TEST_F(LiveDecodePipelineTest, VideoPoliciesSideBySide) {
    if (!MakeFrames())
        GTEST_SKIP() << "ffmpeg or libx264 missing";
    struct Row {
        const char* name;
        bool slot;
        bool gate;
        bool replay;
        bool wanted;
        std::vector<DWORD> shown;
    };
    std::vector<DWORD> all;
    for (DWORD t = 100; t <= 1500; t += 100)
        all.push_back(t);
    const Row rows[] = {
        {"each as it comes", false, false, false, true, all},
        {"newest-picture slot", true, false, false, true, {1500}},
        {"key-frame gate", false, true, false, true, {1100, 1200, 1300, 1400, 1500}},
        {"replayed", false, true, true, true, {}},
        {"output not wanted", false, false, false, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCdnLikeGate gate;
        m_pipeline.reset();
        m_host.shown.clear();
        m_host.videoDone = 0;
        m_host.outputWanted = row.wanted;
        m_host.asked = 0;
        m_host.held = false;
        m_host.released = false;
        m_host.holdAt = 1;
        m_pipeline = std::make_unique<CLiveDecodePipeline>(&m_host, CLiveAudioFormat{}, 3, false);
        m_pipeline->SetKeptPictures(0);
        m_pipeline->SetNewestPictureSlot(row.slot);
        if (row.gate)
            m_pipeline->SetKeyFrameGate(&gate);
        ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
        for (size_t i = 0; i < m_frames.size(); ++i) {
            const std::string& tag = m_frames[i];
            int kind = CLiveDecodePipeline::CVideoMsg::kOtherFrame;
            if (static_cast<BYTE>(tag[0]) == 0x17)
                kind = tag[1] == 1 ? CLiveDecodePipeline::CVideoMsg::kKeyFrame
                                   : CLiveDecodePipeline::CVideoMsg::kSequenceHeader;
            m_pipeline->DecodeFrame(kind, tag.substr(5), static_cast<DWORD>(100 * i), row.replay && i > 0);
        }
        while (!m_host.held)
            std::this_thread::yield();
        m_host.released = true;
        Drain();
        if (row.slot) {
            m_pipeline->TakeNewestPicture();
            m_pipeline->TakeNewestPicture(); // taken once
        }
        Pump([&] { return m_host.shown.size() >= row.shown.size(); });
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
        EXPECT_EQ(m_host.shown, row.shown);
        if (!row.slot) {
            EXPECT_EQ(m_host.videoDone, static_cast<int>(row.shown.size()));
        }
        m_pipeline.reset(); // before the gate it points to
        EXPECT_EQ(gate.posted, row.gate && !row.replay ? 3 : 0);
        EXPECT_EQ(gate.reached, gate.posted) << "every key frame counted is reached";
    }
}

// Audio the player framed itself, decoded on the audio thread: every block
// decoded goes through the stage with the speed it was posted with, and
// what the stage gives out reaches the sink; the decoder follows the codec
// in message order; nothing reaches the sink while the host does not want
// output, and PCM that comes back after the pipeline is gone is dropped.
TEST_F(LiveDecodePipelineTest, AudioOnItsThreadGoesThroughTheStage) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    // ADTS frames of AAC and the FLV bodies of Speex, 16 kHz mono.
    const std::string aacPath = m_dir + "/a.aac";
    const std::string spxPath = m_dir + "/s.flv";
    const std::string sine = "ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.5 -ac 1 ";
    ASSERT_TRUE(qvmediatest::Shell(sine + "-c:a aac -f adts '" + aacPath + "'"));
    ASSERT_TRUE(qvmediatest::Shell(sine + "-c:a libspeex -f flv '" + spxPath + "'"));
    std::vector<std::string> aac;
    const std::string adts = qvmediatest::ReadFile(aacPath);
    for (size_t at = 0; at + 7 <= adts.size();) {
        const size_t length = (static_cast<size_t>(static_cast<BYTE>(adts[at + 3]) & 3) << 11) |
                              (static_cast<size_t>(static_cast<BYTE>(adts[at + 4])) << 3) |
                              (static_cast<BYTE>(adts[at + 5]) >> 5);
        ASSERT_GE(length, 7u);
        aac.push_back(adts.substr(at, length));
        at += length;
    }
    std::vector<std::string> speex;
    for (const qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(spxPath)))
        if (tag.type == 8 && tag.payload.size() > 1)
            speex.push_back(tag.payload.substr(1));
    ASSERT_GT(aac.size(), 5u);
    ASSERT_GT(speex.size(), 5u);

    struct Row {
        const char* name;
        int copies;
        bool wanted;
    };
    const Row rows[] = {
        {"once", 1, true}, {"twice", 2, true}, {"dropped", 0, true}, {"not wanted", 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CopyStage stage;
        stage.copies = row.copies;
        m_pipeline.reset();
        m_host.audio = 0;
        m_host.audioDone = 0;
        m_host.outputWanted = row.wanted;
        m_pipeline = std::make_unique<CLiveDecodePipeline>(&m_host, CLiveAudioFormat{}, 3, false);
        m_pipeline->SetAudioOnThread(&stage);
        ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
        for (const std::string& frame : aac)
            m_pipeline->DecodeAudioFrame(frame, 0, CLiveDecodePipeline::kAudioAac, 1.5f);
        for (const std::string& frame : speex)
            m_pipeline->DecodeAudioFrame(frame, 0, CLiveDecodePipeline::kAudioSpeex, 1.25f);
        RunOn(m_pipeline->AudioThreadForTest(), [] { return 0; });
        const int want = row.wanted ? stage.calls * row.copies : 0;
        Pump([&] { return m_host.audio >= want; });
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
        EXPECT_EQ(m_host.audio, want);
        EXPECT_EQ(m_host.audioDone, want);
        // Both codecs decoded: the speeds of both reached the stage.
        ASSERT_FALSE(stage.speeds.empty());
        EXPECT_EQ(stage.speeds.front(), 1.5f);
        EXPECT_EQ(stage.speeds.back(), 1.25f);
        m_pipeline.reset(); // before its stage
    }
    // PCM still queued for this thread when the pipeline goes is dropped.
    CopyStage stage;
    m_host.audio = 0;
    m_host.outputWanted = true;
    m_pipeline = std::make_unique<CLiveDecodePipeline>(&m_host, CLiveAudioFormat{}, 3, false);
    m_pipeline->SetAudioOnThread(&stage);
    ASSERT_EQ(m_pipeline->StartThread(), RV_OK);
    for (const std::string& frame : speex)
        m_pipeline->DecodeAudioFrame(frame, 0, CLiveDecodePipeline::kAudioSpeex, 1.0f);
    RunOn(m_pipeline->AudioThreadForTest(), [] { return 0; });
    m_pipeline.reset();
    for (int i = 0; i < 3; ++i)
        m_main->HeartBeat();
    EXPECT_EQ(m_host.audio, 0);
}

} // namespace live_decode_pipeline_test
