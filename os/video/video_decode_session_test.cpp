/*
 * Checks the H.264 decode session and the sample display layer against ffmpeg, using fixtures
 * encoded per case into a temporary directory for each process. Helpers split each access unit
 * into its parameter sets, which become a format description, and its other units, which become a
 * length-prefixed sample. Decoded pictures are hashed row by row and compared with ffmpeg's
 * per-frame hashes, or sampled and compared with ffmpeg's BGRA conversion. The assertions count
 * pictures right after each decodeFrame or enqueue call, so they depend on output callbacks
 * running inside those calls.
 */
#include "os/video/video_decode_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <filesystem>

#include "os/video/sample_display_layer.h"
#include "testing/h264_fixture.h"
#include "testing/main_thread.h"

namespace video_decode_session_test {

namespace fs = std::filesystem;
using qvtest::Bytes;

// 4-byte-length form of the units that are not parameter sets.
os::SampleBuffer SampleOf(const std::vector<Bytes>& units,
                          std::shared_ptr<const os::VideoFormatDescription> format) {
    os::SampleBuffer s;
    s.format = std::move(format);
    for (const Bytes& u : units) {
        // The low five bits of a unit's first byte are its NAL type. Types 7 and 8 are the SPS and
        // PPS, which travel in the format description rather than in the sample.
        const uint8_t type = u[0] & 0x1f;
        if (type == 7 || type == 8)
            continue;
        const uint32_t n = static_cast<uint32_t>(u.size());
        // Big-endian length: a 300-byte unit gets the prefix 00 00 01 2C, followed by its bytes
        // unchanged.
        s.data.insert(s.data.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        s.data.insert(s.data.end(), u.begin(), u.end());
    }
    return s;
}

// If a unit list holds several parameter sets, the last SPS and the last PPS win. A list that
// lacks either one gives null, which every test asserts against.
std::shared_ptr<const os::VideoFormatDescription> FormatOf(const std::vector<Bytes>& au) {
    const Bytes *sps = nullptr, *pps = nullptr;
    for (const Bytes& u : au) {
        if ((u[0] & 0x1f) == 7)
            sps = &u;
        if ((u[0] & 0x1f) == 8)
            pps = &u;
    }
    if (!sps || !pps)
        return nullptr;
    // The length size 4 matches the prefixes that SampleOf writes.
    return os::VideoFormatDescription::createFromH264ParameterSets(sps->data(), sps->size(), pps->data(),
                                                                   pps->size(), 4, nullptr);
}

// Hashes only the visible bytes of each row and skips any padding between width and bytesPerRow,
// so pictures with longer rows still match ffmpeg's packed frames.
std::string MD5Of(const os::PixelBuffer& p) {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (size_t i = 0; i < p.planeCount(); ++i) {
        const auto& pl = p.plane(i);
        // Rows of the second plane take two bytes per sample (interleaved Cb and Cr), so a plane
        // width of 160 hashes 320 bytes per row.
        const int rowBytes = i == 0 ? pl.width : pl.width * 2;
        for (int r = 0; r < pl.height; ++r)
            av_md5_update(md5, pl.base + static_cast<size_t>(r) * static_cast<size_t>(pl.bytesPerRow),
                          static_cast<size_t>(rowBytes));
    }
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    // 16 bytes give 32 hex digits plus the terminator. Each snprintf writes two digits and a NUL,
    // and the next call overwrites that NUL.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

class VideoDecodeSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test runs from sharing or deleting each other's
        // fixtures.
        dir = fs::temp_directory_path() / ("qv_vds_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Pictures are held until all are decoded and read after their session is
// gone, as a view may hold them: each keeps the decoder's luma plane and its
// own chroma plane alive.
TEST_F(VideoDecodeSession, PicturesEqualFfmpegsNV12AndCarryTheMatrixOfTheStream) {
    struct Case {
        const char* name;
        const char* size;
        const char* extra;
        const char* matrix; // expected attachment, null for none
    } cases[] = {
        {"untagged", "320x240", "", nullptr},
        {"bt709", "320x240", "-colorspace bt709", os::kPixelBufferYCbCrMatrix_ITU_R_709_2},
        {"smpte170m", "320x240", "-colorspace smpte170m", os::kPixelBufferYCbCrMatrix_ITU_R_601_4},
        {"bt470bg", "320x240", "-colorspace bt470bg", os::kPixelBufferYCbCrMatrix_ITU_R_601_4},
        {"cropped", "202x118", "", nullptr}, // coded 208x128: rows and planes longer than the picture
    };
    // Each case encodes 10 frames of a test pattern at its size with its colour tag, then decodes
    // every access unit in order.
    for (const auto& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".h264")).string();
        ASSERT_TRUE(
            qvtest::MakeH264Fixture(path, std::string("testsrc2=s=") + c.size + ":r=25", 10, c.extra));
        const auto aus = qvtest::AccessUnits(qvtest::ReadBytes(path));
        // These are ffmpeg's own per-frame hashes of the same file, in decode order.
        const auto want = qvtest::FrameMD5s(path);
        ASSERT_EQ(aus.size(), 10u);
        ASSERT_EQ(want.size(), 10u);
        auto format = FormatOf(aus[0]);
        ASSERT_TRUE(format);
        std::vector<std::shared_ptr<os::PixelBuffer>> got;
        // status starts at -1 and is printed if create fails, so the failure message shows the
        // code that create wrote.
        int status = -1;
        auto session = os::VideoDecodeSession::create(
            format, {},
            [&](int st, uint32_t, std::shared_ptr<os::PixelBuffer> p, double) {
                EXPECT_EQ(st, 0);
                got.push_back(std::move(p));
            },
            &status);
        ASSERT_TRUE(session) << status;
        for (const auto& au : aus)
            EXPECT_EQ(session->decodeFrame(SampleOf(au, format)), 0);
        ASSERT_EQ(got.size(), 10u) << c.name; // one picture per access unit, no delay
        // A session must accept the very description it was opened with.
        EXPECT_TRUE(session->canAcceptFormatDescription(*format));
        session.reset();
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(MD5Of(*got[i]), want[i]) << c.name << " frame " << i;
        // With no destination attributes given, pictures come out as 420v.
        EXPECT_EQ(got[0]->pixelFormat(), os::kPixelFormat420v);
        auto matrix = got[0]->attachment(os::kPixelBufferYCbCrMatrixKey);
        // Untagged streams must carry no matrix attachment at all, and tagged ones must carry one.
        // smpte170m and bt470bg both map to the 601 matrix.
        EXPECT_EQ(matrix.has_value(), c.matrix != nullptr) << c.name;
        if (c.matrix && matrix) {
            EXPECT_EQ(*matrix, c.matrix);
        }
    }
}

// BGRA pictures (the display layer's) carry the colours ffmpeg converts the
// same stream to: an untagged picture with BT.601 below 720 rows (ffmpeg's
// default) and BT.709 from there, a tagged one with its tag's matrix.
TEST_F(VideoDecodeSession, BgraPicturesHaveTheColoursFfmpegGivesThem) {
    struct Case {
        const char* size;
        const char* extra;        // the encoder's colour tag
        const char* ffmpegMatrix; // ffmpeg's input matrix for the same frame
    } cases[] = {
        {"320x240", "", "auto"},
        {"720x576", "", "auto"},
        {"1280x720", "", "bt709"},
        {"320x240", "-colorspace bt709", "auto"},
        {"1280x720", "-colorspace smpte170m", "auto"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.size) + " " + c.extra;
        // Every case writes the same file, so each iteration overwrites the previous fixture.
        const std::string path = (dir / "colour.h264").string();
        ASSERT_TRUE(
            qvtest::MakeH264Fixture(path, std::string("color=c=0xC83250:s=") + c.size + ":r=25", 1, c.extra));
        const auto aus = qvtest::AccessUnits(qvtest::ReadBytes(path));
        ASSERT_EQ(aus.size(), 1u) << name;
        auto format = FormatOf(aus[0]);
        ASSERT_TRUE(format);
        os::VideoDecodeSession::DestinationAttributes attributes;
        attributes.pixelFormat = os::kPixelFormatBGRA;
        std::vector<std::shared_ptr<os::PixelBuffer>> got;
        auto session = os::VideoDecodeSession::create(
            format, attributes,
            [&](int, uint32_t, std::shared_ptr<os::PixelBuffer> p, double) { got.push_back(p); }, nullptr);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->decodeFrame(SampleOf(aus[0], format)), 0);
        ASSERT_EQ(got.size(), 1u) << name;
        // ffmpeg converts to full range (out_range=pc) packed BGRA and writes the raw frame to
        // stdout.
        const std::string want =
            qvtest::RunCapture("ffmpeg -hide_banner -loglevel error -i '" + path +
                               "' -frames:v 1 -vf scale=in_color_matrix=" + c.ffmpegMatrix +
                               ":out_range=pc -pix_fmt bgra -f rawvideo - 2>/dev/null");
        const os::PixelBuffer& p = *got[0];
        // ffmpeg's output is tightly packed: 320x240 gives 307200 bytes. The picture's rows may be
        // longer, so its pixel is located through bytesPerRow and ffmpeg's through the width.
        ASSERT_EQ(want.size(), static_cast<size_t>(p.width() * p.height() * 4)) << name;
        const int x = p.width() / 2, y = p.height() / 2;
        const uint8_t* mine = p.plane(0).base +
                              static_cast<size_t>(y) * static_cast<size_t>(p.plane(0).bytesPerRow) +
                              static_cast<size_t>(x) * 4;
        const size_t at =
            (static_cast<size_t>(y) * static_cast<size_t>(p.width()) + static_cast<size_t>(x)) * 4;
        // Only blue, green and red are compared. The tolerance of 2 levels absorbs rounding
        // differences between the two converters.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(mine[i], static_cast<uint8_t>(want[at + i]), 2) << name << " channel " << i;
    }
}

TEST_F(VideoDecodeSession, ScalesToTheAskedSizeAndRefusesBadInput) {
    const std::string path = (dir / "s.h264").string();
    ASSERT_TRUE(qvtest::MakeH264Fixture(path, "testsrc2=s=320x240:r=25", 3));
    const auto aus = qvtest::AccessUnits(qvtest::ReadBytes(path));
    auto format = FormatOf(aus[0]);
    ASSERT_TRUE(format);
    std::vector<std::shared_ptr<os::PixelBuffer>> got;
    os::VideoDecodeSession::DestinationAttributes attributes;
    // 160x90 from a 320x240 stream also changes the aspect ratio, so width and height are checked
    // separately.
    attributes.width = 160;
    attributes.height = 90;
    attributes.pixelFormat = os::kPixelFormat420f;
    auto session = os::VideoDecodeSession::create(
        format, attributes,
        [&](int, uint32_t, std::shared_ptr<os::PixelBuffer> p, double) { got.push_back(p); }, nullptr);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->decodeFrame(SampleOf(aus[0], format)), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->width(), 160);
    EXPECT_EQ(got[0]->height(), 90);
    EXPECT_EQ(got[0]->pixelFormat(), os::kPixelFormat420f);

