// Direct I420 -> RGB565 converter at the same size, table driven (no scaling,
// no floating point per pixel). Pixels come out as little-endian 16-bit words.
// Owned by the wrapper and used on its owner's thread; the flip flag is ignored.
#pragma once

#include <vector>

#include "core/media/codec/video/color_space_converter.h"

class CZkVideoColorZoom420To565 : public CColorSpaceConverterBase {
public:
    CZkVideoColorZoom420To565();

    // Keeps the source size; RV_ERROR_FAILURE when it is empty or W*H*5 exceeds 200,000,000.
    int Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth, int dstHeight,
             ZKPixFmt dstFormat, BOOL flip, BOOL secondFlag) override;
    int ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) override;
    int ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) override;
    // The input is a packed I420 picture of at least W*H*3/2 bytes.
    int ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) override;
    // Not supported: RV_ERROR_FAILURE.
    int Swscale(zkvideoframe src, zkvideoframe*& dst) override;

private:
    void BuildTables();
    int Convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int uvStride);

    int m_cbToB[256];
    int m_cbToG[256];
    int m_crToG[256];
    int m_crToR[256];
    int m_tableBuilds = 0;
    uint32_t m_clipR[768];
    uint32_t m_clipG[768];
    uint32_t m_clipB[768];
    const uint32_t* m_red = m_clipR + 256; // indexable from -256 to 511
    const uint32_t* m_green = m_clipG + 256;
    const uint32_t* m_blue = m_clipB + 256;
    int m_iWidth = 0;
    int m_iHeight = 0;
};
