/*
 * Wraps an inner H.264 decoder that always produces I420, plus a color-space converter built at
 * the decoded size for kinds that ask for another pixel form. SetAVG rebuilds the decoder from a
 * configuration record and keeps a copy to recognise a repeat. DecodeFrame decodes, then converts
 * when a converter exists for the current size. Both objects are owned here and released together
 * by DestroyInner.
 */
#include "core/media/codec/video/uni_h264_decoder.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/video/h264_decoder.h"

namespace {
struct KindRequest {
    bool convert;
    ZKPixFmt format;
    BOOL flip;
};

// Maps the creation kind to the converter request; kind 3 and any unknown kind take the default
// and skip conversion.
KindRequest RequestFor(video_codec_type kind) {
    switch (kind) {
    case 0:
        return {true, ZKPIX_RGB24, FALSE};
    case 1:
        return {true, ZKPIX_RGB565, TRUE}; // the direct converter ignores the flag
    case 2:
        return {true, ZKPIX_RGBA, FALSE};
    case 4:
        return {true, ZKPIX_YUYV422, FALSE};
    case 5:
        return {true, ZKPIX_NV12, FALSE}; // refused by the converter: stays I420
    default:
        return {false, ZKPIX_I420, FALSE};
    }
}
} // namespace

CUniH264Decoder::CUniH264Decoder(video_codec_type kind) : m_kind(kind) {}

CUniH264Decoder::~CUniH264Decoder() {
    DestroyInner();
    QV_LOG_INFO_THIS("CUniH264Decoder::~CUniH264Decoder(void)");
}

// Clearing the converter size and failure flag as well makes the next DecodeFrame build a
// converter afresh.
void CUniH264Decoder::DestroyInner() {
    DestoryH264DeCodec(m_pDecoder);
    m_pDecoder = nullptr;
    DestoryColorSpaceZoom(m_pConverter);
    m_pConverter = nullptr;
    m_iConvWidth = m_iConvHeight = 0;
    m_bConvFailed = false;
}

int CUniH264Decoder::SetAVG(const LPBYTE record, DWORD len, int& width, int& height) {
    // A repeat of the current record returns before width and height are written, so the decoder
    // and its reference pictures stay. The match needs a live decoder, so after a failed Init the
    // same record is opened again.
    if (m_pDecoder && record && len == m_record.size() && memcmp(record, m_record.data(), len) == 0)
        return RV_OK;
    DestroyInner();
    if (record && len)
        m_record.assign(record, record + len);
    else
        m_record.clear();
    m_pDecoder = CreateH264DeCodec();
    // The inner decoder is always opened for I420; any other pixel form is produced afterwards in
    // DecodeFrame.
    int rv = m_pDecoder->Init(record, len, ZKPIX_I420, FALSE);
    if (rv == RV_OK) {
        unsigned short w = 0, h = 0;
        if (m_pDecoder->GetVideoSize(w, h) == RV_OK) {
            m_iWidth = w;
            m_iHeight = h;
        }
    } else {
        // A decoder without parameter sets would only feed garbage to FFmpeg.
        QV_LOG_ERROR_THIS("CUniH264Decoder::SetAVG() Init failed rv=" << rv);
        DestroyInner();
    }
    // After a failed Init these are the sizes from the previous decoder or frame, because
    // DestroyInner does not reset m_iWidth and m_iHeight.
    width = m_iWidth;
    height = m_iHeight;
    QV_LOG_INFO_THIS(" CUniH264Decoder::SetAVG() SUCCESS width " << m_iWidth << " height " << m_iHeight);
    return RV_OK;
}

int CUniH264Decoder::DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen,
                                 int& width, int& height) {
    // Cleared first so that every failing return leaves a null picture of length 0.
    picture = nullptr;
    pictureLen = 0;
    if (len == 0 || !data || !m_pDecoder) {
        QV_LOG_INFO_THIS("CUniH264Decoder::DecodeFrame,wrong status,dwInLen=" << len);
        return -1;
    }
    LPBYTE i420 = nullptr;
    DWORD i420Len = 0;
    int w = 0, h = 0, stride = 0;
    if (m_pDecoder->DecodeFrame(data, len, keyFrame, i420, i420Len, w, h, stride) != RV_OK)
        return RV_ERROR_FAILURE;
    m_iWidth = w;
    m_iHeight = h;
    width = w;
    height = h;

    const KindRequest req = RequestFor(m_kind);
    // A size whose converter could not be made is not retried on every frame.
    const bool sameSize = m_iConvWidth == w && m_iConvHeight == h;
    // The converter is rebuilt when the size changed, or when neither a converter nor a recorded
    // failure exists for that size. Example with frames at 320x240: the first frame builds it and
    // later frames reuse it. If Init failed, m_bConvFailed keeps later frames on I420 until the
    // size changes.
    if (req.convert && !(sameSize && (m_pConverter || m_bConvFailed))) {
        m_bConvFailed = false;
        DestoryColorSpaceZoom(m_pConverter);
        m_pConverter = CreateColorSpaceZoom();
        m_iConvWidth = w;
        m_iConvHeight = h;
        // Output size equals input size, so the converter changes only the pixel form, not the
        // scale.
        if (m_pConverter->Init(static_cast<WORD>(w), static_cast<WORD>(h), ZKPIX_I420, w, h, req.format,
                               req.flip, FALSE) != RV_OK) {
            DestoryColorSpaceZoom(m_pConverter);
            m_pConverter = nullptr;
            m_bConvFailed = true;
        }
    }
    // Without conversion, or with a converter that could not be made (NV12 among them), the inner
    // decoder's I420 buffer is handed out directly.
    if (!req.convert || !m_pConverter) {
        picture = i420;
        pictureLen = i420Len;
        return RV_OK;
    }
    LPBYTE out = nullptr;
    DWORD outLen = 0;
    if (m_pConverter->ConvertColorSpace(i420, i420Len, out, outLen) != RV_OK)
        return RV_ERROR_FAILURE;
    picture = out;
    pictureLen = outLen;
    return RV_OK;
}

extern "C" IUniVideoDecoder* CreateUniH264Decode(int kind) {
    return new CUniH264Decoder(kind);
}

// Deleting through the interface reaches CUniH264Decoder's destructor, which releases the inner
// objects.
extern "C" int DestroyUniH264Decode(IUniVideoDecoder* decoder) {
    if (!decoder)
        return -1;
    delete decoder;
    return 0;
}
