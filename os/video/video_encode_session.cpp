/*
 * Provides H.264 encoding over libx264 behind a status-code interface. create only checks the
 * size. The setters record properties, which prepareToEncodeFrames turns into x264 parameters
 * once; it then opens the encoder, allocates an I420 picture, and wraps the stream headers' SPS
 * and PPS in a format description. encodeFrame scales each input into that picture and numbers it
 * with a frame counter. It records the caller's time and reference under that number, so emit can
 * attach them to whichever picture x264 hands back, possibly a later call's. completeFrames drains
 * frames still held, and invalidate discards the encoder.
 */
#include "os/video/video_encode_session.h"

#include <cmath>
#include <cstring>
#include <map>

extern "C" {
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "os/log.h"

namespace os {

// Holds every x264 and swscale resource of a prepared session; destroying it releases whatever was
// set up, including after a partial prepare.
struct VideoEncodeSession::Encoder {
    x264_t* x264 = nullptr;
    x264_picture_t picture{};
    // picture is zero-initialised and is only cleaned once x264_picture_alloc succeeded, which
    // this flag records.
    bool pictureAllocated = false;
    SwsContext* sws = nullptr;
    std::shared_ptr<const VideoFormatDescription> format;
    int64_t inputFrames = 0;
    // The caller's times and references by x264's own constant-rate time.
    struct Pending {
        int64_t ptsValue;
        int32_t ptsTimescale;
        void* frameRef;
    };
    // Entries are added per input frame and removed when that frame is emitted or fails to encode,
    // so the map holds exactly the frames x264 still owes.
    std::map<int64_t, Pending> pending;

    ~Encoder() {
        if (x264)
            x264_encoder_close(x264);
        if (pictureAllocated)
            x264_picture_clean(&picture);
        if (sws)
            sws_freeContext(sws);
    }
};

std::unique_ptr<VideoEncodeSession> VideoEncodeSession::create(int32_t width, int32_t height,
                                                               OutputHandler handler, int32_t* status) {
    // I420 needs even sides; the platform answers a parameter error too.
    if (width < 16 || height < 16 || width > 8192 || height > 8192 || (width & 1) || (height & 1)) {
        if (status)
            *status = kVTParameterErr;
        return nullptr;
    }
    if (status)
        *status = kVTOk;
    return std::unique_ptr<VideoEncodeSession>(new VideoEncodeSession(width, height, std::move(handler)));
}

VideoEncodeSession::VideoEncodeSession(int32_t width, int32_t height, OutputHandler handler)
    : m_width(width), m_height(height), m_handler(std::move(handler)) {}

VideoEncodeSession::~VideoEncodeSession() = default;

int32_t VideoEncodeSession::setMaxKeyFrameInterval(int32_t frames) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    if (frames <= 0)
        return kVTParameterErr;
    // Like every setter, this only stores the value. Once the encoder exists,
    // prepareToEncodeFrames returns early, so later values are not applied.
    m_keyInterval = frames;
    return kVTOk;
}

int32_t VideoEncodeSession::setExpectedFrameRate(double fps) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    // The negated test also rejects NaN, which would pass a plain fps <= 0 check.
    if (!(fps > 0))
        return kVTParameterErr;
    m_frameRate = fps;
    return kVTOk;
}

int32_t VideoEncodeSession::setAverageBitRate(int64_t bitsPerSecond) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    if (bitsPerSecond < 0)
        return kVTParameterErr;
    m_bitRate = bitsPerSecond;
    return kVTOk;
}

int32_t VideoEncodeSession::setDataRateLimits(double bytes, double seconds) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    // NaN bytes or seconds are rejected the same way. bytes may be 0, which leaves VBV off in
    // prepareToEncodeFrames.
    if (!(bytes >= 0) || !(seconds > 0))
        return kVTParameterErr;
    m_limitBytes = bytes;
    m_limitSeconds = seconds;
    return kVTOk;
}

int32_t VideoEncodeSession::setRealTime(bool on) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    m_realTime = on;
    return kVTOk;
}

int32_t VideoEncodeSession::setProfileLevel(Profile profile) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    m_profile = profile;
    return kVTOk;
}

int32_t VideoEncodeSession::setAllowFrameReordering(bool on) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    m_reordering = on;
    return kVTOk;
}

int32_t VideoEncodeSession::setEntropyMode(Entropy mode) {
    if (m_invalid)
        return kVTInvalidSessionErr;
    m_entropy = mode;
    return kVTOk;
}

