/*
 * Puts a libavcodec H.264 decoder behind a session. create checks the destination and opens the
 * codec on the description's avcC record. decodeFrame copies each sample into a packet, sends it,
 * and drains every ready frame through deliverFrames. convert either keeps the decoder's luma and
 * interleaves chroma in packChroma, or scales with swscale into a pooled picture. All of this runs
 * under m_mutex, which invalidate also takes before freeing.
 */
#include "os/video/video_decode_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "os/log.h"

namespace os {

namespace {

const char* matrixFor(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_UNSPECIFIED:
        return nullptr;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG:
        return kPixelBufferYCbCrMatrix_ITU_R_601_4;
    default:
        return kPixelBufferYCbCrMatrix_ITU_R_709_2;
    }
}

// The YUVJ420P format carries full range in the format itself, whatever color_range says.
bool isFullRange(const AVFrame& f) {
    return f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P;
}

// The swscale colour coefficients of a frame: its tag's; untagged, BT.601
// below HD height (720 rows) and BT.709 from it, as the GL renderers take it.
int swsColorspaceOf(const AVFrame& f) {
    switch (f.colorspace) {
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG:
        return SWS_CS_ITU601;
    case AVCOL_SPC_UNSPECIFIED:
        return f.height < 720 ? SWS_CS_ITU601 : SWS_CS_ITU709;
    default:
        return SWS_CS_ITU709;
    }
}

} // namespace

std::unique_ptr<VideoDecodeSession>
VideoDecodeSession::create(std::shared_ptr<const VideoFormatDescription> format,
                           const DestinationAttributes& attributes, OutputCallback output, int* status) {
    // fail stores the code when status is given and returns null. A partly built session is
    // destroyed by its unique_ptr, and the destructor's invalidate frees whatever was allocated.
    auto fail = [status](int code) {
        if (status)
            *status = code;
        return nullptr;
    };
    if (!format || !output)
        return fail(kVideoDecodeParameterErr);
    if (attributes.pixelFormat != kPixelFormat420v && attributes.pixelFormat != kPixelFormat420f &&
        attributes.pixelFormat != kPixelFormatBGRA)
        return fail(kVideoDecodeParameterErr);
    if (attributes.width < 0 || attributes.height < 0 || attributes.width > 16384 ||
        attributes.height > 16384)
        return fail(kVideoDecodeParameterErr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return fail(kVideoDecodeMalfunctionErr);
    std::unique_ptr<VideoDecodeSession> s(new VideoDecodeSession());
    s->m_format = std::move(format);
    s->m_attributes = attributes;
    s->m_output = std::move(output);
    s->m_codec = avcodec_alloc_context3(codec);
    s->m_frame = av_frame_alloc();
    s->m_packet = av_packet_alloc();
    if (!s->m_codec || !s->m_frame || !s->m_packet)
        return fail(kVideoDecodeAllocationFailedErr);
    const std::vector<uint8_t> avcC = s->m_format->avcC();
    // libavcodec requires extradata zero-padded by AV_INPUT_BUFFER_PADDING_SIZE; av_mallocz
    // supplies that padding, and avcodec_free_context frees it.
    s->m_codec->extradata = static_cast<uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!s->m_codec->extradata)
        return fail(kVideoDecodeAllocationFailedErr);
    std::memcpy(s->m_codec->extradata, avcC.data(), avcC.size());
    s->m_codec->extradata_size = static_cast<int>(avcC.size());
    // One picture out for each access unit in: no frame threads, no delay.
    s->m_codec->thread_count = 1;
    s->m_codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(s->m_codec, codec, nullptr) < 0)
        return fail(kVideoDecodeMalfunctionErr);
    if (status)
        *status = 0;
    return s;
}

VideoDecodeSession::~VideoDecodeSession() {
    invalidate();
}

void VideoDecodeSession::invalidate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each free function nulls its pointer, so invalidate may run twice, once explicitly and once
    // from the destructor.
    if (m_codec)
        avcodec_free_context(&m_codec);
    if (m_frame)
        av_frame_free(&m_frame);
    if (m_packet)
        av_packet_free(&m_packet);
    if (m_sws) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
    }
    // Chroma planes still held by pictures stay valid: the pool goes with the last of them.
    av_buffer_pool_uninit(&m_chromaPool);
    m_chromaBytes = 0;
}

bool VideoDecodeSession::canAcceptFormatDescription(const VideoFormatDescription& format) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codec && m_format->equals(format);
}

int VideoDecodeSession::setRealTime(bool realTime) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_realTime = realTime;
    return 0;
}

int VideoDecodeSession::decodeFrame(const SampleBuffer& sample) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_codec)
        return kVideoDecodeInvalidSessionErr;
    if (sample.data.empty() ||
        sample.data.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return kVideoDecodeParameterErr;
    // av_new_packet adds zeroed padding. The packet is unreferenced right after sending, since the
    // decoder keeps its own reference or copy.
    if (av_new_packet(m_packet, static_cast<int>(sample.data.size())) < 0)
        return kVideoDecodeAllocationFailedErr;
    std::memcpy(m_packet->data, sample.data.data(), sample.data.size());
    const int sent = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    // EAGAIN means the decoder first wants output read, so the frames drained below are still
    // delivered.
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return kVideoDecodeBadDataErr;
    return deliverFrames();
}

