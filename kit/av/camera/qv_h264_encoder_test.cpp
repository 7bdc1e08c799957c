// The H.264 encoder against ffprobe and ffmpeg: profile, key frames, bit
// rate and a clean decode of the delegate's output written with start codes;
// when the parameter sets are delivered; the application's activity; a
// session that cannot be made; rate control under 1 ms presentation steps;
// the output walk on buffers that do not hold whole units.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/av/camera/qv_h264_encoder.h"
#include "kit/av/qv_av_test_util.h"
#include "os/application.h"
#include "os/notification_center.h"

namespace qv_h264_encoder_test {

// What the delegate received, in order: "P" for parameter sets, "K"/"D" for
// key and other units, with the Annex B stream they make.
struct EncoderRecord {
    std::mutex mutex;
    std::string events;
    std::string annexB;
    size_t unitBytes = 0;
    int parameterSets = 0;

    std::shared_ptr<QVH264EncoderDelegate> delegate() {
        auto d = std::make_shared<QVH264EncoderDelegate>();
        d->gotSpsPps = [this](const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                              int32_t spslen, int32_t ppslen) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(sps.size(), static_cast<size_t>(spslen));
            EXPECT_EQ(pps.size(), static_cast<size_t>(ppslen));
            EXPECT_EQ(7, sps[0] & 0x1F);
            EXPECT_EQ(8, pps[0] & 0x1F);
            events += 'P';
            ++parameterSets;
            annexB += std::string("\0\0\0\1", 4) + std::string(sps.begin(), sps.end());
            annexB += std::string("\0\0\0\1", 4) + std::string(pps.begin(), pps.end());
        };
        d->gotEncodedData = [this](const std::vector<uint8_t>& data, bool key, int32_t len) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(data.size(), static_cast<size_t>(len));
            events += key ? 'K' : 'D';
            unitBytes += data.size();
            annexB += std::string("\0\0\0\1", 4) + std::string(data.begin(), data.end());
        };
        return d;
    }
    std::string snapshotEvents() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class H264EncoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-h264enc"));
        ASSERT_TRUE(qv_camera_test::makeClip(*s_dir, "clip", 320, 240, 25, 100));
        // Light noise: the plain pattern is too easy to need the rate.
        ASSERT_TRUE(qv_camera_test::makeClip(*s_dir, "busy", 320, 240, 5, 25, "noise=alls=6:allf=t"));
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { os::Application::shared().setApplicationState(os::Application::State::Active); }

    static std::shared_ptr<QVLiveVideoConfiguration> config(double w, double h, uint64_t fps,
                                                            uint64_t interval) {
        auto c = QVLiveVideoConfiguration::make();
        c->setVideoSize(os::Size{w, h});
        c->setVideoFrameRate(fps);
        c->setVideoMaxKeyframeInterval(interval);
        return c;
    }
    static std::vector<std::shared_ptr<os::PixelBuffer>> frames() {
        return qv_camera_test::bgraFrames(*s_dir + "/clip.bgra", 320, 240);
    }
    static void drain(QVH264Encoder& encoder) {
        encoder.videoEncodingQueue()->sync([] {});
    }

    static std::string* s_dir;
};
std::string* H264EncoderTest::s_dir = nullptr;

