// The recorded video surface on the main run loop: the sub-view the
// configuration picks, layout, content modes, the two conversions, showing
// images, the background log and the display layer's recovery.
#include "kit/vod/player/vod_gl_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "kit/vod/records/vod_globale_config.h"
#include "os/application.h"
#include "os/log.h"
#include "os/view/screen.h"
#include "os/view/window.h"
#include "testing/h264_fixture.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace vod_gl_view_test {

using Gravity = os::SampleDisplayLayer::VideoGravity;

// Each test captures every log line through the sink so it can count messages; TearDown restores
// the previous sink and resets the global configuration that make changes.
class VodGLViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    void TearDown() override {
        os::setLogSink(m_previous);
        VodGlobaleConfig::sharedInstance().init();
    }
    // Counts captured lines containing the text anywhere, not only exact matches.
    size_t linesWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // The global flag must be set before initWithFrame, since setUp reads it only once.
    static std::shared_ptr<VodGLView> make(bool hardware, unsigned long mode,
                                           os::Rect frame = {0, 0, 400, 400}) {
        VodGlobaleConfig::sharedInstance().hardwareAccelerate = hardware;
        return VodGLView::initWithFrame(frame, mode);
    }

    os::LogSink m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
};

TEST_F(VodGLViewTest, TheConfigurationPicksTheSubViewAndLayoutNeverSizesItToZero) {
    qvRunOnMain([&] {
        // Software always gets the image view whatever the mode, while mode 1 still turns on
        // VideoToolBox in the decoder.
        const struct {
            bool hardware;
            unsigned long mode;
            bool image, layer, gl, videoToolbox;
        } cases[] = {
            {false, 0, true, false, false, false},
            {false, 1, true, false, false, true},
            {true, 0, false, true, false, false},
            {true, 1, false, false, true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.hardware) + " " + std::to_string(c.mode));
            auto view = make(c.hardware, c.mode, {0, 0, 320, 180});
            EXPECT_EQ(view->movieASImageView() != nullptr, c.image);
            EXPECT_EQ(view->videoLayer() != nullptr, c.layer);
            EXPECT_EQ(view->sdlglView() != nullptr, c.gl);
            ASSERT_TRUE(view->h264decoder());
            EXPECT_EQ(view->h264decoder()->isVideoToolBox(), c.videoToolbox);
            // A zero width is refused: one log line, and every sub-surface keeps the earlier
            // 320x180.
            view->setFrame({0, 0, 0, 50});
            EXPECT_EQ(linesWith("避免零尺寸导致崩溃"), 1u);
            m_lines.clear();
            const os::Rect kept = {0, 0, 320, 180};
            if (c.image) {
                EXPECT_EQ(view->movieASImageView()->frame(), kept);
            }
            if (c.layer) {
                EXPECT_EQ(view->videoLayer()->frame(), kept);
            }
            if (c.gl) {
                EXPECT_EQ(view->sdlglView()->frame(), kept);
            }
            // A valid size reaches the image view in software and the display layer in hardware.
            view->setFrame({0, 0, 200, 100});
            if (c.image) {
                EXPECT_EQ(view->movieASImageView()->frame(), os::Rect(0, 0, 200, 100));
            }
            if (c.layer) {
                EXPECT_EQ(view->videoLayer()->frame(), os::Rect(0, 0, 200, 100));
            }
        }
    });
}

TEST_F(VodGLViewTest, ContentModesFollowTheGravityTable) {
    qvRunOnMain([&] {
        auto view = make(true, 0);
        // Mode 5 comes after mode 1, so the layer keeps aspect-fit; the stored mode still reads 5.
        const struct {
            long mode;
            Gravity gravity;
        } cases[] = {{0, Gravity::ResizeAspectFill},
                     {2, Gravity::Resize},
                     {1, Gravity::ResizeAspect},
                     {5, Gravity::ResizeAspect}};
        for (const auto& c : cases) {
            view->setContentMode(c.mode);
            EXPECT_EQ(view->videoLayer()->videoGravity(), c.gravity) << c.mode;
            EXPECT_EQ(view->contentMode(), c.mode);
        }
        auto soft = make(false, 0);
        // The image view gets the raw mode, with no range check.
        soft->setContentMode(5);
        EXPECT_EQ(soft->movieASImageView()->contentMode(), 5);
    });
}

