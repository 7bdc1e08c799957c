/*
 * Tests the video view on the main thread through qvRunOnMain. Each test builds bar pictures with
 * MakeBars or VtbBars, displays them and reads pixels from snapshot() to compare with the expected
 * bar colours. The tests cover every format, the colour matrix chosen for tagged and untagged
 * pictures, geometry by content mode and sample aspect, and row padding. They also cover renderer
 * reuse and replacement, pausing by application state, the frame rate, flush colours, zero size,
 * restoring the caller's context and frames posted from another thread.
 */
#include "kit/av/display/qv_sdl_gl_view.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "kit/av/display/glcommon.h"
#include "kit/av/display/qv_video_test_util.h"
#include "kit/av/qv_av_test_util.h"
#include "os/application.h"
#include "os/gl/gl_context.h"
#include "os/view/screen.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace qv_sdl_gl_view_test {

using namespace qv_video_test;
using os::Rect;

// Every case runs at screen scale 1 in an active application and puts both back.
class SDLGLView : public ::testing::Test {
protected:
    void SetUp() override {
        if (!os::GLContext::available())
            GTEST_SKIP() << "no EGL display";
        m_scale = os::Screen::main().scale();
        // At scale 1 a snapshot pixel is one view point, so probe coordinates are view
        // coordinates.
        os::Screen::main().setScale(1.0);
    }
    void TearDown() override {
        // Some tests leave the application inactive or in the background. It is put back on the
        // main thread, where the view's observers run.
        qvRunOnMain([] { os::Application::shared().setApplicationState(os::Application::State::Active); });
        os::Screen::main().setScale(m_scale);
    }
    double m_scale = 2.0;
};

// An NV12 "_VTB" picture with bars, its rows padded as a decoder leaves them.
std::shared_ptr<QVGLBuffer> VtbBars(int width, int height, const char* matrix) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    // Alignment 64 can make linesize wider than the picture, which gives the row padding the view
    // must not show.
    if (av_frame_get_buffer(frame, 64) < 0)
        return nullptr;
    // Luma bar index is x*4/width, so at width 320 columns 0 to 79 are bar 0. Bytes past the width
    // are filled with 255.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < frame->linesize[0]; ++x)
            frame->data[0][r * frame->linesize[0] + x] =
                x < width ? kYuvBars[static_cast<size_t>(x * 4 / width)][0] : 255;
    // Each chroma sample covers two luma columns, so the index is x*8/width. At width 320, chroma
    // column 40 is bar 1, like luma column 80.
    for (int r = 0; r < height / 2; ++r)
        for (int x = 0; x < width / 2; ++x) {
            const auto& bar = kYuvBars[static_cast<size_t>(x * 8 / width)];
            frame->data[1][r * frame->linesize[1] + 2 * x] = bar[1];
            frame->data[1][r * frame->linesize[1] + 2 * x + 1] = bar[2];
        }
    auto picture = os::PixelBuffer::wrapFrame(frame, os::kPixelFormat420v);
    av_frame_free(&frame);
    if (!picture)
        return nullptr;
    // Untagged pictures leave the matrix to the renderer, which chooses by size in the tests
    // below.
    if (matrix)
        picture->setAttachment(os::kPixelBufferYCbCrMatrixKey, matrix);
    auto buffer = QVGLBuffer::init();
    buffer->w = width;
    buffer->h = height;
    buffer->format = kQVGLFormatVTB;
    buffer->pixel_buffer = picture;
    for (size_t i = 0; i < picture->planeCount(); ++i) {
        buffer->pixels[i] = picture->plane(i).base;
        buffer->pitches[i] = static_cast<uint32_t>(picture->plane(i).width);
    }
    return buffer;
}

