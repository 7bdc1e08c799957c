/*
 * Drives x264 for low-delay streaming and repackages its output. H264_Open_uni configures and
 * opens the encoder, then passes the SPS and PPS from x264_encoder_headers through
 * H264_write_nalu_flv_uni to build the configuration record once. Each H264_EncodeFrame_uni call
 * feeds one I420 picture and rewrites the returned NAL units into ctx->out with 4-byte lengths.
 * cSPSPPSFLAG keeps the record in order (SPS, then PPS), and frameHandedOut tells the writer when
 * a new frame's output begins.
 */
#include "core/media/codec/video/h264_encode_x264.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"

namespace {
// Past this total, the writer drops what the frame had gathered and starts again at offset 0.
constexpr DWORD kMaxFrameOutput = 2097152; // slices of one frame beyond this start over
constexpr size_t kMaxRecord = 0xFFFF;
} // namespace

// A value of zero or less, or above 300, gives 300, and a value below 150 gives 150 to match
// i_keyint_min; 200 stays 200.
int H264_KeyIntervalFor(int requested) {
    if (requested <= 0 || requested > 300)
        return 300;
    return requested < 150 ? 150 : requested;
}

extern "C" DWORD H264_write_nalu_flv_uni(H264_Context* ctx, int* frameType, const BYTE* nal, DWORD len) {
    if (!ctx || !nal || len <= 4)
        return 0;
    // nal[4] is the NAL header behind the 4-byte start code, and its low five bits give the type.
    const int type = nal[4] & 0x1F;
    const DWORD payload = len - 4;
    switch (type) {
    case 1:
    case 5: {
        // A slice that follows a handed-out frame starts a new output.
        if (ctx->outLen + len > kMaxFrameOutput || ctx->frameHandedOut)
            ctx->outLen = 0;
        if (ctx->out.size() < ctx->outLen + len)
            ctx->out.resize(ctx->outLen + len + 5000);
        BYTE* p = ctx->out.data() + ctx->outLen;
        memcpy(p, nal, len);
        // The start code is overwritten by the big-endian payload length: len 1004 gives 00 00 03
        // E8.
        p[0] = static_cast<BYTE>(payload >> 24);
        p[1] = static_cast<BYTE>(payload >> 16);
        p[2] = static_cast<BYTE>(payload >> 8);
        p[3] = static_cast<BYTE>(payload);
        ctx->outLen += len;
        if (frameType)
            *frameType = type == 5 ? VIDEO_FRAME_KEY : VIDEO_FRAME_INTER;
        ctx->frameHandedOut = FALSE;
        return ctx->outLen;
    }
    case 7: {
        // The record's length fields are 16 bits: a longer SPS cannot be described.
        if (len < 8 || payload > kMaxRecord)
            return 0;
        // The record is version 1, then profile, compatibility and level copied from the SPS, 0xFF
        // for 4-byte lengths, 0xE1 for one SPS, and then its 16-bit length. len < 8 was rejected
        // so nal[5..7] exist, and assign restarts the record.
        ctx->record.assign({1, nal[5], nal[6], nal[7], 0xFF, 0xE1, static_cast<BYTE>(payload >> 8),
                            static_cast<BYTE>(payload)});
        ctx->record.insert(ctx->record.end(), nal + 4, nal + len);
        ctx->cSPSPPSFLAG = 1;
        if (frameType)
            *frameType = VIDEO_FRAME_NONE;
        return 0;
    }
    case 8: {
        // A PPS counts only right after an SPS, so a second PPS never appends.
        if (payload > kMaxRecord || ctx->cSPSPPSFLAG != 1)
            return 0;
        ctx->record.insert(ctx->record.end(),
                           {1, static_cast<BYTE>(payload >> 8), static_cast<BYTE>(payload)});
        ctx->record.insert(ctx->record.end(), nal + 4, nal + len);
        ctx->cSPSPPSFLAG = 3;
        if (frameType)
            *frameType = VIDEO_FRAME_NONE;
        return static_cast<DWORD>(ctx->record.size());
    }
    default:
        // SEI and delimiters are not carried; slices already gathered stay.
        return 0;
    }
}

