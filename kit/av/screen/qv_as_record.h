// The screen-share relay's payload codec, used on both sides: it builds the
// status and video payloads the broadcast process sends and parses what the
// host application receives, reporting status values and encoded video to
// its delegate; it also turns and scales the broadcast frames (through its
// image context) and names the address the broadcast process connects to.
//
// The relay's wire is plain TCP on the device's loopback only: the address
// answered by ip() is 127.0.0.1, and a host application must listen on
// 127.0.0.1 alone (never on an address other machines reach), since the
// frames carry the user's screen and the host trusts what it parses.
//
// Threads: the codec calls may be made from any thread (the broadcast side
// builds video payloads on the encoder's queue); dealWithSampleBuffer is
// called by one thread at a time (the relay's main queue). The delegate is
// called on the thread that hands in the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/av/qv_weak_delegate.h"
#include "kit/av/screen/qv_as_image.h"
#include "os/graphics/image.h"
#include "os/video/pixel_buffer.h"

struct QVTCPSockeHandleReceiveDataDelegate {
    // A status payload's value, widened without sign.
    std::function<void(int64_t status)> onAsStatus;
    // A video payload: its H.264 bytes (start codes included), the sender's
    // encoder size and its frame type, widened without sign.
    std::function<void(const std::vector<uint8_t>& data, int32_t width, int32_t height, int64_t frameType)>
        onAsVideoData;
};

// The whole heartbeat payload, compared before any type is read.
inline constexpr uint8_t kQVAsHeartbeat[4] = {0xAB, 0xCD, 0x00, 0x00};
inline constexpr uint32_t kQVAsTypeStatus = 0;
inline constexpr uint32_t kQVAsTypeVideo = 1;

class QVAsRecord {
public:
    QVAsRecord();
    ~QVAsRecord();
    QVAsRecord(const QVAsRecord&) = delete;
    QVAsRecord& operator=(const QVAsRecord&) = delete;

    void setDelegate(const std::shared_ptr<QVTCPSockeHandleReceiveDataDelegate>& delegate) {
        m_delegate.store(delegate);
    }
    std::shared_ptr<QVTCPSockeHandleReceiveDataDelegate> delegate() const { return m_delegate.lock(); }

    // The address the broadcast process connects to: always "127.0.0.1".
    // Every IPv4 address of the device's interfaces is logged on the way.
    std::string ip();

    // The 8-byte status payload: type 0, the value's low 32 bits.
    static std::vector<uint8_t> handleSendStatusData(int64_t status);
    // The video payload: type 1, the type value's low 32 bits, width,
    // height, then the bytes.
    static std::vector<uint8_t> handleSendVideoData(const std::vector<uint8_t>& data, int32_t width,
                                                    int32_t height, int64_t dataType);
    // Parses one payload and tells the delegate. Unknown types are ignored;
    // a payload shorter than its fields (under 4 bytes, a status under 8, a
    // video payload under 16) is dropped with a log line.
    void handleReceiveData(const uint8_t* payload, size_t size);
    void handleReceiveData(const std::vector<uint8_t>& payload) {
        handleReceiveData(payload.data(), payload.size());
    }

    // The frame upright and scaled for the encoder (qv_as_image.h); null
    // when it cannot be rendered.
    std::shared_ptr<os::PixelBuffer> dealWithSampleBuffer(const os::PixelBuffer& sampleBuffer,
                                                          uint32_t oritention);

    // Utilities for the host side (the relay itself does not use them),
    // any thread. A BGRA picture as an image (copied; null for another format).
    static std::shared_ptr<os::Image> imageFromBuffer(const os::PixelBuffer& buffer);
    // An image drawn into a new BGRA buffer of its pixel size.
    static std::shared_ptr<os::PixelBuffer> CVPixelBufferRefFromUiImage(const os::Image& image);
    // RGBA bytes (premultiplied, width x 4 a row) as an image at the main
    // screen's scale; null with a log line for missing bytes or a bad size.
    static std::shared_ptr<os::Image> convertBitmapRGBA8ToUIImage(const uint8_t* buffer, int width,
                                                                  int height);

private:
    QVWeakDelegate<QVTCPSockeHandleReceiveDataDelegate> m_delegate;
    std::mutex m_ciMutex;
    std::unique_ptr<QVAsImageContext> m_ciContext; // guarded by m_ciMutex; made on first use
};
