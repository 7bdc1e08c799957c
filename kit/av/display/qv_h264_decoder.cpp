/*
 * Turns an Annex B H.264 byte stream into decoded pictures for a delegate. Each raw buffer is
 * copied and decoded on the decoder's own serial queue. There it is split at four-byte start
 * codes, SPS and PPS units build the format description, and the remaining units are rewritten as
 * a length-prefixed sample. In decode mode the sample goes to a hardware session whose callback
 * scales pictures larger than 4K and delivers them on a callback queue; otherwise the sample goes
 * straight to the delegate. Session and format state sit behind one mutex and the error state
 * behind another. Background notifications stop decoding and, on return, rebuild the session.
 */
#include "kit/av/display/qv_h264_decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <new>

#include "os/application.h"
#include "os/log.h"
#include "os/notification_center.h"

// The texts stringForErrorCode gives for error codes 1 to 8, with the no-error text for every
// other code.
const char* const QVDECODER_NO_ERROR_STRING = "[QVH264Decoder] No error.";
const char* const QVDECODER_NALU_SPS_INVALIDATE_STRING = "[QVH264Decoder] sps invalidate.";
const char* const QVDECODER_NALU_PPS_INVALIDATE_STRING = "[QVH264Decoder] pps invalidate.";
const char* const QVDECODER_NALU_TYPE_INVALIDATE_STRING = "[QVH264Decoder] nalu type error (maybe 31).";
const char* const QVDECODER_NALU_IDR_INVALIDATE_STRING = "[QVH264Decoder] idr not found.";
const char* const QVDECODER_QUEUE_BACKGROUND_ERROR_STRING = "[QVH264Decoder] enqueue nalu on background.";
const char* const QVDECODER_QUEUE_CALLBACK_ERROR_STRING = "[QVH264Decoder] callback error.";
const char* const QVDECODER_NO_MEMORY_STRING = "[QVH264Decoder] no memory.";
const char* const QVDECODER_DATA_INVALIDATE_STRING = "[QVH264Decoder] input data invalidate.";

// One text per value of the five-bit NAL unit type, indexed by the type itself.
const char* const h264naluTypesStrings[32] = {
    "0: Unspecified (non-VCL)",
    "1: Coded slice of a non-IDR picture (VCL)",
    "2: Coded slice data partition A (VCL)",
    "3: Coded slice data partition B (VCL)",
    "4: Coded slice data partition C (VCL)",
    "5: Coded slice of an IDR picture (VCL)",
    "6: Supplemental enhancement information (SEI) (non-VCL)",
    "7: Sequence parameter set (non-VCL)",
    "8: Picture parameter set (non-VCL)",
    "9: Access unit delimiter (non-VCL)",
    "10: End of sequence (non-VCL)",
    "11: End of stream (non-VCL)",
    "12: Filler data (non-VCL)",
    "13: Sequence parameter set extension (non-VCL)",
    "14: Prefix NAL unit (non-VCL)",
    "15: Subset sequence parameter set (non-VCL)",
    "16: Reserved (non-VCL)",
    "17: Reserved (non-VCL)",
    "18: Reserved (non-VCL)",
    "19: Coded slice of an auxiliary coded picture without partitioning (non-VCL)",
    "20: Coded slice extension (non-VCL)",
    "21: Coded slice extension for depth view components (non-VCL)",
    "22: Reserved (non-VCL)",
    "23: Reserved (non-VCL)",
    "24: STAP-A Single-time aggregation packet (non-VCL)",
    "25: STAP-B Single-time aggregation packet (non-VCL)",
    "26: MTAP16 Multi-time aggregation packet (non-VCL)",
    "27: MTAP24 Multi-time aggregation packet (non-VCL)",
    "28: FU-A Fragmentation unit (non-VCL)",
    "29: FU-B Fragmentation unit (non-VCL)",
    "30: Unspecified (non-VCL)",
    "31: Unspecified (non-VCL)",
};

