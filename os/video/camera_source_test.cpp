// The camera stand-in: the Y4M reader on ffmpeg-made files and damaged
// ones, and the camera source's sizes, mirroring, pattern counter, stepping
// and real-time pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/video/camera_source.h"
#include "os/video/y4m_reader.h"
#include "testing/peer_process.h"

namespace camera_source_test {

// Wraps the text in a string stream, so each case feeds the reader exact bytes without a file.
std::unique_ptr<os::Y4mReader> y4mFromText(const std::string& text) {
    return std::make_unique<os::Y4mReader>(std::make_unique<std::istringstream>(text));
}

// Frame byte counts follow the plane sizes: W4 H2 4:2:0 is 8 luma bytes plus two 2x1 chroma
// planes, 12 in all; W3 H3 rounds each chroma plane up to 2x2, giving 9+4+4=17; 4:4:4 at 2x2 is
// three planes of 4, again 12.
TEST(Y4mReader, HeadersAndFrames) {
    struct Row {
        const char* what;
        std::string bytes;
        bool ok;
        int frames; // read with looping off
    } rows[] = {
        {"4:2:0 without a colour tag", "YUV4MPEG2 W4 H2 F25:1\nFRAME\n" + std::string(12, 'a'), true, 1},
        {"4:4:4", "YUV4MPEG2 W2 H2 C444\nFRAME\n" + std::string(12, 'a') + "FRAME\n" + std::string(12, 'b'),
         true, 2},
        {"odd size rounds the chroma up", "YUV4MPEG2 W3 H3 C420jpeg\nFRAME\n" + std::string(17, 'a'), true,
         1},
        {"frame parameters", "YUV4MPEG2 W2 H2\nFRAME Ixyz\n" + std::string(6, 'a'), true, 1},
        {"not Y4M", "RIFF W2 H2\n", false, 0},
        {"no size", "YUV4MPEG2 F25:1\n", false, 0},
        {"negative size", "YUV4MPEG2 W-4 H2\n", false, 0},
        {"huge size", "YUV4MPEG2 W100000 H2\n", false, 0},
        {"too many pixels", "YUV4MPEG2 W16384 H16384\n", false, 0},
        {"zero frame rate", "YUV4MPEG2 W2 H2 F0:1\n", false, 0},
        {"10-bit colour", "YUV4MPEG2 W2 H2 C420p10\n", false, 0},
        {"truncated frame", "YUV4MPEG2 W4 H2\nFRAME\nabc", true, 0},
        {"damaged frame line", "YUV4MPEG2 W2 H2\nFRAMEX\n" + std::string(6, 'a'), true, 0},
        {"header without end", "YUV4MPEG2 W2 H2", false, 0},
    };
    for (const Row& row : rows) {
        auto reader = y4mFromText(row.bytes);
        // The reader's error text is printed with the case name when a header result differs.
        EXPECT_EQ(row.ok, reader->ok()) << row.what << ": " << reader->error();
        std::vector<uint8_t> planes;
        int frames = 0;
        // The cap of ten reads keeps a reader that never reports an end from hanging the loop.
        while (frames < 10 && reader->readFrame(planes))
            ++frames;
        EXPECT_EQ(row.frames, frames) << row.what;
    }
    // Looping starts again at the first frame; a stream without frames
    // does not loop forever.
    auto reader = y4mFromText("YUV4MPEG2 W2 H2 C444\nFRAME\n" + std::string(12, 'a') + "FRAME\n" +
                              std::string(12, 'b'));
    std::vector<uint8_t> planes;
    std::string seen;
    // planes[0] is the first luma byte, 'a' or 'b', so the string records which of the two frames
    // came back on each read.
    for (int i = 0; i < 5 && reader->readFrame(planes, true); ++i)
        seen += static_cast<char>(planes[0]);
    EXPECT_EQ("ababa", seen);
    // A header with no frame returns false even with looping on, instead of spinning.
    EXPECT_FALSE(y4mFromText("YUV4MPEG2 W2 H2\n")->readFrame(planes, true));
}

class CameraSourceTest : public ::testing::Test {
protected:
    // Devices and stepping are set through static settings, so they are reset after each test and
    // do not reach the next one.
    void TearDown() override { os::CameraSettings::reset(); }
};

TEST_F(CameraSourceTest, PatternSizesMirroringAndSteps) {
    // With stepping on, frames come from stepFrame; of the four steps below, the one before start
    // and the one while paused deliver nothing, which leaves exactly two frames.
    os::CameraSettings::setStepped(true);
    auto source =
        os::CameraSource::create(os::AVCaptureSessionPreset352x288, os::CaptureDevicePosition::Front);
    ASSERT_TRUE(source);
    std::vector<os::CameraFrame> frames;
    std::vector<std::vector<uint8_t>> pixels;
    source->setFrameHandler([&](const os::CameraFrame& f) {
        frames.push_back(f);
        // The pixels are copied inside the handler; only these copies are checked later.
        pixels.emplace_back(f.bgra, f.bgra + f.bytesPerRow * f.height);
    });
    source->stepFrame(); // not running: nothing
    EXPECT_TRUE(frames.empty());
    source->startCameraCapture();
    source->stepFrame();
    // Orientation 3 turns the output landscape, so the second frame is 352 wide instead of 288.
    source->setOutputImageOrientation(3);
    source->setHorizontallyMirrorFrontFacingCamera(true);
    source->stepFrame();
    source->pauseCameraCapture();
    source->stepFrame();
    source->resumeCameraCapture();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(288, frames[0].width); // portrait: the short side across
    EXPECT_EQ(352, frames[0].height);
    EXPECT_EQ(352, frames[1].width);
    EXPECT_EQ(1u, frames[1].index);
    // Top band: the frame index as 32 blocks; frame 1 lights the last block,
    // which mirroring moves to the left edge. Below: white bars first.
    EXPECT_EQ(0, pixels[0][(288 - 2) * 4]);
    EXPECT_EQ(255, pixels[1][0]);
    EXPECT_EQ(0, pixels[1][(352 - 2) * 4]);
    // Row 40 lies below the top band; the offset assumes rows of exactly 288*4 bytes with no
    // padding.
    const size_t row40 = 40 * 288 * 4;
    EXPECT_EQ(255, pixels[0][row40]);
    // The +1 picks the green byte of the row's last pixel, which falls in the black bar.
    EXPECT_EQ(0, pixels[0][row40 + (288 - 1) * 4 + 1]); // black bar last
    // The other camera, then none for a position nobody has.
    source->rotateCamera();
    EXPECT_EQ(os::CaptureDevicePosition::Back, source->cameraPosition());
    // With the device list emptied, create has no camera to open and returns null.
    os::CameraSettings::setDevices({});
    EXPECT_EQ(nullptr,
              os::CameraSource::create(os::AVCaptureSessionPreset640x480, os::CaptureDevicePosition::Back));
    source->stopCameraCapture();
}

TEST_F(CameraSourceTest, Y4mFileScaledToThePresetAndPacedInRealTime) {
    const std::string dir = qvtest::MakeTempDir("qv-camera-source");
    // Needs ffmpeg on the path; it writes three 64x48 frames of one solid colour as 4:4:4 Y4M into
    // the temporary directory.
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i color=c=0x20C040:size=64x48:rate=5 -frames:v 3 "
                              "-pix_fmt yuv444p -f yuv4mpegpipe '" +
                              dir + "/green.y4m'")
                                 .c_str()));
    os::CameraDeviceSettings back;
    back.position = os::CaptureDevicePosition::Back;
    back.y4mPath = dir + "/green.y4m";
    // The back camera accepts only 640x480, so 1280x720 is refused for it, while the front camera,
    // not listed here, still accepts it.
    back.acceptedPresets = {os::AVCaptureSessionPreset640x480};
    os::CameraSettings::setDevices({back});
    EXPECT_TRUE(
        os::captureSessionCanSetPreset(os::CaptureDevicePosition::Back, os::AVCaptureSessionPreset640x480));
    EXPECT_FALSE(
        os::captureSessionCanSetPreset(os::CaptureDevicePosition::Back, os::AVCaptureSessionPreset1280x720));
    EXPECT_TRUE(
        os::captureSessionCanSetPreset(os::CaptureDevicePosition::Front, os::AVCaptureSessionPreset1280x720));

    auto source =
        os::CameraSource::create(os::AVCaptureSessionPreset640x480, os::CaptureDevicePosition::Back);
    ASSERT_TRUE(source);
    source->setOutputImageOrientation(4);
    // At 50 frames a second, eight frames take about 160 ms; the 20 s bound only stops a stalled
    // source from hanging the test.
    source->setFrameRate(50);
    std::atomic<int> count{0};
    std::atomic<int> green{0};
    source->setFrameHandler([&](const os::CameraFrame& f) {
        EXPECT_EQ(640, f.width);
        EXPECT_EQ(480, f.height);
        // The centre pixel, row 240 and column 320; byte 1 is green in BGRA. The handler runs on
        // another thread, hence the atomics.
        const uint8_t* p = f.bgra + (240 * f.bytesPerRow) + 320 * 4;
        green = p[1];
        ++count;
    });
    source->startCameraCapture();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count.load() < 8 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    source->stopCameraCapture();
    const int seen = count.load();
    // Eight frames is more than the file's three, so the reader must have looped.
    EXPECT_GE(seen, 8); // three frames looped
    // The tolerance of 3 absorbs rounding in the YUV to BGRA conversion and the scaling.
    EXPECT_NEAR(0xC0, green.load(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // After stop and three frame periods at 50 fps, the count must not have moved.
    EXPECT_EQ(seen, count.load());

    auto device = source->inputCamera();
    ASSERT_TRUE(device->lockForConfiguration());
    // A second lock fails while the first is still held.
    EXPECT_FALSE(device->lockForConfiguration());
    device->setVideoZoomFactor(10);
    device->unlockForConfiguration();
    // The request for 10 reads back as 4.0, so the zoom is clamped to a maximum of 4.
    EXPECT_DOUBLE_EQ(4.0, device->videoZoomFactor());
    qvtest::RemoveTree(dir);
}

} // namespace camera_source_test
