// The media buffer on ticks the test passes in: stamping on one timeline
// with capped steps and no stream behind the other, the jitter window and
// its hold, and the catch-up that plays the oldest media silently and
// stamps the rest again from now.
#include "core/live/common/media/live_media_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/data_package.h"

namespace live_media_buffer_test {

struct Silent : ILiveMediaBufferSink {
    void PlaySilently(CBufferData& record) override {
        played.push_back((record.bAudio ? "a" : "v") + std::to_string(record.dwTimeStamp));
    }
    std::vector<std::string> played;
};

class LiveMediaBufferTest : public ::testing::Test {
protected:
    void Add(bool audio, DWORD delta, DWORD now) {
        CDataPackage data(4, "abcd", 0, 4);
        m_buffer.Add(data, audio, delta, now);
    }
    std::vector<DWORD> Stamps() const {
        std::vector<DWORD> out;
        for (const CBufferData& r : m_buffer.Records())
            out.push_back(r.dwTimeStamp);
        return out;
    }
    Silent m_sink;
    CLiveMediaBuffer m_buffer{&m_sink};
};

TEST_F(LiveMediaBufferTest, StepsAreCappedAndNoStreamFallsBehindTheOther) {
    const DWORD base = 1000;
    const struct {
        bool audio;
        DWORD delta;
        DWORD stamp; // expected, from the base tick
    } rows[] = {
        {true, 5000, 0},    // the first message starts the timeline
        {true, 60, 60},     // audio step as given
        {true, 900, 210},   // capped at 150
        {false, 7000, 210}, // first video joins the audio position
        {false, 2000, 710}, // capped at 500
        {true, 40, 710},    // audio behind video is moved up
        {false, 0, 710},
    };
    for (const auto& row : rows)
        Add(row.audio, row.delta, base);
    std::vector<DWORD> expected;
    for (const auto& row : rows)
        expected.push_back(base + row.stamp);
    EXPECT_EQ(Stamps(), expected);
    EXPECT_EQ(m_buffer.BaseTick(), base);
    EXPECT_EQ(m_buffer.AudioCount(), 4u);
    EXPECT_TRUE(m_sink.played.empty());
}

TEST_F(LiveMediaBufferTest, LongGapWidensTheWindowUpToTwiceTheMaximum) {
    m_buffer.SetMaxDelay(1000);
    Add(true, 0, 100);
    EXPECT_EQ(m_buffer.Delay(), 500u);
    Add(true, 20, 900); // an 800 ms gap widens the window
    EXPECT_EQ(m_buffer.Delay(), 800u);
    Add(true, 20, 5900); // 5 s: held, at most twice the maximum
    EXPECT_EQ(m_buffer.Delay(), 2000u);
    Add(true, 20, 5950); // a short gap changes nothing while held
    EXPECT_EQ(m_buffer.Delay(), 2000u);
    m_buffer.RestartArrivals();
    Add(true, 20, 9000);
    EXPECT_EQ(m_buffer.Delay(), 500u);
}

TEST_F(LiveMediaBufferTest, CatchUpPlaysTheOldestSilentlyAndRestampsTheRest) {
    m_buffer.SetMaxDelay(300);
    m_buffer.SetAudioThreshold(3);
    // 100 ms audio steps arriving together: the window stays 500 ms.
    DWORD now = 10000;
    for (int i = 0; i < 4; ++i)
        Add(true, 100, now);
    EXPECT_TRUE(m_sink.played.empty()); // spans 300 ms, within the window
    Add(false, 0, now);                 // video at 300
    for (int i = 0; i < 3; ++i)
        Add(true, 100, now); // audio 400, 500, 600: 7 audio, span 600 > 500
    // The oldest (at 0) went silently; the rest starts again at now.
    EXPECT_EQ(m_sink.played, std::vector<std::string>{"a10000"});
    EXPECT_EQ(m_buffer.AudioCount(), 6u);
    EXPECT_EQ(m_buffer.BaseTick(), now);
    EXPECT_EQ(Stamps(),
              (std::vector<DWORD>{now, now + 100, now + 200, now + 200, now + 300, now + 400, now + 500}));
    // The next message continues from the new positions (600) and the
    // buffer, too long again, loses its oldest once more.
    Add(true, 100, now);
    EXPECT_EQ(m_sink.played, (std::vector<std::string>{"a10000", "a10000"}));
    EXPECT_EQ(Stamps(),
              (std::vector<DWORD>{now, now + 100, now + 100, now + 200, now + 300, now + 400, now + 500}));
}

TEST_F(LiveMediaBufferTest, ClearResetAndPop) {
    Add(true, 0, 50);
    Add(false, 0, 50);
    CBufferData first = m_buffer.PopFront();
    EXPECT_EQ(first.bAudio, 1);
    EXPECT_EQ(m_buffer.AudioCount(), 1u); // the caller counts what it takes
    m_buffer.TakeAudio();
    EXPECT_EQ(m_buffer.AudioCount(), 0u);
    m_buffer.SetAudioThreshold(20);
    m_buffer.Reset();
    EXPECT_TRUE(m_buffer.Empty());
    EXPECT_EQ(m_buffer.AudioThreshold(), 10u);
    EXPECT_EQ(m_buffer.BaseTick(), CLiveMediaBuffer::kUnset);
}

} // namespace live_media_buffer_test
