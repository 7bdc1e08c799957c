// The camera capture on a camera reading an ffmpeg-made Y4M file: the chain's
// graph for each case, the beauty shader against a CPU reference, the mirror
// and blend stages, the watermark in the stream and in the front preview,
// camera switching, running, and a released capture.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/av/camera/qv_video_capture.h"
#include "kit/av/qv_av_test_util.h"
#include "kit/common/views/qv_watermark_view.h"
#include "os/application.h"
#include "os/view/screen.h"
#include "testing/main_thread.h"

namespace qv_video_capture_test {

// Runs a stage on a picture (BGRA, top row first) and reads its output.
std::shared_ptr<os::PixelBuffer> captureRunStage(const std::shared_ptr<os::ShaderFilter>& stage,
                                                 const std::vector<uint8_t>& bgra, int w, int h) {
    std::shared_ptr<os::PixelBuffer> out;
    // Everything runs inside one runSync, so the upload, the stage's render and the read-back all
    // finish on the processing queue before the function returns; out stays null if the stage
    // gives no buffer, which callers check with ASSERT_TRUE.
    os::FilterContext::shared().runSync([&] {
        auto frame = os::FilterFrame::create(w, h);
        // The stride is w * 4, so the input must be tightly packed, as captureImage builds it.
        frame->uploadBGRA(bgra.data(), static_cast<size_t>(w) * 4);
        stage->newFrameReady(frame, 0);
        out = stage->outputPixelBuffer();
    });
    return out;
}

// Channels are meant to be in 0..1, but the reference can go outside that range, so comparisons
// clamp it.
struct Rgb {
    double r, g, b;
};

// The beauty algorithm on the CPU: samples clamp to the edge, offsets in
// steps of two pixels (singleStepOffset = 2 / size).
Rgb captureBeautyReference(const std::vector<uint8_t>& bgra, int w, int h, int x, int y, double beauty,
                           double tone, double bright) {
    // Clamping to the edge: a tap 20 pixels left of x = 3 reads column 0, in the same way as the
    // shader's edge sampling.
    auto at = [&](int px, int py) {
        px = std::clamp(px, 0, w - 1);
        py = std::clamp(py, 0, h - 1);
        const uint8_t* p = &bgra[(static_cast<size_t>(py) * w + px) * 4];
        // The bytes are BGRA, so p[2] is red and p[0] is blue.
        return Rgb{p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
    };
    const Rgb c = at(x, y);
    // Each tap is an offset in two-pixel steps plus a weight; the tap weights total 40, and with
    // the centre's 22 they give the divisor 62.
    struct Tap {
        int dx, dy, weight;
    } taps[] = {{0, -10, 1}, {0, 10, 1},  {-10, 0, 1}, {10, 0, 1}, {5, -8, 1},  {5, 8, 1},
                {-5, 8, 1},  {-5, -8, 1}, {8, -5, 1},  {8, 5, 1},  {-8, 5, 1},  {-8, -5, 1},
                {0, -6, 2},  {0, 6, 2},   {6, 0, 2},   {-6, 0, 2}, {-4, -4, 2}, {-4, 4, 2},
                {4, -4, 2},  {4, 4, 2},   {-2, -2, 3}, {-2, 2, 3}, {2, -2, 3},  {2, 2, 3}};
    double sum = c.g * 22;
    for (const Tap& t : taps)
        sum += at(x + 2 * t.dx, y + 2 * t.dy).g * t.weight;
    // hp is green minus its weighted mean, shifted to centre at 0.5; on a flat picture it is
    // exactly 0.5.
    double hp = c.g - sum / 62 + 0.5;
    // Five rounds of a contrast curve push hp away from 0.5: 0.6 becomes 0.68, 0.795, 0.916,
    // 0.986, then about 0.9996. 0.5 maps to itself, so flat areas get no detail term.
    for (int i = 0; i < 5; ++i)
        hp = hp <= 0.5 ? 2 * hp * hp : 1 - 2 * (1 - hp) * (1 - hp);
    // With beauty 0.5 and tone 0.5 (the test always passes tone 0.5): px = 0.7, py = 0.85, pz = pw
    // = 0.25.
    const double px = 1 - 0.6 * beauty, py = 1 - 0.3 * beauty, pz = 0.1 + 0.3 * tone, pw = 0.1 + 0.3 * tone;
    // alpha is the pixel's weighted brightness raised to px, so brighter pixels take more of the
    // blends below.
    const double alpha = std::pow(0.299 * c.r + 0.587 * c.g + 0.114 * c.b, px);
    auto channel = [&](double cv) {
        // The detail difference is scaled by alpha and 0.1 before the power curve; the clamp keeps
        // s in 0..1.
        const double s = std::clamp(std::pow(cv + (cv - hp) * alpha * 0.1, py), 0.0, 1.0);
        const double screen = 1 - (1 - s) * (1 - cv);
        const double lighten = std::max(s, cv);
        const double soft = 2 * cv * s + cv * cv - 2 * cv * cv * s;
        // Three blends in turn: toward screen by alpha, toward lighten by alpha, then toward soft
        // light by pz.
        double o = cv + (screen - cv) * alpha;
        o = o + (lighten - o) * alpha;
        return o + (soft - o) * pz;
    };
    Rgb o{channel(c.r), channel(c.g), channel(c.b)};
    // A fixed colour matrix is applied to the blended colour, and the result is mixed back in by
    // pw.
    const Rgb t{1.1102 * o.r - 0.0598 * o.g - 0.061 * o.b, -0.0774 * o.r + 1.0826 * o.g - 0.1186 * o.b,
                -0.0228 * o.r - 0.0228 * o.g + 1.1772 * o.b};
    o = Rgb{o.r + (t.r - o.r) * pw, o.g + (t.g - o.g) * pw, o.b + (t.b - o.b) * pw};
    // Bright 0.5 adds nothing and bright 0.6 adds 0.06 to each channel; nothing is clamped here,
    // so the caller clamps.
    const double add = (bright - 0.5) * 0.6;
    return Rgb{o.r + add, o.g + add, o.b + add};
}

// Builds a BGRA picture from a per-pixel colour in 0..1. Each channel is rounded to the nearest
// byte, and alpha is opaque.
std::vector<uint8_t> captureImage(int w, int h, const std::function<Rgb(int x, int y)>& colour) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(c.b * 255));
            p[1] = static_cast<uint8_t>(std::lround(c.g * 255));
            p[2] = static_cast<uint8_t>(std::lround(c.r * 255));
            p[3] = 255;
        }
    return bgra;
}