// The camera path at 25 fps, interval 25: Main profile without B-frames,
// the key frames the frame count forces (pictures 25, 50, ... counted from
// 1), the bit rate near the target, and a stream ffmpeg decodes cleanly.
TEST_F(H264EncoderTest, CameraPicturesDecodeAsMainProfileAtTheTargetRate) {
    auto c = config(320, 240, 25, 25);
    EncoderRecord record;
    auto delegate = record.delegate();
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(c);
    encoder->setDelegate(delegate);
    const uint32_t target = c->videoBitRate();
    EXPECT_EQ(550000u, target); // 320 x 240 is nearest to 352 x 288
    for (const auto& frame : frames())
        encoder->encodeImageBuffer(frame);
    drain(*encoder);
    EXPECT_EQ(100u, encoder->frameCount());
    EXPECT_EQ(1, record.parameterSets);

    const std::string path = *s_dir + "/camera.h264";
    std::ofstream(path, std::ios::binary) << record.annexB;
    const auto streams = qv_camera_test::probe(path, "-show_streams");
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ("Main", streams[0].fields.at("profile"));
    EXPECT_EQ("0", streams[0].fields.at("has_b_frames"));
    EXPECT_EQ("320", streams[0].fields.at("width"));
    std::vector<int> keys;
    int index = 0;
    for (const auto& f : qv_camera_test::probe(path, "-show_frames")) {
        if (f.kind != "FRAME")
            continue;
        if (f.fields.at("key_frame") == "1")
            keys.push_back(index);
        ++index;
    }
    EXPECT_EQ(100, index);
    EXPECT_EQ((std::vector<int>{0, 24, 49, 74, 99}), keys);
    const double rate = static_cast<double>(record.unitBytes) * 8 / (100.0 / 25);
    EXPECT_NEAR(target, rate, target * 0.25) << rate;
    EXPECT_EQ("", qv_av_test::runCapture("ffmpeg -v error -i '" + path + "' -f null - 2>&1"));
}

// Parameter sets go out once, and again before the next key frame after the
// join notification; clearing AVCSent forces no key frame.
TEST_F(H264EncoderTest, ParameterSetsAgainAfterTheResetNotification) {
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(config(320, 240, 25, 25));
    EncoderRecord record;
    auto delegate = record.delegate();
    encoder->setDelegate(delegate);
    const auto pictures = frames();
    for (size_t i = 0; i < 30; ++i)
        encoder->encodeImageBuffer(pictures[i]);
    drain(*encoder);
    EXPECT_TRUE(encoder->AVCSent());
    os::NotificationCenter::defaultCenter().postNotification(QVNotificationResetAVCCofig);
    EXPECT_FALSE(encoder->AVCSent());
    for (size_t i = 30; i < 60; ++i)
        encoder->encodeImageBuffer(pictures[i]);
    drain(*encoder);
    const std::string events = record.snapshotEvents();
    EXPECT_EQ(2, record.parameterSets);
    // Parameter sets first, then a key picture; the second set right before
    // the key picture of frame count 50.
    EXPECT_EQ('P', events[0]);
    EXPECT_EQ('K', events[1]);
    const size_t second = events.find('P', 1);
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ('K', events[second + 1]);
    EXPECT_EQ(2, std::count(events.begin(), events.end(), 'P'));
}

// setConfiguration while inactive is ignored; the return rebuilds the
// session and asks for the parameter sets again. With background running
// on, nothing changes.
TEST_F(H264EncoderTest, InactiveApplicationIgnoresConfigurationAndDropsPictures) {
    auto first = config(320, 240, 25, 25);
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(first);
    EncoderRecord record;
    auto delegate = record.delegate();
    encoder->setDelegate(delegate);
    const auto pictures = frames();
    encoder->encodeImageBuffer(pictures[0]);
    drain(*encoder);
    os::Application::shared().setApplicationState(os::Application::State::Inactive);
    EXPECT_TRUE(encoder->isBackground());
    encoder->setConfiguration(config(640, 480, 25, 25));
    EXPECT_EQ(first, encoder->configuration());
    encoder->encodeImageBuffer(pictures[1]);
    drain(*encoder);
    EXPECT_EQ(1u, encoder->frameCount());
    os::Application::shared().setApplicationState(os::Application::State::Active);
    EXPECT_FALSE(encoder->isBackground());
    EXPECT_FALSE(encoder->AVCSent());
    drain(*encoder);
    EXPECT_FALSE(encoder->isCancelled());

    encoder->setIsSupportBackgroundRunning(true);
    encoder->setAVCSent(true);
    os::Application::shared().setApplicationState(os::Application::State::Inactive);
    os::Application::shared().setApplicationState(os::Application::State::Active);
    EXPECT_FALSE(encoder->isBackground());
    EXPECT_TRUE(encoder->AVCSent());
}

