/*
 * Decodes length-prefixed H.264 frames with FFmpeg. Init opens the decoder under a process-wide
 * lock and turns the configuration record into a start-code parameter-set block. DecodeFrame puts
 * that block before each key frame, converts the frame to start-code form in a reused packet
 * buffer and runs one send/receive round. It then returns I420 from CopyI420, or a picture from a
 * converter that ReInitCovert rebuilds when the decoded size changes. Returned pictures live in
 * buffers this object or its converter owns and last until the next decode.
 */
#include "core/media/codec/video/h264_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "core/base/log/log_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/video/annexb.h"
#include "core/media/codec/video/sps_parser.h"

namespace {
// Opening codecs is serialised across players' decode threads.
CMutexWrapper g_lckFfmpeg;
} // namespace

CH264Decoder::CH264Decoder() = default;

CH264Decoder::~CH264Decoder() {
    Close();
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    sws_freeContext(m_pToI420);
    QV_LOG_INFO_THIS("CH264Decoder::~CH264Decoder() Left");
}

void CH264Decoder::Close() {
    // Each FFmpeg free call nulls its pointer, so Close may run twice and Init can reopen after
    // it.
    avcodec_free_context(&m_pCodecContext);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
}

int CH264Decoder::Init(unsigned char* record, DWORD len, ZKPixFmt outFormat, BOOL flip) {
    CLockObjT<CMutexWrapper> guard(g_lckFfmpeg);
    if (!record || len == 0) {
        QV_LOG_ERROR_THIS(
            "CH264Decoder::Init, invalid avg data pAvgData= " << static_cast<const void*>(record));
        return RV_ERROR_FAILURE;
    }
    Close();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_pCodecContext = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_pCodecContext)
        return RV_ERROR_OUT_OF_MEMORY;
    m_pCodecContext->codec_type = AVMEDIA_TYPE_VIDEO;
    if (avcodec_open2(m_pCodecContext, codec, nullptr) < 0) {
        QV_LOG_ERROR_THIS("CH264Decoder::Init, avcodec_open2 m_pCodecContext ");
        avcodec_free_context(&m_pCodecContext);
        return RV_ERROR_OUT_OF_MEMORY;
    }
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pFrame || !m_pPacket) {
        Close();
        return RV_ERROR_OUT_OF_MEMORY;
    }
    m_outFormat = outFormat;
    m_bFlip = flip;
    // A rejected record still leaves the codec open with an empty block, so frames decode without
    // a prefix while Init reports RV_ERROR_INVALID_ARG.
    int rv = SetAvcData(record, len);
    QV_LOG_INFO_THIS("CH264Decoder::Init return m_wVideoWidth = " << m_wVideoWidth << " m_wVideoHeight "
                                                                  << m_wVideoHeight);
    return rv;
}

int CH264Decoder::SetAvcData(const BYTE* record, DWORD len) {
    AvcParameterSets sets;
    m_avcBlock.clear();
    m_dwAvcLen = 0;
    // Clearing the original size makes the next converted picture rebuild the converter.
    m_iOriWidth = 0;
    m_iOriHeigh = 0;
    // Lengths come from the peer: each is checked against the record's real size.
    if (!ParseAvcConfigRecord(record, len, sets)) {
        QV_LOG_ERROR_THIS("CH264Decoder::SetAvcData malformed record, len=" << len);
        return RV_ERROR_INVALID_ARG;
    }
    m_avcBlock = BuildParameterSetBlock(sets);
    m_dwAvcLen = static_cast<DWORD>(m_avcBlock.size());
    QV_LOG_INFO_THIS("CH264Decoder::SetAvcData m_dwAvcLen=" << m_dwAvcLen);
    return RV_OK;
}

int CH264Decoder::GetVideoSize(unsigned short& width, unsigned short& height) {
    if (m_wVideoWidth && m_wVideoHeight) {
        width = m_wVideoWidth;
        height = m_wVideoHeight;
        return RV_OK;
    }
    if (m_avcBlock.empty()) {
        QV_LOG_ERROR_THIS("CH264Decoder::GetVideoSize() ERROR");
        return RV_ERROR_NOT_INITIALIZED;
    }
    int w = 0, h = 0;
    // The block starts with 00 00 00 01, so the parser takes its start-code path, and its sizes
    // are whole macroblocks without cropping: 120 by 68 macroblocks give 1920x1088. A failed parse
    // caches 0x0, which the first test skips, so the next call parses again; this call still
    // returns RV_OK.
    if (SPSParser::_parse_sps(m_avcBlock.data(), m_avcBlock.data() + m_dwAvcLen, &w, &h) < 0 || w > 0xFFFF ||
        h > 0xFFFF)
        w = h = 0;
    m_wVideoWidth = static_cast<unsigned short>(w);
    m_wVideoHeight = static_cast<unsigned short>(h);
    width = m_wVideoWidth;
    height = m_wVideoHeight;
    QV_LOG_INFO_THIS("CH264Decoder::GetVideoSize(" << w << "," << h << ");");
    return RV_OK;
}