TEST_F(VodGLViewTest, ConversionsNeedTheWholeFrame) {
    // Runs off the main thread, as conversions do on the player's conversion queue.
    auto view = make(false, 0);
    auto bytes = [](size_t n, uint8_t fill) { return std::make_shared<const std::vector<uint8_t>>(n, fill); };
    // RGBA: exactly w*4*h, and one byte short.
    auto rgba = view->renderVideoWithRGBAData(bytes(4 * 4 * 2, 200), 4, 2);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->pixelWidth(), 4);
    EXPECT_EQ(rgba->pixelHeight(), 2);
    EXPECT_FALSE(view->renderVideoWithRGBAData(bytes(4 * 4 * 2 - 1, 200), 4, 2));
    EXPECT_EQ(linesWith("RGBA数据长度不足: width=4, height=2, 需要32字节, 实际31字节"), 1u);
    // RGB: exactly w*h*3 (red), and one byte short.
    std::vector<uint8_t> red;
    // Six pixels, for 3x2, of pure red.
    for (int i = 0; i < 6; ++i) {
        red.insert(red.end(), {255, 0, 0});
    }
    auto rgb = view->renderVideoWithRGBData(std::make_shared<const std::vector<uint8_t>>(red), 3, 2);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->pixelWidth(), 3);
    // A pixel inside the image comes back red with full alpha from the RGB expansion.
    const os::Color pixel = rgb->pixelAt(1, 1);
    EXPECT_NEAR(pixel.red, 1.0, 0.01);
    EXPECT_NEAR(pixel.green, 0.0, 0.01);
    EXPECT_NEAR(pixel.alpha, 1.0, 0.01);
    // Dropping one byte leaves 17 of the needed 18, so the call fails and logs 17.
    red.pop_back();
    EXPECT_FALSE(view->renderVideoWithRGBData(std::make_shared<const std::vector<uint8_t>>(red), 3, 2));
    EXPECT_EQ(linesWith("(3*2-1)*3 + 2 = 17"), 1u);
    // Missing data and a zero width both give null before any byte count is checked.
    EXPECT_FALSE(view->renderVideoWithRGBData(nullptr, 3, 2));
    EXPECT_FALSE(view->renderVideoWithRGBAData(bytes(16, 0), 0, 2));
}

TEST_F(VodGLViewTest, ImagesAreShownAspectFitOnlyWhileVisibleAndAlwaysReachTheDelegate) {
    qvRunOnMain([&] {
        auto view = make(false, 0);
        auto image = view->renderVideoWithRGBAData(
            std::make_shared<const std::vector<uint8_t>>(640 * 360 * 4, 9), 640, 360);
        ASSERT_TRUE(image);
        auto delegate = std::make_shared<QVVodGLViewDelegate>();
        int handed = 0;
        // Counts only handovers of this exact image.
        delegate->currentRenderImage = [&](VodGLView&, const std::shared_ptr<os::Image>& i) {
            handed += i == image;
        };
        view->setDelegate(delegate);
        view->setEnableRenderImage(true);
        // Not in a window: the delegate has it, the view shows nothing.
        view->renderAsVideoByImage(image);
        EXPECT_EQ(handed, 1);
        EXPECT_FALSE(view->movieASImageView()->image());

        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 400, 400));
        window->addSubview(view);
        // Aspect-fit mode makes the view compute the image view's frame.
        view->setContentMode(1);
        view->renderAsVideoByImage(image);
        EXPECT_EQ(handed, 2);
        EXPECT_EQ(view->movieASImageView()->image(), image);
        // 640/360 is wider than the square 400x400 bounds, so the height becomes 400/1.778, which
        // is 225, centred at y 87.5.
        EXPECT_EQ(view->movieASImageView()->frame(), os::Rect(0, 87.5, 400, 225));
        EXPECT_NEAR(view->ratio(), 640.0 / 360.0, 1e-9);
        // A zero ratio falls back to the whole bounds, offset by 0.001.
        EXPECT_EQ(view->adjustMovieGLView(0), os::Rect(0.001, 0.001, 400, 400));

        // In the background nothing new is shown.
        os::Application::shared().setApplicationState(os::Application::State::Background);
        // Flushing clears the image so the next check shows whether anything new was drawn.
        view->flush();
        view->renderAsVideoByImage(image);
        EXPECT_FALSE(view->movieASImageView()->image());
        os::Application::shared().setApplicationState(os::Application::State::Active);
        // Back in the active state the image is shown again.
        view->renderAsVideoByImage(image);
        EXPECT_EQ(view->movieASImageView()->image(), image);
    });
}