namespace {

// 3840 x 2160 = 8,294,400 pixels; anything larger is decoded or scaled down to this size.
constexpr double kQV4KArea = 3840.0 * 2160.0;
// Only the four-byte form of the start code is recognized.
constexpr uint32_t kQVStartCodeSize = 4;
// The shortest unit with a header byte after its start code.
constexpr size_t kQVMinUnitSize = 5;

// The caller guarantees that four bytes are readable at p.
bool qvIsStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// Old sessions are closed here so that neither the decode queue nor the main
// thread waits for it. Never destroyed: closes may be queued at exit.
const std::shared_ptr<os::DispatchQueue>& qvSessionCloseQueue() {
    // Allocated once and never freed, so closes queued during exit still find the queue.
    static auto* queue =
        new std::shared_ptr<os::DispatchQueue>(os::DispatchQueue::create("quorvane.h264Close"));
    return *queue;
}

// The delegate is often a view, which must end on the main thread. A
// reference taken on a decoder thread is let go there: when the application
// has let the view go meanwhile, that reference is the last one.
void releaseOnMain(std::shared_ptr<QVH264DataDelegate>&& delegate) {
    // The lambda owns the last reference it may hold, so the delegate is destroyed when the main
    // queue runs it.
    if (delegate)
        os::DispatchQueue::main()->async([held = std::move(delegate)]() mutable { held.reset(); });
}

} // namespace

// Copies the half-open range [start, end); a null pointer, a negative start or an empty range
// gives an empty unit of length 0.
QVH264Data QVH264Data::initWithData(const uint8_t* bytes, int32_t start, int32_t end) {
    QVH264Data d;
    if (bytes && end > start && start >= 0) {
        d.data.assign(bytes + start, bytes + end);
        d.length = static_cast<uint32_t>(end - start);
    }
    return d;
}

// Each unit keeps its own start code. For example, a 20-byte buffer with codes at offsets 0 and 10
// gives the units [0, 10) and [10, 20). A buffer without any code gives no units.
std::vector<QVH264Data> QVH264SplitAccessUnit(const uint8_t* bytes, size_t size) {
    std::vector<QVH264Data> units;
    // Offsets are stored as int32_t, so larger buffers are refused.
    if (!bytes || size < kQVStartCodeSize || size > static_cast<size_t>(INT32_MAX))
        return units;
    bool open = false;
    int32_t unitStart = 0;
    for (size_t i = 0; i + kQVStartCodeSize <= size; ++i) {
        if (!qvIsStartCode(bytes + i))
            continue;
        if (open) {
            units.push_back(QVH264Data::initWithData(bytes, unitStart, static_cast<int32_t>(i)));
            unitStart = static_cast<int32_t>(i);
        } else {
            open = true; // the first unit starts at the buffer's start, whatever precedes its code
        }
        // Together with the loop's ++i, this skips the four code bytes, so the 01 that ends a code
        // is never read as part of the next one.
        i += kQVStartCodeSize - 1;
    }
    if (open)
        units.push_back(QVH264Data::initWithData(bytes, unitStart, static_cast<int32_t>(size)));
    return units;
}

// Each queue name carries the decoder's address, which keeps the names of different decoders
// apart. The observers hold only a weak reference, so a notification after destruction does
// nothing.
std::shared_ptr<QVH264Decoder> QVH264Decoder::init() {
    std::shared_ptr<QVH264Decoder> d(new QVH264Decoder());
    char name[64];
    std::snprintf(name, sizeof name, "quorvane.h264Decode.%p", static_cast<void*>(d.get()));
    d->m_decodeQueue = os::DispatchQueue::create(name);
    std::snprintf(name, sizeof name, "quorvane.h264Callback.%p", static_cast<void*>(d.get()));
    d->m_callbackQueue = os::DispatchQueue::create(name);
    std::weak_ptr<QVH264Decoder> weak = d;
    auto& center = os::NotificationCenter::defaultCenter();
    center.addObserver(d.get(), std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->applicationWillResignActive();
                       });
    center.addObserver(d.get(), std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->applicationDidBecomeActive();
                       });
    return d;
}