extern "C" H264_Context* H264_Open_uni(int width, int height, int keyInterval, int maxBitRate,
                                       int /*unused*/) {
    QV_LOG_INFO("H264_Open, WIDTH=" << width << ", height=" << height << ",iMaxBitRate=" << maxBitRate);
    QV_LOG_INFO("H264_Open, mac bitrate = 0");
    // 4:2:0 chroma needs even sizes.
    if (width <= 0 || height <= 0 || width % 2 || height % 2)
        return nullptr;
    auto* ctx = new H264_Context();
    ctx->width = width;
    ctx->height = height;
    x264_param_t& p = ctx->param;
    x264_param_default(&p);
    x264_param_apply_profile(&p, "baseline");
    p.i_threads = 1;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_keyint_max = H264_KeyIntervalFor(keyInterval);
    p.i_keyint_min = 150;
    p.i_fps_num = 20;
    p.i_fps_den = 1;
    // Rate control is a constant QP of 31, so the bit rate is only logged.
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = 31;
    p.rc.i_lookahead = 0;
    // No frame held back: with a fixed frame rate x264 needs neither a sync
    // look-ahead nor the next frame's duration, so a frame comes out of its own call.
    p.i_sync_lookahead = 0;
    p.b_vfr_input = 0;
    p.i_log_level = X264_LOG_NONE;
    p.i_frame_reference = 1;
    p.analyse.i_me_method = X264_ME_DIA;
    p.analyse.i_me_range = 15;
    p.i_bframe = 0;
    p.i_bframe_adaptive = X264_B_ADAPT_NONE;
    // Parameter sets come only from x264_encoder_headers, so key frames carry none and the record
    // is built once.
    p.b_repeat_headers = 0;
    p.b_annexb = 1;
    ctx->encoder = x264_encoder_open(&p);
    if (!ctx->encoder) {
        delete ctx;
        return nullptr;
    }
    x264_picture_init(&ctx->picture);
    ctx->picture.i_type = X264_TYPE_AUTO;
    ctx->picture.i_pts = 0;
    ctx->picture.img.i_csp = X264_CSP_I420;
    ctx->picture.img.i_plane = 3;
    // The strides assume a packed I420 buffer with no row padding.
    ctx->picture.img.i_stride[0] = width;
    ctx->picture.img.i_stride[1] = width / 2;
    ctx->picture.img.i_stride[2] = width / 2;

    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(ctx->encoder, &nals, &count) < 0 || count < 2) {
        x264_encoder_close(ctx->encoder);
        delete ctx;
        return nullptr;
    }
    int type = 0;
    // The first two header NAL units are taken as the SPS and PPS, in that order.
    for (int i = 0; i < 2; ++i)
        H264_write_nalu_flv_uni(ctx, &type, nals[i].p_payload, static_cast<DWORD>(nals[i].i_payload));
    return ctx;
}

extern "C" int H264_EncodeFrame_uni(H264_Context* ctx, BYTE* frame, DWORD len, BYTE** out, DWORD* outLen) {
    if (!ctx || !ctx->encoder || !frame)
        return VIDEO_FRAME_NONE;
    // 320x240 needs 115200 bytes: 76800 for luma and 19200 for each chroma plane.
    const size_t wh = static_cast<size_t>(ctx->width) * ctx->height;
    // x264 reads the whole picture: a short buffer would be read past its end.
    if (len < wh * 3 / 2)
        return VIDEO_FRAME_NONE;
    ctx->picture.img.plane[0] = frame;
    ctx->picture.img.plane[1] = frame + wh;
    // The V plane starts at wh * 5 / 4, which is 96000 for 320x240.
    ctx->picture.img.plane[2] = frame + wh * 5 / 4;
    x264_picture_t picOut;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int type = VIDEO_FRAME_NONE;
    const int size = x264_encoder_encode(ctx->encoder, &nals, &count, &ctx->picture, &picOut);
    // pts advances on every call, with or without output.
    ctx->picture.i_pts += 1;
    if (size > 0) {
        // Each output holds only this frame, and frameHandedOut makes the next slice start fresh
        // as well.
        ctx->outLen = 0;
        for (int i = 0; i < count; ++i)
            H264_write_nalu_flv_uni(ctx, &type, nals[i].p_payload, static_cast<DWORD>(nals[i].i_payload));
        if (out)
            *out = ctx->out.data();
        if (outLen)
            *outLen = ctx->outLen;
        ctx->frameHandedOut = TRUE;
    } else {
        QV_LOG_INFO("H264_EncodeFrame_uni first frame: no output yet");
    }
    // A forced IDR applies to one call only.
    if (ctx->picture.i_type == X264_TYPE_IDR)
        ctx->picture.i_type = X264_TYPE_AUTO;
    // The result is the type of the last slice written, or VIDEO_FRAME_NONE when there was no
    // output.
    return type;
}

extern "C" void H264_ForceKey_uni(H264_Context* ctx) {
    if (ctx && ctx->encoder)
        ctx->picture.i_type = X264_TYPE_IDR;
}

extern "C" bool H264_GetAvgData_uni(H264_Context* ctx, BYTE** record, DWORD* recordLen) {
    if (!ctx || ctx->cSPSPPSFLAG != 3 || !record || !recordLen)
        return false;
    *record = ctx->record.data();
    *recordLen = static_cast<DWORD>(ctx->record.size());
    return true;
}

extern "C" void H264_Close_uni(H264_Context* ctx) {
    if (!ctx)
        return;
    if (ctx->encoder)
        x264_encoder_close(ctx->encoder);
    delete ctx;
}
