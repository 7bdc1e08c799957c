// H.264 encoding of camera pictures and broadcast samples through the
// compression session of os/video, handing the result to a delegate as raw
// NAL units: first the sequence and picture parameter sets (once per clear of
// AVCSent, with the next key frame), then every unit of every picture with a
// key-frame flag. Settings come from a QVLiveVideoConfiguration.
//
// Threads: made and configured on the caller's thread (the camera manager's
// main thread, or the relay's); all session work runs on the serial queue
// "com.quorvane.h264Encoder", and the delegate is called there. The flags are
// atomics written from the notification and caller threads. Held through
// std::shared_ptr: queued work holds the encoder weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/av/camera/qv_live_video_configuration.h"
#include "kit/av/qv_weak_delegate.h"
#include "os/dispatch_queue.h"
#include "os/video/pixel_buffer.h"
#include "os/video/video_encode_session.h"

// Posted by the live session manager, without an object, when a join
// succeeds: the encoder delivers its parameter sets again.
extern const char* const QVNotificationResetAVCCofig;

struct QVEncodedFrame {
    uint64_t timestamp = 0; // ms of the media clock at entry; 0 when none
    std::vector<uint8_t> data;
    std::vector<uint8_t> header;
};

struct QVEncodedVideoFrame : QVEncodedFrame {
    bool isKeyFrame = false;
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
};

struct QVH264EncoderDelegate {
    // The parameter sets, raw, without start codes.
    std::function<void(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, int32_t spslen,
                       int32_t ppslen)>
        gotSpsPps;
    // One NAL unit, raw, without start code or length.
    std::function<void(const std::vector<uint8_t>& data, bool isKeyFrame, int32_t len)> gotEncodedData;
};

class QVH264Encoder : public std::enable_shared_from_this<QVH264Encoder> {
public:
    // Keeps the configuration, makes the queue and the session (on the
    // calling thread) and observes the application's activity and
    // QVNotificationResetAVCCofig.
    static std::shared_ptr<QVH264Encoder>
    initWithVideoStreamConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration);
    ~QVH264Encoder();
    QVH264Encoder(const QVH264Encoder&) = delete;
    QVH264Encoder& operator=(const QVH264Encoder&) = delete;

    // A camera picture, encoded asynchronously on the queue.
    void encodeImageBuffer(std::shared_ptr<os::PixelBuffer> pixelBuffer);
    // A broadcast sample's picture: presentation times of 1 ms steps, no
    // forced key frames, no time stamp.
    void encodeSampleBuffer(std::shared_ptr<os::PixelBuffer> pixelBuffer);
    void resetEncodingSession();
    // Ignored while the application is inactive and background running is off.
    void setConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration);
    std::shared_ptr<QVLiveVideoConfiguration> configuration() const;

    bool AVCSent() const { return m_AVCSent.load(); }
    void setAVCSent(bool sent) { m_AVCSent = sent; }
    bool isSupportBackgroundRunning() const { return m_isSupportBackgroundRunning.load(); }
    void setIsSupportBackgroundRunning(bool on) { m_isSupportBackgroundRunning = on; }
    bool isBackground() const { return m_isBackground.load(); }
    bool isCancelled() const { return m_isCancelled.load(); }
    uint64_t frameCount() const { return m_frameCount.load(); }
    int64_t currentVideoBitRate() const { return m_currentVideoBitRate.load(); }
    int64_t videoBitRate() const { return m_videoBitRate; }
    void setVideoBitRate(int64_t rate) { m_videoBitRate = rate; }
    void setDelegate(const std::shared_ptr<QVH264EncoderDelegate>& delegate) { m_delegate.store(delegate); }
    std::shared_ptr<QVH264EncoderDelegate> delegate() const { return m_delegate.lock(); }
    const std::shared_ptr<os::DispatchQueue>& videoEncodingQueue() const { return m_videoEncodingQueue; }
    // Whether the queue holds a session (a probe for tests; waits for the queue).
    bool hasEncodingSession();

    void appWillResignActive();
    void appDidBecomeActive();
    void receiveResendIDRNotification() { m_AVCSent = false; }

    // The output walk: each unit is a 4-byte big-endian length and that many
    // bytes. A buffer of exactly 4 bytes holds nothing; a unit that does not
    // fit stops the walk with a log line.
    static void walkLengthPrefixedUnits(const uint8_t* data, size_t length,
                                        const std::function<void(const uint8_t* unit, uint32_t size)>& each);

private:
    // What the session is made from, read from the configuration on the
    // caller's thread so that the queue never reads an object the capture
    // may be reading at the same moment.
    struct Settings {
        int32_t width = 0;
        int32_t height = 0;
        uint64_t frameRate = 1;
        uint64_t keyInterval = 1;
        uint32_t bitRate = 0;
        std::string description;
    };

    explicit QVH264Encoder(std::shared_ptr<QVLiveVideoConfiguration> configuration);
    static Settings readSettings(QVLiveVideoConfiguration& configuration);
    void createEncodingSession(const Settings& settings);
    void resetWith(const Settings& settings);
    void encode(std::shared_ptr<os::PixelBuffer> pixelBuffer, bool camera);
    void didCompressH264(int32_t status, const os::EncodedSample* sample, void* frameRef);

    std::vector<uint8_t> m_sps;                                // queue only
    std::vector<uint8_t> m_pps;                                // queue only
    std::unique_ptr<os::VideoEncodeSession> m_encodingSession; // queue only (after construction)
    Settings m_sessionSettings;                                // queue only (after construction)
    std::atomic<bool> m_AVCSent{false};
    std::atomic<bool> m_isSupportBackgroundRunning{false};
    std::atomic<bool> m_isBackground{false};
    std::atomic<bool> m_isCancelled{false};
    QVWeakDelegate<QVH264EncoderDelegate> m_delegate;
    int64_t m_videoBitRate = 0;
    mutable std::mutex m_configMutex;
    std::shared_ptr<QVLiveVideoConfiguration> m_configuration; // guarded by m_configMutex
    Settings m_settings;                                       // guarded by m_configMutex
    std::atomic<int64_t> m_currentVideoBitRate{0};
    std::shared_ptr<os::DispatchQueue> m_videoEncodingQueue;
    std::atomic<uint64_t> m_frameCount{0}; // written on the queue
};
