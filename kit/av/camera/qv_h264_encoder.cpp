/*
 * Encodes BGRA pictures to H.264 on a serial queue and hands the delegate raw NAL units, with the
 * parameter sets first after each clear of AVCSent. Callers read settings from the configuration
 * under m_configMutex; the queue rebuilds the session from that copy, so it never reads the
 * configuration itself. encode feeds the session, and the session's output callback reaches
 * didCompressH264, which cuts each sample into units with walkLengthPrefixedUnits. m_isCancelled
 * and m_isBackground gate encode: a reset sets m_isCancelled at once, and only a successful
 * rebuild on the queue clears it.
 */
#include "kit/av/camera/qv_h264_encoder.h"

#include <chrono>
#include <cinttypes>

#include "os/application.h"
#include "os/log.h"
#include "os/notification_center.h"

// Observed in initWithVideoStreamConfiguration; receiving it clears m_AVCSent so the next key
// frame carries the parameter sets again.
const char* const QVNotificationResetAVCCofig = "quorvane.notification.resetAVC";

namespace {

// The frame reference handed through the session: the picture's time stamp.
struct QVH264FrameRef {
    // Milliseconds of the steady clock when the camera picture entered encode; it arrives in the
    // output callback as the frame's time stamp.
    uint64_t timestamp;
};

// steady_clock is monotonic but its epoch is unspecified, so only differences between these values
// mean anything.
uint64_t qvMediaClockMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

std::shared_ptr<QVH264Encoder>
QVH264Encoder::initWithVideoStreamConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration) {
    // The constructor is private, so make_shared cannot reach it. The session is made after this
    // line because weak_from_this is empty until a shared_ptr owns the object.
    std::shared_ptr<QVH264Encoder> encoder(new QVH264Encoder(std::move(configuration)));
    Settings settings;
    {
        std::lock_guard<std::mutex> lock(encoder->m_configMutex);
        settings = encoder->m_settings;
    }
    // The first session is made here, on the constructing thread.
    encoder->createEncodingSession(settings);
    // Every observer holds the encoder weakly, so a notification neither keeps it alive nor calls
    // into a destroyed one. encoder.get() is the token the destructor removes.
    std::weak_ptr<QVH264Encoder> weak = encoder;
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    center.addObserver(encoder.get(), std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->appWillResignActive();
                       });
    center.addObserver(encoder.get(), std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->appDidBecomeActive();
                       });
    center.addObserver(encoder.get(), std::string(QVNotificationResetAVCCofig), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = weak.lock())
                               self->receiveResendIDRNotification();
                       });
    return encoder;
}

QVH264Encoder::QVH264Encoder(std::shared_ptr<QVLiveVideoConfiguration> configuration)
    : m_configuration(std::move(configuration)),
      m_videoEncodingQueue(os::DispatchQueue::create("com.quorvane.h264Encoder")) {
    if (m_configuration)
        m_settings = readSettings(*m_configuration);
}

QVH264Encoder::~QVH264Encoder() {
    // Queued work already returns once the weak lock fails; setting the flag also makes any encode
    // that still runs drop its picture.
    m_isCancelled = true;
    // No queued work runs any more (it holds the encoder weakly), so the
    // session is ours here whichever thread drops the last reference.
    if (m_encodingSession) {
        os::log("[QVH264Encoder] clean video encoding session");
        m_encodingSession->invalidate();
        m_encodingSession.reset();
    }
    os::NotificationCenter::defaultCenter().removeObserver(this);
    os::log("[QVH264Encoder] dealloc");
}

// Called under m_configMutex, except from the constructor, where no other thread can see the
// object yet.
QVH264Encoder::Settings QVH264Encoder::readSettings(QVLiveVideoConfiguration& configuration) {
    Settings s;
    const os::Size size = configuration.videoSize();
    s.width = static_cast<int32_t>(size.width);
    s.height = static_cast<int32_t>(size.height);
    s.frameRate = configuration.videoFrameRate();
    s.keyInterval = configuration.videoMaxKeyframeInterval();
    // Both are divisors below: a 0 would divide by zero.
    if (s.frameRate == 0) {
        os::log("[QVH264Encoder] frame rate 0 read as 1");
        s.frameRate = 1;
    }
    if (s.keyInterval == 0) {
        os::log("[QVH264Encoder] key-frame interval 0 read as 1");
        s.keyInterval = 1;
    }
    s.bitRate = configuration.videoBitRate();
    s.description = configuration.description();
    return s;
}

