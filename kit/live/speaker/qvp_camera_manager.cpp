/*
 * Runs camera capture and H.264 encoding for one live session, and sends the frames to the
 * publisher set through setVideoDataSender. The capture and encoder callbacks hold weak
 * references, so they keep the manager alive only while a callback runs. With hardware encoding
 * on, captured pixel buffers go to the encoder, and its SPS/PPS and frame callbacks send Annex B
 * units. Otherwise, raw BGRA frames are packed to tight rows and sent directly. One mutex guards
 * the encoder and the publisher pointer, and every send happens under it, so a cleared publisher
 * is never used mid-send. Sending also requires the player config's capture flag.
 */
#include "kit/live/speaker/qvp_camera_manager.h"

#include <cstring>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/records/qvp_live_player_config.h"
#include "kit/live/speaker/qvp_rtmp_publish.h"

namespace {

// The four-byte H.264 Annex B start code placed before each NAL unit.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

} // namespace

std::shared_ptr<QVPCameraManager> QVPCameraManager::create(std::shared_ptr<QVPLivePlayerConfig> config) {
    std::shared_ptr<QVPCameraManager> manager(new QVPCameraManager(std::move(config)));
    std::weak_ptr<QVPCameraManager> weak = manager;
    manager->m_captureDelegate = std::make_shared<QVVideoCaptureDelegate>();
    // A weak capture prevents a cycle: the capture owns the delegate, the delegate owns this
    // lambda, and the manager owns the capture.
    manager->m_captureDelegate->captureOutput = [weak](QVVideoCapture&, const uint8_t* data, int32_t size,
                                                       int32_t width, int32_t height, uint64_t bytesPerRow,
                                                       const std::shared_ptr<os::PixelBuffer>& pixelBuffer) {
        if (auto self = weak.lock()) {
            self->captureOutput(data, size, width, height, bytesPerRow, pixelBuffer);
        }
    };
    manager->m_encoderDelegate = std::make_shared<QVH264EncoderDelegate>();
    manager->m_encoderDelegate->gotSpsPps = [weak](const std::vector<uint8_t>& sps,
                                                   const std::vector<uint8_t>& pps, int32_t spslen,
                                                   int32_t ppslen) {
        if (auto self = weak.lock()) {
            self->gotSpsPps(sps, pps, spslen, ppslen);
        }
    };
    manager->m_encoderDelegate->gotEncodedData = [weak](const std::vector<uint8_t>& data, bool key,
                                                        int32_t len) {
        if (auto self = weak.lock()) {
            self->gotEncodedData(data, key, len);
        }
    };
    return manager;
}

QVPCameraManager::QVPCameraManager(std::shared_ptr<QVPLivePlayerConfig> config)
    : m_livePlayerConfig(std::move(config)) {}

// The moved-out copy keeps the capture alive until the main queue stops it, even though the
// manager is already gone.
QVPCameraManager::~QVPCameraManager() {
    // The capture is driven from the main thread only; the last holder may be
    // a frame in flight on the processing queue.
    if (auto capture = std::move(m_videocapture)) {
        QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(
            [capture] { capture->setRunning(false); });
    }
}

void QVPCameraManager::startCaptureWithVideoConfig(
    const std::shared_ptr<QVLiveVideoConfiguration>& configuration) {
    if (!configuration) {
        return;
    }
    // The previous capture is stopped before it is replaced, so two captures never run at once.
    if (m_videocapture) {
        m_videocapture->setRunning(false);
    }
    m_videocapture = QVVideoCapture::initWithVideoConfiguration(configuration);
    m_videocapture->setDelegate(m_captureDelegate);
    m_videocapture->setRunning(true);
    auto manager = m_manager.lock();
    // With the player manager gone, the preview is cleared rather than left pointing at an old
    // view.
    m_videocapture->setPreView(manager ? manager->preview() : nullptr);
    // An orientation of 0 leaves the new capture's own default in place.
    if (configuration->outputImageOrientation() != 0) {
        m_videocapture->setOutputImageOrientation(configuration->outputImageOrientation());
    }
    prepareEncoder(configuration);
}

void QVPCameraManager::prepareEncoder(const std::shared_ptr<QVLiveVideoConfiguration>& configuration) {
    const os::Size size = configuration->videoSize();
    m_encodeWidth = static_cast<uint32_t>(size.width);
    m_encodeHeight = static_cast<uint32_t>(size.height);
    std::shared_ptr<QVH264Encoder> encoder = h264Encoder();
    // A reused encoder gets the new configuration. Its AVC flag is cleared so SPS/PPS are produced
    // again for the new session.
    if (encoder) {
        encoder->setDelegate(m_encoderDelegate);
        encoder->setConfiguration(configuration);
        encoder->setAVCSent(false);
        encoder->resetEncodingSession();
    } else {
        encoder = QVH264Encoder::initWithVideoStreamConfiguration(configuration);
        // The delegate is set before the encoder is published under the lock, so no other thread
        // sees the encoder without it.
        encoder->setDelegate(m_encoderDelegate);
        std::lock_guard<std::mutex> lock(m_lock);
        m_h264Encoder = encoder;
    }
}