TEST_F(VodGLViewTest, BackgroundFramesLogAtMostOnceEveryFiveSeconds) {
    qvRunOnMain([&] {
        auto view = make(true, 0);
        // Timeline: the timer starts at 1000, logs at 1005.25 and 1010.5, and is still under five
        // seconds after that at 1012, so there are two lines.
        double now = 1000;
        view->setClockForTesting([&] { return now; });
        os::Application::shared().setApplicationState(os::Application::State::Background);
        // A short Annex B unit; it never reaches the decoder while in the background.
        const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
        // Twelve seconds of frames, four a second.
        for (int i = 0; i <= 48; ++i, now += 0.25) {
            view->receivedRawVideoFrame(unit, sizeof unit);
        }
        EXPECT_EQ(linesWith("isBackground forbid render video frame"), 2u);
        os::Application::shared().setApplicationState(os::Application::State::Active);
    });
}

TEST_F(VodGLViewTest, AFailedDisplayLayerIsFlushedThenRebuiltWithTheLastGravity) {
    // render runs here on the test thread, standing for the decode queue, while the setup and the
    // checks on placement run on main.
    std::shared_ptr<VodGLView> view;
    std::shared_ptr<os::SampleDisplayLayer> first, rebuilt;
    qvRunOnMain([&] {
        view = make(true, 0);
        // Mode 2 sets Resize, which a rebuilt layer must keep.
        view->setContentMode(2);
        first = view->videoLayer();
    });
    // The decoder's queue, as the display layer's samples come.
    os::SampleBuffer sample;
    first->forceFailedStatusForTesting();
    // First failure: the flush resets the status, so the same layer stays with a count of 1.
    view->render(sample);
    EXPECT_EQ(view->videoLayer(), first);
    EXPECT_EQ(view->errorCount(), 1);
    // Failures 2 to 5 in a row; the fifth gives up on flushing and swaps the layer.
    for (int i = 0; i < 4; ++i) {
        view->videoLayer()->forceFailedStatusForTesting();
        view->render(sample);
    }
    rebuilt = view->videoLayer();
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->videoGravity(), Gravity::Resize);
    EXPECT_EQ(linesWith("使用创建layer方式,errorCount:5"), 1u);
    // Placed in the view on the main thread, in place of the old one.
    ASSERT_TRUE(qvServeMainUntil([&] { return rebuilt->superlayer() != nullptr; }));
    qvRunOnMain([&] {
        // The old layer's removal was queued first, so it is already gone.
        EXPECT_EQ(first->superlayer(), nullptr);
        // Dropped on the main thread, where its observers and sub-views live.
        view.reset();
    });
}

