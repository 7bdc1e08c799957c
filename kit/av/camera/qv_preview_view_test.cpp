// The camera preview on Mesa: the rotation table, mirroring by camera mode,
// the fill modes of a 4:3 picture in a 16:9 view, the per-frame delegate, a
// view without size and a drawing program that does not link.
#include <gtest/gtest.h>

#include <atomic>

#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/av/camera/qv_preview_view.h"
#include "kit/av/qv_av_test_util.h"
#include "os/view/screen.h"
#include "testing/main_thread.h"

namespace qv_preview_view_test {

// A frame on the processing queue: left half red, right half blue, or one
// colour.
std::shared_ptr<os::FilterFrame> previewFrame(int w, int h, bool split) {
    std::shared_ptr<os::FilterFrame> frame;
    os::FilterContext::shared().runSync([&] {
        std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
                const bool left = !split || x < w / 2;
                p[0] = left ? 0 : 255;
                p[1] = 0;
                p[2] = left ? 255 : 0;
                p[3] = 255;
            }
        frame = os::FilterFrame::create(w, h);
        frame->uploadBGRA(bgra.data(), static_cast<size_t>(w) * 4);
    });
    return frame;
}

class PreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_scale = os::Screen::main().scale();
        os::Screen::main().setScale(1.0);
    }
    void TearDown() override { os::Screen::main().setScale(m_scale); }

    // Hands the frame to the view on the processing queue and waits until
    // the drawing reached the layer.
    static std::shared_ptr<os::Image> show(QVPreviewView& view,
                                           const std::shared_ptr<os::FilterFrame>& frame) {
        view.layer().setContents(nullptr);
        os::FilterContext::shared().runSync([&] { view.newFrameReady(frame, 0); });
        qvServeMainUntil([&] { return view.layer().contents() != nullptr; });
        return view.layer().contents();
    }
    static bool isRed(const os::Color& c) { return c.red > 0.9 && c.blue < 0.1; }
    static bool isBlue(const os::Color& c) { return c.blue > 0.9 && c.red < 0.1; }
    static bool isBlack(const os::Color& c) { return c.red < 0.1 && c.blue < 0.1 && c.green < 0.1; }

    double m_scale = 2.0;
};