TEST(GLES2Helpers, OrthographicMatrix) {
    float m[16];
    // With every range -1 to 1 only the z axis flips.
    QV_GLES2_loadOrtho(m, -1, 1, -1, 1, -1, 1);
    const float identityLike[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], identityLike[i]) << i;
    // For left 0, right 4, bottom 0, top 2, near 1, far 3: m0 = 2/4 = 0.5, m5 = 2/2 = 1, m10 =
    // -2/2 = -1, m12 = -(4+0)/4 = -1, m13 = -(2+0)/2 = -1, m14 = -(3+1)/2 = -2.
    QV_GLES2_loadOrtho(m, 0, 4, 0, 2, 1, 3);
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    EXPECT_FLOAT_EQ(m[5], 1.0f);
    EXPECT_FLOAT_EQ(m[10], -1.0f);
    EXPECT_FLOAT_EQ(m[12], -1.0f);
    EXPECT_FLOAT_EQ(m[13], -1.0f);
    EXPECT_FLOAT_EQ(m[14], -2.0f);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    EXPECT_EQ(kQVGLFormatI420, 0x30323449u);
    EXPECT_EQ(kQVGLFormatVTB, 0x4254565Fu);
}

TEST_F(SDLGLView, ColourBarsInEveryFormat) {
    qvRunOnMain([] {
        struct Case {
            const char* name;
            uint32_t format;
            const char* matrix; // "_VTB" only
        } cases[] = {
            {"I420", kQVGLFormatI420, nullptr},
            {"NV12", kQVGLFormatNV12, nullptr},
            {"RV16", kQVGLFormatRV16, nullptr},
            {"RV24", kQVGLFormatRV24, nullptr},
            {"RV32", kQVGLFormatRV32, nullptr},
            {"VTB", kQVGLFormatVTB, nullptr},
            {"VTB709", kQVGLFormatVTB, os::kPixelBufferYCbCrMatrix_ITU_R_709_2},
            {"VTB601", kQVGLFormatVTB, os::kPixelBufferYCbCrMatrix_ITU_R_601_4},
        };
        for (const auto& c : cases) {
            // View and picture are both 320 by 180 and each bar is 80 wide, so x = 40 + 80i is the
            // centre of bar i on the middle row.
            auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 320, 180));
            // The buffer points into these planes, so they must stay alive for the whole case.
            TestFrame memory;
            std::shared_ptr<QVGLBuffer> frame;
            if (c.format == kQVGLFormatVTB) {
                frame = VtbBars(320, 180, c.matrix);
            } else {
                memory = MakeBars(c.format, 320, 180);
                frame = memory.buffer;
            }
            ASSERT_TRUE(frame);
            view->display(frame);
            // One present shows that the first frame of a new view set up GL and a renderer at
            // once.
            ASSERT_EQ(view->presentCount(), 1u) << c.name;
            auto image = view->snapshot();
            ASSERT_TRUE(image);
            WriteArtifact(*image, std::string("sdl_gl_view_bars_") + c.name + ".png");
            // Untagged YUV pictures of this height are standard definition: BT.601.
            const bool bt601 = !c.matrix || std::string(c.matrix) == os::kPixelBufferYCbCrMatrix_ITU_R_601_4;
            for (size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(Near(PixelRgb(*image, 40 + 80 * static_cast<int>(i), 90),
                                 ExpectedBar(c.format, i, bt601)))
                    << c.name << " bar " << i;
        }
    });
}

// Counts matrix loads in the renderer. Two pictures with the same tag load the matrix once. An
// untagged SD picture keeps BT.601 without a reload. An untagged HD picture switches to BT.709 (2
// loads), and SD switches back (3 loads).
TEST_F(SDLGLView, TaggedPicturesLoadTheirMatrixOnce) {
    qvRunOnMain([] {
        auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 64, 36));
        view->display(VtbBars(64, 36, os::kPixelBufferYCbCrMatrix_ITU_R_601_4));
        view->display(VtbBars(64, 36, os::kPixelBufferYCbCrMatrix_ITU_R_601_4));
        auto* vtb = dynamic_cast<QVVTBRender*>(view->renderer());
        ASSERT_TRUE(vtb);
        EXPECT_EQ(vtb->matrixLoads(), 1);
        view->display(VtbBars(64, 36, nullptr)); // untagged SD: BT.601 still
        EXPECT_EQ(vtb->matrixLoads(), 1);
        EXPECT_FALSE(vtb->colorAttachment());
        view->display(VtbBars(1280, 720, nullptr)); // untagged HD: BT.709
        EXPECT_EQ(vtb->matrixLoads(), 2);
        view->display(VtbBars(64, 36, nullptr));
        EXPECT_EQ(vtb->matrixLoads(), 3);
        // I420 frames then replace the renderer once.
        TestFrame i420 = MakeBars(kQVGLFormatI420, 64, 36);
        // A frame of another format fails the isFormat check in setupRenderer, so the renderer is
        // replaced. A second I420 frame keeps it. The 7 presents are 5 VTB frames and 2 I420
        // frames.
        view->display(i420.buffer);
        QVGLRender* replaced = view->renderer();
        EXPECT_TRUE(dynamic_cast<QVYUVRenderI420*>(replaced));
        view->display(i420.buffer);
        EXPECT_EQ(view->renderer(), replaced);
        EXPECT_EQ(view->presentCount(), 7u);
    });
}

