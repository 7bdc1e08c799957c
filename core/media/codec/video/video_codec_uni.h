// The software H.264 encoder front of the speaker publisher: converts camera
// frames to I420 when needed and hands them to x264 through CFFcodec_uni.
// Output is 4-byte length-prefixed NAL units, valid until the next EncodeFrame.
// One front belongs to the publisher's video thread.
#pragma once

#include <memory>
#include <vector>

#include "core/media/codec/video/ffcodec_uni.h"

class IUniVideoEnecoder {
public:
    virtual ~IUniVideoEnecoder() = default;
    virtual int Init(int width, int height, int frameRate, int inColorFormat, int qp) = 0;
    virtual int ForceKey() = 0;
    virtual int EncodeFrame(LPBYTE frame, DWORD len, int width, int height, LPBYTE& out, DWORD& outLen,
                            DWORD& timestamp) = 0;
    virtual int GetAvgData(LPBYTE& record, DWORD& recordLen) = 0;
};

class CZkVideoCodec_uni : public IUniVideoEnecoder {
public:
    CZkVideoCodec_uni() = default;
    ~CZkVideoCodec_uni() override;
    CZkVideoCodec_uni(const CZkVideoCodec_uni&) = delete;
    CZkVideoCodec_uni& operator=(const CZkVideoCodec_uni&) = delete;

    // 0; RV_ERROR_INVALID_ARG for a bad size; RV_ERROR_FAILURE without an encoder
    // object. An x264 open failure shows later as frames without output.
    int Init(int width, int height, int frameRate, int inColorFormat, int qp) override;
    int ForceKey() override;
    // Returns the VIDEO_FRAME_TYPE (0 none, 1 key, 3 inter).
    int EncodeFrame(LPBYTE frame, DWORD len, int width, int height, LPBYTE& out, DWORD& outLen,
                    DWORD& timestamp) override;
    // Always 0; an empty record (null, 0) when none is ready.
    int GetAvgData(LPBYTE& record, DWORD& recordLen) override;

    ZkVideoCodecParam m_codec_param;

private:
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::unique_ptr<CFFcodecApi_uni> m_pffcodec;
    IColorSpaceZoom* m_pColorSpaceZoom = nullptr; // owned; null for 4:2:0 input
    int m_iInColorFormat = ZKPIX_I420;
    std::vector<BYTE> m_swap; // Y, U, V from a Y, V, U frame
};

extern "C" {
IUniVideoEnecoder* CreateUniH264Enecode();
// 0, or -1 for null.
int DestroyUniH264Enecode(IUniVideoEnecoder* encoder);
}