TEST_F(PreviewViewTest, RotationTableAndUnknownCodes) {
    struct Row {
        uint64_t code;
        std::array<float, 8> coords;
    } rows[] = {
        {0, {0, 1, 1, 1, 0, 0, 1, 0}}, {1, {0, 0, 0, 1, 1, 0, 1, 1}}, {2, {1, 1, 1, 0, 0, 1, 0, 0}},
        {3, {0, 0, 1, 0, 0, 1, 1, 1}}, {4, {1, 1, 0, 1, 1, 0, 0, 0}}, {5, {1, 0, 1, 1, 0, 0, 0, 1}},
        {6, {0, 1, 0, 0, 1, 1, 1, 0}}, {7, {1, 0, 0, 0, 1, 1, 0, 1}}, {9, {0, 1, 1, 1, 0, 0, 1, 0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.coords, QVPreviewView::textureCoordinatesForRotation(row.code)) << row.code;
}

// Camera modes 0 and 1 mirror; 2 and -1 draw with the pipeline's rotation.
TEST_F(PreviewViewTest, CameraModesZeroAndOneDrawMirrored) {
    auto view = QVPreviewView::initWithFrame(os::Rect(0, 0, 40, 30));
    view->setFillMode(0);
    EXPECT_EQ(0, view->cameraMode());
    const auto frame = previewFrame(40, 30, true);
    for (int32_t mode : {0, 1, 2, -1}) {
        view->setCameraMode(mode);
        auto image = show(*view, frame);
        ASSERT_TRUE(image) << mode;
        const bool mirrored = mode == 0 || mode == 1;
        EXPECT_TRUE(mirrored ? isBlue(image->pixelAt(5, 15)) : isRed(image->pixelAt(5, 15))) << mode;
        EXPECT_TRUE(mirrored ? isRed(image->pixelAt(35, 15)) : isBlue(image->pixelAt(35, 15))) << mode;
    }
}

// A 4:3 picture in a 16:9 view: stretched, bars at the sides, or filled
// with the top and bottom cut.
TEST_F(PreviewViewTest, FillModesOfAFourByThreePictureInASixteenByNineView) {
    auto view = QVPreviewView::initWithFrame(os::Rect(0, 0, 160, 90));
    view->setCameraMode(2);
    const auto frame = previewFrame(40, 30, false);
    struct Row {
        uint64_t mode;
        bool barsAtSides;
        std::array<float, 8> vertices;
    } rows[] = {
        {0, false, {-1, -1, 1, -1, -1, 1, 1, 1}},
        {1, true, {-0.75f, -1, 0.75f, -1, -0.75f, 1, 0.75f, 1}},
        {2, false, {-1, -4.0f / 3, 1, -4.0f / 3, -1, 4.0f / 3, 1, 4.0f / 3}},
    };
    for (const Row& row : rows) {
        view->setFillMode(row.mode);
        auto image = show(*view, frame);
        ASSERT_TRUE(image);
        const std::array<float, 8> v = view->imageVertices();
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR(row.vertices[i], v[i], 1e-5) << row.mode;
        EXPECT_EQ(row.barsAtSides, isBlack(image->pixelAt(5, 45))) << row.mode;
        EXPECT_EQ(row.barsAtSides, isBlack(image->pixelAt(155, 45))) << row.mode;
        EXPECT_TRUE(isRed(image->pixelAt(80, 45))) << row.mode;
        EXPECT_TRUE(isRed(image->pixelAt(80, 1))) << row.mode;
    }
}

// The delegate gets each frame's pixels once, as handed over (not mirrored).
TEST_F(PreviewViewTest, DelegateGetsEveryFrameOnce) {
    auto view = QVPreviewView::initWithFrame(os::Rect(0, 0, 40, 30));
    std::atomic<int> calls{0};
    std::atomic<bool> leftRed{false};
    auto delegate = std::make_shared<QVPreviewViewDelegate>();
    delegate->previewViewVideoData = [&](const uint8_t* data, int32_t size, int32_t w, int32_t h,
                                         uint64_t bpr, const std::shared_ptr<os::PixelBuffer>& buffer) {
        EXPECT_EQ(16 * 8, size);
        EXPECT_EQ(16, w);
        EXPECT_EQ(8, h);
        EXPECT_GE(bpr, 64u);
        EXPECT_EQ(data, buffer->plane(0).base);
        leftRed = data[2] == 255 && data[0] == 0;
        ++calls;
    };
    view->setDelegate(delegate);
    const auto frame = previewFrame(16, 8, true);
    for (int i = 0; i < 3; ++i)
        show(*view, frame);
    EXPECT_EQ(3, calls.load());
    EXPECT_TRUE(leftRed.load());
}

// A view without size makes no surface and draws nothing; a later size does.
TEST_F(PreviewViewTest, ZeroBoundsDoNothing) {
    auto view = QVPreviewView::initWithFrame(os::Rect(0, 0, 0, 0));
    view->layoutSubviews();
    EXPECT_EQ((os::Size{0, 0}), view->sizeInPixels());
    os::FilterContext::shared().runSync([&] { view->newFrameReady(previewFrame(8, 8, false), 0); });
    qv_camera_test::serveMain();
    EXPECT_EQ(nullptr, view->layer().contents());
    // A surface larger than GL allows: logged, nothing drawn, nothing aborts.
    qv_av_test::LogCapture log;
    view->setFrame(os::Rect(0, 0, 9000, 10));
    view->layoutSubviews();
    EXPECT_TRUE(log.contains("Failure with display framebuffer generation for display of size: 9000.000000, "
                             "10.000000"));
    view->setFrame(os::Rect(0, 0, 20, 10));
    view->layoutSubviews();
    EXPECT_EQ((os::Size{20, 10}), view->sizeInPixels());
    EXPECT_TRUE(show(*view, previewFrame(8, 8, false)));
}

class BrokenPreview : public QVPreviewView {
public:
    using QVPreviewView::QVPreviewView;

protected:
    const char* displayFragmentShader() const override { return "void main() { this is not GLSL }"; }
};

// A drawing program that does not link is logged and leaves the view blank;
// nothing aborts.
TEST_F(PreviewViewTest, BrokenDrawingProgramLeavesTheViewBlank) {
    qv_av_test::LogCapture log;
    auto view = QVPreviewView::make<BrokenPreview>(os::Rect(0, 0, 20, 10));
    EXPECT_TRUE(log.contains("Program link log:"));
    EXPECT_TRUE(log.contains("Fragment shader compile log:"));
    EXPECT_TRUE(log.contains("Filter shader link failed"));
    os::FilterContext::shared().runSync([&] { view->newFrameReady(previewFrame(8, 8, false), 0); });
    qv_camera_test::serveMain();
    EXPECT_EQ(nullptr, view->layer().contents());
    EXPECT_EQ(2u, log.count("Filter shader link failed")); // the frame tried again
}

} // namespace qv_preview_view_test