void QVPCameraManager::closeCamera() {
    if (m_videocapture) {
        m_videocapture->setRunning(false);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_h264Encoder.reset();
}

void QVPCameraManager::rotateCamera() {
    if (m_videocapture) {
        // Switches between positions 1 and 2. Any other current value switches to 1.
        m_videocapture->setCaptureDevicePosition(m_videocapture->captureDevicePosition() == 1 ? 2 : 1);
    }
}

void QVPCameraManager::resetAVCConfig() {
    if (auto encoder = h264Encoder()) {
        encoder->setAVCSent(false);
    }
}

void QVPCameraManager::beautifyFace(bool on) {
    if (m_videocapture) {
        m_videocapture->setBeautyFace(on);
    }
}

void QVPCameraManager::setOutputImageOrientation(int64_t orientation) {
    m_outputImageOrientation = orientation;
    if (m_videocapture) {
        m_videocapture->setOutputImageOrientation(orientation);
    }
}

void QVPCameraManager::setVideoDataSender(void* publisher) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_videoDataSender = publisher;
}

void* QVPCameraManager::videoDataSender() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_videoDataSender;
}

std::shared_ptr<QVH264Encoder> QVPCameraManager::h264Encoder() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_h264Encoder;
}

bool QVPCameraManager::canCaptureCameraOut() const {
    return m_livePlayerConfig && m_livePlayerConfig->isCanCaptureCameraOut.load();
}

bool QVPCameraManager::send(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_videoDataSender) {
        return false;
    }
    // The send stays inside the lock, so setVideoDataSender(nullptr) waits for it and never races
    // a send.
    QVPRtmpPublish::sendVideo(m_videoDataSender, data, length, width, height);
    return true;
}

void QVPCameraManager::countSend() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_timeIntervalLog.logCount(
        [](int64_t total) { QVP_LOG("SendVideo total=%zd", static_cast<ssize_t>(total)); });
}

void QVPCameraManager::captureOutput(const uint8_t* data, int32_t size, int32_t width, int32_t height,
                                     uint64_t bytesPerRow,
                                     const std::shared_ptr<os::PixelBuffer>& pixelBuffer) {
    if (!pixelBuffer || size <= 0) {
        return;
    }
    // On the hardware path, the raw bytes are not used, and frames are dropped while no encoder
    // exists.
    if (QVPLiveGlobalConfig::sharedInstance().hardwareAccelerateEncode()) {
        if (auto encoder = h264Encoder()) {
            encoder->encodeImageBuffer(pixelBuffer);
        }
        return;
    }
    if (!canCaptureCameraOut() || !data || width <= 0 || height <= 0) {
        return;
    }
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    // size counts pixels, and 4 bytes each gives the byte length. For example, 640 by 480 gives
    // 307200 pixels, which is 1228800 bytes with a 2560-byte row.
    const uint64_t length = static_cast<uint64_t>(size) * 4;
    const uint8_t* frame = data;
    if (bytesPerRow != row) {
        // Padded (or short) rows: the publisher takes tightly packed BGRA, so
        // the rows are packed first; sent as they stand they skew the picture.
        if (bytesPerRow < row || length != row * static_cast<uint64_t>(height)) {
            QVP_LOG("SendVideo skipped: %d x %d with %llu bytes per row", width, height,
                    static_cast<unsigned long long>(bytesPerRow));
            return;
        }
        // The buffer is a member and is reused across frames, so steady-size frames allocate only
        // once.
        m_packed.resize(length);
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(m_packed.data() + static_cast<size_t>(y) * row,
                        data + static_cast<size_t>(y) * bytesPerRow, row);
        }
        frame = m_packed.data();
    }
    send(frame, static_cast<uint32_t>(length), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    countSend();
}

void QVPCameraManager::gotSpsPps(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                                 int32_t spslen, int32_t ppslen) {
    // A length that is negative or longer than its vector would read out of bounds, so the unit is
    // dropped.
    if (spslen < 0 || ppslen < 0 || static_cast<size_t>(spslen) > sps.size() ||
        static_cast<size_t>(ppslen) > pps.size()) {
        return;
    }
    std::vector<uint8_t> unit;
    unit.reserve(static_cast<size_t>(spslen) + static_cast<size_t>(ppslen) + 8);
    unit.insert(unit.end(), kStartCode, kStartCode + 4);
    unit.insert(unit.end(), sps.begin(), sps.begin() + spslen);
    unit.insert(unit.end(), kStartCode, kStartCode + 4);
    unit.insert(unit.end(), pps.begin(), pps.begin() + ppslen);
    // The SPS/PPS unit is start code, SPS, start code, PPS. It is sent at the encode size but not
    // counted in the send log.
    if (canCaptureCameraOut()) {
        send(unit.data(), static_cast<uint32_t>(unit.size()), m_encodeWidth, m_encodeHeight);
    }
}

void QVPCameraManager::gotEncodedData(const std::vector<uint8_t>& data, bool /*isKeyFrame*/, int32_t len) {
    // The key-frame flag is unused. Each frame is one start code plus the first len bytes, and it
    // is counted when sent.
    if (len < 0 || static_cast<size_t>(len) > data.size()) {
        return;
    }
    std::vector<uint8_t> unit;
    unit.reserve(static_cast<size_t>(len) + 4);
    unit.insert(unit.end(), kStartCode, kStartCode + 4);
    unit.insert(unit.end(), data.begin(), data.begin() + len);
    if (canCaptureCameraOut()) {
        send(unit.data(), static_cast<uint32_t>(unit.size()), m_encodeWidth, m_encodeHeight);
        countSend();
    }
}