// A configuration no session can be made for: construction logs the
// failure; the first picture finds no session and asks for one rebuild,
// whose failure drops every later picture until the next reset.
TEST_F(H264EncoderTest, PictureWithoutSessionTriggersOneRebuild) {
    qv_av_test::LogCapture log;
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(config(0, 0, 25, 25));
    EXPECT_EQ(1u, log.count("create h264 encoding session failed"));
    EXPECT_FALSE(encoder->hasEncodingSession());
    const auto pictures = frames();
    for (size_t i = 0; i < 3; ++i)
        encoder->encodeImageBuffer(pictures[i]);
    drain(*encoder);
    drain(*encoder);
    EXPECT_EQ(2u, log.count("create h264 encoding session failed"));
    EXPECT_TRUE(encoder->isCancelled());
    EXPECT_EQ(1u, encoder->frameCount());
}

// A frame rate and a key-frame interval of 0 would divide by zero: both are
// read as 1, with a log line, and pictures still encode.
TEST_F(H264EncoderTest, ZeroRateAndIntervalAreReadAsOne) {
    qv_av_test::LogCapture log;
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(config(320, 240, 0, 0));
    EncoderRecord record;
    auto delegate = record.delegate();
    encoder->setDelegate(delegate);
    EXPECT_TRUE(log.contains("frame rate 0 read as 1"));
    EXPECT_TRUE(log.contains("key-frame interval 0 read as 1"));
    EXPECT_TRUE(log.contains("frameDuration:1 1 1"));
    const auto pictures = frames();
    for (size_t i = 0; i < 3; ++i)
        encoder->encodeImageBuffer(pictures[i]);
    drain(*encoder);
    const std::string events = record.snapshotEvents();
    EXPECT_EQ(0u, events.find("PK"));
    EXPECT_EQ(std::string::npos, events.find('D')) << "every picture is a key frame";
}

// The broadcast path steps presentation times by 1 ms; the rate control
// still reads the configured 5 fps and keeps near the configured rate.
TEST_F(H264EncoderTest, SampleBuffersWithMillisecondStepsKeepTheConfiguredRate) {
    auto c = config(320, 240, 5, 25);
    c->setVideoSizeRespectingAspectRatio(false);
    EncoderRecord record;
    auto delegate = record.delegate();
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(c);
    encoder->setIsSupportBackgroundRunning(true);
    encoder->setDelegate(delegate);
    const double target = c->videoBitRate();
    const auto pictures = qv_camera_test::bgraFrames(*s_dir + "/busy.bgra", 320, 240);
    ASSERT_EQ(25u, pictures.size());
    for (const auto& picture : pictures)
        encoder->encodeSampleBuffer(picture);
    drain(*encoder);
    const double rate = static_cast<double>(record.unitBytes) * 8 / (25.0 / 5);
    EXPECT_NEAR(target, rate, target * 0.25) << rate;
}

TEST(H264EncoderOutputWalk, UnitsThatDoNotFitStopTheWalk) {
    struct Row {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<uint32_t> units;
        bool logged;
    } rows[] = {
        {"two whole units", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, {2, 1}, false},
        {"exactly 4 bytes", {0, 0, 0, 9}, {}, false},
        {"3 bytes", {0, 0, 1}, {}, true},
        {"length past the end", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 9, 0x41}, {2}, true},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, {}, true},
        {"trailing partial length", {0, 0, 0, 1, 0x65, 0, 0}, {1}, true},
    };
    for (const Row& row : rows) {
        qv_av_test::LogCapture log;
        std::vector<uint32_t> units;
        QVH264Encoder::walkLengthPrefixedUnits(row.data.data(), row.data.size(),
                                               [&](const uint8_t*, uint32_t n) { units.push_back(n); });
        EXPECT_EQ(row.units, units) << row.what;
        EXPECT_EQ(row.logged, log.contains("walk stopped")) << row.what;
    }
}

} // namespace qv_h264_encoder_test
