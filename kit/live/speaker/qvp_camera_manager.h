// QVPCameraManager: the speaker's camera pipeline. It runs the camera capture
// and, with hardware encoding configured, the H.264 encoder, and sends what
// they produce to the speaker publisher: raw BGRA frames packed to rows of
// width x 4 bytes, or the encoder's parameter sets and NAL units in Annex B
// form (each unit behind the start code 00 00 00 01).
//
// Threads: the operations come from the main thread; frames arrive on the
// capture's processing queue and encoded units on the encoder's queue. One
// mutex guards the publisher (videoDataSender), the encoder pointer and every
// send, so once setVideoDataSender(nullptr) returns no send to the previous
// publisher is under way or will start. The delegates hold the manager
// weakly; a dropped manager gets no more frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/av/camera/qv_h264_encoder.h"
#include "kit/av/camera/qv_live_video_configuration.h"
#include "kit/av/camera/qv_video_capture.h"
#include "kit/common/qv_time_interval_log.h"

class QVPPlayerManager;
struct QVPLivePlayerConfig;

class QVPCameraManager : public std::enable_shared_from_this<QVPCameraManager> {
public:
    // `config`: the manager's publishing flags (isCanCaptureCameraOut), read
    // on the capture and encoder threads; without it no frame goes out.
    static std::shared_ptr<QVPCameraManager> create(std::shared_ptr<QVPLivePlayerConfig> config = nullptr);
    // Stops the capture.
    ~QVPCameraManager();
    QVPCameraManager(const QVPCameraManager&) = delete;
    QVPCameraManager& operator=(const QVPCameraManager&) = delete;

    // A new capture for the configuration (replacing the previous one),
    // running, shown in the manager's preview; a new or reset encoder.
    void startCaptureWithVideoConfig(const std::shared_ptr<QVLiveVideoConfiguration>& configuration);
    // The encoder for the configuration (the second half of the start): the
    // one there is, reset to it and delivering its parameter sets again, or a
    // new one.
    void prepareEncoder(const std::shared_ptr<QVLiveVideoConfiguration>& configuration);
    // Stops the capture and drops the encoder.
    void closeCamera();
    // Back camera (1) to front (2) and anything else to back.
    void rotateCamera();
    // The encoder delivers its parameter sets again with its next output.
    void resetAVCConfig();
    void beautifyFace(bool on);
    void setOutputImageOrientation(int64_t orientation);
    int64_t outputImageOrientation() const { return m_outputImageOrientation; }
    // The core publisher that receives video (untyped, see QVPRtmpPublish),
    // or null. Any thread.
    void setVideoDataSender(void* publisher);
    void* videoDataSender() const;
    // Has no behaviour.
    void openCameraWithSessionPreset(const std::string& /*preset*/, int64_t /*position*/) {}
    bool openFlag() const { return m_openFlag; }
    void setOpenFlag(bool flag) { m_openFlag = flag; }
    // The manager whose preview the capture shows in.
    void setManager(const std::weak_ptr<QVPPlayerManager>& manager) { m_manager = manager; }

    std::shared_ptr<QVVideoCapture> videocapture() const { return m_videocapture; }
    std::shared_ptr<QVH264Encoder> h264Encoder() const;

    // The capture's delegate (processing queue): `size` is the frame's pixel
    // count, the rows `bytesPerRow` apart.
    void captureOutput(const uint8_t* data, int32_t size, int32_t width, int32_t height, uint64_t bytesPerRow,
                       const std::shared_ptr<os::PixelBuffer>& pixelBuffer);
    // The encoder's delegate (encoder queue).
    void gotSpsPps(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, int32_t spslen,
                   int32_t ppslen);
    void gotEncodedData(const std::vector<uint8_t>& data, bool isKeyFrame, int32_t len);

private:
    explicit QVPCameraManager(std::shared_ptr<QVPLivePlayerConfig> config);
    // Whether camera frames may go out (any thread).
    bool canCaptureCameraOut() const;
    // SendVideo under the lock; false without a publisher.
    bool send(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height);
    void countSend();

    mutable std::mutex m_lock;
    std::shared_ptr<QVH264Encoder> m_h264Encoder; // guarded by m_lock
    void* m_videoDataSender = nullptr;            // guarded by m_lock
    bool m_openFlag = false;
    std::weak_ptr<QVPPlayerManager> m_manager; // main thread
    const std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;
    int64_t m_outputImageOrientation = 0;
    std::shared_ptr<QVVideoCapture> m_videocapture; // main thread
    // The encoder configuration's size, read at the capture's start.
    std::atomic<uint32_t> m_encodeWidth{0};
    std::atomic<uint32_t> m_encodeHeight{0};
    std::mutex m_logMutex;               // the capture and the encoder count into one log
    QVTimeIntervalLog m_timeIntervalLog; // guarded by m_logMutex
    std::vector<uint8_t> m_packed;       // processing queue: rows packed to width x 4
    std::shared_ptr<QVVideoCaptureDelegate> m_captureDelegate;
    std::shared_ptr<QVH264EncoderDelegate> m_encoderDelegate;
};
