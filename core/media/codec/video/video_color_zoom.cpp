/*
 * Converts and scales pictures between the kit's pixel formats with libswscale, using bicubic
 * filtering. Init maps both formats to FFmpeg ones, computes exact packed sizes with alignment 1,
 * allocates one output buffer with slack and builds the scaler context. Every conversion writes
 * into that buffer and returns pointers into it, so output stays valid only until the next
 * conversion or Init. The packed-buffer path copies single-plane and NV12 input into a staging
 * buffer with slack and splits it into planes. It then hands them to Scale, which applies the
 * optional vertical flip.
 */
#include "core/media/codec/video/video_color_zoom.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {
// Slack behind packed pictures: swscale's vector paths may read a little past a row.
constexpr size_t kSlack = 1024;
} // namespace

CZkVideoColorZoom::CZkVideoColorZoom() = default;

CZkVideoColorZoom::~CZkVideoColorZoom() {
    // sws_freeContext does nothing for null, which covers a converter whose Init never succeeded.
    sws_freeContext(m_pSwscale);
}

// Some formats work on one side only. BGRA, BGR555, UYVY, YUV411P, NV21 and NV12 are accepted only
// as sources, and RGB565 only as a destination, where it maps to big-endian words. The rest map
// the same both ways.
AVPixelFormat CZkVideoColorZoom::MapFormat(ZKPixFmt fmt, bool destination) {
    switch (fmt) {
    case ZKPIX_BGR24:
        return AV_PIX_FMT_BGR24;
    case ZKPIX_RGBA:
        return AV_PIX_FMT_RGBA;
    case ZKPIX_BGRA:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_BGRA;
    case ZKPIX_RGB565:
        return destination ? AV_PIX_FMT_RGB565BE : AV_PIX_FMT_NONE;
    case ZKPIX_BGR555:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_BGR555LE;
    case ZKPIX_YUYV422:
        return AV_PIX_FMT_YUYV422;
    case ZKPIX_UYVY422:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_UYVY422;
    case ZKPIX_YUV411P:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_YUV411P;
    case ZKPIX_I420:
    // I420 and YV12 map to the same planar 4:2:0 format.
    case ZKPIX_YV12:
        return AV_PIX_FMT_YUV420P;
    case ZKPIX_NV21:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_NV21;
    case ZKPIX_NV12:
        return destination ? AV_PIX_FMT_NONE : AV_PIX_FMT_NV12;
    case ZKPIX_RGB24:
        return AV_PIX_FMT_RGB24;
    }
    return AV_PIX_FMT_NONE;
}

