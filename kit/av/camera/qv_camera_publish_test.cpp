// The speaker's camera path end to end: a back camera reading a 320 x 240
// Y4M file, through QVVideoCapture at 10 fps, into the core's speaker
// publisher on nginx's RTMP module, (a) as packed BGRA pictures the core
// encodes itself and (b) encoded by QVH264Encoder and sent as Annex B.
// nginx records each stream; ffprobe reads the recordings back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/result_codes.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/live/rtmp_publish_interface.h"
#include "core/media/media_test_util.h"
#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/av/camera/qv_h264_encoder.h"
#include "kit/av/camera/qv_video_capture.h"
#include "os/view/screen.h"
#include "testing/nginx_peer.h"
#include "testing/thread_test_util.h"

namespace qv_camera_publish_test {

// Keeps only the init result. init starts at -1, so a wait for a given code cannot pass before the
// callback arrives.
struct CameraPublishSink : IQvRtmpPublishSink {
    void OnPublishInit(int result, BOOL) override { init = result; }
    void OnPublishLeave(int) override {}
    void OnPublishAudio(const BYTE*, DWORD, WORD) override {}
    int OnGetAudioQueueLen() override { return 0; }
    std::atomic<int> init{-1};
};

class CameraPublishTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // Skipping comes before the base SetUp, and TearDown returns early on IsSkipped, so
        // nothing set up here is undone.
        if (!qvtest::NginxPeer::HaveRtmpModule() || qvtest::FindProgram("ffprobe").empty())
            GTEST_SKIP() << "nginx with the RTMP module or ffprobe missing";
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-camera-publish");
        // Picks a loopback address on which port 1935 is free.
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        // The clip is 320 x 240 at 10 fps, 30 frames, written as Y4M for the camera.
        ASSERT_TRUE(qv_camera_test::makeClip(m_dir, "cam", 320, 240, 10, 30));
        // Makes one RTMP application per case, "raw_webvoice" and "h264_webvoice", each recording
        // into its own subdirectory. The subdirectory is created first so that record_path exists.
        for (const char* conf : {"raw", "h264"}) {
            std::system(("mkdir -p '" + m_dir + "/" + conf + "'").c_str());
            m_apps.push_back({std::string(conf) + "_webvoice",
                              "live on; record all; record_path " + m_dir + "/" + conf + ";"});
        }
        m_nginx.SetListenAddress(m_host);
        m_nginx.SetRtmp(m_apps);
        ASSERT_TRUE(m_nginx.Start(""));
        // Screen scale and bounds are saved here and put back in TearDown.
        m_scale = os::Screen::main().scale();
        m_bounds = os::Screen::main().bounds();
        os::Screen::main().setScale(1.0);
        os::Screen::main().setBounds(os::Rect(0, 0, 32, 24));
        // The only camera device is a back camera playing the Y4M clip.
        os::CameraDeviceSettings back;
        back.position = os::CaptureDevicePosition::Back;
        back.y4mPath = m_dir + "/cam.y4m";
        os::CameraSettings::setDevices({back});
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        // Devices and screen are restored before the short pump lets posted work run and before
        // the base TearDown.
        os::CameraSettings::reset();
        os::Screen::main().setScale(m_scale);
        os::Screen::main().setBounds(m_bounds);
        // A predicate that never holds makes Pump run for its whole timeout.
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }

    // A publisher on air on "<conf>_webvoice", video only.
    std::unique_ptr<CRtmpPublish> onAir(const std::string& conf, VideoRawType sendType) {
        // VIDEO_RAW_RGB24 and AUDIO_16K_MONO are fixed; only the send type differs between the two
        // cases.
        auto publisher =
            std::make_unique<CRtmpPublish>("", m_host, 1, 7, "camera", SERVICE_WEBCAST, conf, conf, "",
                                           VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, sendType);
        IQvRtmpPublish* speaker = publisher.get();
        // Starts with the test's sink, whose init field the next wait polls.
        EXPECT_EQ(RV_OK, speaker->Start(&m_sink, 2));
        // Waits up to 15000 for init to reach 6, printing nginx's error log if it does not.
        EXPECT_TRUE(Pump([&] { return m_sink.init.load() == 6; }, 15000))
            << qv_camera_test::readFile(m_nginx.Dir() + "/error.log");
        return publisher;
    }
    // The back camera at 10 fps, 320 x 240, no crop.
    static std::shared_ptr<QVLiveVideoConfiguration> cameraConfiguration() {
        auto c = QVLiveVideoConfiguration::make();
        c->setVideoSize(os::Size{320, 240});
        c->setCameraPostion(1);
        c->setOutputImageOrientation(3);
        c->setVideoFrameRate(10);
        c->setVideoMaxKeyframeInterval(10);
        c->operationVideoSize();
        return c;
    }
    void stopAndWaitForRecording(std::unique_ptr<CRtmpPublish>& publisher) {
        // Stop goes through the interface before the publisher is destroyed.
        static_cast<IQvRtmpPublish*>(publisher.get())->Stop();
        publisher.reset();
        Pump([] { return false; }, 300); // nginx closes the recording
    }

    std::string m_dir, m_host;
    std::vector<qvtest::NginxPeer::RtmpApplication> m_apps;
    qvtest::NginxPeer m_nginx;
    CameraPublishSink m_sink;
    // These hold defaults until SetUp saves the real scale and bounds.
    double m_scale = 2;
    os::Rect m_bounds;
};

