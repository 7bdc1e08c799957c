/*
 * Checks that QVPVideoView picks its display path from the live configuration and the creation
 * mode, and draws what it is fed on that path. With hardware decode, mode 1 gives a GL view and
 * mode 0 a sample display layer, both fed H.264 access units. Without hardware decode, raw RGB24
 * or RGBA bitmaps become images on an image view. The fixture saves and restores the shared
 * configuration, the screen scale and the application state, and compares decoded pictures with
 * ffmpeg's RGB24 decode by mean absolute difference. Views are made and dropped on the main loop,
 * while frames are fed from the test thread.
 */
#include "kit/views/qvp_video_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "kit/av/display/qv_video_test_util.h"
#include "kit/av/qv_av_test_util.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/application.h"
#include "os/gl/gl_context.h"
#include "os/view/screen.h"
#include "testing/h264_fixture.h"
#include "testing/main_thread.h"

namespace qvp_video_view_test {

namespace fs = std::filesystem;
using os::Rect;
using qvtest::Bytes;

// Puts back the live configuration, the screen scale and the application
// state each case changes; the view is made and dropped on the main loop.
class VideoView : public ::testing::Test {
protected:
    void SetUp() override {
        auto& c = QVPLiveGlobalConfig::sharedInstance();
        m_decode = c.hardwareAccelerateDecode();
        m_pixelFormat = c.pixelFormat();
        // Scale 1 makes a snapshot's pixels match the frame's points, which MeanDifference's fixed
        // 320x240 indexing relies on.
        m_scale = os::Screen::main().scale();
        os::Screen::main().setScale(1.0);
        // The directory is named by process id, so test processes running side by side do not
        // overwrite each other's fixture and reference files.
        m_dir = fs::temp_directory_path() / ("qv_video_view_" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The view is dropped on the main loop where it was made. The state goes back to Active
        // because the background case leaves the application Inactive.
        qvRunOnMain([this] {
            view.reset();
            os::Application::shared().setApplicationState(os::Application::State::Active);
        });
        auto& c = QVPLiveGlobalConfig::sharedInstance();
        c.setHardwareAccelerateDecode(m_decode);
        c.setPixelFormat(m_pixelFormat);
        os::Screen::main().setScale(m_scale);
        fs::remove_all(m_dir);
    }
    // The configuration is written before the view is created. The short RGB24 case below likewise
    // changes the pixel format and then makes a new view.
    void Make(bool decode, int64_t pixelFormat, uint32_t mode, Rect frame = Rect(0, 0, 320, 240)) {
        auto& c = QVPLiveGlobalConfig::sharedInstance();
        c.setHardwareAccelerateDecode(decode);
        c.setPixelFormat(pixelFormat);
        qvRunOnMain([&] { view = QVPVideoView::initWithFrame(frame, mode); });
    }
    // A tagged BT.709 fixture of n pictures, its access units and ffmpeg's
    // RGB24 pictures of it.
    void Fixture(int n) {
        const std::string path = (m_dir / "au.h264").string();
        ASSERT_TRUE(qvtest::MakeH264Fixture(path, "testsrc2=s=320x240:r=25", n, "-colorspace bt709"));
        // The size assertion below requires one access unit per picture, so Feed(i) sends exactly
        // picture i.
        aus = qvtest::AccessUnits(qvtest::ReadBytes(path));
        ASSERT_EQ(aus.size(), static_cast<size_t>(n));
        const std::string rgb = (m_dir / "ref.rgb").string();
        // The same BT.709 matrix is used on both sides of the scale, so the reference carries no
        // matrix change. rgb24 rawvideo gives 3 bytes per pixel, with pictures back to back.
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -i '" + path +
            "' -vf scale=in_color_matrix=bt709:out_color_matrix=bt709 -pix_fmt rgb24 -f rawvideo '" + rgb +
            "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        reference = qvtest::ReadBytes(rgb);
        // For example, n = 5 gives 320 * 240 * 3 * 5 = 1,152,000 bytes.
        ASSERT_EQ(reference.size(), static_cast<size_t>(320 * 240 * 3 * n));
    }
    void Feed(size_t i) {
        const Bytes au = qvtest::AnnexB(aus[i]);
        // Width and height are 0 for encoded input. The timestamps step by 40 per picture: 0, 40,
        // 80 and so on.
        view->renderVideo(au.data(), 0, 0, static_cast<uint32_t>(au.size()), false, i * 40);
    }
    // Mean absolute difference of an image against reference picture i.
    double MeanDifference(const os::Image& image, size_t i) const {
        double sum = 0;
        // Picture i starts i * 230,400 bytes in; pixel (x, y) is 3 * (y * 320 + x) bytes further.
        const uint8_t* ref = reference.data() + i * 320 * 240 * 3;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto px = qv_video_test::PixelRgb(image, x, y);
                const uint8_t* r = ref + (y * 320 + x) * 3;
                sum += std::abs(px.r - r[0]) + std::abs(px.g - r[1]) + std::abs(px.b - r[2]);
            }
        // The sum is averaged over all 230,400 channel samples, so the result lies between 0 and
        // 255; the tests accept below 3.0.
        return sum / (320.0 * 240.0 * 3.0);
    }

