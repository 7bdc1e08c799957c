/*
 * Converts interleaved signed 16-bit PCM between sample rates and channel counts with
 * libswresample. Init frees any previous context, builds a new one with default layouts for the
 * channel counts and fixed filter options, and stores the counts and rates that ReSample uses to
 * size its frames. The context keeps its filter history between ReSample calls. Output goes to one
 * buffer grown by av_fast_malloc and reused, so each returned pointer holds good only until the
 * next call.
 */
#include "core/media/codec/audio/audio_resample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CZkAudioConvert::~CZkAudioConvert() {
    swr_free(&m_pContext);
    av_freep(&m_pOut);
}

int CZkAudioConvert::Init(int outChannels, int outSampleSize, int outRate, int inChannels, int inSampleSize,
                          int inRate) {
    // Negative arguments are refused before the old context is freed, so it stays in use. Zero or
    // more than eight channels are refused after it is freed, which leaves ReSample failing.
    if (outChannels < 0 || outSampleSize < 0 || outRate < 0 || inChannels < 0 || inSampleSize < 0 ||
        inRate < 0)
        return RV_ERROR_FAILURE;
    swr_free(&m_pContext);
    if (outChannels == 0 || inChannels == 0 || outRate == 0 || inRate == 0 || outChannels > 8 ||
        inChannels > 8)
        return RV_ERROR_FAILURE;
    AVChannelLayout outLayout, inLayout;
    av_channel_layout_default(&outLayout, outChannels);
    av_channel_layout_default(&inLayout, inChannels);
    SwrContext* ctx = nullptr;
    // The filter and matrix options are set before swr_init, which applies them.
    if (swr_alloc_set_opts2(&ctx, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16,
                            inRate, 0, nullptr) == 0) {
        av_opt_set_int(ctx, "filter_size", 16, 0);
        av_opt_set_int(ctx, "phase_shift", 10, 0);
        av_opt_set_int(ctx, "linear_interp", 0, 0);
        av_opt_set_double(ctx, "cutoff", 0.8, 0);
        // Mono and stereo keep their classic mapping: mono is copied to both
        // sides and stereo averaged to mono (swresample would scale by -3 dB).
        if (inChannels == 1 && outChannels == 2) {
            const double up[2] = {1.0, 1.0};
            swr_set_matrix(ctx, up, 1);
        } else if (inChannels == 2 && outChannels == 1) {
            const double down[2] = {0.5, 0.5};
            swr_set_matrix(ctx, down, 2);
        }
        // A failed init frees ctx to null, so Init returns failure.
        if (swr_init(ctx) < 0)
            swr_free(&ctx);
    }
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    m_pContext = ctx;
    m_outChannels = outChannels;
    m_outRate = outRate;
    m_inChannels = inChannels;
    m_inRate = inRate;
    QV_LOG_INFO_THIS("CZkAudioConvert::Init " << static_cast<const void*>(m_pContext)
                                              << " in chann = " << inChannels << " sample rate = " << inRate
                                              << " out chann = " << outChannels);
    return m_pContext ? RV_OK : RV_ERROR_FAILURE;
}

int CZkAudioConvert::ReSample(unsigned char* in, int inLen, unsigned char*& out, int& outLen) {
    outLen = 0;
    if (!in || inLen < 1 || !m_pContext)
        return RV_ERROR_FAILURE;
    // One frame is two bytes per channel: 4096 stereo bytes make 1024 frames, and a trailing
    // partial frame is dropped.
    const int frameBytes = 2 * m_inChannels;
    const int inFrames = inLen / frameBytes;
    if (inFrames < 1)
        return RV_ERROR_FAILURE;
    // Room for this call's output plus what the filter still holds.
    const int64_t outFrames = swr_get_out_samples(m_pContext, inFrames);
    if (outFrames < 0)
        return RV_ERROR_FAILURE;
    // Needed bytes, with 16 frames of margin. The cap keeps the ×4 allocation below within int
    // range.
    const int64_t needed = (outFrames + 16) * 2 * m_outChannels;
    if (needed > 0x7FFFFFFF / 4)
        return RV_ERROR_FAILURE;
    // Example: 1024 stereo frames from 44.1 to 48 kHz estimate about 1115 frames, so needed ≈
    // (1115 + 16) × 4 = 4524 bytes. The buffer asked for is four times room.
    const unsigned int room = static_cast<unsigned int>(needed > inLen ? needed : inLen);
    if (m_outCapacity < room)
        av_fast_malloc(&m_pOut, &m_outCapacity, static_cast<size_t>(room) * 4);
    if (!m_pOut)
        return RV_ERROR_OUT_OF_MEMORY;
    const uint8_t* inPlanes[1] = {in};
    uint8_t* outPlanes[1] = {m_pOut};
    // The frame limit comes from the real capacity, which can exceed this call's need.
    const int maxFrames = static_cast<int>(m_outCapacity / (2u * static_cast<unsigned>(m_outChannels)));
    // Interleaved data travels as a single plane.
    const int got = swr_convert(m_pContext, outPlanes, maxFrames, inPlanes, inFrames);
    // Zero frames out, as while the filter is still filling, counts as failure, and out is left
    // unset.
    if (got < 1)
        return RV_ERROR_FAILURE;
    out = m_pOut;
    outLen = got * 2 * m_outChannels;
    return RV_OK;
}

extern "C" IAudioResample* CreateAudioResample() {
    return new CZkAudioConvert();
}

// The destructor is virtual, so this frees the context and buffer of a CZkAudioConvert.
extern "C" int DestoryAudioResample(IAudioResample* resample) {
    delete resample;
    return 0;
}