int32_t VideoEncodeSession::prepareToEncodeFrames() {
    if (m_invalid)
        return kVTInvalidSessionErr;
    // A second call keeps the open encoder and ignores properties changed since the first.
    if (m_encoder)
        return kVTOk;
    x264_param_t p;
    // Real time: no look-ahead and no frame reordering (zero-latency tuning).
    if (x264_param_default_preset(&p, "medium", m_realTime ? "zerolatency" : nullptr) < 0)
        return kVTCouldNotFindVideoEncoderErr;
    p.i_log_level = X264_LOG_NONE;
    p.i_width = m_width;
    p.i_height = m_height;
    p.i_csp = X264_CSP_I420;
    // Constant-rate input: the rate control reads the frame rate, not times.
    const int fpsNum = static_cast<int>(std::lround(m_frameRate * 1000));
    p.i_fps_num = static_cast<uint32_t>(std::max(1, fpsNum));
    p.i_fps_den = 1000;
    p.i_timebase_num = p.i_fps_den;
    p.i_timebase_den = p.i_fps_num;
    p.b_vfr_input = 0;
    p.i_keyint_max = m_keyInterval;
    // The default interval of 250 gives a minimum of 25. An interval of 5 gives max(1, 0) = 1, and
    // min keeps the minimum at or below the maximum.
    p.i_keyint_min = std::min(m_keyInterval, std::max(1, m_keyInterval / 10));
    p.b_open_gop = 0;
    if (!m_reordering) {
        p.i_bframe = 0;
        p.i_bframe_pyramid = 0;
    }
    p.b_cabac = m_entropy == Entropy::CABAC;
    if (m_bitRate > 0) {
        p.rc.i_rc_method = X264_RC_ABR;
        // For example, 2,000,000 bit/s becomes 2000 kbit/s, and 500 bit/s rounds to 0 and is
        // raised to 1. Without a bit rate, the preset's rate control stays in effect and the data
        // rate limits are not applied.
        p.rc.i_bitrate = static_cast<int>(std::max<int64_t>(1, m_bitRate / 1000));
        if (m_limitBytes > 0 && m_limitSeconds > 0) {
            // For example, 250000 bytes in 1 second gives 2000 kbit/s as the maximum rate and a
            // 2000 kbit buffer.
            const double kbitsPerSecond = m_limitBytes * 8 / 1000 / m_limitSeconds;
            p.rc.i_vbv_max_bitrate = static_cast<int>(std::max(1.0, kbitsPerSecond));
            p.rc.i_vbv_buffer_size = static_cast<int>(std::max(1.0, m_limitBytes * 8 / 1000));
        }
    }
    // Parameter sets only in the headers; lengths instead of start codes.
    p.b_repeat_headers = 0;
    p.b_annexb = 0;
    // Indexed by the Profile enum's order: Baseline, Main, High.
    static const char* const profiles[] = {"baseline", "main", "high"};
    if (x264_param_apply_profile(&p, profiles[static_cast<int>(m_profile)]) < 0)
        return kVTParameterErr;
    // The profile may turn CABAC off (Baseline); keep the entropy mode asked
    // for otherwise.
    if (m_profile != Profile::Baseline)
        p.b_cabac = m_entropy == Entropy::CABAC;

    // Any early return below destroys this partial Encoder through its destructor and leaves
    // m_encoder null, so encodeFrame keeps answering kVTInvalidSessionErr.
    auto encoder = std::make_unique<Encoder>();
    encoder->x264 = x264_encoder_open(&p);
    if (!encoder->x264)
        return kVTCouldNotFindVideoEncoderErr;
    if (x264_picture_alloc(&encoder->picture, X264_CSP_I420, m_width, m_height) < 0)
        return kVTAllocationFailedErr;
    encoder->pictureAllocated = true;

    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder->x264, &nals, &count) < 0)
        return kVTVideoEncoderMalfunctionErr;
    std::vector<uint8_t> sps, pps;
    for (int i = 0; i < count; ++i) {
        // Without start codes or lengths: the 4-byte prefix is dropped.
        const uint8_t* payload = nals[i].p_payload + 4;
        const size_t size = static_cast<size_t>(nals[i].i_payload) - 4;
        if (nals[i].i_type == NAL_SPS)
            sps.assign(payload, payload + size);
        else if (nals[i].i_type == NAL_PPS)
            pps.assign(payload, payload + size);
    }
    int formatStatus = 0;
    // If the headers lacked an SPS or PPS, the empty vector fails validation, and preparation
    // reports a malfunction.
    encoder->format = VideoFormatDescription::createFromH264ParameterSets(sps.data(), sps.size(), pps.data(),
                                                                          pps.size(), 4, &formatStatus);
    if (!encoder->format)
        return kVTVideoEncoderMalfunctionErr;
    m_encoder = std::move(encoder);
    return kVTOk;
}