    std::shared_ptr<QVPVideoView> view;
    std::vector<std::vector<Bytes>> aus;
    Bytes reference;
    fs::path m_dir;
    bool m_decode = false;
    int64_t m_pixelFormat = 0;
    double m_scale = 2.0;
};

TEST_F(VideoView, DecodePathDrawsFfmpegsPicture) {
    // The GL path needs a display, so the case is skipped rather than failed without one.
    if (!os::GLContext::available())
        GTEST_SKIP() << "no EGL display";
    Fixture(5);
    Make(true, 0, 1);
    ASSERT_TRUE(view->sdlglView());
    EXPECT_FALSE(view->videoLayer());
    for (size_t i = 0; i < aus.size(); ++i)
        Feed(i); // from the test thread, as from a core thread
    // Each fed picture is presented once, so five presents means the last picture, index 4, is on
    // screen.
    ASSERT_TRUE(qvServeMainUntil([&] { return view->sdlglView()->presentCount() >= 5; }));
    EXPECT_EQ(view->width(), 320u);
    EXPECT_EQ(view->height(), 240u);
    qvRunOnMain([&] {
        auto image = view->sdlglView()->snapshot();
        ASSERT_TRUE(image);
        qv_video_test::WriteArtifact(*image, "video_view_decode.png");
        EXPECT_LT(MeanDifference(*image, 4), 3.0);
        // After the flush, the centre pixel of a new snapshot must be black.
        view->flush();
        EXPECT_TRUE(qv_video_test::Near(qv_video_test::PixelRgb(*view->sdlglView()->snapshot(), 160, 120),
                                        {0, 0, 0}));
    });
}

TEST_F(VideoView, PassThroughPathShowsTheLayersPictureAndRecoversFromFailure) {
    Fixture(3);
    Make(true, 0, 0);
    ASSERT_TRUE(view->videoLayer());
    EXPECT_FALSE(view->sdlglView());
    // Before any setContentMode call, the layer reports aspect gravity even though the view was
    // made with mode 0.
    EXPECT_EQ(view->layerGravity(), "AVLayerVideoGravityResizeAspect");
    for (size_t i = 0; i < aus.size(); ++i)
        Feed(i);
    // An empty synchronous block on the decode queue returns only after every queued decode before
    // it has run.
    view->h264decoder()->decodeQueue()->sync([] {});
    ASSERT_TRUE(qvServeMainUntil([&] { return view->videoLayer()->decodedCount() == 3; }));
    std::shared_ptr<os::Image> shown;
    ASSERT_TRUE(qvServeMainUntil([&] {
        shown = view->videoLayer()->contents();
        return shown != nullptr;
    }));
    // An empty main-loop block runs after the contents posts already queued, so the reread
    // contents are picture 2, not an earlier one.
    qvRunOnMain([&] {}); // the last picture's post has run too
    shown = view->videoLayer()->contents();
    qv_video_test::WriteArtifact(*shown, "video_view_layer.png");
    EXPECT_LT(MeanDifference(*shown, 2), 3.0);

    // A failed layer is flushed before the next sample, which then decodes.
    view->videoLayer()->forceFailedStatusForTesting();
    // Picture 0 is sent again to the failed layer. A decoded count of 4 and Rendering status show
    // the layer was flushed and then took the sample.
    Feed(0);
    view->h264decoder()->decodeQueue()->sync([] {});
    EXPECT_EQ(view->videoLayer()->decodedCount(), 4u);
    EXPECT_EQ(view->videoLayer()->status(), os::SampleDisplayLayer::Status::Rendering);

    qvRunOnMain([&] { view->flush(); });
    // The flush empties the layer's contents, which is observed on the main loop.
    EXPECT_TRUE(qvServeMainUntil([&] { return view->videoLayer()->contents() == nullptr; }));
}

TEST_F(VideoView, SoftwareBitmapsBecomeImagesEqualToTheInput) {
    struct Case {
        int64_t pixelFormat;
        int bytesPerPixel;
    } cases[] = {{1, 3}, {0, 4}};
    for (const auto& c : cases) {
        Make(false, c.pixelFormat, 0, Rect(0, 0, 8, 4));
        EXPECT_FALSE(view->sdlglView());
        EXPECT_FALSE(view->videoLayer());
        Bytes bytes;
        // Every channel stays in 0..255: i * 7 reaches 217 and i * 5 + 9 reaches 164. Pixel 10,
        // for example, is (70, 225, 59).
        for (int i = 0; i < 8 * 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(i * 7));
            bytes.push_back(static_cast<uint8_t>(255 - i * 3));
            bytes.push_back(static_cast<uint8_t>(i * 5 + 9));
            if (c.bytesPerPixel == 4)
                bytes.push_back(255);
        }
        view->renderVideo(bytes.data(), 8, 4, static_cast<uint32_t>(bytes.size()), false, 0);
        ASSERT_TRUE(qvServeMainUntil([&] { return view->movieASImageView()->image() != nullptr; }));
        // Showing the image has taken the bitmap back out of the in-flight count.
        EXPECT_EQ(view->softCacheCount(), 0);
        qvRunOnMain([&] {
            auto image = view->movieASImageView()->image();
            ASSERT_EQ(image->pixelWidth(), 8);
            for (int i = 0; i < 8 * 4; ++i) {
                // Pixel i lies at column i % 8, row i / 8; pixel 10 is at (2, 1).
                const os::Color px = image->pixelAt(i % 8, i / 8);
                const uint8_t* want = &bytes[static_cast<size_t>(i * c.bytesPerPixel)];
                EXPECT_EQ(std::lround(px.red * 255), want[0]) << i;
                EXPECT_EQ(std::lround(px.green * 255), want[1]) << i;
                EXPECT_EQ(std::lround(px.blue * 255), want[2]) << i;
                // Alpha is 1.0 for both formats, including RGB24, which has no alpha byte.
                EXPECT_DOUBLE_EQ(px.alpha, 1.0);
            }
            EXPECT_FALSE(view->movieASImageView()->isHidden());
            // The view is dropped on the main loop before the next case makes a new one with
            // another pixel format.
            view.reset();
        });
    }
}

