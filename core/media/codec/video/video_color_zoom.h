// The general converter and scaler over libswscale (bicubic). Owned by one
// user (a decoder, the encoder front or the wrapper) and used on its thread.
#pragma once

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/media/codec/video/color_space_converter.h"

struct SwsContext;

class CZkVideoColorZoom : public CColorSpaceConverterBase {
public:
    CZkVideoColorZoom();
    ~CZkVideoColorZoom() override;

    // 0, or RV_ERROR_FAILURE for an unsupported format or size.
    int Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth, int dstHeight,
             ZKPixFmt dstFormat, BOOL flip, BOOL secondFlag) override;
    int ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) override;
    int ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) override;
    // The input must hold at least one whole source picture (else RV_ERROR_INVALID_ARG).
    int ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) override;
    int Swscale(zkvideoframe src, zkvideoframe*& dst) override;

    // FFmpeg's format for a ZKPixFmt in the given role, or AV_PIX_FMT_NONE.
    static AVPixelFormat MapFormat(ZKPixFmt fmt, bool destination);

private:
    int Scale(uint8_t* planes[4], int lines[4]);
    void Flip(uint8_t* planes[4], int lines[4]) const;

    SwsContext* m_pSwscale = nullptr;
    AVPixelFormat m_dstPixelFormat = AV_PIX_FMT_NONE;
    AVPixelFormat m_srcPixelFormat = AV_PIX_FMT_NONE;
    WORD m_wSrcWidth = 0;
    WORD m_wSrcHeight = 0;
    WORD m_wDstWidth = 0;
    WORD m_wDstHeight = 0;
    DWORD m_dwOutLen = 0; // exact size of one destination picture
    uint8_t* m_dstData[4] = {};
    int m_dstLines[4] = {};
    BOOL m_bFlip = FALSE;
    int m_iChromaRows = 0;
    DWORD m_dwSrcLen = 0;         // exact size of one packed source picture
    std::vector<uint8_t> m_stage; // copy of packed input, with slack for SIMD over-reads
};