int VideoDecodeSession::deliverFrames() {
    for (;;) {
        const int r = avcodec_receive_frame(m_codec, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return kVideoDecodeBadDataErr;
        std::shared_ptr<PixelBuffer> picture = convert(*m_frame);
        // A packed picture holds its own reference to the luma buffer, so m_frame can be
        // unreferenced and reused for the next frame.
        av_frame_unref(m_frame);
        // m_output runs on this thread with m_mutex held, so it must not call back into this
        // session; the mutex is not recursive.
        if (picture)
            m_output(0, 0, std::move(picture), 0.0);
        else
            m_output(kVideoDecodeAllocationFailedErr, 0, nullptr, 0.0);
    }
}

std::shared_ptr<PixelBuffer> VideoDecodeSession::convert(const AVFrame& f) {
    // Scaling needs both destination sizes. Example: 1280x0 keeps a 1920x1080 stream at 1920x1080.
    const int w = m_attributes.width > 0 && m_attributes.height > 0 ? m_attributes.width : f.width;
    const int h = m_attributes.width > 0 && m_attributes.height > 0 ? m_attributes.height : f.height;
    const FourCC format = m_attributes.pixelFormat;
    const bool planar420 = f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P;
    const bool wantFull = format == kPixelFormat420f;
    // Packing needs NV12 output, a planar 4:2:0 frame, no scaling and a matching range; a
    // limited-range YUV420P frame asked for as 420f goes through swscale instead.
    if (format != kPixelFormatBGRA && planar420 && w == f.width && h == f.height &&
        isFullRange(f) == wantFull)
        return packChroma(f, format);
    std::shared_ptr<PixelBuffer> out = m_pool.take(w, h, format);
    if (!out)
        return nullptr;
    // BGRA pictures get no matrix attachment, since the conversion already applies the matrix.
    if (const char* matrix = matrixFor(f.colorspace); matrix && format != kPixelFormatBGRA)
        out->setAttachment(kPixelBufferYCbCrMatrixKey, matrix);
    const AVPixelFormat dst = format == kPixelFormatBGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    // The cached context is reused while the source and destination parameters stay the same;
    // otherwise it is replaced.
    m_sws = sws_getCachedContext(m_sws, f.width, f.height, static_cast<AVPixelFormat>(f.format), w, h, dst,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws)
        return nullptr;
    const int cs = swsColorspaceOf(f);
    // The source range comes from the frame; the destination is limited for 420v and full for 420f
    // and BGRA. Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in
    // swscale's 16.16 fixed point.
    sws_setColorspaceDetails(m_sws, sws_getCoefficients(cs), isFullRange(f) ? 1 : 0, sws_getCoefficients(cs),
                             format == kPixelFormat420v ? 0 : 1, 0, 1 << 16, 1 << 16);
    uint8_t* dstData[4] = {out->plane(0).base, out->plane(1).base, nullptr, nullptr};
    int dstStride[4] = {out->plane(0).bytesPerRow, out->plane(1).bytesPerRow, 0, 0};
    if (sws_scale(m_sws, f.data, f.linesize, 0, f.height, dstData, dstStride) <= 0)
        return nullptr;
    return out;
}

// The common case. The luma plane is the decoder's own, referenced: nothing
// writes a decoded picture once it is out, and the decoder takes a new buffer
// for the next one while this one is held. Only the chroma is written, U and
// V side by side.
std::shared_ptr<PixelBuffer> VideoDecodeSession::packChroma(const AVFrame& f, FourCC format) {
    // Chroma sizes round up: a 21x9 frame gives 11 pairs by 5 rows, 22 bytes per row, 110 bytes.
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    const size_t rowBytes = static_cast<size_t>(cw) * 2;
    const size_t bytes = rowBytes * static_cast<size_t>(ch);
    // The pool is rebuilt whenever the chroma size changes, as with a new resolution mid-stream.
    if (!m_chromaPool || m_chromaBytes != bytes) {
        av_buffer_pool_uninit(&m_chromaPool);
        m_chromaBytes = 0;
        m_chromaPool = av_buffer_pool_init(bytes, nullptr);
        if (!m_chromaPool)
            return nullptr;
        m_chromaBytes = bytes;
    }
    AVBufferRef* chroma = av_buffer_pool_get(m_chromaPool);
    if (!chroma)
        return nullptr;
    uint8_t* uv = chroma->data;
    for (int r = 0; r < ch; ++r) {
        const uint8_t* u = f.data[1] + static_cast<ptrdiff_t>(r) * f.linesize[1];
        const uint8_t* v = f.data[2] + static_cast<ptrdiff_t>(r) * f.linesize[2];
        uint8_t* d = uv + static_cast<size_t>(r) * rowBytes;
        for (int x = 0; x < cw; ++x) {
            d[2 * x] = u[x];
            d[2 * x + 1] = v[x];
        }
    }
    // wrapFrameLuma takes over chroma even when it returns null, so there is nothing to
    // unreference here.
    std::shared_ptr<PixelBuffer> out =
        PixelBuffer::wrapFrameLuma(&f, format, chroma, static_cast<int>(rowBytes));
    if (out) {
        if (const char* matrix = matrixFor(f.colorspace))
            out->setAttachment(kPixelBufferYCbCrMatrixKey, matrix);
    }
    return out;
}

} // namespace os
