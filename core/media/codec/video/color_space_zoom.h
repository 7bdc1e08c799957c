// The picture converter interface shared by the decoder and encoder fronts:
// pixel-format vocabulary, the by-planes picture record and the factory.
// A converter belongs to its owner's thread; Init before any conversion, and a
// new size or format needs a new Init. Output buffers belong to the converter.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"

typedef BYTE* LPBYTE;

enum ZKPixFmt : int32_t {
    ZKPIX_BGR24 = 0,    // packed B, G, R
    ZKPIX_RGBA = 1,     // packed R, G, B, A
    ZKPIX_BGRA = 2,     // packed B, G, R, A (source only)
    ZKPIX_RGB565 = 3,   // 16-bit R5 G6 B5 (destination only)
    ZKPIX_BGR555 = 4,   // 16-bit little-endian words (source only)
    ZKPIX_YUYV422 = 6,  // packed Y0 U Y1 V
    ZKPIX_UYVY422 = 10, // packed U Y0 V Y1 (source only)
    ZKPIX_YUV411P = 11, // planar 4:1:1 (source only)
    ZKPIX_I420 = 12,    // planar Y, U, V
    ZKPIX_YV12 = 16,    // planar 4:2:0; the encoder front reads its planes as Y, V, U
    ZKPIX_NV21 = 21,    // Y, then interleaved V U (source only)
    ZKPIX_NV12 = 22,    // Y, then interleaved U V (source only)
    ZKPIX_RGB24 = 23,   // packed R, G, B
};

// A picture passed by planes; planes and line sizes a format does not use are ignored.
struct zkvideoframe {
    uint8_t* data[4];
    int32_t linesize[4];
};

class IColorSpaceZoom {
public:
    // secondFlag is accepted for compatibility and read by no implementation.
    virtual int Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth, int dstHeight,
                     ZKPixFmt dstFormat, BOOL flip, BOOL secondFlag) = 0;
    virtual void CleanBuffer() = 0;
    virtual int ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) = 0;
    virtual int ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) = 0;
    virtual int ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) = 0;
    virtual int Swscale(zkvideoframe src, zkvideoframe*& dst) = 0;
    // Virtual so that every converter can be deleted through the interface.
    virtual ~IColorSpaceZoom() = default;
};

extern "C" {
// A new wrapper converter (picks the direct RGB565 path or the scaler per Init).
IColorSpaceZoom* CreateColorSpaceZoom();
// Deletes a converter made by CreateColorSpaceZoom; null is ignored. Returns 0.
int DestoryColorSpaceZoom(IColorSpaceZoom* zoom);
}