TEST(CaptureStages, BeautyShaderMatchesTheCpuReference) {
    struct Row {
        const char* what;
        std::function<Rgb(int, int)> colour;
        double beauty, bright;
    } rows[] = {
        {"flat",
         [](int, int) {
             return Rgb{0.6, 0.5, 0.4};
         },
         0.5, 0.5},
        {"edge",
         [](int x, int) {
             // The edge sits at column 32 of 64. Taps reach 20 pixels (10 steps of 2), so columns
             // 12 to 51 see both sides, and there hp leaves 0.5 and the detail path is tested.
             return x < 32 ? Rgb{0.3, 0.4, 0.5} : Rgb{0.8, 0.7, 0.6};
         },
         0.8, 0.6},
    };
    for (const Row& row : rows) {
        const int w = 64, h = 32;
        const auto bgra = captureImage(w, h, row.colour);
        // Each row gets a new filter, so levels set for the previous row cannot carry over.
        auto beauty = std::make_shared<QVBeautyFilter>();
        beauty->setBeautyLevel(row.beauty);
        beauty->setBrightLevel(row.bright);
        auto out = captureRunStage(beauty, bgra, w, h);
        ASSERT_TRUE(out) << row.what;
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The test never sets a tone on the filter, so it relies on the filter's tone
                // matching the 0.5 passed here.
                const Rgb want = captureBeautyReference(bgra, w, h, x, y, row.beauty, 0.5, row.bright);
                const uint8_t* p =
                    out->plane(0).base + static_cast<size_t>(y) * out->plane(0).bytesPerRow + x * 4;
                // The reference is clamped because output bytes cannot leave 0..255; the largest
                // channel error over all pixels is kept.
                worst = std::max({worst, std::fabs(p[2] / 255.0 - std::clamp(want.r, 0.0, 1.0)),
                                  std::fabs(p[1] / 255.0 - std::clamp(want.g, 0.0, 1.0)),
                                  std::fabs(p[0] / 255.0 - std::clamp(want.b, 0.0, 1.0))});
            }
        // Two steps of 255 allow for rounding to bytes on both sides.
        EXPECT_LE(worst, 2.0 / 255) << row.what;
    }
}