// The same bars, untagged or tagged, drawn by the view and converted by
// ffmpeg (swscale) with the matrix it takes for such a picture: untagged
// standard definition is BT.601 (swscale's default), untagged HD BT.709.
TEST_F(SDLGLView, PicturesShowTheColoursFfmpegGivesThem) {
    // The test is skipped when no ffmpeg program is found, because the expected colours come from
    // it.
    if (qvtest::FindProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg missing";
    const std::string dir = qvtest::MakeTempDir("sdl-gl-colour");
    qvRunOnMain([&] {
        struct Case {
            uint32_t format;
            int width, height;
            const char* matrix;    // the picture's tag ("_VTB" only)
            const char* ffmpegCsp; // ffmpeg's input matrix for the same bytes
        } cases[] = {
            {kQVGLFormatVTB, 320, 240, nullptr, "auto"},
            {kQVGLFormatVTB, 720, 576, nullptr, "auto"},
            {kQVGLFormatVTB, 1280, 720, nullptr, "bt709"},
            {kQVGLFormatVTB, 320, 240, os::kPixelBufferYCbCrMatrix_ITU_R_709_2, "bt709"},
            {kQVGLFormatVTB, 1280, 720, os::kPixelBufferYCbCrMatrix_ITU_R_601_4, "bt601"},
            {kQVGLFormatI420, 320, 240, nullptr, "auto"},
            {kQVGLFormatNV12, 1280, 720, nullptr, "bt709"},
        };
        for (const auto& c : cases) {
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                     (c.format == kQVGLFormatVTB    ? "VTB "
                                      : c.format == kQVGLFormatI420 ? "I420 "
                                                                    : "NV12 ") +
                                     (c.matrix ? c.matrix : "untagged");
            // The bars as planar 4:2:0 for ffmpeg, bar i over columns [i*w/4, (i+1)*w/4).
            std::string yuv;
            for (int r = 0; r < c.height; ++r)
                for (int x = 0; x < c.width; ++x)
                    yuv += static_cast<char>(kYuvBars[static_cast<size_t>(x * 4 / c.width)][0]);
            for (int plane = 1; plane <= 2; ++plane)
                for (int r = 0; r < c.height / 2; ++r)
                    for (int x = 0; x < c.width / 2; ++x)
                        yuv += static_cast<char>(
                            kYuvBars[static_cast<size_t>(x * 8 / c.width)][static_cast<size_t>(plane)]);
            const std::string in = dir + "/bars.yuv";
            FILE* f = std::fopen(in.c_str(), "wb");
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(yuv.data(), 1, yuv.size(), f), yuv.size());
            std::fclose(f);
            // Reads limited-range YUV with the case's input matrix and writes full-range rgb24 to
            // standard output.
            const std::string rgb = qv_av_test::runCapture(
                "ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(c.width) + "x" +
                std::to_string(c.height) + " -i '" + in + "' -vf scale=in_color_matrix=" + c.ffmpegCsp +
                ":in_range=tv:out_range=pc -pix_fmt rgb24 -f rawvideo -");
            // Three bytes per pixel. A shorter output means ffmpeg failed.
            ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width * c.height * 3)) << name;

            auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, c.width, c.height));
            TestFrame memory;
            std::shared_ptr<QVGLBuffer> frame;
            if (c.format == kQVGLFormatVTB) {
                frame = VtbBars(c.width, c.height, c.matrix);
            } else {
                memory = MakeBars(c.format, c.width, c.height);
                frame = memory.buffer;
            }
            ASSERT_TRUE(frame);
            view->display(frame);
            auto image = view->snapshot();
            ASSERT_TRUE(image) << name;
            for (int i = 0; i < 4; ++i) {
                // x is the centre of bar i. At width 320 that gives 40, 120, 200, 280.
                const int x = c.width * (2 * i + 1) / 8, y = c.height / 2;
                const size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)) * 3;
                const Rgb want{static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]),
                               static_cast<uint8_t>(rgb[at + 2])};
                // A tolerance of 3 allows for rounding differences between the shader and swscale.
                EXPECT_TRUE(Near(PixelRgb(*image, x, y), want, 3)) << name << " bar " << i;
            }
        }
    });
    qvtest::RemoveTree(dir);
}

