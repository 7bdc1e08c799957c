/*
 * Front for H.264 encoding. Init records the parameters, creates the inner codec and, for input
 * that is neither I420 nor YV12, a converter into YV12 at the same size. EncodeFrame converts or
 * reorders each frame's planes and hands the result to the inner codec, while GetAvgData and
 * ForceKey forward to it. Init must come first: until then ForceKey and GetAvgData do nothing and
 * EncodeFrame returns at once.
 */
#include "core/media/codec/video/video_codec_uni.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CZkVideoCodec_uni::~CZkVideoCodec_uni() {
    m_pffcodec.reset();
    DestoryColorSpaceZoom(m_pColorSpaceZoom);
    QV_LOG_INFO_THIS("CZkVideoCodec_uni::~CZkVideoCodec_uni()");
}

int CZkVideoCodec_uni::Init(int width, int height, int frameRate, int inColorFormat, int qp) {
    QV_LOG_INFO_THIS("CZkVideoCodec_uni::Init cx " << width << " cy " << height << " m_codec_param.m_iQP = "
                                                   << qp << ",codec_param.m_iInColorFormat" << inColorFormat);
    m_codec_param.m_iWidth = width;
    m_codec_param.m_iHeight = height;
    m_codec_param.m_iFrameRate = frameRate;
    m_codec_param.m_iInColorFormat = inColorFormat;
    m_codec_param.m_iQP = qp;
    m_iWidth = width;
    m_iHeight = height;
    // Bytes of a 24-bit bitmap whose rows are padded to four bytes, used only for the check and
    // the log. For 320x240: (7680 + 31) / 32 = 240 words, or 960 bytes a row, giving 230400 in
    // all.
    const long long iSize =
        static_cast<long long>(height) * ((static_cast<long long>(width) * 24 + 31) / 32) * 4;
    // Width and height must lie in 1 to 65535 because the converter takes them as WORD.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || iSize + 1024 <= 0) {
        QV_LOG_ERROR_THIS("Assert failed: iSize > 0");
        return RV_ERROR_INVALID_ARG;
    }
    // A repeated Init replaces the codec here, and the converter below.
    m_pffcodec.reset(CreateFFCodec_uni());
    if (!m_pffcodec)
        return RV_ERROR_FAILURE;
    m_pffcodec->Init(m_codec_param);
    DestoryColorSpaceZoom(m_pColorSpaceZoom);
    m_pColorSpaceZoom = nullptr;
    m_iInColorFormat = inColorFormat;
    // I420 and YV12 input reach EncodeFrame without a converter; YV12 planes are reordered there.
    if (inColorFormat != ZKPIX_I420 && inColorFormat != ZKPIX_YV12) {
        m_pColorSpaceZoom = CreateColorSpaceZoom();
        m_pColorSpaceZoom->Init(static_cast<WORD>(width), static_cast<WORD>(height),
                                static_cast<ZKPixFmt>(inColorFormat), width, height, ZKPIX_YV12, qp == 20,
                                FALSE);
    }
    QV_LOG_INFO_THIS("CZkVideoCodec.Init.if  iSize=" << iSize + 1024 << " m_pColorSpaceZoom="
                                                     << static_cast<const void*>(m_pColorSpaceZoom));
    return RV_OK;
}

int CZkVideoCodec_uni::ForceKey() {
    QV_LOG_INFO_THIS("CZkVideoCodec::ForceKey m_pffcodec=" << static_cast<const void*>(m_pffcodec.get()));
    // Before Init there is no codec, so RV_OK comes back without forcing anything.
    return m_pffcodec ? m_pffcodec->ForceKey() : RV_OK;
}

int CZkVideoCodec_uni::EncodeFrame(LPBYTE frame, DWORD len, int width, int height, LPBYTE& out, DWORD& outLen,
                                   DWORD& timestamp) {
    // Without a frame or before Init, nothing is encoded and RV_OK is returned.
    if (!frame || !m_pffcodec) {
        QV_LOG_ERROR_THIS("CZkVideoCodec_uni::EncodeFrame lpInData="
                          << static_cast<const void*>(frame)
                          << " m_ColorSpaceConvert = " << static_cast<const void*>(m_pColorSpaceZoom)
                          << " m_pffcodec=" << static_cast<const void*>(m_pffcodec.get()));
        return RV_OK;
    }
    out = nullptr;
    outLen = 0;
    LPBYTE input = frame;
    DWORD inputLen = len;
    // The sizes from Init, not the per-call width and height, decide the plane offsets.
    const size_t wh = static_cast<size_t>(m_iWidth) * m_iHeight;
    if (m_pColorSpaceZoom) {
        // On success, input points at the converter's YV12 output.
        if (m_pColorSpaceZoom->ConvertColorSpace(frame, len, input, inputLen) != RV_OK)
            return RV_OK; // the frame is dropped
    } else if (m_iInColorFormat == ZKPIX_YV12) {
        // A YV12 frame needs at least wh * 3 / 2 bytes; a shorter one is dropped with RV_OK.
        if (len < wh * 3 / 2)
            return RV_OK;
        // The encoder takes Y, U, V; this format carries the quarter planes as V, U.
        if (m_swap.size() != len)
            m_swap.resize(len);
        // For 320x240, wh = 76800, and Y fills bytes 0 to 76800. The plane at frame offset 96000
        // moves to 76800, and the plane at 76800 moves to 96000.
        memcpy(m_swap.data(), frame, wh);
        memcpy(m_swap.data() + wh, frame + wh * 5 / 4, wh / 4);
        memcpy(m_swap.data() + wh * 5 / 4, frame + wh, wh / 4);
        input = m_swap.data();
    }
    // On the swap path inputLen is still len, so any bytes past wh * 3 / 2 travel uncopied in
    // m_swap.
    return m_pffcodec->EncodeFrame(input, inputLen, width, height, out, outLen, timestamp);
}

int CZkVideoCodec_uni::GetAvgData(LPBYTE& record, DWORD& recordLen) {
    record = nullptr;
    recordLen = 0;
    // The record and its length stay null and 0 when no codec exists.
    if (m_pffcodec)
        m_pffcodec->GetAvgData(record, recordLen);
    return RV_OK;
}

extern "C" IUniVideoEnecoder* CreateUniH264Enecode() {
    return new CZkVideoCodec_uni();
}

// Deleting through the interface runs CZkVideoCodec_uni's destructor, which releases the codec and
// the converter.
extern "C" int DestroyUniH264Enecode(IUniVideoEnecoder* encoder) {
    if (!encoder)
        return -1;
    delete encoder;
    return 0;
}
