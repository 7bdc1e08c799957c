// The broadcast process's side of the screen-share relay: keeps the newest
// screen frame, and five times a second (the 200 ms tick on the main queue)
// turns and scales it, encodes it to H.264 and sends the parameter sets and
// every NAL unit as video payloads over loopback TCP to the host
// application. While the connection is down it tries again about once a
// second. The host steers it through system-wide notifications: reconnect,
// send parameter sets again, end the process.
//
// Threads: made, started, stopped and ticked on the main queue, where the
// socket's callbacks run too; processAsData is called from the broadcast's
// own thread (the frame is guarded by a lock, which the tick holds while it
// turns and submits the frame); the encoder calls back on its queue and
// sends from there; notifications arrive on the bus's thread and move their
// work to the main queue. Held through std::shared_ptr; every callback
// holds the client weakly, and its notification registrations end with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/av/camera/qv_h264_encoder.h"
#include "kit/av/screen/qv_as_frame_reader.h"
#include "kit/av/screen/qv_as_record.h"
#include "kit/av/screen/qv_tcp_socket_client.h"
#include "os/dispatch_timer.h"
#include "os/system_notify_bus.h"
#include "os/video/pixel_buffer.h"

class QVAsClient : public std::enable_shared_from_this<QVAsClient> {
public:
    struct Settings {
        uint16_t port = 8888;
        // A received frame announcing more than this drops the connection.
        uint32_t maxFrameLength = QVAsFrameReader::kDefaultMaxPayload;
        // The notification bus; null: the process-wide one.
        std::shared_ptr<os::SystemNotifyBus> bus;
        // Seconds on a clock that only moves forward, for the reconnect
        // cadence; empty: the monotonic clock.
        std::function<double()> clock;
    };

    // Registers for the host's notifications (exit, kill, reconnect, new
    // parameter sets).
    static std::shared_ptr<QVAsClient> init(Settings settings);
    static std::shared_ptr<QVAsClient> init() { return init(Settings{}); }
    ~QVAsClient();
    QVAsClient(const QVAsClient&) = delete;
    QVAsClient& operator=(const QVAsClient&) = delete;

    // The tick (first one at once) and the first connect.
    void start();
    // A screen frame (BGRA, orientation in kQVAsSampleOrientationKey); only
    // the newest is kept. Ignored after stop().
    void processAsData(std::shared_ptr<os::PixelBuffer> sampleBuffer);
    void updateCurSampleBuffer(std::shared_ptr<os::PixelBuffer> sampleBuffer);
    // Cancels the tick, drops the frame, takes no more and posts
    // "QVParamASRecordEnd"; the connection and the encoder stay.
    void stop();
    void connect();
    void reStart();
    void resetH264Avc();
    // Ends the process with status 0 (from the main queue).
    void exitAs();
    void sendStatusData(int64_t status);
    void sendVideoData(const std::vector<uint8_t>& data, int32_t width, int32_t height, int64_t dataType);
    void createH264EncoderWithVideoWidth(int32_t width, int32_t height);
    // One tick: reconnect when due, then encode the held frame.
    void encodeDataTimer();
    void handleData(const uint8_t* payload, size_t size, QVTCPSocketClient& socket);
    // An image's pixels as RGBA bytes (premultiplied, width x 4 a row); not
    // used by the relay itself.
    static std::vector<uint8_t> rgbaArray(const os::Image& image);

    // Observers (the host-side tests read them).
    const std::shared_ptr<QVAsRecord>& asRecord() const { return m_asRecord; }
    const std::shared_ptr<QVTCPSocketClient>& socketClient() const { return m_socketClient; }
    std::shared_ptr<QVH264Encoder> h264Encoder() const;
    bool isConnectToServer() const { return m_isConnectToServer.load(); }
    int32_t preWidth() const { return m_preWidth.load(); }
    int32_t preHeight() const { return m_preHeight.load(); }

private:
    explicit QVAsClient(Settings settings);
    void registerNotifications();
    void socketConnectStatus(int64_t status);
    void socketDidReadData(QVTCPSocketClient& socket, const std::vector<uint8_t>& data);
    double now() const;
    static uint32_t orientationOf(const os::PixelBuffer& frame);

    const Settings m_settings;
    const std::shared_ptr<os::SystemNotifyBus> m_bus;

    std::mutex m_lock;
    std::shared_ptr<os::PixelBuffer> m_frame; // guarded by m_lock; the newest frame (the array's role)
    bool m_takesFrames = true;                // guarded by m_lock; false after stop()

    std::atomic<bool> m_isConnectToServer{false};
    std::atomic<bool> m_isResetAvc{false};
    // Read on the encoder's queue for every payload.
    std::atomic<int32_t> m_preWidth{0};
    std::atomic<int32_t> m_preHeight{0};
    double m_preTime = 0;                       // main queue only
    std::shared_ptr<os::DispatchTimer> m_timer; // main queue only
    QVAsFrameReader m_dataBuffer;               // main queue only

    const std::shared_ptr<QVTCPSocketClient> m_socketClient;
    const std::shared_ptr<QVAsRecord> m_asRecord;
    mutable std::mutex m_encoderMutex;
    std::shared_ptr<QVH264Encoder>
        m_h264Encoder; // guarded by m_encoderMutex; made and replaced on the main queue

    // The client's own delegate objects (the others hold them weakly).
    std::shared_ptr<QVTCPSocketClientDelegate> m_socketDelegate;
    std::shared_ptr<QVTCPSockeHandleReceiveDataDelegate> m_recordDelegate;
    std::shared_ptr<QVH264EncoderDelegate> m_encoderDelegate;
};