TEST_F(SDLGLView, GeometryFollowsTheContentModeAndTheSampleAspect) {
    qvRunOnMain([] {
        struct Probe {
            int x, y;
            bool picture;
        };
        struct Case {
            const char* name;
            int viewW, viewH, frameW, frameH, sarNum, sarDen, mode;
            // Read from vertexPositions()[2] and [7].
            float nW, nH; // expected quad half sizes
            std::vector<Probe> probes;
        } cases[] = {
            {"fit",
             720,
             1280,
             1280,
             720,
             0,
             0,
             1,
             1.0f,
             0.31640625f,
             {{360, 640, true},
              {360, 640 - 200, true},
              {360, 640 - 210, false},
              {5, 100, false},
              {715, 1275, false}}},
            {"fill",
             720,
             1280,
             1280,
             720,
             0,
             0,
             2,
             3.160494f,
             1.0f,
             {{1, 1, true}, {718, 1278, true}, {360, 640, true}}},
            {"stretch", 720, 1280, 1280, 720, 0, 0, 0, 1.0f, 1.0f, {{1, 1, true}, {718, 1278, true}}},
            {"mode4", 720, 1280, 1280, 720, 0, 0, 4, 1.0f, 0.31640625f, {{360, 640, true}, {5, 100, false}}},
            {"sar43",
             320,
             180,
             320,
             180,
             4,
             3,
             1,
             1.0f,
             0.75f,
             {{160, 90, true}, {160, 10, false}, {160, 170, false}}},
        };
        for (const auto& c : cases) {
            auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, c.viewW, c.viewH));
            view->setContentMode(c.mode);
            TestFrame frame = MakeBars(kQVGLFormatRV32, c.frameW, c.frameH);
            // The other cases use 0/0, which draws as square samples.
            frame.buffer->sar_num = c.sarNum;
            frame.buffer->sar_den = c.sarDen;
            view->display(frame.buffer);
            ASSERT_TRUE(view->renderer()) << c.name;
            const float* v = view->renderer()->vertexPositions();
            EXPECT_NEAR(v[2], c.nW, 1e-3) << c.name;
            EXPECT_NEAR(v[7], c.nH, 1e-3) << c.name;
            auto image = view->snapshot();
            ASSERT_TRUE(image);
            WriteArtifact(*image, std::string("sdl_gl_view_geometry_") + c.name + ".png");
            for (const auto& p : c.probes) {
                const os::Color px = image->pixelAt(p.x, p.y);
                // The view has no background colour, so alpha above one half marks the picture and
                // anything else is empty view.
                EXPECT_EQ(px.alpha > 0.5, p.picture) << c.name << " at " << p.x << "," << p.y;
            }
        }
    });
}

TEST_F(SDLGLView, RowPaddingIsNeverShown) {
    qvRunOnMain([] {
        auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 320, 180));
        // Stretch maps the 636 visible columns onto all 320 view columns, so the last view columns
        // sample the edge of the picture.
        view->setContentMode(0);
        // 636 wide, pitch 640: a garish white-magenta padding column.
        TestFrame frame = MakeBars(kQVGLFormatI420, 636, 180, 4, 255);
        view->display(frame.buffer);
        auto image = view->snapshot();
        ASSERT_TRUE(image);
        WriteArtifact(*image, "sdl_gl_view_padding.png");
        const Rgb lastBar = ExpectedBar(kQVGLFormatI420, 3);
        for (int y = 0; y < 180; y += 20)
            for (int x = 316; x < 320; ++x)
                EXPECT_TRUE(Near(PixelRgb(*image, x, y), lastBar, 3)) << x << "," << y;
        const float* t = view->renderer()->textureCoordinates();
        // The texture coordinate stops at 636/640 = 0.99375, so the padding column is never
        // sampled.
        EXPECT_NEAR(t[2], 636.0f / 640.0f, 1e-6);
    });
}

