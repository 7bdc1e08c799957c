// The H.264 decoder of the live and recorded video views: Annex-B access
// units (NAL units led by 4-byte start codes) in, pictures or samples out.
// Decode mode: an os::VideoDecodeSession decodes each access unit and every
// picture (an NV12 os::PixelBuffer) reaches the delegate on the callback
// queue. Pass-through mode (after construction): each access unit is wrapped
// as one sample marked for immediate display and handed to the delegate on
// the decode queue, for a display layer to decode. Errors are logged and kept
// as a code; the delegate hears only of pictures and samples.
// Threads: decodeRawVideoFrame from any thread; parsing, the session and
// pass-through delivery on the serial queue "quorvane.h264Decode.%p",
// pictures on "quorvane.h264Callback.%p"; the application notifications on
// the main thread, which posts session re-creation to the decode queue.
// Made with init() (std::shared_ptr: queued work keeps the decoder alive).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/dispatch_queue.h"
#include "os/video/pixel_buffer.h"
#include "os/video/video_decode_session.h"
#include "os/video/video_format.h"

class QVH264Decoder;

// Error texts by code (0 to 8).
extern const char* const QVDECODER_NO_ERROR_STRING;
extern const char* const QVDECODER_NALU_SPS_INVALIDATE_STRING;
extern const char* const QVDECODER_NALU_PPS_INVALIDATE_STRING;
extern const char* const QVDECODER_NALU_TYPE_INVALIDATE_STRING;
extern const char* const QVDECODER_NALU_IDR_INVALIDATE_STRING;
extern const char* const QVDECODER_QUEUE_BACKGROUND_ERROR_STRING;
extern const char* const QVDECODER_QUEUE_CALLBACK_ERROR_STRING;
extern const char* const QVDECODER_NO_MEMORY_STRING;
extern const char* const QVDECODER_DATA_INVALIDATE_STRING;
// NAL unit names by nal_unit_type.
extern const char* const h264naluTypesStrings[32];

// The session's output callback: decompressionOutputRefCon is the decoder
// (not retained); the presentation time is value / timescale seconds.
void QVDecompressionSessionDecodeFrameCallback(void* decompressionOutputRefCon, void* sourceFrameRefCon,
                                               int32_t status, uint32_t infoFlags,
                                               const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                                               int64_t presentationTimeValue, int32_t presentationTimeScale);

// Adopted by the views that show the decoder's output; a method a receiver
// does not answer is skipped.
class QVH264DataDelegate {
public:
    virtual ~QVH264DataDelegate() = default;
    virtual bool respondsToOnCVImageBufferRef() const { return false; }
    // One picture, on the callback queue; keep the pointer to keep it.
    virtual void onCVImageBufferRef(QVH264Decoder* decoder,
                                    const std::shared_ptr<os::PixelBuffer>& imageBuffer, unsigned long width,
                                    unsigned long height) {}
    virtual bool respondsToOnAVSampleBuffer() const { return false; }
    // One pass-through sample, on the decode queue, valid during the call.
    virtual void onAVSampleBuffer(QVH264Decoder* decoder, const os::SampleBuffer& sampleBuffer) {}
};

// One NAL unit cut out of an access unit, start code included.
struct QVH264Data {
    std::vector<uint8_t> data;
    uint32_t length = 0;
    // Copies bytes [start, end).
    static QVH264Data initWithData(const uint8_t* bytes, int32_t start, int32_t end);
};

// The access unit cut at every 4-byte start code (3-byte ones do not
// separate): the first unit begins at offset 0, each later one at its start
// code. Empty without any start code.
std::vector<QVH264Data> QVH264SplitAccessUnit(const uint8_t* bytes, size_t size);

struct QVSize {
    double width = 0;
    double height = 0;
    bool operator==(const QVSize&) const = default;
};