int CZkVideoColorZoom::Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth, int dstHeight,
                            ZKPixFmt dstFormat, BOOL flip, BOOL /*secondFlag*/) {
    // The old context is freed and the lengths zeroed first, so a failed Init leaves m_pSwscale
    // null and later conversions refuse.
    sws_freeContext(m_pSwscale);
    m_pSwscale = nullptr;
    m_dwOutLen = 0;
    m_dwSrcLen = 0;
    // Destination sizes must fit the WORD members they are stored in. Source sizes already arrive
    // as WORDs, so only zero is checked for them.
    if (dstWidth <= 0 || dstHeight <= 0 || dstWidth > 0xFFFF || dstHeight > 0xFFFF || srcWidth == 0 ||
        srcHeight == 0) {
        QV_LOG_ERROR_THIS("CZkVideoColorZoom::Init bad size " << srcWidth << "x" << srcHeight << " -> "
                                                              << dstWidth << "x" << dstHeight);
        return RV_ERROR_FAILURE;
    }
    m_wSrcWidth = srcWidth;
    m_wSrcHeight = srcHeight;
    m_wDstWidth = static_cast<WORD>(dstWidth);
    m_wDstHeight = static_cast<WORD>(dstHeight);
    m_bFlip = flip;
    m_iChromaRows = srcHeight;
    m_srcPixelFormat = MapFormat(srcFormat, false);
    m_dstPixelFormat = MapFormat(dstFormat, true);
    // 4:2:0 sources have half-height chroma, rounded up: a 241-row picture has 121 chroma rows.
    // Flip uses this count for every plane after the first.
    if (srcFormat == ZKPIX_I420 || srcFormat == ZKPIX_YV12 || srcFormat == ZKPIX_NV21 ||
        srcFormat == ZKPIX_NV12)
        m_iChromaRows = (srcHeight + 1) / 2;
    if (m_srcPixelFormat == AV_PIX_FMT_NONE || m_dstPixelFormat == AV_PIX_FMT_NONE) {
        QV_LOG_ERROR_THIS("CZkVideoColorZoom::Init unsupported format src "
                          << static_cast<int>(srcFormat) << " dst " << static_cast<int>(dstFormat));
        return RV_ERROR_FAILURE;
    }
    // Alignment 1 gives tightly packed sizes. For example, 16x16 BGRA is 1024 bytes, which
    // ConvertColorSpace later demands as a minimum.
    int srcLen = av_image_get_buffer_size(m_srcPixelFormat, srcWidth, srcHeight, 1);
    int dstLen = av_image_get_buffer_size(m_dstPixelFormat, dstWidth, dstHeight, 1);
    if (srcLen <= 0 || dstLen <= 0)
        return RV_ERROR_FAILURE;
    m_dwSrcLen = static_cast<DWORD>(srcLen);
    m_dwOutLen = static_cast<DWORD>(dstLen);
    // The output buffer gets slack beyond one picture, while m_dwOutLen still reports the exact
    // size.
    m_out.assign(static_cast<size_t>(dstLen) + kSlack, 0);
    // The destination plane pointers are fixed into m_out here, so m_out must not be reallocated
    // before the next Init.
    av_image_fill_arrays(m_dstData, m_dstLines, m_out.data(), m_dstPixelFormat, dstWidth, dstHeight, 1);
    // Emptying the stage makes the next packed conversion reallocate it at the new source size.
    m_stage.clear();
    m_pSwscale = sws_getContext(srcWidth, srcHeight, m_srcPixelFormat, dstWidth, dstHeight, m_dstPixelFormat,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    QV_LOG_INFO_THIS("CZkVideoColorZoom::Init m_wSrcWidth "
                     << m_wSrcWidth << " m_wSrcHeight " << m_wSrcHeight << " m_wDstWidth " << m_wDstWidth
                     << " m_wDstHeight " << m_wDstHeight << " src " << static_cast<int>(srcFormat) << " dst "
                     << static_cast<int>(dstFormat) << " flip " << m_bFlip << " m_pSwscale "
                     << static_cast<const void*>(m_pSwscale));
    // Success depends only on sws_getContext. If it fails, the sizes stay set, but the null
    // context blocks every conversion.
    return m_pSwscale ? RV_OK : RV_ERROR_FAILURE;
}

// The flip makes swscale read rows bottom-up. Each plane pointer moves to its last row and its
// stride is negated: for 2x2 RGB24 the pointer advances 6 bytes and the stride becomes -6.
void CZkVideoColorZoom::Flip(uint8_t* planes[4], int lines[4]) const {
    if (!m_bFlip)
        return;
    const int count = av_pix_fmt_count_planes(m_srcPixelFormat);
    // At most three planes are flipped, and a null plane stops the loop; a fourth plane is left as
    // given.
    for (int i = 0; i < count && i < 3 && planes[i]; ++i) {
        // Luma has the picture's rows; each chroma plane its own row count.
        int rows = i == 0 ? m_wSrcHeight : m_iChromaRows;
        planes[i] += static_cast<ptrdiff_t>(lines[i]) * (rows - 1);
        lines[i] = -lines[i];
    }
}

int CZkVideoColorZoom::Scale(uint8_t* planes[4], int lines[4]) {
    Flip(planes, lines);
    // The full source height is converted in one slice. The result is swscale's output row count,
    // or negative on error.
    return sws_scale(m_pSwscale, planes, lines, 0, m_wSrcHeight, m_dstData, m_dstLines);
}

int CZkVideoColorZoom::ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) {
    // Before a successful Init the context is null, so this returns failure.
    QV_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    // A short input would let swscale read past the caller's buffer.
    if (!in || inLen < m_dwSrcLen) {
        QV_LOG_ERROR_THIS("CZkVideoColorZoom::ConvertColorSpace short input " << inLen << " need "
                                                                              << m_dwSrcLen);
        return RV_ERROR_INVALID_ARG;
    }
    const uint8_t* src = in;
    // Packed and NV12 input is copied into m_stage, so swscale's reads past the last row land in
    // owned slack rather than past the caller's buffer.
    if (av_pix_fmt_count_planes(m_srcPixelFormat) == 1 || m_srcPixelFormat == AV_PIX_FMT_NV12) {
        // The stage only grows; it is reassigned when it is smaller than one picture plus slack.
        if (m_stage.size() < m_dwSrcLen + kSlack)
            m_stage.assign(m_dwSrcLen + kSlack, 0);
        memcpy(m_stage.data(), in, m_dwSrcLen);
        src = m_stage.data();
    }
    uint8_t* planes[4] = {};
    int lines[4] = {};
    // This splits the contiguous buffer into plane pointers and strides for the source format.
    if (av_image_fill_arrays(planes, lines, src, m_srcPixelFormat, m_wSrcWidth, m_wSrcHeight, 1) < 0)
        return RV_ERROR_FAILURE;
    if (Scale(planes, lines) < 0)
        return RV_ERROR_FAILURE;
    // The result points into m_out and is overwritten by the next conversion.
    out = m_out.data();
    outLen = m_dwOutLen;
    return RV_OK;
}

int CZkVideoColorZoom::ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) {
    QV_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    // Plane pointers and strides come from the caller's frame; no length is checked on this path,
    // and no fourth plane is passed.
    uint8_t* planes[4] = {src.data[0], src.data[1], src.data[2], nullptr};
    int lines[4] = {src.linesize[0], src.linesize[1], src.linesize[2], 0};
    if (Scale(planes, lines) < 0)
        return RV_ERROR_FAILURE;
    out = m_out.data();
    outLen = m_dwOutLen;
    return RV_OK;
}

int CZkVideoColorZoom::ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) {
    QV_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    uint8_t* planes[4] = {src.data[0], src.data[1], src.data[2], src.data[3]};
    int lines[4] = {src.linesize[0], src.linesize[1], src.linesize[2], src.linesize[3]};
    // In this overload, zero converted rows also count as failure.
    if (Scale(planes, lines) <= 0)
        return RV_ERROR_FAILURE;
    for (int i = 0; i < 4; ++i) {
        // The returned frame is the member m_dstFrame, whose planes point into m_out, so it too is
        // valid only until the next call.
        m_dstFrame.data[i] = m_dstData[i];
        m_dstFrame.linesize[i] = m_dstLines[i];
    }
    dst = &m_dstFrame;
    return RV_OK;
}

int CZkVideoColorZoom::Swscale(zkvideoframe src, zkvideoframe*& dst) {
    // This does the same work as the frame-to-frame ConvertColorSpace.
    return ConvertColorSpace(src, dst);
}