// Mirrors every row of an unpadded memory frame made by MakeBars.
void MirrorRows(TestFrame& frame) {
    const QVGLBuffer& b = *frame.buffer;
    for (size_t i = 0; i < frame.planes.size(); ++i) {
        // Bytes per pixel of each plane: the interleaved NV12 chroma plane uses 2, the RGB formats
        // 4, 3 and 2, and all other planes 1.
        int unit = 1;
        if (b.format == kQVGLFormatNV12 && i == 1)
            unit = 2;
        else if (b.format == kQVGLFormatRV32)
            unit = 4;
        else if (b.format == kQVGLFormatRV24)
            unit = 3;
        else if (b.format == kQVGLFormatRV16)
            unit = 2;
        const size_t pitch = b.pitches[i], units = pitch / static_cast<size_t>(unit);
        std::vector<uint8_t>& plane = frame.planes[i];
        // Swaps whole pixels from both ends of each row toward the middle. For pitch 8 and unit 2
        // that is 4 units, swapping 0 with 3 and 1 with 2. Because the whole pitch is mirrored,
        // the frame must be unpadded.
        for (size_t row = 0; row + pitch <= plane.size(); row += pitch)
            for (size_t a = 0, z = units - 1; a < z; ++a, --z)
                std::swap_ranges(plane.begin() + static_cast<std::ptrdiff_t>(row + a * unit),
                                 plane.begin() + static_cast<std::ptrdiff_t>(row + (a + 1) * unit),
                                 plane.begin() + static_cast<std::ptrdiff_t>(row + z * unit));
    }
}

// The memory-plane renderers keep their textures from frame to frame: each
// frame's own pictures are shown, whether it has the size of the one before
// (new contents only) or not (the texture specified anew).
TEST_F(SDLGLView, EachFrameShowsItsOwnPlanesThroughSizeChanges) {
    qvRunOnMain([] {
        struct Step {
            int width, height;
            bool mirrored;
        } steps[] = {
            {320, 180, false}, {320, 180, true}, {160, 90, false}, {320, 180, true}, {320, 180, false}};
        for (uint32_t format : {kQVGLFormatI420, kQVGLFormatNV12, kQVGLFormatRV32, kQVGLFormatRV16}) {
            auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 320, 180));
            view->setContentMode(0);
            QVGLRender* renderer = nullptr;
            for (size_t n = 0; n < std::size(steps); ++n) {
                const Step& step = steps[n];
                TestFrame frame = MakeBars(format, step.width, step.height);
                if (step.mirrored)
                    MirrorRows(frame);
                view->display(frame.buffer);
                ASSERT_EQ(view->presentCount(), n + 1) << format;
                if (n == 0)
                    renderer = view->renderer();
                EXPECT_EQ(view->renderer(), renderer) << "one renderer for the format";
                auto image = view->snapshot();
                ASSERT_TRUE(image);
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_TRUE(Near(PixelRgb(*image, 40 + 80 * static_cast<int>(i), 90),
                                     ExpectedBar(format, step.mirrored ? 3 - i : i, true)))
                        << std::hex << format << std::dec << " step " << n << " bar " << i;
            }
        }
    });
}

// A renderer whose fragment shader compiles but does not link.
class UnlinkableRender : public QVRGBRender {
public:
    const char* fragmentShaderSource() override {
        // The varying used here is missing from the vertex shader, so the fragment shader compiles
        // but the program fails to link.
        return "precision highp float;\n"
               "varying highp vec2 vv2_Texcoord;\n"
               "varying highp vec3 vv3_NotInTheVertexShader;\n"
               "uniform lowp sampler2D us2_SamplerX;\n"
               "void main() { gl_FragColor = vec4(texture2D(us2_SamplerX, vv2_Texcoord).rgb + "
               "vv3_NotInTheVertexShader, 1); }\n";
    }
};

