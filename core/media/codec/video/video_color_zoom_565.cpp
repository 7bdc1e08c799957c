/*
 * Converts I420 to RGB565 at the source size using precomputed tables, with no scaling. The
 * constructor fills per-chroma offset tables, plus clip tables that turn a clamped channel value
 * straight into its bits in the 16-bit word. Init records the size and sizes the output buffer.
 * Each ConvertColorSpace overload calls Convert, which walks 2x2 blocks sharing one chroma pair.
 * The result is a pointer into that buffer, valid until the next call or Init.
 */
#include "core/media/codec/video/video_color_zoom_565.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {
// Init refuses pictures whose W*H*5 exceeds this cap; 10000x5000 gives 250,000,000 and is refused.
constexpr long long kMaxBufferSize = 200000000;
} // namespace

CZkVideoColorZoom420To565::CZkVideoColorZoom420To565() {
    BuildTables();
}

void CZkVideoColorZoom420To565::BuildTables() {
    // The counter makes the build run once per object, even though Convert calls it again.
    if (m_tableBuilds > 0)
        return;
    for (int c = 0; c < 256; ++c) {
        // Chroma offsets are truncated toward zero. Cb 0 gives -226 and Cb 255 gives 225 for blue,
        // and Cr 255 gives 178 for red.
        m_cbToB[c] = static_cast<int>((c - 128) * 1.772);
        m_cbToG[c] = static_cast<int>((c - 128) * 0.34414);
        m_crToG[c] = static_cast<int>((c - 128) * 0.71414);
        m_crToR[c] = static_cast<int>((c - 128) * 1.402);
    }
    for (int i = 0; i < 768; ++i) {
        // Index i is the channel value plus 256, which covers sums from -256 to 511.
        int v = i - 256;
        if (v < 0) {
            m_clipR[i] = m_clipG[i] = m_clipB[i] = 0;
        } else if (v <= 255) {
            // Each entry is the channel value already shifted into its 565 field. For 200: red is
            // 51200 & 0xF800 = 0xC800, green is 1600 & 0x07E0 = 0x0640, and blue is 200/8 = 25.
            m_clipR[i] = (static_cast<uint32_t>(v) * 256) & 0xF800;
            m_clipG[i] = (static_cast<uint32_t>(v) * 8) & 0x07E0;
            m_clipB[i] = static_cast<uint32_t>(v) / 8;
        } else {
            // Values above 255 saturate to the field's full mask.
            m_clipR[i] = 0xF800;
            m_clipG[i] = 0x07E0;
            m_clipB[i] = 0x001F;
        }
    }
    ++m_tableBuilds;
}

int CZkVideoColorZoom420To565::Init(WORD srcWidth, WORD srcHeight, ZKPixFmt, int dstWidth, int dstHeight,
                                    ZKPixFmt, BOOL, BOOL) {
    QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper CZkVideoColorZoom420To565 srcw "
                     << srcWidth << " srch " << srcHeight << " outw " << dstWidth << " outh " << dstHeight
                     << " m_iBufferSize " << static_cast<unsigned long>(m_out.size()));
    // Only the source size is used; the formats, destination size and flip are ignored.
    m_iWidth = srcWidth;
    m_iHeight = srcHeight;
    long long size = static_cast<long long>(srcWidth) * srcHeight * 5;
    if (size == 0 || size > kMaxBufferSize)
        return RV_ERROR_FAILURE;
    // The buffer is reallocated, and zero-filled, only when the size changes.
    if (static_cast<size_t>(size) != m_out.size()) {
        m_out.assign(static_cast<size_t>(size), 0);
        QV_LOG_INFO_THIS(
            "CZkVideoColorZoomWrapper CZkVideoColorZoom420To565 Change buffer size, m_iBufferSize " << size);
    }
    return RV_OK;
}