void QVH264Encoder::createEncodingSession(const Settings& settings) {
    // Stored even when creation fails; encode reads it only while a session exists.
    m_sessionSettings = settings;
    std::weak_ptr<QVH264Encoder> weak = weak_from_this();
    int32_t status = os::kVTOk;
    auto session = os::VideoEncodeSession::create(
        settings.width, settings.height,
        [weak](int32_t st, const os::EncodedSample* sample, void* ref) {
            if (auto self = weak.lock()) {
                self->didCompressH264(st, sample, ref);
            } else {
                delete static_cast<QVH264FrameRef*>(ref);
            }
        },
        &status);
    // On failure m_encodingSession stays empty and m_isCancelled keeps its value. After resetWith
    // it is true, so encode drops every picture until the next reset.
    if (!session) {
        os::log("[QVH264Encoder] create h264 encoding session failed, status:%lld config %s",
                static_cast<long long>(status), settings.description.c_str());
        return;
    }
    // Set before prepareToEncodeFrames, so it keeps the new rate even when that call fails.
    m_currentVideoBitRate = settings.bitRate;
    session->setMaxKeyFrameInterval(static_cast<int32_t>(settings.keyInterval));
    // Integer quotient: an interval of 25 at 25 fps logs 1, and an interval of 10 at 25 fps logs
    // 0.
    os::log("[QVH264Encoder] frameDuration:%" PRIu64 " %d %d", settings.keyInterval / settings.frameRate,
            static_cast<int>(settings.keyInterval), static_cast<int>(settings.frameRate));
    session->setExpectedFrameRate(static_cast<double>(settings.frameRate));
    session->setAverageBitRate(settings.bitRate);
    // One and a half times the average bit rate, divided by 8 through the 0.125; for 550000 the
    // limit is 103125.
    session->setDataRateLimits(settings.bitRate * 1.5 * 0.125, 1);
    session->setRealTime(true);
    session->setProfileLevel(os::VideoEncodeSession::Profile::Main);
    session->setAllowFrameReordering(false);
    session->setEntropyMode(os::VideoEncodeSession::Entropy::CABAC);
    status = session->prepareToEncodeFrames();
    if (status != os::kVTOk) {
        os::log("[QVH264Encoder] create h264 encoding session failed, status:%lld config %s",
                static_cast<long long>(status), settings.description.c_str());
        return;
    }
    m_encodingSession = std::move(session);
    // Only a fully prepared session clears the flag that resetWith set.
    m_isCancelled = false;
}

void QVH264Encoder::resetEncodingSession() {
    Settings settings;
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        // On the queue (encode's failure path) the configuration is not read again; the cached
        // m_settings is used, keeping the queue off an object the capture may be touching.
        if (m_configuration && !m_videoEncodingQueue->isCurrent())
            m_settings = readSettings(*m_configuration);
        settings = m_settings;
    }
    resetWith(settings);
}

void QVH264Encoder::resetWith(const Settings& settings) {
    // Set on the caller's thread before the rebuild is queued, so pictures already waiting on the
    // queue are dropped instead of reaching the old session.
    m_isCancelled = true;
    std::weak_ptr<QVH264Encoder> weak = weak_from_this();
    m_videoEncodingQueue->async([weak, settings] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_encodingSession) {
            // Pending frames are completed before invalidation, so their output callbacks run
            // before the session is destroyed.
            self->m_encodingSession->completeFrames();
            self->m_encodingSession->invalidate();
            self->m_encodingSession.reset();
        }
        // Runs on the queue, which is why m_encodingSession needs no lock.
        self->createEncodingSession(settings);
    });
}

void QVH264Encoder::setConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration) {
    // m_isBackground is only ever set when background running is off, so with it on a new
    // configuration is always taken.
    if (m_isBackground)
        return;
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_configuration = std::move(configuration);
    }
    resetEncodingSession();
}

