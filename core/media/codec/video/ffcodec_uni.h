// The encoder below the front: keeps the timestamps of frames given to x264
// until their output comes back. Owned by CZkVideoCodec_uni; publisher's video thread.
#pragma once

#include <deque>

#include "core/media/codec/video/color_space_zoom.h"

struct H264_Context;

// Parameters handed down to the encoder.
struct ZkVideoCodecParam {
    int32_t m_iWidth = 320;
    int32_t m_iHeight = 240;
    int32_t m_iKeyInterval = 300;
    int32_t m_iSecondInterval = 150; // not read
    int32_t m_iFrameRate = 20;       // Init's third value; x264 runs at a fixed 20
    int32_t m_iInColorFormat = ZKPIX_I420;
    int32_t m_iReserved = 0;
    int32_t m_iQP = 0;
    int32_t m_iBitRate = 0; // only logged
    int32_t m_iReserved2[7] = {};
};

class CFFcodecApi_uni {
public:
    virtual int Init(ZkVideoCodecParam& param) = 0;
    virtual int ForceKey() = 0;
    virtual int EncodeFrame(LPBYTE frame, DWORD len, int width, int height, LPBYTE& out, DWORD& outLen,
                            DWORD& timestamp) = 0;
    virtual int GetAvgData(LPBYTE& record, DWORD& recordLen) = 0;
    virtual ~CFFcodecApi_uni() = default;
};

class CFFcodec_uni : public CFFcodecApi_uni {
public:
    CFFcodec_uni() = default;
    ~CFFcodec_uni() override;
    CFFcodec_uni(const CFFcodec_uni&) = delete;
    CFFcodec_uni& operator=(const CFFcodec_uni&) = delete;

    // 0, or RV_ERROR_FAILURE when x264 cannot be opened.
    int Init(ZkVideoCodecParam& param) override;
    int ForceKey() override;
    // Returns the frame type; the timestamp becomes that of the frame whose output came back.
    int EncodeFrame(LPBYTE frame, DWORD len, int width, int height, LPBYTE& out, DWORD& outLen,
                    DWORD& timestamp) override;
    // 0 with the record, RV_ERROR_FAILURE without a context or a complete record.
    int GetAvgData(LPBYTE& record, DWORD& recordLen) override;

private:
    H264_Context* m_pContext = nullptr; // owned
    std::deque<DWORD> m_timestamps;
};

extern "C" {
CFFcodecApi_uni* CreateFFCodec_uni();
int DestoryFFCodec_uni(CFFcodecApi_uni* codec);
}