// Observers go first, so no notification reaches a half-destroyed decoder.
QVH264Decoder::~QVH264Decoder() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
    std::shared_ptr<os::VideoDecodeSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = std::move(m_session);
        m_formatDesc.reset();
    }
    // The session is taken out under the lock but invalidated after it is released, so a session
    // callback that takes the same mutex cannot deadlock with this.
    if (session)
        session->invalidate();
}

// These accessors take m_mutex because the decode queue, the callback queue and the application
// thread all reach the same fields.
QVSize QVH264Decoder::decoderSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoderSize;
}

void QVH264Decoder::setDecoderSize(QVSize size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoderSize = size;
}

std::shared_ptr<QVH264DataDelegate> QVH264Decoder::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void QVH264Decoder::setDelegate(std::weak_ptr<QVH264DataDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<const os::VideoFormatDescription> QVH264Decoder::formatDesc() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_formatDesc;
}

bool QVH264Decoder::hasDecompressionSession() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session != nullptr;
}

// The error state has its own mutex, so reporting an error never waits on session work.
uint64_t QVH264Decoder::errorCode() const {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_errorCode;
}

const char* QVH264Decoder::stringForErrorCode(uint64_t code) {
    switch (code) {
    case 1:
        return QVDECODER_NALU_SPS_INVALIDATE_STRING;
    case 2:
        return QVDECODER_NALU_PPS_INVALIDATE_STRING;
    case 3:
        return QVDECODER_NALU_TYPE_INVALIDATE_STRING;
    case 4:
        return QVDECODER_NALU_IDR_INVALIDATE_STRING;
    case 5:
        return QVDECODER_QUEUE_BACKGROUND_ERROR_STRING;
    case 6:
        return QVDECODER_QUEUE_CALLBACK_ERROR_STRING;
    case 7:
        return QVDECODER_NO_MEMORY_STRING;
    case 8:
        return QVDECODER_DATA_INVALIDATE_STRING;
    default:
        return QVDECODER_NO_ERROR_STRING;
    }
}

void QVH264Decoder::setNote(const char* note) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_err = note;
}

// The same code is logged only once in a row: a repeat returns before logging and leaves any
// pending note for a later code.
void QVH264Decoder::failWithErrorCode(uint64_t code) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    if (code == m_errorCode)
        return;
    m_errorCode = code;
    if (m_err && *m_err)
        os::log("[WARN]%s err: %s\n", stringForErrorCode(code), m_err);
    else
        os::log("[WARN]%s", stringForErrorCode(code));
    // A note describes one report only, so it is cleared once it has been logged.
    m_err = "";
}

// The trailing timestamp argument is unused. The bytes are copied because the caller's buffer may
// be gone by the time the queued decode runs.
void QVH264Decoder::decodeRawVideoFrame(const uint8_t* bytes, uint32_t size, uint64_t) {
    if (!bytes || size == 0) {
        failWithErrorCode(8);
        return;
    }
    // While in the background no frame is queued; applicationDidBecomeActive rebuilds the session.
    if (m_isBackground.load()) {
        failWithErrorCode(5);
        return;
    }
    // The allocation is nothrow and bad_alloc is caught, so a failed copy turns into error 7
    // instead of an exception.
    auto copy = std::shared_ptr<std::vector<uint8_t>>(new (std::nothrow) std::vector<uint8_t>());
    try {
        if (copy)
            copy->assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        copy.reset();
    }
    if (!copy) {
        failWithErrorCode(7);
        return;
    }
    // Already on the decode queue, the frame is decoded at once, which keeps it in order with the
    // work already running.
    if (m_decodeQueue->isCurrent()) {
        decodeData(copy->data(), size);
        return;
    }
    // The captured shared pointer keeps the decoder alive until the queued decode has run.
    m_decodeQueue->async([self = shared_from_this(), copy] {
        self->decodeData(copy->data(), static_cast<uint32_t>(copy->size()));
    });
}

