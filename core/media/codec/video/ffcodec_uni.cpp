/*
 * Adapts the C encoder layer to the CFFcodecApi_uni interface. Init reopens an H264_Context, and
 * EncodeFrame queues each caller timestamp and hands it back with the next output that comes out.
 * GetAvgData exposes the configuration record built when the context opened. Init and destruction
 * both close the context and empty the queue.
 */
#include "core/media/codec/video/ffcodec_uni.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/video/h264_encode_x264.h"

CFFcodec_uni::~CFFcodec_uni() {
    H264_Close_uni(m_pContext);
    m_timestamps.clear();
    QV_LOG_INFO_THIS("CFFcodec::~CFFcodec");
}

int CFFcodec_uni::Init(ZkVideoCodecParam& param) {
    QV_LOG_INFO_THIS("CFFcodec::Init cx " << param.m_iWidth << " cy " << param.m_iHeight
                                          << " qp = " << param.m_iQP << ",bitrate=" << param.m_iBitRate);
    H264_Close_uni(m_pContext);
    m_timestamps.clear();
    // Only the size, key interval and bit rate go down; the frame rate and QP are not passed.
    m_pContext = H264_Open_uni(param.m_iWidth, param.m_iHeight, param.m_iKeyInterval, param.m_iBitRate, 0);
    return m_pContext ? RV_OK : RV_ERROR_FAILURE;
}

int CFFcodec_uni::ForceKey() {
    H264_ForceKey_uni(m_pContext);
    return RV_OK;
}

int CFFcodec_uni::EncodeFrame(LPBYTE frame, DWORD len, int, int, LPBYTE& out, DWORD& outLen,
                              DWORD& timestamp) {
    // The timestamp is queued before encoding, so an output that arrives on a later call gets the
    // oldest waiting timestamp.
    m_timestamps.push_back(timestamp);
    BYTE* o = nullptr;
    DWORD ol = 0;
    const int type = H264_EncodeFrame_uni(m_pContext, frame, len, &o, &ol);
    if (o && ol > 0) {
        out = o;
        outLen = ol;
        timestamp = m_timestamps.front();
        m_timestamps.pop_front();
    } else if (!m_pContext || m_timestamps.size() > 1024) {
        // Nothing will come back for frames an absent encoder refused.
        m_timestamps.pop_back();
    }
    return type;
}

int CFFcodec_uni::GetAvgData(LPBYTE& record, DWORD& recordLen) {
    QV_LOG_INFO_THIS("CFFcodec::GetAvgData");
    QV_LOG_INFO_THIS("CFFcodec::GetAvgData cSPSPPSFLAG = "
                     << (m_pContext ? static_cast<int>(m_pContext->cSPSPPSFLAG) : -1));
    BYTE* r = nullptr;
    DWORD rl = 0;
    if (!H264_GetAvgData_uni(m_pContext, &r, &rl))
        return RV_ERROR_FAILURE;
    // The record points into the context, so it lasts until the next Init or destruction.
    record = r;
    recordLen = rl;
    return RV_OK;
}

extern "C" CFFcodecApi_uni* CreateFFCodec_uni() {
    return new CFFcodec_uni();
}

extern "C" int DestoryFFCodec_uni(CFFcodecApi_uni* codec) {
    delete codec;
    return 0;
}
