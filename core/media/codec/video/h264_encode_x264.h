// The C layer over x264: opens a low-delay Baseline encoder, turns its
// start-code output into 4-byte length-prefixed NAL units (FLV form) and builds
// the AVC decoder configuration record from the SPS and PPS. A context belongs
// to the publisher's video thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/base_types.h"

extern "C" {
#include <x264.h>
}

// What one EncodeFrame produced.
enum VIDEO_FRAME_TYPE : int32_t {
    VIDEO_FRAME_NONE = 0,  // parameter sets or nothing yet
    VIDEO_FRAME_KEY = 1,   // an IDR slice was written
    VIDEO_FRAME_INTER = 3, // a non-IDR slice was written
};

// An ordinary struct: x264's parameter and picture structures do not fit a fixed block.
struct H264_Context {
    std::vector<BYTE> record; // AVC decoder configuration record
    BYTE cSPSPPSFLAG = 0;     // 1 once the SPS is stored, 3 with the PPS too
    std::vector<BYTE> out;    // length-prefixed NAL units of the last frame
    DWORD outLen = 0;
    BOOL frameHandedOut = FALSE; // the next slice starts a new output
    int width = 0;
    int height = 0;
    x264_param_t param{};
    x264_t* encoder = nullptr;
    x264_picture_t picture{};
};

// The maximum key-frame interval given to x264 for a requested one.
int H264_KeyIntervalFor(int requested);

extern "C" {
// Null when x264 cannot be opened or gives no headers.
H264_Context* H264_Open_uni(int width, int height, int keyInterval, int maxBitRate, int unused);
// frame: an I420 picture of width*height*3/2 bytes (len is checked).
// Returns the VIDEO_FRAME_TYPE of the output; out/outLen are set when a frame came out.
int H264_EncodeFrame_uni(H264_Context* ctx, BYTE* frame, DWORD len, BYTE** out, DWORD* outLen);
void H264_ForceKey_uni(H264_Context* ctx);
// False unless both SPS and PPS are stored.
bool H264_GetAvgData_uni(H264_Context* ctx, BYTE** record, DWORD* recordLen);
void H264_Close_uni(H264_Context* ctx);
// nal: one NAL unit behind its 4-byte start code. Returns the output length for
// slices, the record length for a PPS, else 0.
DWORD H264_write_nalu_flv_uni(H264_Context* ctx, int* frameType, const BYTE* nal, DWORD len);
}