std::shared_ptr<QVLiveVideoConfiguration> QVH264Encoder::configuration() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_configuration;
}

bool QVH264Encoder::hasEncodingSession() {
    bool has = false;
    // Blocks until the queue has run everything queued before it, so the answer reflects any
    // pending rebuild.
    m_videoEncodingQueue->sync([&] { has = m_encodingSession != nullptr; });
    return has;
}

void QVH264Encoder::appWillResignActive() {
    if (!m_isSupportBackgroundRunning)
        m_isBackground = true;
}

void QVH264Encoder::appDidBecomeActive() {
    if (m_isSupportBackgroundRunning)
        return;
    // The reset runs first: m_isCancelled becomes true before m_isBackground turns false, so no
    // picture slips onto the old session. Clearing m_AVCSent sends the parameter sets again with
    // the next key frame.
    resetEncodingSession();
    m_isBackground = false;
    m_AVCSent = false;
}

void QVH264Encoder::encodeImageBuffer(std::shared_ptr<os::PixelBuffer> pixelBuffer) {
    std::weak_ptr<QVH264Encoder> weak = weak_from_this();
    // The pixel buffer moves into the task and stays alive until the task has run.
    m_videoEncodingQueue->async([weak, pixelBuffer = std::move(pixelBuffer)]() mutable {
        if (auto self = weak.lock())
            self->encode(std::move(pixelBuffer), true);
    });
}

void QVH264Encoder::encodeSampleBuffer(std::shared_ptr<os::PixelBuffer> pixelBuffer) {
    std::weak_ptr<QVH264Encoder> weak = weak_from_this();
    // The sample is held until its work on the queue is done, dropped or not.
    m_videoEncodingQueue->async([weak, pixelBuffer = std::move(pixelBuffer)]() mutable {
        if (auto self = weak.lock())
            self->encode(std::move(pixelBuffer), false);
    });
}

void QVH264Encoder::encode(std::shared_ptr<os::PixelBuffer> pixelBuffer, bool camera) {
    // The gate comes before the count, so dropped pictures do not advance m_frameCount; while
    // inactive the count stays where it was.
    if (m_isBackground || m_isCancelled || !pixelBuffer)
        return;
    // Pre-increment, so the first picture has count 1.
    const uint64_t count = ++m_frameCount;
    // When a session is missing, this picture is counted and lost. resetWith sets m_isCancelled,
    // so pictures behind it are dropped until the rebuild succeeds; with three pictures and a
    // failing session the count ends at 1.
    if (!m_encodingSession) {
        // Made on the queue from the settings already read: the picture is lost.
        Settings settings;
        {
            std::lock_guard<std::mutex> lock(m_configMutex);
            settings = m_settings;
        }
        resetWith(settings);
        return;
    }
    // Uses the settings the live session was built from, not m_settings, so the key interval and
    // rate match that session.
    const Settings& s = m_sessionSettings;
    os::EncodePicture picture;
    picture.width = pixelBuffer->width();
    picture.height = pixelBuffer->height();
    // Only BGRA is fed to the session. Other formats are logged and dropped, already counted, and
    // no reset follows.
    if (pixelBuffer->pixelFormat() == os::kPixelFormatBGRA) {
        picture.format = os::EncodePicture::Format::BGRA;
        picture.planes[0] = pixelBuffer->plane(0).base;
        picture.bytesPerRow[0] = static_cast<size_t>(pixelBuffer->plane(0).bytesPerRow);
    } else {
        os::log("[QVH264Encoder] encode frame error: %d", static_cast<int>(os::kVTParameterErr));
        return;
    }
    int32_t status;
    if (camera) {
        // With interval 25 the counts 25, 50, 75 and 100 are forced key frames; with interval 1
        // every picture is one.
        const bool key = count % static_cast<uint32_t>(s.keyInterval) == 0;
        // Ownership of the ref passes to the output callback only when encodeFrame succeeds.
        auto* ref = new QVH264FrameRef{qvMediaClockMs()};
        status = m_encodingSession->encodeFrame(picture, static_cast<int64_t>(count),
                                                static_cast<int32_t>(s.frameRate), key, ref);
        if (status != os::kVTOk)
            delete ref; // never handed to the output
    } else {
        // No ref, so didCompressH264 leaves the time stamp at 0.
        status = m_encodingSession->encodeFrame(picture, static_cast<int64_t>(count), 1000, false, nullptr);
    }
    if (status != os::kVTOk) {
        os::log("[QVH264Encoder] encode frame error: %d", static_cast<int>(status));
        // Called on the queue, so the rebuild uses the cached m_settings.
        resetEncodingSession();
    }
}