TEST(CaptureStages, MirrorIsExactAndBlendMixesTheViewSource) {
    const int w = 17, h = 9;
    // x / 16 and y / 8 span 0..1 over 17 columns and 9 rows, so every column has a different red
    // and any shift or partial flip shows.
    const auto bgra = captureImage(w, h, [](int x, int y) {
        return Rgb{x / 16.0, y / 8.0, (x * y % 7) / 6.0};
    });
    auto out = captureRunStage(std::make_shared<QVMirrorFilter>(), bgra, w, h);
    ASSERT_TRUE(out);
    // With an odd width, column 8 is the centre and maps onto itself; every other column must
    // equal its partner w - 1 - x byte for byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(0, std::memcmp(out->plane(0).base + static_cast<size_t>(y) * out->plane(0).bytesPerRow +
                                         x * 4,
                                     &bgra[(static_cast<size_t>(y) * w + (w - 1 - x)) * 4], 4))
                << x << "," << y;

    // Red under an opaque green view at mix 0.5: half of each.
    auto view = std::make_shared<os::View>(os::Rect(0, 0, 8, 8));
    view->layer().setBackgroundColor(os::Color::rgba(0, 1, 0, 1));
    auto source = std::make_shared<os::ViewSource>(view);
    // The view source renders at 8 x 8 to match the red frame it is blended with.
    source->forceProcessingAtSize(os::Size{8, 8});
    auto blend = std::make_shared<os::AlphaBlendFilter>(0.5);
    auto first = std::make_shared<QVEmptyFilter>();
    first->addTarget(blend);
    source->addTarget(blend);
    // The view renders through the main loop, so the test keeps updating and serving it until the
    // source has a frame on the queue.
    source->update();
    ASSERT_TRUE(qvServeMainUntil([&] {
        source->update();
        std::shared_ptr<os::FilterFrame> frame;
        os::FilterContext::shared().runSync([&] { frame = source->outputFrame(); });
        return frame != nullptr;
    }));
    const auto red = captureImage(8, 8, [](int, int) { return Rgb{1, 0, 0}; });
    // Pushing red through first gives the blend its other input; the blend's output is then read
    // on the queue.
    captureRunStage(first, red, 8, 8);
    std::shared_ptr<os::PixelBuffer> mixed;
    os::FilterContext::shared().runSync([&] { mixed = blend->outputPixelBuffer(); });
    ASSERT_TRUE(mixed);
    // Pixel (4, 0): column 4 of the first row.
    const uint8_t* p = mixed->plane(0).base + 4 * 4;
    // Half of red 255 plus half of green 255 gives about 128 in red and green and 0 in blue.
    EXPECT_NEAR(128, p[2], 2);
    EXPECT_NEAR(128, p[1], 2);
    EXPECT_NEAR(0, p[0], 2);
}

class VideoCaptureTest : public ::testing::Test {
protected:
    // One clip for the whole suite, in a temporary directory that TearDownTestSuite removes; s_dir
    // is on the heap so it lasts across every test.
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-capture"));
        ASSERT_TRUE(qv_camera_test::makeClip(*s_dir, "cam", 320, 240, 25, 10));
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }
    void SetUp() override {
        // The screen's scale and bounds are saved, then set to scale 1 and 48 x 64, a tenth of the
        // 480 x 640 portrait size, so preview pixel positions equal points.
        m_scale = os::Screen::main().scale();
        m_bounds = os::Screen::main().bounds();
        os::Screen::main().setScale(1.0);
        os::Screen::main().setBounds(os::Rect(0, 0, 48, 64));
        os::CameraDeviceSettings back, front;
        back.position = os::CaptureDevicePosition::Back;
        // Both positions read the same clip, so switching cameras never changes the picture
        // itself.
        back.y4mPath = *s_dir + "/cam.y4m";
        front.position = os::CaptureDevicePosition::Front;
        front.y4mPath = *s_dir + "/cam.y4m";
        os::CameraSettings::setDevices({back, front});
        // Stepped mode: the camera yields a frame only on stepFrame, which makes the frame counts
        // below exact.
        os::CameraSettings::setStepped(true);
    }
    void TearDown() override {
        // Resets the camera settings and puts back the saved screen, so later tests see it
        // unchanged.
        os::CameraSettings::reset();
        os::Screen::main().setScale(m_scale);
        os::Screen::main().setBounds(m_bounds);
    }

    // 480 x 640 asked in portrait, crop 4:3: the 480 x 640 preset cut to
    // 480 x 360, worked at 480 x 368.
    static std::shared_ptr<QVLiveVideoConfiguration> portrait(int64_t position, bool beauty = false) {
        auto c = QVLiveVideoConfiguration::make();
        c->setVideoSize(os::Size{480, 640});
        c->setCameraPostion(position);
        c->setBeautyFace(beauty);
        c->operationVideoSize();
        return c;
    }
    // Steps the camera and lets the queue and the main loop (the watermark's
    // rendering, the preview's contents) catch up.
    static void step(QVVideoCapture& capture, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            // The first drain processes the new frame, serving the main loop lets the watermark
            // and preview update, and the second drain runs work that serving posted back.
            capture.videoCamera()->source().stepFrame();
            os::FilterContext::shared().runSync([] {});
            qv_camera_test::serveMain();
            os::FilterContext::shared().runSync([] {});
        }
    }
    static bool targets(const std::shared_ptr<os::FilterOutput>& stage,
                        const std::vector<std::shared_ptr<os::FilterTarget>>& expected) {
        // Order matters: the targets must equal the expected list element by element, and a null
        // stage fails.
        return stage && stage->targets() == expected;
    }

    static std::string* s_dir;
    double m_scale = 2;
    os::Rect m_bounds;
};
std::string* VideoCaptureTest::s_dir = nullptr;

