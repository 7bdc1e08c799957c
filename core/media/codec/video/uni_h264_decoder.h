// The H.264 decoder front the players use: fed configuration records with
// SetAVG and frames with DecodeFrame, it returns I420 or the pixel form chosen
// at creation. One front belongs to one player's decode thread.
#pragma once

#include <vector>

#include "core/media/codec/video/color_space_zoom.h"

class IH264Decoder;

// What DecodeFrame returns: 0 RGB24, 1 RGB565 (little-endian), 2 RGBA, 3 I420,
// 4 YUYV; 5 (NV12) and anything else give I420.
typedef int32_t video_codec_type;

class IUniVideoDecoder {
public:
    virtual ~IUniVideoDecoder() = default;
    virtual int SetAVG(const LPBYTE record, DWORD len, int& width, int& height) = 0;
    virtual int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen,
                            int& width, int& height) = 0;
};

class CUniH264Decoder : public IUniVideoDecoder {
public:
    explicit CUniH264Decoder(video_codec_type kind);
    ~CUniH264Decoder() override;
    CUniH264Decoder(const CUniH264Decoder&) = delete;
    CUniH264Decoder& operator=(const CUniH264Decoder&) = delete;

    // Opens a decoder for a new record (an identical record changes nothing) and
    // writes the SPS size. Always 0; a record that cannot be opened shows as -1
    // from the following DecodeFrame calls.
    int SetAVG(const LPBYTE record, DWORD len, int& width, int& height) override;
    // 0 with a picture owned by the front (valid until the next call); -1 before
    // a usable SetAVG or without data; RV_ERROR_FAILURE when no picture came out.
    int DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen, int& width,
                    int& height) override;

private:
    void DestroyInner();

    video_codec_type m_kind;
    IH264Decoder* m_pDecoder = nullptr;      // owned
    IColorSpaceZoom* m_pConverter = nullptr; // owned
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iConvWidth = 0; // size the converter was made for
    int m_iConvHeight = 0;
    bool m_bConvFailed = false;
    std::vector<BYTE> m_record;
};

extern "C" {
IUniVideoDecoder* CreateUniH264Decode(int kind);
// 0, or -1 for null.
int DestroyUniH264Decode(IUniVideoDecoder* decoder);
}