void QVH264Decoder::decodeData(const uint8_t* bytes, uint32_t size) {
    // The first unit's type is read from byte 4: a shorter buffer has none.
    if (!bytes || size < kQVMinUnitSize) {
        failWithErrorCode(8);
        return;
    }
    // For example, a buffer starting 00 00 00 01 67 has type 0x67 & 0x1f = 7, an SPS. Any other
    // first type is refused until a format description exists.
    if ((bytes[4] & 0x1f) != 7 && !formatDesc()) {
        setNote("no idr and description is nil");
        failWithErrorCode(3);
        return;
    }
    const std::vector<QVH264Data> units = QVH264SplitAccessUnit(bytes, size);
    if (units.empty())
        return;
    // The mode is read once, so a change while this buffer is being decoded does not take effect
    // until the next buffer.
    const bool decodeMode = m_isVideoToolBox.load();
    int status = 0;
    std::vector<uint8_t> frame;
    int lastType = -1;
    for (size_t i = 0; i < units.size(); ++i) {
        const QVH264Data& unit = units[i];
        // Resetting lastType means a final unit that is too short makes the switch below return
        // without decoding.
        if (unit.length < kQVMinUnitSize) {
            lastType = -1; // a unit without a header byte: skipped
            continue;
        }
        const int type = unit.data[4] & 0x1f;
        lastType = type;
        // The SPS is stored with its start code, and its size is counted with it too; the
        // description skips the code later.
        if (type == 7) {
            m_spsSize = static_cast<int32_t>(unit.length);
            m_sps = unit.data;
            continue;
        }
        if (type == 8) {
            m_ppsSize = static_cast<int32_t>(unit.length);
            // An SPS shorter than five bytes, start code included, counts as absent.
            if (m_sps.size() < kQVMinUnitSize) {
                // The description needs both sets: a PPS with no SPS held is dropped.
                setNote("pps without sps");
                failWithErrorCode(1);
                continue;
            }
            int formatStatus = 0;
            auto format = os::VideoFormatDescription::createFromH264ParameterSets(
                m_sps.data() + kQVStartCodeSize, m_sps.size() - kQVStartCodeSize,
                unit.data.data() + kQVStartCodeSize, unit.length - kQVStartCodeSize, 4, &formatStatus);
            if (!format) {
                os::log("[QVH264Decoder] \t\t Format Description ERROR type: %d", formatStatus);
                // A non-zero status stops decoding of the frame in this buffer, but later units
                // are still parsed.
                status = formatStatus;
                continue;
            }
            std::shared_ptr<os::VideoDecodeSession> session;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_formatDesc = format;
                session = m_session;
            }
            // A missing session, or one that cannot take the new description, is replaced; the
            // second check covers a replacement that failed.
            if (decodeMode && (!session || !session->canAcceptFormatDescription(*format))) {
                os::log("[QVH264Decoder] [QVH264Decoder] reset DecompSession : SPS PPS changed");
                createDecompSession();
            }
            if (decodeMode && !hasDecompressionSession())
                createDecompSession();
            continue;
        }
        // Every other unit goes into the sample, its start code replaced by
        // its payload length.
        const uint32_t n = unit.length - kQVStartCodeSize;
        // Big-endian payload length: a 1000-byte unit has n = 996 and gets the prefix 00 00 03 E4.
        frame.insert(frame.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        frame.insert(frame.end(), unit.data.begin() + kQVStartCodeSize, unit.data.end());
    }

    // Only the type of the buffer's last unit decides whether the sample is decoded.
    switch (lastType) {
    case 1:
        // After a session rebuilt by recreateDecompSession, non-IDR slices are refused until an
        // IDR slice arrives.
        if (m_restoreFromBackground) {
            setNote("back from background");
            failWithErrorCode(1);
            return;
        }
        break;
    case 5:
        // An IDR slice needs no earlier picture, so decoding may resume from it.
        m_restoreFromBackground = false;
        break;
    case 30:
    case 31:
        setNote("nalu is 31/30");
        failWithErrorCode(3);
        return;
    default:
        return; // SEI, delimiter, parameter sets: nothing to decode
    }
    if (status != 0 || frame.empty())
        return;
    os::SampleBuffer sample;
    // The description is read again under the lock, because session recreation may run between the
    // parsing above and this point.
    sample.format = formatDesc();
    if (!sample.format) {
        os::log("[QVH264Decoder] \t\t SampleBufferCreate: \t %s", "failed...");
        return;
    }
    sample.data = std::move(frame);
    if (decodeMode) {
        // A sample that counts no items is not given to the session.
        if (sample.numSamples() == 0) {
            os::log("[QVH264Decoder] sampleBuffer items == 0");
            return;
        }
        std::shared_ptr<os::VideoDecodeSession> session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = m_session;
        }
        // Without a session, the failure is logged under the same code the session returns for an
        // invalid session.
        const int decodeStatus = session ? session->decodeFrame(sample) : os::kVideoDecodeInvalidSessionErr;
        if (decodeStatus == os::kVideoDecodeBadDataErr)
            os::log("[QVH264Decoder] Video hard decode  BadData status = %d ，nalutype : %d", decodeStatus,
                    lastType);
        else if (decodeStatus == os::kVideoDecodeInvalidSessionErr)
            os::log("[QVH264Decoder] Video hard decode  InvalidSessionErr status = %d ，nalutype : %d",
                    decodeStatus, lastType);
        else if (decodeStatus != 0)
            os::log("[QVH264Decoder] Video hard decode failed status = %d , nalutype : %d", decodeStatus,
                    lastType);
        return;
    }
    // Outside decode mode the sample goes to the delegate as is, marked to be shown at once.
    sample.displayImmediately = true;
    auto d = delegate();
    if (d && d->respondsToOnAVSampleBuffer())
        d->onAVSampleBuffer(this, sample);
    releaseOnMain(std::move(d));
}

