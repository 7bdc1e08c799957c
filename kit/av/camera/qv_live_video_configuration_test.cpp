// The live video configuration: the derived preset, size, crop rectangle and
// bit rate for a table of requests, preset stepping on a camera that refuses
// the largest preset, the frame-rate and size limits.
#include <gtest/gtest.h>

#include "kit/av/camera/qv_live_video_configuration.h"
#include "kit/av/qv_av_test_util.h"
#include "os/video/camera_source.h"

namespace qv_live_video_configuration_test {

struct DerivationRow {
    const char* what;
    os::Size request;
    int64_t cropMode;
    int64_t orientation;
    os::Size settled; // the preset size after operationVideoSize
    // Read back from the log line of optimalSizeFromVideoSize: 0 is a ratio match, 1 the nearest
    // ratio, 2 no preset holding the request.
    int calType;      // step of the optimal-size search
    uint64_t preset;
    os::Size videoSize; // with the aspect ratio respected
    os::Rect cropRect;
    uint32_t bitRate;
};

class VideoConfigurationDerivation : public ::testing::TestWithParam<DerivationRow> {
protected:
    // Every row starts from reset camera settings. Row 4 expects preset 4, so 1920x1080 must be
    // accepted under them.
    void SetUp() override { os::CameraSettings::reset(); }
};

TEST_P(VideoConfigurationDerivation, SettlesPresetSizeCropAndBitRate) {
    const DerivationRow& row = GetParam();
    SCOPED_TRACE(row.what);
    qv_av_test::LogCapture log;
    // Row 7's crop mode falls through to 16:9. 640x360 inside the request rounds to 640x368, and
    // in the landscape preset 640x480 the crop is 640x360 at y = 60.
    QVLiveVideoConfiguration c;
    c.setVideoSize(row.request);
    c.setCropMode(row.cropMode);
    c.setOutputImageOrientation(row.orientation);
    c.operationVideoSize();
    EXPECT_EQ(row.settled, c.settledVideoSize());
    // Exactly one calType line appears, because only operationVideoSize searches for the optimal
    // size here.
    EXPECT_EQ(1u, log.count("calType:" + std::to_string(row.calType)));
    EXPECT_EQ(row.preset, c.sessionPreset());
    // videoSize() gives the crop-ratio size fitted into the request, so it can differ from the
    // settled preset size.
    EXPECT_EQ(row.videoSize, c.videoSize());
    // cropRect uses the preset picture, turned to landscape for orientation 3, not the request.
    const os::Rect r = c.cropRect();
    EXPECT_DOUBLE_EQ(row.cropRect.origin.x, r.origin.x);
    EXPECT_DOUBLE_EQ(row.cropRect.origin.y, r.origin.y);
    EXPECT_DOUBLE_EQ(row.cropRect.size.width, r.size.width);
    EXPECT_DOUBLE_EQ(row.cropRect.size.height, r.size.height);
    // The bit rate follows videoSize(), not the settled size. Row 2 gets 550000 from {480, 368},
    // not 700000 from 480x640.
    EXPECT_EQ(row.bitRate, c.videoBitRate());
}

INSTANTIATE_TEST_SUITE_P(Requests, VideoConfigurationDerivation,
                         ::testing::Values(DerivationRow{"640x480 4:3 portrait",
                                                         {640, 480},
                                                         0,
                                                         1,
                                                         {640, 480},
                                                         0,
                                                         1,
                                                         {640, 480},
                                                         os::Rect(0, 0.21875, 1, 0.5625),
                                                         700000},
                                           DerivationRow{"480x640 4:3: 360 raised to 368",
                                                         {480, 640},
                                                         0,
                                                         1,
                                                         {480, 640},
                                                         0,
                                                         1,
                                                         {480, 368},
                                                         os::Rect(0, 0.21875, 1, 0.5625),
                                                         550000},
                                           DerivationRow{"1280x720 16:9 portrait: odd 405 loses one",
                                                         {1280, 720},
                                                         1,
                                                         1,
                                                         {1280, 720},
                                                         0,
                                                         3,
                                                         {1280, 720},
                                                         os::Rect(0, 437.5 / 1280, 1, 404.0 / 1280),
                                                         790000},
                                           DerivationRow{"800x600: nearest ratio above it",
                                                         {800, 600},
                                                         0,
                                                         3,
                                                         {1280, 720},
                                                         1,
                                                         3,
                                                         {800, 608},
                                                         os::Rect(160.0 / 1280, 0, 960.0 / 1280, 1),
                                                         760000},
                                           DerivationRow{"4000x3000: no preset holds it",
                                                         {4000, 3000},
                                                         0,
                                                         3,
                                                         {1920, 1080},
                                                         2,
                                                         4,
                                                         {4000, 3008},
                                                         os::Rect(240.0 / 1920, 0, 1440.0 / 1920, 1),
                                                         1000000},
                                           DerivationRow{"zero request: no ratio, the smallest preset",
                                                         {0, 0},
                                                         0,
                                                         1,
                                                         {288, 352},
                                                         0,
                                                         0,
                                                         {0, 0},
                                                         os::Rect(0, (352 - 216) / 2.0 / 352, 1, 216.0 / 352),
                                                         550000},
                                           DerivationRow{"crop mode 7 is 16:9",
                                                         {640, 480},
                                                         7,
                                                         3,
                                                         {640, 480},
                                                         0,
                                                         1,
                                                         {640, 368},
                                                         os::Rect(0, 60.0 / 480, 1, 360.0 / 480),
                                                         700000}),
                         [](const ::testing::TestParamInfo<DerivationRow>& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores. Rows are therefore named by index, and the description
                             // goes to SCOPED_TRACE.
                             return "row" + std::to_string(info.index);
                         });

TEST(VideoConfiguration, DefaultsAndPresetNames) {
    QVLiveVideoConfiguration c;
    // The defaults are 25 fps, a keyframe interval of 125, camera position 2, portrait, aspect
    // ratio respected, and no size limit.
    EXPECT_EQ(25u, c.videoFrameRate());
    EXPECT_EQ(125u, c.videoMaxKeyframeInterval());
    EXPECT_EQ(2, c.cameraPostion());
    EXPECT_EQ(1, c.outputImageOrientation());
    EXPECT_TRUE(c.videoSizeRespectingAspectRatio());
    EXPECT_EQ(2u, c.previewFillMode());
    EXPECT_EQ(0, c.cropMode());
    EXPECT_EQ(os::Size{}, c.videoSizeMax());
    // Index 9 is out of range and falls back to the 640x480 name.
    EXPECT_EQ(os::AVCaptureSessionPreset640x480, QVLiveVideoConfiguration::captureSessionPreset(9));
    EXPECT_EQ(os::AVCaptureSessionPreset1920x1080, QVLiveVideoConfiguration::captureSessionPreset(4));
    // {100, 100} matches no preset and maps to index 1; {960, 540} matches preset 2 turned.
    EXPECT_EQ(1u, QVLiveVideoConfiguration::presetFromVideoSize(os::Size{100, 100}));
    EXPECT_EQ(2u, QVLiveVideoConfiguration::presetFromVideoSize(os::Size{960, 540}));
    c.setVideoSize(os::Size{640, 480});
    c.setCropMode(1);
    // Mode 1 is 16:9: 640x360 fits the request, and 360 rises to 368.
    EXPECT_EQ((os::Size{640, 368}), c.aspectRatioVideoSize());
    // Both parts print the same size, because videoSize() returns the crop-ratio size while the
    // aspect ratio is respected.
    EXPECT_NE(std::string::npos,
              c.description().find(" videoSize:{640, 368} aspectRatioVideoSize:{640, 368}"));
}

TEST(VideoConfiguration, CameraRefusingTheLargestPresetStepsDown) {
    os::CameraDeviceSettings front;
    front.position = os::CaptureDevicePosition::Front;
    front.acceptedPresets = {os::AVCaptureSessionPreset352x288, os::AVCaptureSessionPreset640x480,
                             os::AVCaptureSessionPresetiFrame960x540, os::AVCaptureSessionPreset1280x720};
    // The configuration's default position 2 is expected to reach this single front device.
    os::CameraSettings::setDevices({front});
    qv_av_test::LogCapture log;
    QVLiveVideoConfiguration c;
    // dpis() asks from 1920x1080 down and is refused once. Presets 0 to 3 remain, the last of them
    // 1280x720 as landscape.
    ASSERT_EQ(4u, c.dpis().size());
    EXPECT_EQ((os::Size{1280, 720}), c.dpis().back());
    EXPECT_EQ(1u, log.count("not suport sessionPreset AVCaptureSessionPreset1920x1080 "));
    // There is a single refusal line in all, so 1280x720 was accepted at the first step down.
    EXPECT_EQ(1u, log.count("not suport sessionPreset"));
    // The step down also moved sessionPreset to 3.
    EXPECT_EQ(3u, c.sessionPreset());
    // Accepted at once: the index is answered and the preset is untouched.
    c.setSessionPreset(0);
    EXPECT_EQ(2u, c.supportSessionPreset(2));
    EXPECT_EQ(0u, c.sessionPreset());
    c.setVideoSize(os::Size{4000, 3000});
    // operationVideoSize drops the cached list and asks again. No accepted preset holds 4000x3000,
    // so step 2 takes the nearest short side, 720.
    c.operationVideoSize();
    EXPECT_EQ((os::Size{1280, 720}), c.settledVideoSize());
    EXPECT_EQ(3u, c.sessionPreset());
    // Resets at the end so the single front device does not carry into later tests.
    os::CameraSettings::reset();
}

TEST(VideoConfiguration, FrameRateAndSizeLimits) {
    struct Row {
        double fpsMax;
        uint64_t expected;
    } rows[] = {{15, 15}, {30, 25}, {14.9, 14}, {0, 25}, {-3, 25}};
    for (const Row& row : rows) {
        QVLiveVideoConfiguration c;
        c.setVideoFpsMax(row.fpsMax);
        EXPECT_EQ(row.expected, c.videoFrameRate()) << row.fpsMax;
    }

    qv_av_test::LogCapture log;
    QVLiveVideoConfiguration c;
    c.setVideoSizeMax(os::Size{640, 480});
    // The limit is set first, and setVideoSize clamps the request against it.
    c.setVideoSize(os::Size{1000, 1000});
    // Not landscape: the limit reads (short, long).
    EXPECT_EQ((os::Size{480, 640}), c.inputSize());
    EXPECT_EQ((os::Size{480, 640}), c.settledVideoSize());
    // %f prints the limit sides with six decimals.
    EXPECT_TRUE(log.contains("use _videoSizeMax.width : 480.000000"));
    EXPECT_TRUE(log.contains("use _videoSizeMax.height : 640.000000"));
    // A raised limit does not restore the request; setVideoSize does.
    c.setVideoSizeMax(os::Size{2000, 2000});
    EXPECT_EQ((os::Size{480, 640}), c.inputSize());
    c.setVideoSize(os::Size{1000, 1000});
    EXPECT_EQ((os::Size{1000, 1000}), c.inputSize());
}

} // namespace qv_live_video_configuration_test