    // Other parameter sets, bytes that are not H.264, an invalidated session.
    Bytes otherPps = {0x68, 0xee, 0x3c, 0x81};
    auto other = os::VideoDecodeSession::create(
        format, {}, [](int, uint32_t, auto, double) {}, nullptr);
    // The same SPS with different PPS bytes gives a description that is not byte-equal to the
    // session's.
    auto otherFormat = os::VideoFormatDescription::createFromH264ParameterSets(
        format->sps().data(), format->sps().size(), otherPps.data(), otherPps.size(), 4, nullptr);
    ASSERT_TRUE(otherFormat);
    EXPECT_FALSE(session->canAcceptFormatDescription(*otherFormat));
    os::SampleBuffer junk;
    junk.format = format;
    // The length prefix 5 covers exactly the five bytes after it, so the sample parses as one unit
    // whose content the decoder must refuse.
    junk.data = {0, 0, 0, 5, 0x65, 0xff, 0xff, 0xff, 0xff};
    EXPECT_NE(session->decodeFrame(junk), 0);
    session->invalidate();
    // A valid sample is used here, so the error can only come from the invalidation.
    EXPECT_EQ(session->decodeFrame(SampleOf(aus[1], format)), os::kVideoDecodeInvalidSessionErr);

    int status = 0;
    // 0x68 has type bits 8, not 7, so the SPS check rejects it even though the lengths pass.
    const uint8_t notSps[] = {0x68, 1, 2, 3};
    EXPECT_FALSE(os::VideoFormatDescription::createFromH264ParameterSets(notSps, 4, notSps, 4, 4, &status));
    EXPECT_EQ(status, os::kVideoFormatInvalidParameter);
    // The same valid sets are refused when the length size is 2, because only 4 is accepted.
    EXPECT_FALSE(os::VideoFormatDescription::createFromH264ParameterSets(
        format->sps().data(), format->sps().size(), otherPps.data(), otherPps.size(), 2, &status));
}