// The hardware path in GL mode: access units to the decoder, its pictures
// drawn by the GL view; each read back against ffmpeg's decode of the same
// frame.
TEST_F(VodGLViewTest, GLViewPicturesReadBackAsFfmpegDecodesThem) {
    // The stream and ffmpeg's RGB reference are made in a temporary directory that is removed
    // before any check.
    const std::string dir = qvtest::MakeTempDir("qv-vodglview");
    const std::string stream = dir + "/au.h264";
    constexpr int kWidth = 160, kHeight = 96, kFrames = 5;
    // The stream states its colour matrix (BT.709), which both sides follow
    // (the GL view draws an untagged picture as BT.709, where ffmpeg assumes
    // BT.601); ffmpeg interpolates the chroma at every pixel, as the GL
    // view's texture sampling does.
    if (!qvtest::MakeH264Fixture(stream, "testsrc2=s=160x96:r=25", kFrames,
                                 "-colorspace bt709 -color_primaries bt709 -color_trc bt709") ||
        std::system(
            ("ffmpeg -v error -y -i '" + stream +
             "' -vf scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+full_chroma_int+accurate_rnd "
             "-pix_fmt rgb24 -f rawvideo '" +
             dir + "/ref.rgb'")
                .c_str()) != 0) {
        qvtest::RemoveTree(dir);
        // Both the fixture and the reference need ffmpeg with libx264; without them the test is
        // skipped.
        GTEST_SKIP() << "ffmpeg with libx264 needed";
    }
    const auto units = qvtest::AccessUnits(qvtest::ReadBytes(stream));
    const qvtest::Bytes reference = qvtest::ReadBytes(dir + "/ref.rgb");
    qvtest::RemoveTree(dir);
    // One access unit per frame and five packed RGB frames, 160*96*3 bytes each.
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    constexpr size_t kFrame = static_cast<size_t>(kWidth) * kHeight * 3;
    ASSERT_EQ(reference.size(), kFrame * kFrames);

    std::shared_ptr<VodGLView> view;
    std::shared_ptr<os::Window> window;
    qvRunOnMain([&] {
        // Scale 1 makes the view's points equal the snapshot's pixels.
        os::Screen::main().setScale(1.0);
        view = make(true, 1, {0, 0, kWidth, kHeight});
        window = std::make_shared<os::Window>(os::Rect(0, 0, kWidth, kHeight));
        window->addSubview(view);
        view->resetH264DecoderSize({kWidth, kHeight});
    });
    ASSERT_TRUE(view->sdlglView());
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The present count taken before feeding shows when this frame's picture has been drawn.
        const uint64_t presented = view->sdlglView()->presentCount();
        const qvtest::Bytes unit = qvtest::AnnexB(units[static_cast<size_t>(i)]);
        // Access units are fed on main, as the player does.
        qvRunOnMain([&] { view->receivedRawVideoFrame(unit.data(), static_cast<uint32_t>(unit.size())); });
        ASSERT_TRUE(qvServeMainUntil([&] { return view->sdlglView()->presentCount() > presented; }));
        std::shared_ptr<os::Image> image;
        qvRunOnMain([&] { image = view->sdlglView()->snapshot(); });
        ASSERT_TRUE(image);
        ASSERT_EQ(image->pixelWidth(), kWidth);
        ASSERT_EQ(image->pixelHeight(), kHeight);
        double sum = 0;
        const uint8_t* expected = reference.data() + kFrame * static_cast<size_t>(i);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const os::Color c = image->pixelAt(x, y);
                const uint8_t* e = expected + (static_cast<size_t>(y) * kWidth + x) * 3;
                sum += std::abs(c.red * 255 - e[0]) + std::abs(c.green * 255 - e[1]) +
                       std::abs(c.blue * 255 - e[2]);
            }
        }
        // The mean absolute difference per channel must stay under 3 of 255, which allows for
        // rounding and chroma interpolation.
        EXPECT_LT(sum / (3.0 * kWidth * kHeight), 3.0);
    }
    qvRunOnMain([&] {
        view.reset();
        window.reset();
    });
}

} // namespace vod_gl_view_test
