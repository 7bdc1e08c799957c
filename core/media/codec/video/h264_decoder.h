// The FFmpeg H.264 adapter: feeds the parameter-set block before each key
// frame, converts length-prefixed frames to start-code form and returns I420
// (or a converted picture). One object belongs to one decode thread; opening
// decoders is serialised process-wide.
#pragma once

#include <memory>
#include <vector>

#include "core/media/codec/video/color_space_zoom.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class IH264Decoder {
public:
    // record: an AVC decoder configuration record. 0, RV_ERROR_FAILURE (no record),
    // RV_ERROR_INVALID_ARG (lengths beyond the record), RV_ERROR_OUT_OF_MEMORY (no codec).
    virtual int Init(unsigned char* record, DWORD len, ZKPixFmt outFormat, BOOL flip) = 0;
    virtual int GetVideoSize(unsigned short& width, unsigned short& height) = 0;
    virtual int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen) = 0;
    virtual int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen,
                            int& width, int& height, int& stride) = 0;
    virtual ~IH264Decoder() = default;
};

class CH264Decoder : public IH264Decoder {
public:
    CH264Decoder();
    ~CH264Decoder() override;
    CH264Decoder(const CH264Decoder&) = delete;
    CH264Decoder& operator=(const CH264Decoder&) = delete;

    int Init(unsigned char* record, DWORD len, ZKPixFmt outFormat, BOOL flip) override;
    int GetVideoSize(unsigned short& width, unsigned short& height) override;
    int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen) override;
    // 0 with a picture; RV_ERROR_FAILURE for a decode error or no picture yet
    // (the decoder stays usable); RV_ERROR_NOT_INITIALIZED without Init.
    int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen, int& width,
                    int& height, int& stride) override;

    // m_wVideoWidth rounded up to a multiple of 16.
    int calculatevideosize() const { return (m_wVideoWidth + 15) / 16 * 16; }

private:
    void Close();
    int SetAvcData(const BYTE* record, DWORD len);
    int ReInitCovert();
    int ReceiveOne(bool& got);
    int CopyI420(LPBYTE& picture, DWORD& pictureLen, int& width, int& height, int& stride);

    AVCodecContext* m_pCodecContext = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    IColorSpaceZoom* m_ColorSpaceConvert = nullptr; // owned; output formats other than I420
    unsigned short m_wVideoWidth = 0;
    unsigned short m_wVideoHeight = 0;
    int m_outFormat = -1;
    std::vector<BYTE> m_packet;   // block + Annex-B frame, then zeroed padding
    std::vector<BYTE> m_avcBlock; // 00 00 00 01 SPS 00 00 00 01 PPS 00 00 00 01
    DWORD m_dwAvcLen = 0;
    BOOL m_bFlip = FALSE;
    int m_iOriWidth = 0;
    int m_iOriHeigh = 0;
    std::vector<BYTE> m_out;         // I420 output
    SwsContext* m_pToI420 = nullptr; // for decoded formats other than 8-bit 4:2:0
};

extern "C" {
IH264Decoder* CreateH264DeCodec();
// Deletes the decoder when not null; returns 0.
int DestoryH264DeCodec(IH264Decoder* decoder);
}