int CH264Decoder::DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen) {
    int w = 0, h = 0, s = 0;
    return DecodeFrame(data, len, keyFrame, picture, pictureLen, w, h, s);
}

// EAGAIN only means no picture is ready, so it counts as success with got false; any other code,
// end of stream included, is passed up.
int CH264Decoder::ReceiveOne(bool& got) {
    int ret = avcodec_receive_frame(m_pCodecContext, m_pFrame);
    got = ret == 0;
    return (ret == 0 || ret == AVERROR(EAGAIN)) ? 0 : ret;
}

int CH264Decoder::DecodeFrame(LPBYTE data, DWORD len, BOOL keyFrame, LPBYTE& picture, DWORD& pictureLen,
                              int& width, int& height, int& stride) {
    picture = nullptr;
    pictureLen = 0;
    if (keyFrame)
        QV_LOG_INFO_THIS("bkeyFrame=TRUE");
    QV_ASSERT_RETURN(m_pCodecContext, RV_ERROR_NOT_INITIALIZED);
    // The cap keeps len within the int lengths passed to the converter.
    if (!data || len == 0 || len > 0x7FFFFFFF - 4096)
        return RV_ERROR_FAILURE;

    // Key frames carry the SPS and PPS in front, so the decoder can start at any key frame.
    const size_t prefix = keyFrame ? m_avcBlock.size() : 0;
    const size_t need = prefix + len + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer grows with 1024 spare bytes and never shrinks, so a steady stream stops
    // reallocating.
    if (m_packet.size() < need)
        m_packet.resize(need + 1024);
    if (prefix)
        memcpy(m_packet.data(), m_avcBlock.data(), prefix);
    // The output gets len bytes after the prefix, and the buffer holds the padding beyond that.
    const int converted =
        H264ConvMp4ToAnnexBByFrame(reinterpret_cast<const char*>(data), static_cast<int>(len),
                                   reinterpret_cast<char*>(m_packet.data() + prefix), static_cast<int>(len));
    if (converted <= 0) {
        QV_LOG_ERROR_THIS("CZkVideoCodec::CH264Decoder, dwInlen " << len << " Is Key " << keyFrame
                                                                  << " no NAL unit in frame");
        return RV_ERROR_FAILURE;
    }
    // Only what was converted goes to FFmpeg, followed by the zeroed padding its
    // bitstream reader may touch.
    const size_t size = prefix + static_cast<size_t>(converted);
    // The buffer holds at least prefix + len + padding, and converted is at most len, so the
    // padding always fits.
    memset(m_packet.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // FFmpeg copies a packet that has no reference buffer. The pointer is cleared after sending so
    // the packet never keeps pointing into m_packet, which a later resize may move.
    m_pPacket->data = m_packet.data();
    m_pPacket->size = static_cast<int>(size);

    bool got = false;
    int ret = avcodec_send_packet(m_pCodecContext, m_pPacket);
    // Send reports EAGAIN while an output picture waits. Draining it into m_pFrame makes room, and
    // that picture is the one returned even if the resend fails.
    if (ret == AVERROR(EAGAIN)) {
        // A picture is waiting: take it, then the decoder accepts the packet.
        if (ReceiveOne(got) == 0)
            ret = avcodec_send_packet(m_pCodecContext, m_pPacket);
    }
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (ret < 0 && !got) {
        QV_LOG_ERROR_THIS("CZkVideoCodec::CH264Decoder, dwInlen " << len << " Is Key " << keyFrame
                                                                  << " Error to decode frame!");
        return RV_ERROR_FAILURE;
    }
    // When nothing was drained earlier, one receive follows the send. At most one picture comes
    // back per call, and any further picture waits for the next call.
    if (!got && ReceiveOne(got) != 0) {
        QV_LOG_ERROR_THIS("CZkVideoCodec::CH264Decoder, dwInlen " << len << " Is Key " << keyFrame
                                                                  << " Error to decode frame!");
        return RV_ERROR_FAILURE;
    }
    if (!got)
        return RV_ERROR_FAILURE; // the decoder holds the frame back (reordering)

    // Planar 4:2:0 requests skip the converter and come back tightly packed.
    if (m_outFormat == ZKPIX_I420 || m_outFormat == ZKPIX_YV12)
        return CopyI420(picture, pictureLen, width, height, stride);

    const int w = m_pFrame->width, h = m_pFrame->height;
    if (w == 0 || h == 0) {
        QV_LOG_ERROR_THIS("CH264Decoder.DecodeFrame.m_iOriHeigh=" << h << ",m_iOriWidth=" << w);
        return RV_ERROR_FAILURE;
    }
    // A converter is built for the decoded size, so it is rebuilt on every size change, after Init
    // cleared the size, or when none exists.
    if (w != m_iOriWidth || h != m_iOriHeigh || !m_ColorSpaceConvert) {
        m_iOriWidth = w;
        m_iOriHeigh = h;
        ReInitCovert();
    }
    QV_ASSERT_RETURN(m_ColorSpaceConvert, RV_ERROR_OUT_OF_MEMORY);
    zkvideoframe in = {};
    for (int i = 0; i < 3; ++i) {
        in.data[i] = m_pFrame->data[i];
        in.linesize[i] = m_pFrame->linesize[i];
    }
    LPBYTE out = nullptr;
    DWORD outLen = 0;
    if (m_ColorSpaceConvert->ConvertColorSpace(in, out, outLen) != RV_OK)
        return RV_ERROR_FAILURE;
    picture = out;
    pictureLen = outLen;
    width = w;
    height = h;
    // The stride is the decoded luma line size, not that of the converted picture.
    stride = m_pFrame->linesize[0];
    return RV_OK;
}

int CH264Decoder::CopyI420(LPBYTE& picture, DWORD& pictureLen, int& width, int& height, int& stride) {
    const int w = m_pFrame->width, h = m_pFrame->height;
    // Alignment 1 gives a packed size: 640x480 needs 307200 + 2 * 76800 = 460800 bytes, and odd
    // sizes round the chroma up.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
    if (size <= 0)
        return RV_ERROR_FAILURE;
    // m_out only grows; the returned picture stays valid until the next decode.
    if (m_out.size() < static_cast<size_t>(size))
        m_out.assign(static_cast<size_t>(size), 0);
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(m_pFrame->format);
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        if (av_image_copy_to_buffer(m_out.data(), size, m_pFrame->data, m_pFrame->linesize,
                                    AV_PIX_FMT_YUV420P, w, h, 1) < 0)
            return RV_ERROR_FAILURE;
    } else {
        // High bit depth or 4:2:2/4:4:4 streams: bring them to 8-bit I420.
        m_pToI420 = sws_getCachedContext(m_pToI420, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
        if (!m_pToI420)
            return RV_ERROR_FAILURE;
        uint8_t* dst[4] = {};
        int lines[4] = {};
        av_image_fill_arrays(dst, lines, m_out.data(), AV_PIX_FMT_YUV420P, w, h, 1);
        if (sws_scale(m_pToI420, m_pFrame->data, m_pFrame->linesize, 0, h, dst, lines) <= 0)
            return RV_ERROR_FAILURE;
    }
    picture = m_out.data();
    pictureLen = static_cast<DWORD>(size);
    width = w;
    height = h;
    stride = w;
    return RV_OK;
}

int CH264Decoder::ReInitCovert() {
    // Without a size, no converter is made and RV_OK still returns; DecodeFrame has already
    // rejected a zero size before calling.
    if (m_iOriWidth == 0 || m_iOriHeigh == 0) {
        QV_LOG_ERROR_THIS("CH264Decoder::ReInitCovert() m_iOriWidth=" << m_iOriWidth
                                                                      << " m_iOriHeigh=" << m_iOriHeigh);
        return RV_OK;
    }
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    m_ColorSpaceConvert = CreateColorSpaceZoom();
    if (!m_ColorSpaceConvert) {
        QV_LOG_ERROR_THIS("CH264Decoder::ReInitCovert, Can not create m_ColorSpaceConvert ");
        return RV_ERROR_OUT_OF_MEMORY;
    }
    // The destination width is rounded up to a multiple of 16 (630 becomes 640), while the source
    // keeps the decoded width; GetVideoSize then reports the rounded width.
    const int w16 = (m_iOriWidth + 15) / 16 * 16;
    m_wVideoWidth = static_cast<unsigned short>(w16);
    m_wVideoHeight = static_cast<unsigned short>(m_iOriHeigh);
    int rv =
        m_ColorSpaceConvert->Init(static_cast<WORD>(m_iOriWidth), static_cast<WORD>(m_iOriHeigh), ZKPIX_I420,
                                  w16, m_iOriHeigh, static_cast<ZKPixFmt>(m_outFormat), m_bFlip, FALSE);
    // A converter that fails Init is dropped. DecodeFrame then returns RV_ERROR_OUT_OF_MEMORY for
    // this picture and tries to rebuild the converter on the next one.
    if (rv != RV_OK) {
        DestoryColorSpaceZoom(m_ColorSpaceConvert);
        m_ColorSpaceConvert = nullptr;
    }
    return rv;
}

extern "C" IH264Decoder* CreateH264DeCodec() {
    return new CH264Decoder();
}

extern "C" int DestoryH264DeCodec(IH264Decoder* decoder) {
    delete decoder;
    return 0;
}