class QVH264Decoder : public std::enable_shared_from_this<QVH264Decoder> {
public:
    static std::shared_ptr<QVH264Decoder> init();
    ~QVH264Decoder();
    QVH264Decoder(const QVH264Decoder&) = delete;
    QVH264Decoder& operator=(const QVH264Decoder&) = delete;

    // One access unit; the bytes are copied before the call returns. The
    // timestamp is not used: samples carry no timing.
    void decodeRawVideoFrame(const uint8_t* bytes, uint32_t size, uint64_t timestamp);
    // Announces the stream's size; the size pictures will have.
    QVSize resetH264DecoderSize(QVSize size);

    QVSize decoderSize() const;
    void setDecoderSize(QVSize size);
    os::FourCC outputPixelType() const { return m_outputPixelType.load(); }
    void setOutputPixelType(os::FourCC type) { m_outputPixelType = type; }
    bool isVideoToolBox() const { return m_isVideoToolBox.load(); }
    void setIsVideoToolBox(bool on) { m_isVideoToolBox = on; }
    std::shared_ptr<QVH264DataDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QVH264DataDelegate> delegate);
    bool isDecoderBackground() const { return m_isBackground.load(); }
    int32_t spsSize() const { return m_spsSize.load(); }
    int32_t ppsSize() const { return m_ppsSize.load(); }
    std::shared_ptr<const os::VideoFormatDescription> formatDesc() const;
    bool hasDecompressionSession() const;
    const std::shared_ptr<os::DispatchQueue>& decodeQueue() const { return m_decodeQueue; }
    const std::shared_ptr<os::DispatchQueue>& callbackQueue() const { return m_callbackQueue; }
    uint64_t errorCode() const;

    // Session building, on the decode queue (re-creation is posted there
    // from other threads).
    bool createDecompSession();
    void recreateDecompSession();
    // The decode-queue worker: split, parameter sets, sample, decode.
    void decodeData(const uint8_t* bytes, uint32_t size);
    void failWithErrorCode(uint64_t code);
    static const char* stringForErrorCode(uint64_t code);
    // A new picture of that size in the output type ("420f" when 0); null,
    // with its log line, when it cannot be made.
    std::shared_ptr<os::PixelBuffer> scalePixelBuffer(const std::shared_ptr<os::PixelBuffer>& pixelBuffer,
                                                      QVSize size);

    void applicationWillResignActive();
    void applicationDidBecomeActive();

private:
    friend void QVDecompressionSessionDecodeFrameCallback(void*, void*, int32_t, uint32_t,
                                                          const std::shared_ptr<os::PixelBuffer>&, int64_t,
                                                          int32_t);
    QVH264Decoder() = default;
    void setNote(const char* note);
    void deliverPicture(std::shared_ptr<os::PixelBuffer> picture);

    std::atomic<bool> m_isBackground{false};
    bool m_restoreFromBackground = false; // decode queue only
    mutable std::mutex m_errorMutex;
    uint64_t m_errorCode = 0; // guarded by m_errorMutex
    const char* m_err = "";   // guarded by m_errorMutex
    std::atomic<bool> m_isVideoToolBox{false};
    std::atomic<os::FourCC> m_outputPixelType{os::kPixelFormat420v};
    std::atomic<int32_t> m_spsSize{0};
    std::atomic<int32_t> m_ppsSize{0};
    std::vector<uint8_t> m_sps; // the last SPS unit, start code included; decode queue only
    mutable std::mutex m_mutex;
    std::weak_ptr<QVH264DataDelegate> m_delegate;                   // guarded by m_mutex
    std::shared_ptr<const os::VideoFormatDescription> m_formatDesc; // guarded by m_mutex
    std::shared_ptr<os::VideoDecodeSession> m_session; // guarded by m_mutex, used on the decode queue
    QVSize m_decoderSize;                              // guarded by m_mutex
    std::shared_ptr<os::DispatchQueue> m_decodeQueue;
    std::shared_ptr<os::DispatchQueue> m_callbackQueue;
};