void QVH264Encoder::walkLengthPrefixedUnits(
    const uint8_t* data, size_t length, const std::function<void(const uint8_t* unit, uint32_t size)>& each) {
    // A buffer of exactly 4 bytes yields no unit and no log line.
    if (length == 4)
        return;
    size_t offset = 0;
    do {
        if (length - offset < 4) {
            os::log("[QVH264Encoder] output unit at %zu of %zu has no whole length; walk stopped", offset,
                    length);
            return;
        }
        const uint32_t n =
            (static_cast<uint32_t>(data[offset]) << 24) | (static_cast<uint32_t>(data[offset + 1]) << 16) |
            (static_cast<uint32_t>(data[offset + 2]) << 8) | static_cast<uint32_t>(data[offset + 3]);
        // Compared against the remaining bytes, not as offset + 4 + n, so a length such as
        // 0xFFFFFFFF cannot overflow the sum; with 5 bytes it exceeds 1 and stops the walk.
        if (n > length - offset - 4) {
            os::log("[QVH264Encoder] output unit at %zu of %zu runs %u bytes past the end; walk stopped",
                    offset, length, static_cast<unsigned>(n - (length - offset - 4)));
            return;
        }
        each(data + offset + 4, n);
        offset += static_cast<size_t>(n) + 4;
    } while (offset + 4 < length);
    if (offset < length && length - offset < 4)
        os::log("[QVH264Encoder] output unit at %zu of %zu has no whole length; walk stopped", offset,
                length);
}

void QVH264Encoder::didCompressH264(int32_t status, const os::EncodedSample* sample, void* frameRef) {
    uint64_t timestamp = 0;
    // The ref is freed before any early return, so every path releases it.
    if (frameRef) {
        auto* ref = static_cast<QVH264FrameRef*>(frameRef);
        timestamp = ref->timestamp;
        delete ref;
    }
    // Samples without sync information are dropped whatever their status.
    if (!sample || !sample->notSync.has_value())
        return;
    const bool keyFrame = !*sample->notSync;
    if (status != os::kVTOk)
        return;
    // Locked once per sample, so every unit of one sample goes to the same delegate.
    auto delegate = m_delegate.lock();
    // Index 0 is the SPS and index 1 the PPS.
    if (keyFrame && !m_AVCSent) {
        std::vector<uint8_t> sps, pps;
        if (sample->format && sample->format->h264ParameterSetAtIndex(0, sps) == os::kVTOk &&
            sample->format->h264ParameterSetAtIndex(1, pps) == os::kVTOk) {
            // Stored even without a delegate; m_AVCSent is set only after delivery, so the next
            // key frame tries again.
            m_sps = sps;
            m_pps = pps;
            if (delegate && delegate->gotSpsPps && !m_AVCSent) {
                delegate->gotSpsPps(m_sps, m_pps, static_cast<int32_t>(m_sps.size()),
                                    static_cast<int32_t>(m_pps.size()));
                m_AVCSent = true;
            }
        }
    }
    if (sample->data.empty())
        return;
    // Each unit gets its own frame and is passed to gotEncodedData as that frame's data, with the
    // sample's key-frame flag.
    walkLengthPrefixedUnits(sample->data.data(), sample->data.size(), [&](const uint8_t* unit, uint32_t n) {
        QVEncodedVideoFrame frame;
        frame.timestamp = timestamp;
        frame.data.assign(unit, unit + n);
        frame.isKeyFrame = keyFrame;
        frame.sps = m_sps;
        frame.pps = m_pps;
        if (delegate && delegate->gotEncodedData)
            delegate->gotEncodedData(frame.data, frame.isKeyFrame, static_cast<int32_t>(n));
    });
}