int32_t VideoEncodeSession::encodeFrame(const EncodePicture& picture, int64_t ptsValue, int32_t ptsTimescale,
                                        bool forceKeyFrame, void* frameRef) {
    if (m_invalid || !m_encoder)
        return kVTInvalidSessionErr;
    if (picture.width <= 0 || picture.height <= 0 || !picture.planes[0])
        return kVTParameterErr;
    Encoder& e = *m_encoder;
    const AVPixelFormat in =
        picture.format == EncodePicture::Format::BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
    if (picture.format == EncodePicture::Format::I420 && (!picture.planes[1] || !picture.planes[2]))
        return kVTParameterErr;
    // The cached context is reused while the input size and format stay the same, and rebuilt
    // otherwise. Any input size is scaled to the session's size, so a 640x480 BGRA picture fills a
    // 320x240 session.
    e.sws = sws_getCachedContext(e.sws, picture.width, picture.height, in, m_width, m_height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.sws)
        return kVTParameterErr;
    // For BGRA, only plane 0 and its stride are read; the zero strides of the unused planes do not
    // matter.
    const int srcStride[3] = {static_cast<int>(picture.bytesPerRow[0]),
                              static_cast<int>(picture.bytesPerRow[1]),
                              static_cast<int>(picture.bytesPerRow[2])};
    sws_scale(e.sws, picture.planes, srcStride, 0, picture.height, e.picture.img.plane,
              e.picture.img.i_stride);

    const int64_t pts = e.inputFrames++;
    e.picture.i_pts = pts;
    e.picture.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // This is recorded before encoding, because the call may return an earlier frame, or none at
    // all while x264 holds this one for look-ahead or reordering.
    e.pending[pts] = Encoder::Pending{ptsValue, ptsTimescale, frameRef};
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(e.x264, &nals, &count, &e.picture, &out);
    if (size < 0) {
        e.pending.erase(pts);
        return kVTVideoEncoderMalfunctionErr;
    }
    // A size of 0 means nothing was output yet; the frame comes out from a later encodeFrame or
    // from completeFrames.
    if (size > 0)
        return emit(size, nals, count, out.b_keyframe != 0, out.i_pts);
    return kVTOk;
}

int32_t VideoEncodeSession::emit(int frameSize, void* nalsIn, int nalCount, bool keyFrame, int64_t pts) {
    auto* nals = static_cast<x264_nal_t*>(nalsIn);
    EncodedSample sample;
    // x264 lays the units out one after the other from the first payload.
    sample.data.assign(nals[0].p_payload, nals[0].p_payload + frameSize);
    (void)nalCount;
    // Attachments always exist; a key frame simply lacks the not-sync key.
    sample.notSync = !keyFrame;
    sample.format = m_encoder->format;
    void* ref = nullptr;
    // out.i_pts is the frame counter set in encodeFrame, so the lookup finds that frame's caller
    // time and reference. If no entry is found, the sample keeps time 0 at timescale 1 and the
    // reference is null.
    auto it = m_encoder->pending.find(pts);
    if (it != m_encoder->pending.end()) {
        sample.ptsValue = it->second.ptsValue;
        sample.ptsTimescale = it->second.ptsTimescale;
        ref = it->second.frameRef;
        m_encoder->pending.erase(it);
    }
    if (m_handler)
        m_handler(kVTOk, &sample, ref);
    return kVTOk;
}

int32_t VideoEncodeSession::completeFrames() {
    if (m_invalid)
        return kVTInvalidSessionErr;
    if (!m_encoder)
        return kVTOk;
    // Null input asks x264 to flush; the loop runs until it reports no delayed frames. emit's
    // status is not checked.
    while (x264_encoder_delayed_frames(m_encoder->x264) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const int size = x264_encoder_encode(m_encoder->x264, &nals, &count, nullptr, &out);
        if (size < 0)
            return kVTVideoEncoderMalfunctionErr;
        if (size > 0)
            emit(size, nals, count, out.b_keyframe != 0, out.i_pts);
    }
    return kVTOk;
}

void VideoEncodeSession::invalidate() {
    m_invalid = true;
    // Closing the encoder here drops the pending entries without handing their references back
    // through the handler.
    m_encoder.reset();
}

} // namespace os