TEST_F(VideoView, AtMostFourBitmapsInFlightAndShortFramesGiveNoImage) {
    qv_av_test::LogCapture log;
    Make(false, 0, 0, Rect(0, 0, 4, 4));
    // A 4x4 RGBA frame needs 4 * 4 * 4 = 64 bytes, all set to 200 here.
    const Bytes rgba(4 * 4 * 4, 200);
    // The main loop is not served: nothing is shown, the fifth frame is dropped.
    for (int i = 0; i < 5; ++i)
        view->renderVideo(rgba.data(), 4, 4, static_cast<uint32_t>(rgba.size()), false, 0);
    // Four frames are counted and the fifth is refused with exactly one log line. Serving the main
    // loop afterwards shows them and brings the count back to 0.
    EXPECT_EQ(view->softCacheCount(), 4);
    EXPECT_EQ(log.count("onVideo data too many, so filter. softCacheCount = 4"), 1u);
    ASSERT_TRUE(qvServeMainUntil([&] { return view->softCacheCount() == 0; }));

    // A short RGBA frame logs its length line; the count still returns to 0.
    view->renderVideo(rgba.data(), 4, 4, 60, false, 0);
    ASSERT_TRUE(qvServeMainUntil([&] { return view->softCacheCount() == 0; }));
    EXPECT_TRUE(log.contains("RGBA数据长度不足: width=4, height=4, 需要64字节, 实际60字节"));

    // A short RGB24 frame gives no image and is not read past its end (the
    // copy is exactly as long as given, under AddressSanitizer).
    qvRunOnMain([&] {
        view.reset();
        // The pixel format is changed on the main loop, between dropping the old view and creating
        // the RGB24 one.
        QVPLiveGlobalConfig::sharedInstance().setPixelFormat(1);
        view = QVPVideoView::initWithFrame(Rect(0, 0, 4, 4), 0);
    });
    auto delegate = std::make_shared<QVPVideoViewDelegate>();
    std::vector<std::shared_ptr<os::Image>> handed;
    delegate->currentRenderImage = [&](QVPVideoView&, const std::shared_ptr<os::Image>& image) {
        handed.push_back(image);
    };
    view->setDelegate(delegate);
    view->setEnableRenderImage(true);
    // 47 bytes is one short of the 48 that 4 * 4 * 3 needs.
    const Bytes rgb(4 * 4 * 3 - 1, 9);
    view->renderVideo(rgb.data(), 4, 4, static_cast<uint32_t>(rgb.size()), false, 0);
    ASSERT_TRUE(qvServeMainUntil([&] { return handed.size() == 1; }));
    // The delegate is still called for the short frame, but with a null image. The image view
    // stays empty and the static conversion also refuses the buffer.
    EXPECT_FALSE(handed[0]);
    EXPECT_FALSE(view->movieASImageView()->image());
    EXPECT_EQ(view->softCacheCount(), 0);
    EXPECT_FALSE(QVPVideoView::convertBitmapRGBToUIImage(rgb.data(), rgb.size(), 4, 4));
}