int CZkVideoColorZoom420To565::Convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                                       int uvStride) {
    BuildTables();
    // This fails before Init, when the buffer is empty, or when any plane pointer is missing.
    if (m_out.empty() || !y || !u || !v)
        return RV_ERROR_FAILURE;
    const int w = m_iWidth;
    // Two rows and two columns at a time: each chroma pair serves a 2x2 block,
    // and the two pixels of a row pair are written as one 32-bit word.
    for (int i = 0; i < m_iHeight / 2; ++i) {
        // Row pair i reads luma rows 2i and 2i+1 and chroma row i. An odd final row or column is
        // not written.
        const uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * yStride;
        const uint8_t* y1 = y0 + yStride;
        const uint8_t* pu = u + static_cast<ptrdiff_t>(i) * uvStride;
        const uint8_t* pv = v + static_cast<ptrdiff_t>(i) * uvStride;
        // Output rows are packed at W*2 bytes, whatever the input strides are.
        uint8_t* row0 = m_out.data() + static_cast<size_t>(2 * i) * w * 2;
        uint8_t* row1 = row0 + static_cast<size_t>(w) * 2;
        for (int j = 0; j < w / 2; ++j) {
            const int cbB = m_cbToB[pu[j]];
            const int cbG = m_cbToG[pu[j]];
            const int crG = m_crToG[pv[j]];
            const int crR = m_crToR[pv[j]];
            auto pixel = [&](int luma) -> uint32_t {
                // The three field values never overlap, so adding them equals OR-ing. Indexes stay
                // within -256..511: the extremes are 255+225 for blue and 0-226.
                return m_red[luma + crR] + m_green[luma - cbG - crG] + m_blue[luma + cbB];
            };
            // The left pixel of each pair goes in the low half, so after the little-endian stores
            // it comes first in memory.
            uint32_t w0 = pixel(y0[2 * j]) | (pixel(y0[2 * j + 1]) << 16);
            uint32_t w1 = pixel(y1[2 * j]) | (pixel(y1[2 * j + 1]) << 16);
            // Byte-wise stores keep the little-endian layout on any host.
            uint8_t b0[4] = {static_cast<uint8_t>(w0), static_cast<uint8_t>(w0 >> 8),
                             static_cast<uint8_t>(w0 >> 16), static_cast<uint8_t>(w0 >> 24)};
            uint8_t b1[4] = {static_cast<uint8_t>(w1), static_cast<uint8_t>(w1 >> 8),
                             static_cast<uint8_t>(w1 >> 16), static_cast<uint8_t>(w1 >> 24)};
            memcpy(row0 + 4 * j, b0, 4);
            memcpy(row1 + 4 * j, b1, 4);
        }
    }
    return RV_OK;
}

int CZkVideoColorZoom420To565::ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) {
    const size_t wh = static_cast<size_t>(m_iWidth) * m_iHeight;
    // The input must hold a full packed I420 picture: W*H luma bytes plus two chroma planes of
    // W*H/4.
    if (!in || m_out.empty() || inLen < wh * 3 / 2)
        return RV_ERROR_FAILURE;
    // The chroma planes sit at offsets W*H and W*H*5/4, with a chroma stride of W/2.
    int rv = Convert(in, in + wh, in + wh * 5 / 4, m_iWidth, m_iWidth / 2);
    if (rv != RV_OK)
        return rv;
    out = m_out.data();
    // Two bytes per pixel, so a 4x2 picture gives 16.
    outLen = static_cast<DWORD>(wh * 2);
    return RV_OK;
}

int CZkVideoColorZoom420To565::ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) {
    // This path uses the caller's strides and cannot check any lengths.
    int rv = Convert(src.data[0], src.data[1], src.data[2], src.linesize[0], src.linesize[1]);
    if (rv != RV_OK)
        return rv;
    out = m_out.data();
    outLen = static_cast<DWORD>(static_cast<size_t>(m_iWidth) * m_iHeight * 2);
    return RV_OK;
}

int CZkVideoColorZoom420To565::ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) {
    int rv = Convert(src.data[0], src.data[1], src.data[2], src.linesize[0], src.linesize[1]);
    if (rv != RV_OK)
        return rv;
    // Only the first plane is set; the others are cleared.
    m_dstFrame = {};
    m_dstFrame.data[0] = m_out.data();
    m_dstFrame.linesize[0] = m_iWidth * 2;
    dst = &m_dstFrame;
    return RV_OK;
}

int CZkVideoColorZoom420To565::Swscale(zkvideoframe, zkvideoframe*&) {
    // This converter offers no scaling.
    return RV_ERROR_FAILURE;
}