TEST_F(VideoDecodeSession, DisplayLayerShowsTheLastPictureAndFailsOnBadData) {
    const std::string path = (dir / "l.h264").string();
    ASSERT_TRUE(qvtest::MakeH264Fixture(path, "testsrc2=s=320x240:r=25", 3));
    const auto aus = qvtest::AccessUnits(qvtest::ReadBytes(path));
    auto format = FormatOf(aus[0]);
    ASSERT_TRUE(format);
    std::shared_ptr<os::SampleDisplayLayer> layer;
    // The layer is created and configured on the main thread; enqueue is then called from this
    // test thread.
    qvRunOnMain([&] {
        layer = os::SampleDisplayLayer::layer();
        layer->setFrame(os::Rect(0, 0, 160, 120));
        EXPECT_EQ(layer->contentsGravity(), os::ContentsGravity::ResizeAspect);
        layer->setVideoGravity(os::SampleDisplayLayer::VideoGravity::ResizeAspectFill);
        EXPECT_EQ(layer->contentsGravity(), os::ContentsGravity::ResizeAspectFill);
    });
    EXPECT_EQ(layer->status(), os::SampleDisplayLayer::Status::Unknown);
    layer->enqueue(SampleOf(aus[0], format)); // from the test thread, as from a decode queue
    EXPECT_EQ(layer->status(), os::SampleDisplayLayer::Status::Rendering);
    // Contents are set on the main thread, so the main queue is served until the picture appears.
    ASSERT_TRUE(qvServeMainUntil([&] { return layer->contents() != nullptr; }));
    EXPECT_EQ(layer->contents()->pixelWidth(), 320);

    os::SampleBuffer junk;
    junk.format = format;
    // A unit whose bytes the decoder refuses switches the layer to Failed.
    junk.data = {0, 0, 0, 5, 0x41, 0xff, 0xff, 0xff, 0xff};
    layer->enqueue(junk);
    EXPECT_EQ(layer->status(), os::SampleDisplayLayer::Status::Failed);
    const uint64_t decoded = layer->decodedCount();
    layer->enqueue(SampleOf(aus[0], format)); // nothing decodes while failed
    EXPECT_EQ(layer->decodedCount(), decoded);
    // flush clears the failure, so the next enqueue decodes again.
    layer->flush();
    EXPECT_EQ(layer->status(), os::SampleDisplayLayer::Status::Unknown);
    layer->enqueue(SampleOf(aus[0], format));
    // Decoding happens inside enqueue, so the count rises by one immediately.
    EXPECT_EQ(layer->decodedCount(), decoded + 1);
    layer->flushAndRemoveImage();
    // Removing the image also reaches the contents through the main thread.
    ASSERT_TRUE(qvServeMainUntil([&] { return layer->contents() == nullptr; }));
    // The layer's last reference is dropped on the main thread, where it was created.
    qvRunOnMain([&] { layer.reset(); });
}

} // namespace video_decode_session_test