class FirstRendererUnlinkable : public QVSDLGLView {
public:
    using QVSDLGLView::QVSDLGLView;
    int made = 0;

protected:
    std::unique_ptr<QVGLRender> createRenderWithBuffer(const QVGLBuffer& frame) override {
        // Only the first renderer is the unlinkable one. Every later one is the view's default.
        if (made++ == 0) {
            auto r = QVGLRender::create<UnlinkableRender>();
            r->setFormat(static_cast<int32_t>(frame.format));
            return r;
        }
        return QVSDLGLView::createRenderWithBuffer(frame);
    }
};

TEST_F(SDLGLView, ARendererThatDoesNotLinkIsReplacedAtTheNextFrame) {
    qvRunOnMain([] {
        qv_av_test::LogCapture log;
        auto view = std::make_shared<FirstRendererUnlinkable>(Rect(0, 0, 64, 36));
        TestFrame frame = MakeBars(kQVGLFormatRV24, 64, 36);
        // The first frame's renderer fails in useShader, so nothing is presented and the failure
        // is logged.
        view->display(frame.buffer);
        EXPECT_EQ(view->made, 1);
        EXPECT_TRUE(log.contains("QVSDLGLView: setupDisplay failed"));
        EXPECT_EQ(view->presentCount(), 0u);
        // The failed renderer is no longer valid, so setupRenderer makes a second one and the
        // frame draws.
        view->display(frame.buffer);
        EXPECT_EQ(view->made, 2);
        ASSERT_TRUE(view->renderer());
        EXPECT_TRUE(view->renderer()->isvalidate());
        EXPECT_EQ(view->presentCount(), 1u);
        // (8, 18) lies in bar 0, which covers columns 0 to 15 of the 64-wide view.
        EXPECT_TRUE(Near(PixelRgb(*view->snapshot(), 8, 18), ExpectedBar(kQVGLFormatRV24, 0)));
    });
}

TEST_F(SDLGLView, ApplicationStatePausesAndDropsFrames) {
    qvRunOnMain([] {
        qv_av_test::LogCapture log;
        auto& app = os::Application::shared();
        auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 64, 36));
        TestFrame frame = MakeBars(kQVGLFormatRV32, 64, 36);
        view->display(frame.buffer);
        ASSERT_EQ(view->presentCount(), 1u);

        // In the background frames are dropped without a word.
        app.setApplicationState(os::Application::State::Background);
        log.clear();
        for (int i = 0; i < 5; ++i)
            view->display(frame.buffer);
        EXPECT_EQ(view->presentCount(), 1u);
        EXPECT_FALSE(log.contains("tryLock"));

        // Back in the foreground (the view now counts the application as
        // active by itself), then resigning: drawing is paused and the
        // try-lock failures are logged at 0, 100, 200...
        app.setApplicationState(os::Application::State::Active);
        view->display(frame.buffer);
        EXPECT_EQ(view->presentCount(), 2u);
        // Resigning pauses drawing but keeps the state as foreground. Of the 150 try-lock
        // failures, those at counts 0 and 100 are logged, two in all.
        app.setApplicationState(os::Application::State::Inactive);
        EXPECT_TRUE(view->glActivePaused());
        log.clear();
        for (int i = 0; i < 150; ++i)
            view->display(frame.buffer);
        EXPECT_EQ(view->presentCount(), 2u);
        EXPECT_EQ(log.count("QVSDLGLView:display: unable to tryLock GL active: 0"), 1u);
        EXPECT_EQ(log.count("QVSDLGLView:display: unable to tryLock GL active: 100"), 1u);
        EXPECT_EQ(log.count("unable to tryLock GL active"), 2u);
        // Becoming active again unpauses drawing, so the next frame is presented.
        app.setApplicationState(os::Application::State::Active);
        view->display(frame.buffer);
        EXPECT_EQ(view->presentCount(), 3u);
    });
}

