// The converter callers get from CreateColorSpaceZoom: on each Init it picks the
// direct I420 -> RGB565 converter (same size) or the libswscale scaler, and
// forwards every call to it. Owned by its creator and used on that thread.
#pragma once

#include <memory>

#include "core/media/codec/video/color_space_zoom.h"

class CZkVideoColorZoomWrapper : public IColorSpaceZoom {
public:
    CZkVideoColorZoomWrapper();
    ~CZkVideoColorZoomWrapper() override;
    CZkVideoColorZoomWrapper(const CZkVideoColorZoomWrapper&) = delete;
    CZkVideoColorZoomWrapper& operator=(const CZkVideoColorZoomWrapper&) = delete;

    int Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth, int dstHeight,
             ZKPixFmt dstFormat, BOOL flip, BOOL secondFlag) override;
    void CleanBuffer() override;
    int ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) override;
    int ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) override;
    int ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) override;
    int Swscale(zkvideoframe src, zkvideoframe*& dst) override;

    // 1 while the scaler is in use, 0 for the direct converter.
    int Kind() const { return m_iKind; }

private:
    std::unique_ptr<IColorSpaceZoom> m_pColorSpace;
    int m_iKind = 1;
};