void cameraPublishExpectRecording(const std::string& recording, const std::string& profile) {
    // The recording is rewritten without the speaker's own header fields, then probed.
    const std::string flv = qv_camera_test::speakerStandardFlv(recording, recording + ".std.flv");
    const auto streams = qv_camera_test::probe(flv, "-show_streams -select_streams v");
    ASSERT_EQ(1u, streams.size()) << flv;
    EXPECT_EQ("h264", streams[0].fields.at("codec_name"));
    EXPECT_EQ(profile, streams[0].fields.at("profile"));
    EXPECT_EQ("320", streams[0].fields.at("width"));
    EXPECT_EQ("240", streams[0].fields.at("height"));
    int packets = 0;
    // Counts the PACKET sections, one for each video packet ffprobe reports.
    for (const auto& p : qv_camera_test::probe(flv, "-show_packets -select_streams v"))
        packets += p.kind == "PACKET";
    EXPECT_GE(packets, 15);
}

// (a) Raw pictures: the capture's frames packed to rows of width x 4 and sent
// with send type 7; the core's own encoder makes Baseline.
TEST_F(CameraPublishTest, PackedBgraFramesAreEncodedByTheCore) {
    auto publisher = onAir("raw", static_cast<VideoRawType>(7));
    ASSERT_EQ(6, m_sink.init.load());
    IQvRtmpPublish* speaker = publisher.get();
    std::atomic<int> sent{0};
    auto delegate = std::make_shared<QVVideoCaptureDelegate>();
    std::vector<uint8_t> packed;
    delegate->captureOutput = [&](QVVideoCapture&, const uint8_t* data, int32_t, int32_t w, int32_t h,
                                  uint64_t bpr, const std::shared_ptr<os::PixelBuffer>&) {
        // Rows arrive bytesPerRow apart, which may be more than width x 4. Copying width x 4 bytes
        // of each row packs them tight: 320 x 240 x 4 = 307200 bytes per frame.
        packed.resize(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&packed[static_cast<size_t>(y) * w * 4], data + y * bpr, static_cast<size_t>(w) * 4);
        // Only frames the publisher accepts count toward the 20 awaited below.
        if (speaker->SendVideo(packed.data(), static_cast<DWORD>(packed.size()), static_cast<DWORD>(w),
                               static_cast<DWORD>(h)) == RV_OK)
            ++sent;
    };
    auto capture = QVVideoCapture::initWithVideoConfiguration(cameraConfiguration());
    capture->setDelegate(delegate);
    capture->setRunning(true);
    // Waits up to 20000 for 20 accepted frames; the check below fails if they do not arrive.
    Pump([&] { return sent.load() >= 20; }, 20000);
    // Capture stops and is destroyed before the publisher, since the delegate's lambda refers to
    // speaker, packed and sent.
    capture->setRunning(false);
    capture.reset();
    EXPECT_GE(sent.load(), 20);
    stopAndWaitForRecording(publisher);
    cameraPublishExpectRecording(m_dir + "/raw/video.flv", "Constrained Baseline");
}

