/*
 * Builds and forwards to a color converter chosen on each Init. Init destroys any earlier
 * converter and makes a new one: CZkVideoColorZoom420To565 only when the size stays the same and
 * the formats are exactly I420 in and RGB565 out, and CZkVideoColorZoom for every other case. The
 * conversion and scaling calls go to whichever converter exists and answer RV_ERROR_FAILURE before
 * the first Init. The two extern "C" functions create the wrapper and delete it through the
 * IColorSpaceZoom pointer.
 */
#include "core/media/codec/video/video_color_zoom_wrapper.h"

#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/video/video_color_zoom.h"
#include "core/media/codec/video/video_color_zoom_565.h"

CZkVideoColorZoomWrapper::CZkVideoColorZoomWrapper() {
    QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper::CZkVideoColorZoomWrapper()");
}

CZkVideoColorZoomWrapper::~CZkVideoColorZoomWrapper() {
    if (m_pColorSpace)
        QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper::~CZkVideoColorZoomWrapper m_pColorSpace!=NULL");
    else
        QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper::~CZkVideoColorZoomWrapper m_pColorSpace=NULL");
}

int CZkVideoColorZoomWrapper::Init(WORD srcWidth, WORD srcHeight, ZKPixFmt srcFormat, int dstWidth,
                                   int dstHeight, ZKPixFmt dstFormat, BOOL flip, BOOL secondFlag) {
    // Destroyed first, so the converter built for earlier parameters never outlives a new Init.
    m_pColorSpace.reset();
    // Example: 640x480 I420 to 640x480 RGB565 takes the direct branch. 640x480 to 320x240, or I420
    // to any other output format, takes the general one.
    if (dstWidth == srcWidth && dstHeight == srcHeight && srcFormat == ZKPIX_I420 &&
        dstFormat == ZKPIX_RGB565) {
        m_pColorSpace = std::make_unique<CZkVideoColorZoom420To565>();
        m_iKind = 0;
        QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper create 565");
    } else {
        m_pColorSpace = std::make_unique<CZkVideoColorZoom>();
        m_iKind = 1;
        QV_LOG_INFO_THIS("CZkVideoColorZoomWrapper create normal srcw "
                         << srcWidth << " srch " << srcHeight << " neww " << dstWidth << " newh " << dstHeight
                         << " inColor " << static_cast<int>(srcFormat) << " outColur "
                         << static_cast<int>(dstFormat)
                         << ",m_pColorSpace=" << static_cast<const void*>(m_pColorSpace.get()));
    }
    // The result is the chosen converter's own Init code. The converter stays in place even when
    // that code is a failure, so later calls still reach it.
    return m_pColorSpace->Init(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flip,
                               secondFlag);
}

void CZkVideoColorZoomWrapper::CleanBuffer() {
    if (m_pColorSpace)
        m_pColorSpace->CleanBuffer();
}

int CZkVideoColorZoomWrapper::ConvertColorSpace(zkvideoframe src, zkvideoframe*& dst) {
    // make_unique either succeeds or throws, so m_pColorSpace is empty only before the first Init.
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(src, dst) : RV_ERROR_FAILURE;
}

int CZkVideoColorZoomWrapper::ConvertColorSpace(zkvideoframe src, LPBYTE& out, DWORD& outLen) {
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(src, out, outLen) : RV_ERROR_FAILURE;
}

int CZkVideoColorZoomWrapper::ConvertColorSpace(LPBYTE in, DWORD inLen, LPBYTE& out, DWORD& outLen) {
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(in, inLen, out, outLen) : RV_ERROR_FAILURE;
}

int CZkVideoColorZoomWrapper::Swscale(zkvideoframe src, zkvideoframe*& dst) {
    return m_pColorSpace ? m_pColorSpace->Swscale(src, dst) : RV_ERROR_FAILURE;
}

// The caller owns the result and gives it back through DestoryColorSpaceZoom, which always answers
// 0.
extern "C" IColorSpaceZoom* CreateColorSpaceZoom() {
    return new CZkVideoColorZoomWrapper();
}

extern "C" int DestoryColorSpaceZoom(IColorSpaceZoom* zoom) {
    delete zoom;
    return 0;
}