bool QVH264Decoder::createDecompSession() {
    // No session is made in the background; applicationDidBecomeActive calls this again.
    if (m_isBackground.load())
        return false;
    std::shared_ptr<os::VideoDecodeSession> old;
    std::shared_ptr<const os::VideoFormatDescription> format;
    QVSize size;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old session is taken out under the lock, so no decode reaches it once the new one is
        // being built.
        old = std::move(m_session);
        format = m_formatDesc;
        size = m_decoderSize;
    }
    if (old) {
        // Invalidating may block until outstanding frames finish, so it runs on the close queue,
        // which holds the last reference to the old session.
        qvSessionCloseQueue()->async([old] {
            os::log("[QVH264Decoder] Video Decompression Invalidate session BEGIN");
            old->invalidate();
            os::log("[QVH264Decoder] Video Decompression Invalidate session DONE");
        });
    }
    os::VideoDecodeSession::DestinationAttributes attributes;
    attributes.pixelFormat = m_outputPixelType.load();
    os::log("[QVH264Decoder] createDecompSession decode size  width:%f height:%f", size.width, size.height);
    // For example, a 7680x4320 stream (33,177,600 pixels) is decoded to 3840x2160, and a 4320x7680
    // one to 2160x3840. When no size is set, the area is 0 and the width and height attributes
    // stay as defaulted.
    if (size.width * size.height > kQV4KArea) {
        attributes.width = size.width > size.height ? 3840 : 2160;
        attributes.height = size.width > size.height ? 2160 : 3840;
        os::log("[QVH264Decoder] createDecompSession decode size > 4K");
    } else {
        os::log("[QVH264Decoder] createDecompSession decode size <= 4K");
    }
    int status = os::kVideoDecodeParameterErr;
    std::shared_ptr<os::VideoDecodeSession> session;
    if (format) {
        // The session calls back synchronously inside decodeFrame, on the
        // decode queue, while a queued decode holds the decoder.
        void* refCon = this;
        // The presentation time is passed on in milliseconds: 1.5 s becomes 1500 at scale 1000.
        session = os::VideoDecodeSession::create(
            format, attributes,
            [refCon](int st, uint32_t flags, std::shared_ptr<os::PixelBuffer> picture, double pts) {
                QVDecompressionSessionDecodeFrameCallback(refCon, nullptr, st, flags, picture,
                                                          static_cast<int64_t>(pts * 1000), 1000);
            },
            &status);
    }
    os::log("[QVH264Decoder] Video Decompression Session Create: \t %s",
            session ? "successful!" : "failed...");
    if (!session) {
        os::log("[QVH264Decoder] \t\t VTD ERROR type: %d", status);
        return false;
    }
    os::log("[QVH264Decoder] Vidoe hard decodeSession set property RealTime status = %d",
            session->setRealTime(true));
    // The new session is published only once it was created and set to real time.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session = std::move(session);
    return true;
}