TEST_F(SDLGLView, FlushChecksItsColourAndFrameRateFollowsTheMediaClock) {
    qvRunOnMain([] {
        qv_av_test::LogCapture log;
        auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 32, 32));
        int64_t now = 0;
        // A clock the test controls makes the frame-rate window exact.
        view->setMediaClock([&now] { return now; });
        TestFrame frame = MakeBars(kQVGLFormatRV32, 32, 32);
        view->display(frame.buffer); // starts the measurement at 0
        for (int i = 1; i <= 50; ++i) {
            now = i * 10;
            view->display(frame.buffer);
        }
        now = 2000;
        view->display(frame.buffer);
        // Fifty frames counted, with the window closed at 2000 ms: 50*1000/2000 = 25.
        EXPECT_DOUBLE_EQ(view->fps(), 25.0);

        const uint64_t presents = view->presentCount();
        view->flushWithColor(1.5f, 0, 0, 1);
        EXPECT_TRUE(log.contains("[EGL] flush red invalidate"));
        EXPECT_EQ(view->presentCount(), presents);
        // A rejected flush leaves the last frame on screen.
        EXPECT_TRUE(Near(PixelRgb(*view->snapshot(), 4, 16), ExpectedBar(kQVGLFormatRV32, 0)));
        view->flushWithColor(0, 0, 1.5f, 1); // blue is not checked: the clear proceeds (clamped)
        EXPECT_EQ(view->presentCount(), presents + 1);
        // The blue of 1.5 is clamped to 1 by the clear.
        EXPECT_TRUE(Near(PixelRgb(*view->snapshot(), 4, 16), {0, 0, 255}));
        view->flush();
        EXPECT_TRUE(Near(PixelRgb(*view->snapshot(), 4, 16), {0, 0, 0}));
    });
}

TEST_F(SDLGLView, AZeroSizeViewDrawsNothing) {
    qvRunOnMain([] {
        qv_av_test::LogCapture log;
        auto view = std::make_shared<QVSDLGLView>(Rect());
        TestFrame frame = MakeBars(kQVGLFormatRV32, 8, 8);
        view->display(frame.buffer);
        // The message logged for an empty view.
        EXPECT_TRUE(log.contains("避免零尺寸导致崩溃"));
        EXPECT_EQ(view->presentCount(), 0u);
        // An empty view has no snapshot.
        EXPECT_FALSE(view->snapshot());
        // Given a size, it sets up and draws.
        view->setFrame(Rect(0, 0, 8, 8));
        view->display(frame.buffer);
        EXPECT_EQ(view->presentCount(), 1u);
    });
}

TEST_F(SDLGLView, TheCallersContextIsCurrentAgainAfterADraw) {
    qvRunOnMain([] {
        // Another GL user of the main thread (the document view, the slide
        // engine) with its own context and surface.
        auto other = os::GLContext::create(1);
        auto surface = os::GLSurface::create(16, 16);
        // Another context is current on its own surface, cleared to green.
        ASSERT_TRUE(other && surface && other->makeCurrent(*surface));
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        auto view = std::make_shared<QVSDLGLView>(Rect(0, 0, 16, 16));
        TestFrame frame = MakeBars(kQVGLFormatRV32, 16, 16);
        view->display(frame.buffer);
        view->flush();
        // Drawing and flushing switch to the view's context and back, so the other context is
        // current again.
        EXPECT_TRUE(other->isCurrent());
        auto rgba = surface->readRGBA();
        ASSERT_FALSE(rgba.empty());
        // The other surface is still green, so the view drew nothing into it.
        EXPECT_EQ(rgba[0], 0);
        EXPECT_EQ(rgba[1], 255);
        // Destruction frees the renderer in the view's context and restores the other context too.
        view.reset(); // destruction keeps it too
        EXPECT_TRUE(other->isCurrent());
        // Leaves no context current for the tests that follow.
        os::GLContext::releaseCurrent();
    });
}

TEST_F(SDLGLView, FramesFromAnotherThreadArePostedToTheMainQueue) {
    std::shared_ptr<QVSDLGLView> view;
    // The view is made and destroyed on the main thread, where GL views belong.
    qvRunOnMain([&] { view = std::make_shared<QVSDLGLView>(Rect(0, 0, 16, 16)); });
    TestFrame frame = MakeBars(kQVGLFormatRV32, 16, 16);
    view->display(frame.buffer); // the test thread is not the main loop's
    // The frame is posted to the main queue, so it draws only once the test serves that queue.
    EXPECT_TRUE(qvServeMainUntil([&] { return view->presentCount() == 1; }));
    qvRunOnMain([&] { view.reset(); });
}

} // namespace qv_sdl_gl_view_test