TEST_F(VideoView, InTheBackgroundImagesOnlyReachTheDelegate) {
    Make(false, 0, 0, Rect(0, 0, 4, 4));
    const Bytes rgba(4 * 4 * 4, 120);
    // With the application Inactive, the view reports itself as in the background.
    qvRunOnMain([] { os::Application::shared().setApplicationState(os::Application::State::Inactive); });
    EXPECT_TRUE(view->isBackground());
    view->renderVideo(rgba.data(), 4, 4, static_cast<uint32_t>(rgba.size()), false, 0);
    // Without a delegate taking images, the background frame is dropped before it is counted in
    // flight.
    EXPECT_EQ(view->softCacheCount(), 0); // dropped: nobody takes the image

    auto delegate = std::make_shared<QVPVideoViewDelegate>();
    int handed = 0;
    delegate->currentRenderImage = [&](QVPVideoView&, const std::shared_ptr<os::Image>& image) {
        handed += image ? 1 : 0;
    };
    view->setDelegate(delegate);
    view->setEnableRenderImage(true);
    for (int i = 0; i < 3; ++i)
        view->renderVideo(rgba.data(), 4, 4, static_cast<uint32_t>(rgba.size()), false, 0);
    // Each of the three frames reaches the delegate as a non-null image, while the image view
    // stays empty in the background.
    ASSERT_TRUE(qvServeMainUntil([&] { return handed == 3; }));
    EXPECT_FALSE(view->movieASImageView()->image());
}

TEST_F(VideoView, ContentModeReachesTheImageViewTheGLViewAndTheLayer) {
    // Each case gives the mode, the image view's gravity, the GL view's mode and the layer's
    // gravity string expected for it.
    struct Case {
        int mode;
        os::ContentsGravity image;
        int glMode;
        const char* layer;
    } cases[] = {
        {0, os::ContentsGravity::Resize, 0, "AVLayerVideoGravityResize"},
        {1, os::ContentsGravity::ResizeAspect, 1, "AVLayerVideoGravityResizeAspect"},
        {2, os::ContentsGravity::ResizeAspectFill, 2, "AVLayerVideoGravityResizeAspectFill"},
        {4, os::ContentsGravity::Center, 4,
         "AVLayerVideoGravityResizeAspectFill"}, // the layer keeps mode 2's
    };
    // Two views cover every target: this one (mode 0) has the image view and the layer, and gl
    // (mode 1) has the GL view.
    Make(true, 0, 0, Rect(0, 0, 32, 32));
    std::shared_ptr<QVPVideoView> gl;
    qvRunOnMain([&] { gl = QVPVideoView::initWithFrame(Rect(0, 0, 32, 32), 1); });
    for (const auto& c : cases) {
        qvRunOnMain([&] {
            view->setContentMode(c.mode);
            gl->setContentMode(c.mode);
        });
        EXPECT_EQ(view->movieASImageView()->layer().contentsGravity(), c.image) << c.mode;
        EXPECT_EQ(gl->sdlglView()->contentMode(), c.glMode) << c.mode;
        EXPECT_EQ(view->layerGravity(), c.layer) << c.mode;
    }
    // After mode 4, the layer still holds the aspect-fill gravity set by mode 2.
    EXPECT_EQ(view->videoLayer()->contentsGravity(), os::ContentsGravity::ResizeAspectFill);
    qvRunOnMain([&] { gl.reset(); });
}

} // namespace qvp_video_view_test