// The rebuild is hopped onto the decode queue so it cannot run in the middle of a decode.
void QVH264Decoder::recreateDecompSession() {
    if (!m_decodeQueue->isCurrent()) {
        // The session is used on the decode queue: replace it there.
        m_decodeQueue->async([self = shared_from_this()] { self->recreateDecompSession(); });
        return;
    }
    // Pictures from the new session may need an IDR first, so non-IDR slices are held back until
    // one arrives.
    m_restoreFromBackground = true;
    createDecompSession();
}

QVSize QVH264Decoder::resetH264DecoderSize(QVSize size) {
    const bool above4K = size.width * size.height > kQV4KArea;
    // Only a size above 4K is kept; any other size stores an empty size, which leaves the session
    // at the stream's own size.
    const QVSize wanted = above4K ? size : QVSize{};
    QVSize old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_decoderSize;
        if (!(old == wanted))
            m_decoderSize = wanted;
    }
    // The session is rebuilt only when the stored size changed, so repeated calls with the same
    // size are free.
    if (!(old == wanted)) {
        os::log("[QVH264Decoder] resizeH264DecoderSize size=%f*%f decoderSize=%f*%f", size.width, size.height,
                old.width, old.height);
        recreateDecompSession();
    }
    if (!above4K)
        return size;
    // The capped size follows the orientation: 4320x7680 gives 2160x3840.
    return size.width > size.height ? QVSize{3840, 2160} : QVSize{2160, 3840};
}

void QVH264Decoder::applicationWillResignActive() {
    m_isBackground = true;
}

// Only a real return from the background rebuilds the session, since a session may have been lost
// there.
void QVH264Decoder::applicationDidBecomeActive() {
    if (!m_isBackground.load())
        return;
    m_isBackground = false;
    recreateDecompSession();
}

// The picture is scaled down to the given size as NV12 and both planes are converted. When the
// decoder has no output type set, full-range 4:2:0 bi-planar is used.
std::shared_ptr<os::PixelBuffer>
QVH264Decoder::scalePixelBuffer(const std::shared_ptr<os::PixelBuffer>& source, QVSize size) {
    if (!source || source->planeCount() < 2)
        return nullptr;
    os::FourCC type = m_outputPixelType.load();
    if (type == 0)
        type = os::kPixelFormat420f;
    auto out = os::PixelBuffer::create(static_cast<int>(size.width), static_cast<int>(size.height), type);
    if (!out || out->planeCount() < 2) {
        os::log("[QVH264Decoder] 无法创建输出像素缓冲区，错误代码: %d", os::kVideoDecodeAllocationFailedErr);
        return nullptr;
    }
    // The scaler is built for this one picture and freed right after scaling.
    SwsContext* sws = sws_getContext(source->width(), source->height(), AV_PIX_FMT_NV12, out->width(),
                                     out->height(), AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) {
        os::log("[QVH264Decoder] 无法创建输出像素缓冲区，错误代码: %d", os::kVideoDecodeAllocationFailedErr);
        return nullptr;
    }
    const uint8_t* src[4] = {source->plane(0).base, source->plane(1).base, nullptr, nullptr};
    const int srcStride[4] = {source->plane(0).bytesPerRow, source->plane(1).bytesPerRow, 0, 0};
    uint8_t* dst[4] = {out->plane(0).base, out->plane(1).base, nullptr, nullptr};
    const int dstStride[4] = {out->plane(0).bytesPerRow, out->plane(1).bytesPerRow, 0, 0};
    const int rows = sws_scale(sws, src, srcStride, 0, source->height(), dst, dstStride);
    sws_freeContext(sws);
    if (rows <= 0) {
        os::log("[QVH264Decoder] 无法创建输出像素缓冲区，错误代码: %d", os::kVideoDecodeAllocationFailedErr);
        return nullptr;
    }
    // The attachments are copied from the source, so the scaled picture keeps them.
    for (const auto& [key, value] : source->attachments())
        out->setAttachment(key, value);
    return out;
}

