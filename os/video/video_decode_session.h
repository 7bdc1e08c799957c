// An H.264 decompression session (the platform's Video Toolbox role) over
// libavcodec and libswscale. Made from a format description (the SPS and PPS,
// opened as an avcC record); each sample (4-byte-length NAL units) decodes
// synchronously on the calling thread, and every picture it yields goes to
// the output callback there, before decodeFrame returns, as an NV12
// PixelBuffer ("420v" video range, "420f" full range) or a BGRA one, scaled
// to the size the destination attributes ask for. An NV12 picture of the
// stream's own size and range keeps the decoder's luma plane as it is (its
// rows may be wider than the picture) and gets the decoder's two chroma
// planes interleaved into a pooled one. The YCbCr matrix attachment follows the stream's colour
// description: BT.601 for SMPTE 170M and BT.470BG, BT.709 for other tagged
// streams, none when unspecified; BGRA pictures are converted with that
// matrix, an untagged one with BT.601 below 720 rows and BT.709 from there.
// Threads: one thread at a time decodes; invalidate() may come from any
// thread and waits for a decode in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "os/video/pixel_buffer.h"
#include "os/video/pixel_buffer_pool.h"
#include "os/video/video_format.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace os {

class VideoDecodeSession {
public:
    struct DestinationAttributes {
        FourCC pixelFormat = kPixelFormat420v; // "420v", "420f" or "BGRA"
        int width = 0;                         // 0: the stream's own size
        int height = 0;
    };
    // status 0 with a picture, or a decode error without one; infoFlags is 0;
    // the presentation time is in seconds (samples here carry none: 0).
    using OutputCallback = std::function<void(int status, uint32_t infoFlags,
                                              std::shared_ptr<PixelBuffer> imageBuffer, double pts)>;

    // Null with *status set when the decoder cannot be opened on the
    // description or the destination format is not one of the three.
    static std::unique_ptr<VideoDecodeSession> create(std::shared_ptr<const VideoFormatDescription> format,
                                                      const DestinationAttributes& attributes,
                                                      OutputCallback output, int* status);
    ~VideoDecodeSession();
    VideoDecodeSession(const VideoDecodeSession&) = delete;
    VideoDecodeSession& operator=(const VideoDecodeSession&) = delete;

    // Decodes one sample; 0, kVideoDecodeBadDataErr when the decoder refused
    // it, kVideoDecodeInvalidSessionErr after invalidate().
    int decodeFrame(const SampleBuffer& sample);
    // Whether a sample of that description decodes here: byte-equal sets.
    bool canAcceptFormatDescription(const VideoFormatDescription& format) const;
    // The platform's real-time hint; decoding is synchronous anyway. 0.
    int setRealTime(bool realTime);
    // Closes the decoder; later decodes fail with kVideoDecodeInvalidSessionErr.
    void invalidate();

private:
    VideoDecodeSession() = default;
    int deliverFrames();
    std::shared_ptr<PixelBuffer> convert(const AVFrame& frame);
    std::shared_ptr<PixelBuffer> packChroma(const AVFrame& frame, FourCC format);

    mutable std::mutex m_mutex; // guards everything below
    std::shared_ptr<const VideoFormatDescription> m_format;
    DestinationAttributes m_attributes;
    OutputCallback m_output;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    [[maybe_unused]] bool m_realTime = false; // a hint only: decoding is synchronous
    // Pictures given back by their last holder (any thread), to be written
    // again: a fresh one per picture costs more than the packing at 1080p.
    PixelBufferPool m_pool{6};
    // Chroma planes of the pictures that keep the decoder's luma plane, of
    // m_chromaBytes each; given back by the pictures' last holder.
    AVBufferPool* m_chromaPool = nullptr;
    size_t m_chromaBytes = 0;
};

} // namespace os