TEST_F(VideoCaptureTest, ChainTopologyForEachCase) {
    struct Row {
        const char* what;
        int64_t position;
        bool beauty;
        bool watermark;
        bool crop;
    } rows[] = {
        {"back, crop, pass-through, no watermark", 1, false, false, true},
        {"back, no crop, beauty", 1, true, false, false},
        {"front, crop, watermark", 2, false, true, true},
        {"back, crop, beauty, watermark", 1, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto c = portrait(row.position, row.beauty);
        // With orientation 3 the picture is 640 x 480, already 4:3, so no crop filter is made and
        // the rect is the whole frame.
        if (!row.crop)
            c->setOutputImageOrientation(3); // 640 x 480 picture, 4:3 crop: the whole picture
        auto capture = QVVideoCapture::initWithVideoConfiguration(c);
        if (row.watermark)
            capture->setWarterMarkView(std::make_shared<os::View>(os::Rect(0, 0, 10, 10)));
        std::shared_ptr<os::FilterTarget> filter = capture->filter();
        std::shared_ptr<os::FilterTarget> output = capture->output();
        std::shared_ptr<os::FilterTarget> preview = capture->previewView();
        EXPECT_EQ(row.beauty, capture->beautyFilter() != nullptr);
        EXPECT_EQ(row.beauty, std::dynamic_pointer_cast<QVBeautyFilter>(capture->filter()) != nullptr);
        EXPECT_EQ(row.crop, capture->cropfilter() != nullptr);
        if (row.crop) {
            EXPECT_TRUE(targets(capture->videoCameraShared(), {capture->cropfilter()}));
            EXPECT_TRUE(targets(capture->cropfilter(), {filter}));
            // 480 x 640 cut to 480 x 360: height 360 / 640 = 0.5625, centred with (640 - 360) / 2
            // / 640 = 0.21875 above it.
            EXPECT_EQ(os::Rect(0, 0.21875, 1, 0.5625), capture->cropRect());
        } else {
            EXPECT_TRUE(targets(capture->videoCameraShared(), {filter}));
            EXPECT_EQ(os::Rect(0, 0, 1, 1), capture->cropRect());
        }
        if (!row.watermark) {
            EXPECT_TRUE(targets(capture->filter(), {output}));
            EXPECT_TRUE(targets(capture->output(), {preview}));
        } else if (row.position == 2) {
            EXPECT_TRUE(targets(capture->filter(), {capture->blendFilter(), capture->blendFilterMirror()}));
            EXPECT_TRUE(
                targets(capture->uiElementInput(), {capture->blendFilter(), capture->mirrorFilter()}));
            EXPECT_TRUE(targets(capture->mirrorFilter(), {capture->blendFilterMirror()}));
            EXPECT_TRUE(targets(capture->blendFilterMirror(), {preview}));
            EXPECT_TRUE(targets(capture->blendFilter(), {output}));
            EXPECT_TRUE(targets(capture->output(), {}));
        } else {
            EXPECT_TRUE(targets(capture->filter(), {capture->blendFilter()}));
            EXPECT_TRUE(targets(capture->uiElementInput(), {capture->blendFilter()}));
            EXPECT_TRUE(targets(capture->blendFilter(), {output}));
            EXPECT_TRUE(targets(capture->output(), {preview}));
        }
        // Every row, cropped or not and beautified or not, works at 480 x 368.
        EXPECT_EQ((os::Size{480, 368}), capture->filter()->forcedSize());
    }
}

// Back camera, crop, pass-through: the delegate gets BGRA frames of the
// configuration's size, one per camera frame.
TEST_F(VideoCaptureTest, DelegateGetsFramesOfTheConfiguredSize) {
    auto capture = QVVideoCapture::initWithVideoConfiguration(portrait(1));
    std::atomic<int> frames{0};
    std::atomic<int> width{0}, height{0};
    auto delegate = std::make_shared<QVVideoCaptureDelegate>();
    delegate->captureOutput = [&](QVVideoCapture&, const uint8_t* data, int32_t size, int32_t w, int32_t h,
                                  uint64_t bpr, const std::shared_ptr<os::PixelBuffer>& buffer) {
        // size counts pixels, not bytes: 480 * 368 = 176640.
        EXPECT_EQ(w * h, size);
        EXPECT_GE(bpr, static_cast<uint64_t>(w) * 4);
        EXPECT_EQ(data, buffer->plane(0).base);
        EXPECT_EQ(os::kPixelFormatBGRA, buffer->pixelFormat());
        width = w;
        height = h;
        ++frames;
    };
    capture->setDelegate(delegate);
    capture->setRunning(true);
    auto filter = capture->filter();
    // Starting again keeps the same filter, showing that nothing was rebuilt.
    capture->setRunning(true); // already running: nothing rebuilt or started again
    EXPECT_EQ(filter, capture->filter());
    EXPECT_TRUE(capture->videoCamera()->source().isRunning());
    // While running, the capture turns off the application's idle timer.
    EXPECT_TRUE(os::Application::shared().idleTimerDisabled());
    step(*capture, 3);
    EXPECT_EQ(3, frames.load());
    EXPECT_EQ(480, width.load());
    // The delegate sees the working height 368, not the cropped 360.
    EXPECT_EQ(368, height.load());
    capture->setRunning(false);
    EXPECT_FALSE(capture->videoCamera()->source().isRunning());
    // After stopping, a step delivers nothing, so the count stays at 3.
    step(*capture);
    EXPECT_EQ(3, frames.load());
}

// The watermark is in the stream as it is and in the front preview as the
// viewer reads it: a white left half on both, while the preview mirrors the
// camera picture.
TEST_F(VideoCaptureTest, FrontPreviewShowsTheWatermarkReadableAndTheStreamUnmirrored) {
    auto capture = QVVideoCapture::initWithVideoConfiguration(portrait(2));
    // 48 x 37 is about a tenth of the 480 x 368 frame.
    auto host = std::make_shared<os::View>(os::Rect(0, 0, 48, 37));
    capture->setPreView(host);
    EXPECT_EQ(host, capture->preView());
    EXPECT_EQ(0, capture->previewView()->cameraMode());
    capture->previewView()->setFillMode(0);
    // The watermark covers the whole 480 x 368 frame, with a white left half 240 columns wide.
    auto mark = std::make_shared<os::View>(os::Rect(0, 0, 480, 368));
    auto half = std::make_shared<os::View>(os::Rect(0, 0, 240, 368));
    half->layer().setBackgroundColor(os::Color::rgba(1, 1, 1, 1));
    mark->addSubview(half);
    capture->setWarterMarkView(mark);
    // The mix follows the watermark view's alpha, here 1, so the white fully covers the picture.
    EXPECT_DOUBLE_EQ(1.0, capture->blendFilter()->mix());
    std::shared_ptr<os::PixelBuffer> last;
    // The delegate runs on the processing queue, so last is shared across threads and guarded by
    // the mutex.
    std::mutex mutex;
    auto delegate = std::make_shared<QVVideoCaptureDelegate>();
    delegate->captureOutput = [&](QVVideoCapture&, const uint8_t*, int32_t, int32_t, int32_t, uint64_t,
                                  const std::shared_ptr<os::PixelBuffer>& buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        last = buffer;
    };
    capture->setDelegate(delegate);
    capture->setRunning(true);
    step(*capture, 4);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(last);
    auto white = [](const uint8_t* p) { return p[0] > 250 && p[1] > 250 && p[2] > 250; };
    const os::PixelBuffer::Plane& plane = last->plane(0);
    // Row 184 is the middle of 368. Column 20 lies in the white half and column 460 outside it, so
    // the stream is not mirrored.
    EXPECT_TRUE(white(plane.base + 184 * plane.bytesPerRow + 20 * 4));
    EXPECT_FALSE(white(plane.base + 184 * plane.bytesPerRow + 460 * 4));
    auto shown = capture->previewView()->layer().contents();
    ASSERT_TRUE(shown);
    // Preview columns 3 and 44 of 48: the left must be near white (sum above 2.9) and the right
    // must not. The pre-mirrored watermark then reads the same way as in the stream, even though
    // the preview mirrors the camera.
    const os::Color left = shown->pixelAt(3, 18), right = shown->pixelAt(44, 18);
    EXPECT_GT(left.red + left.green + left.blue, 2.9);
    EXPECT_LT(right.red + right.green + right.blue, 2.9);
    capture->setRunning(false);
}

TEST_F(VideoCaptureTest, CameraSwitchSetsThePreviewModeAndKeepsTheBeautyLevel) {
    auto capture = QVVideoCapture::initWithVideoConfiguration(portrait(2, true));
    capture->setBeautyLevel(0.8);
    // Mode 5 is set by hand so that the no-op switch can be seen to leave it alone.
    capture->previewView()->setCameraMode(5);
    auto filter = capture->filter();
    capture->setCaptureDevicePosition(2); // unchanged: nothing happens
    EXPECT_EQ(5, capture->previewView()->cameraMode());
    EXPECT_EQ(filter, capture->filter());
    capture->setCaptureDevicePosition(1);
    EXPECT_EQ(1, capture->captureDevicePosition());
    // The back camera gives preview mode 2; the front gives 0.
    EXPECT_EQ(2, capture->previewView()->cameraMode());
    ASSERT_TRUE(capture->beautyFilter());
    // The beauty filter rebuilt by the switch keeps the 0.8 set before it.
    EXPECT_DOUBLE_EQ(0.8, capture->beautyFilter()->beautyLevel());
    capture->setCaptureDevicePosition(2);
    EXPECT_EQ(0, capture->previewView()->cameraMode());
    // Two devices, as set in SetUp.
    EXPECT_EQ(2, QVVideoCapture::numberOfCaptureDevices());
    // A watermark view with alpha 0.5 sets both blends' mix.
    auto mark = QVWatermarkView::make(os::Rect(0, 0, 100, 50));
    mark->setAlpha(0.5);
    capture->setWarterMarkView(mark);
    EXPECT_DOUBLE_EQ(0.5, capture->blendFilter()->mix());
    EXPECT_DOUBLE_EQ(0.5, capture->blendFilterMirror()->mix());
    // Zoom within the device's range; a refused configuration keeps the scale.
    capture->setZoomScale(2.0);
    EXPECT_DOUBLE_EQ(2.0, capture->zoomScale());
    // Once the device refuses configuration, setZoomScale leaves the stored scale at 2.0.
    capture->videoCamera()->source().inputCamera()->setRefusesConfiguration(true);
    capture->setZoomScale(3.0);
    EXPECT_DOUBLE_EQ(2.0, capture->zoomScale());
}

// A released capture gets no more frames, with the camera running in real
// time and the processing queue busy.
TEST_F(VideoCaptureTest, ReleasedCaptureGetsNoMoreFrames) {
    // Real-time frames at 30 per second, so frames are still arriving when the capture is
    // released.
    os::CameraSettings::setStepped(false);
    auto c = portrait(1);
    c->setVideoFrameRate(30);
    auto capture = QVVideoCapture::initWithVideoConfiguration(c);
    std::atomic<int> frames{0};
    auto delegate = std::make_shared<QVVideoCaptureDelegate>();
    delegate->captureOutput = [&](QVVideoCapture&, const uint8_t*, int32_t, int32_t, int32_t, uint64_t,
                                  const std::shared_ptr<os::PixelBuffer>&) { ++frames; };
    capture->setDelegate(delegate);
    capture->setRunning(true);
    ASSERT_TRUE(qvServeMainUntil([&] { return frames.load() >= 2; }));
    capture.reset();
    // Drains frames already in flight before the count is taken.
    os::FilterContext::shared().runSync([] {});
    const int seen = frames.load();
    // 200 ms is about six frames at 30 per second; none of them may reach the delegate after the
    // release.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    os::FilterContext::shared().runSync([] {});
    EXPECT_EQ(seen, frames.load());
}

} // namespace qv_video_capture_test