// Runs on the decode queue, inside the session's callback.
void QVH264Decoder::deliverPicture(std::shared_ptr<os::PixelBuffer> picture) {
    if (m_isBackground.load()) {
        os::log("[QVH264Decoder] [Warning] Decoder callback background");
        return;
    }
    auto d = delegate();
    const bool takes = d && d->respondsToOnCVImageBufferRef();
    // The delegate reference taken here is released on the main thread, because this thread may
    // hold the last one.
    releaseOnMain(std::move(d));
    if (!takes)
        return;
    // The size is read before the picture is moved into the lambda.
    const unsigned long w = static_cast<unsigned long>(picture->width());
    const unsigned long h = static_cast<unsigned long>(picture->height());
    m_callbackQueue->async([self = shared_from_this(), picture = std::move(picture), w, h] {
        // The delegate is looked up again: it may have gone meanwhile.
        auto delegate = self->delegate();
        if (delegate && delegate->respondsToOnCVImageBufferRef())
            delegate->onCVImageBufferRef(self.get(), picture, w, h);
        releaseOnMain(std::move(delegate));
    });
}

// Called from the session's callback with the decoder as refCon; that pointer is not owned here.
void QVDecompressionSessionDecodeFrameCallback(void* decompressionOutputRefCon, void*, int32_t status,
                                               uint32_t infoFlags,
                                               const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                                               int64_t presentationTimeValue, int32_t presentationTimeScale) {
    auto* decoder = static_cast<QVH264Decoder*>(decompressionOutputRefCon);
    if (status != 0 || !imageBuffer) {
        // A time scale below 1 is logged as time 0 instead of being divided by.
        const double seconds = presentationTimeScale < 1 ? 0.0
                                                         : static_cast<double>(presentationTimeValue) /
                                                               static_cast<double>(presentationTimeScale);
        os::log("[QVH264Decoder]callback Error decompresssing frame at time: %.3f error: %d infoFlags: %u",
                seconds, status, infoFlags);
        return;
    }
    if (!decoder)
        return;
    std::shared_ptr<os::PixelBuffer> picture = imageBuffer;
    const double area = static_cast<double>(picture->width()) * static_cast<double>(picture->height());
    if (area > kQV4KArea) {
        // The orientation is kept: a portrait picture is scaled to 2160x3840 and any other to
        // 3840x2160.
        const QVSize target = picture->width() < picture->height() ? QVSize{2160, 3840} : QVSize{3840, 2160};
        picture = decoder->scalePixelBuffer(picture, target);
        if (!picture)
            return; // a picture whose scaling failed is dropped, never delivered empty
        os::log("[QVH264Decoder] decoed scalePixelBuffer  width %zu height %zu",
                static_cast<size_t>(picture->width()), static_cast<size_t>(picture->height()));
    }
    // Background checks and delegate lookups happen in deliverPicture.
    decoder->deliverPicture(std::move(picture));
}