// (b) Our encoder: parameter sets and units rewritten with start codes and
// sent as pre-encoded video; Main profile in the recording.
TEST_F(CameraPublishTest, EncodedUnitsWithStartCodesArePublishedAsTheyAre) {
    auto publisher = onAir("h264", VIDEO_RAW_H264);
    ASSERT_EQ(6, m_sink.init.load());
    IQvRtmpPublish* speaker = publisher.get();
    auto configuration = cameraConfiguration();
    // Encoder and capture share one configuration object.
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(configuration);
    std::atomic<int> units{0};
    const DWORD w = 320, h = 240;
    auto encoderDelegate = std::make_shared<QVH264EncoderDelegate>();
    encoderDelegate->gotSpsPps = [&](const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                                     int32_t spslen, int32_t ppslen) {
        // Eight extra bytes hold two four-byte start codes, giving 00 00 00 01, SPS, 00 00 00 01,
        // PPS in one packet.
        std::vector<uint8_t> packet(static_cast<size_t>(spslen + ppslen + 8));
        // The literal has five bytes with its terminator; only the first four are copied.
        std::memcpy(packet.data(), "\0\0\0\1", 4);
        std::memcpy(packet.data() + 4, sps.data(), sps.size());
        std::memcpy(packet.data() + 4 + spslen, "\0\0\0\1", 4);
        std::memcpy(packet.data() + 8 + spslen, pps.data(), pps.size());
        // The parameter sets go out in one SendVideo call with the frame's width and height.
        EXPECT_EQ(RV_OK, speaker->SendVideo(packet.data(), static_cast<DWORD>(packet.size()), w, h));
    };
    encoderDelegate->gotEncodedData = [&](const std::vector<uint8_t>& data, bool, int32_t len) {
        // Each unit gets its own start code; the keyframe flag is not used.
        std::vector<uint8_t> packet(static_cast<size_t>(len) + 4);
        std::memcpy(packet.data(), "\0\0\0\1", 4);
        std::memcpy(packet.data() + 4, data.data(), data.size());
        // Only accepted units count toward the 20 awaited.
        if (speaker->SendVideo(packet.data(), static_cast<DWORD>(packet.size()), w, h) == RV_OK)
            ++units;
    };
    encoder->setDelegate(encoderDelegate);
    auto captureDelegate = std::make_shared<QVVideoCaptureDelegate>();
    // A weak pointer keeps the capture delegate from holding the encoder alive; once the encoder
    // is reset, later frames are dropped.
    std::weak_ptr<QVH264Encoder> weakEncoder = encoder;
    captureDelegate->captureOutput = [weakEncoder](QVVideoCapture&, const uint8_t*, int32_t, int32_t, int32_t,
                                                   uint64_t, const std::shared_ptr<os::PixelBuffer>& buffer) {
        if (auto e = weakEncoder.lock())
            e->encodeImageBuffer(buffer);
    };
    auto capture = QVVideoCapture::initWithVideoConfiguration(configuration);
    capture->setDelegate(captureDelegate);
    capture->setRunning(true);
    Pump([&] { return units.load() >= 20; }, 20000);
    capture->setRunning(false);
    capture.reset();
    // Waits on the encoding queue with an empty synchronous task before the encoder is released.
    encoder->videoEncodingQueue()->sync([] {});
    encoder.reset();
    EXPECT_GE(units.load(), 20);
    stopAndWaitForRecording(publisher);
    // Main here, against Constrained Baseline in the raw case, shows which encoder made the
    // stream.
    cameraPublishExpectRecording(m_dir + "/h264/video.flv", "Main");
}

} // namespace qv_camera_publish_test
