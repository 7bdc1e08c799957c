/*
 * Tests that PixelBuffer's factories describe their planes correctly: created NV12 and BGRA
 * buffers and their strides, a decoded frame wrapped without copying, a planar frame's luma paired
 * with a separately packed chroma buffer, and attachments stored by key. Invalid sizes, formats
 * and frames each give null.
 */
#include "os/video/pixel_buffer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace pixel_buffer_test {

// A frame of the format and size with its own buffers, or null.
AVFrame* newFrame(AVPixelFormat format, int width, int height) {
    // av_frame_get_buffer allocates only after format, width and height are set; on failure the
    // frame is freed and the pointer nulled, so callers test for null.
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) != 0)
        av_frame_free(&frame);
    return frame;
}

TEST(PixelBuffer, CreatedBuffersDescribeTheirPlanes) {
    EXPECT_EQ(os::fourCCString(os::kPixelFormat420v), "420v");
    EXPECT_EQ(os::kPixelFormatBGRA, 0x42475241u);

    // 7x5 NV12: luma rows are 7 bytes, 35 bytes in all; chroma is (7+1)/2 = 4 pairs wide and
    // (5+1)/2 = 3 rows, 8 bytes per row, starting right after luma at base + 35.
    auto nv12 = os::PixelBuffer::create(7, 5, os::kPixelFormat420f);
    ASSERT_TRUE(nv12);
    ASSERT_EQ(nv12->planeCount(), 2u);
    EXPECT_EQ(nv12->plane(0).width, 7);
    EXPECT_EQ(nv12->plane(0).bytesPerRow, 7);
    EXPECT_EQ(nv12->plane(1).width, 4); // odd sizes keep their last chroma column and row
    EXPECT_EQ(nv12->plane(1).height, 3);
    EXPECT_EQ(nv12->plane(1).bytesPerRow, 8);
    EXPECT_EQ(nv12->plane(1).base, nv12->plane(0).base + 35);
    // A plane past planeCount reads as a null base rather than failing.
    EXPECT_EQ(nv12->plane(2).base, nullptr);

    auto bgra = os::PixelBuffer::create(3, 2, os::kPixelFormatBGRA);
    ASSERT_TRUE(bgra);
    EXPECT_EQ(bgra->planeCount(), 1u);
    // 3 pixels of 4 bytes give 12 bytes per row, with no padding.
    EXPECT_EQ(bgra->plane(0).bytesPerRow, 12);

    // The refused cases are a zero width, a negative height, a width of 16385 and an unsupported
    // FourCC.
    struct Bad {
        int w, h;
        os::FourCC format;
    } bad[] = {{0, 4, os::kPixelFormat420v},
               {4, -1, os::kPixelFormat420v},
               {16385, 2, os::kPixelFormatBGRA},
               {4, 4, os::makeFourCC("y420")}};
    for (const auto& b : bad)
        EXPECT_FALSE(os::PixelBuffer::create(b.w, b.h, b.format)) << b.w << "x" << b.h;
}

TEST(PixelBuffer, WrapsADecodedFrameWithoutCopyingAndKeepsItAlive) {
    AVFrame* frame = newFrame(AV_PIX_FMT_NV12, 64, 36);
    ASSERT_TRUE(frame);
    frame->data[0][0] = 77;
    frame->data[1][1] = 99;
    const uint8_t* luma = frame->data[0];

    // wrapFrame shares the frame's buffers, so its luma base equals data[0]; freeing the frame
    // right after checks that the picture holds its own reference.
    auto wrapped = os::PixelBuffer::wrapFrame(frame, os::kPixelFormat420v);
    EXPECT_FALSE(os::PixelBuffer::wrapFrame(frame, os::kPixelFormatBGRA)); // not a BGRA frame
    av_frame_free(&frame); // the buffer holds its own reference
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->plane(0).base, luma);
    EXPECT_EQ(wrapped->plane(0).base[0], 77);
    EXPECT_EQ(wrapped->plane(1).base[1], 99);
    // 64x36 NV12 gives 32 chroma pairs by 18 rows; the luma stride may exceed 64 because libavutil
    // aligns linesize.
    EXPECT_EQ(wrapped->plane(1).width, 32);
    EXPECT_EQ(wrapped->plane(1).height, 18);
    EXPECT_GE(wrapped->plane(0).bytesPerRow, 64);

    EXPECT_FALSE(os::PixelBuffer::wrapFrame(nullptr, os::kPixelFormat420v));
    AVFrame* yuv = newFrame(AV_PIX_FMT_YUV420P, 16, 16);
    ASSERT_TRUE(yuv);
    // A planar YUV420P frame is refused here; it goes through wrapFrameLuma with a packed chroma
    // buffer instead.
    EXPECT_FALSE(os::PixelBuffer::wrapFrame(yuv, os::kPixelFormat420v));
    av_frame_free(&yuv);
}

// The chroma buffer is the picture's from the call on: kept with it, or
// freed at once when the frame or the buffer do not fit (the leak check sees
// one that is not).
TEST(PixelBuffer, KeepsAPlanarFramesLumaWithAChromaPlaneOfItsOwn) {
    // 21x9 marks the far ends: the last luma pixel at row 8, column 20 through linesize, and the
    // last chroma byte at 22 * 4 + 21 in a buffer of 11 pairs by 5 rows.
    AVFrame* frame = newFrame(AV_PIX_FMT_YUV420P, 21, 9);
    ASSERT_TRUE(frame);
    frame->data[0][frame->linesize[0] * 8 + 20] = 55;
    const uint8_t* luma = frame->data[0];

    AVBufferRef* chroma = av_buffer_alloc(22 * 5);
    ASSERT_TRUE(chroma);
    chroma->data[22 * 4 + 21] = 66;
    auto picture = os::PixelBuffer::wrapFrameLuma(frame, os::kPixelFormat420f, chroma, 22);
    av_frame_free(&frame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelFormat(), os::kPixelFormat420f);
    EXPECT_EQ(picture->width(), 21);
    EXPECT_EQ(picture->height(), 9);
    const auto& y = picture->plane(0);
    EXPECT_EQ(y.base, luma);
    EXPECT_GE(y.bytesPerRow, 21);
    EXPECT_EQ(y.base[y.bytesPerRow * 8 + 20], 55);
    const auto& uv = picture->plane(1);
    EXPECT_EQ(uv.width, 11);
    EXPECT_EQ(uv.height, 5);
    EXPECT_EQ(uv.bytesPerRow, 22);
    EXPECT_EQ(uv.base[22 * 4 + 21], 66);

    AVFrame* planar = newFrame(AV_PIX_FMT_YUV420P, 16, 16);
    ASSERT_TRUE(planar);
    AVFrame* nv12 = newFrame(AV_PIX_FMT_NV12, 16, 16);
    ASSERT_TRUE(nv12);
    struct Bad {
        const char* why;
        const AVFrame* frame;
        os::FourCC format;
        size_t chromaBytes;
        int bytesPerRow;
    } bad[] = {
        {"no frame", nullptr, os::kPixelFormat420v, 128, 16},
        {"an NV12 frame", nv12, os::kPixelFormat420v, 128, 16},
        {"a BGRA picture", planar, os::kPixelFormatBGRA, 128, 16},
        {"rows shorter than the pairs", planar, os::kPixelFormat420v, 128, 15},
        {"a buffer short of a row", planar, os::kPixelFormat420v, 127, 16},
    };
    // Each case hands over a fresh chroma buffer. For 16x16 the chroma needs 8 rows of 16 bytes,
    // 128 in all, so 127 bytes or a 15-byte stride fall short.
    for (const auto& b : bad)
        EXPECT_FALSE(
            os::PixelBuffer::wrapFrameLuma(b.frame, b.format, av_buffer_alloc(b.chromaBytes), b.bytesPerRow))
            << b.why;
    // A null chroma buffer is refused as well.
    EXPECT_FALSE(os::PixelBuffer::wrapFrameLuma(planar, os::kPixelFormat420v, nullptr, 16));
    av_frame_free(&planar);
    av_frame_free(&nv12);
}

TEST(PixelBuffer, AttachmentsAreKeptByKey) {
    auto buffer = os::PixelBuffer::create(2, 2, os::kPixelFormat420v);
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(buffer->attachment(os::kPixelBufferYCbCrMatrixKey));
    buffer->setAttachment(os::kPixelBufferYCbCrMatrixKey, os::kPixelBufferYCbCrMatrix_ITU_R_601_4);
    EXPECT_EQ(buffer->attachment(os::kPixelBufferYCbCrMatrixKey), std::string("ITU_R_601_4"));
    buffer->removeAttachment(os::kPixelBufferYCbCrMatrixKey);
    EXPECT_TRUE(buffer->attachments().empty());
}

} // namespace pixel_buffer_test
