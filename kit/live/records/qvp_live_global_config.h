// The process-wide live settings the application sets before joining. One
// instance, reached through sharedInstance() only. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

class QVPLiveGlobalConfig {
public:
    // Made once with the defaults; making it turns the diagnosis uploads to
    // https (httpAPIEnabled starts NO).
    static QVPLiveGlobalConfig& sharedInstance();
    QVPLiveGlobalConfig(const QVPLiveGlobalConfig&) = delete;
    QVPLiveGlobalConfig& operator=(const QVPLiveGlobalConfig&) = delete;

    // YES: the live web requests use http, NO: https. Also sets the
    // diagnosis module's useHttps to the opposite.
    bool httpAPIEnabled() const { return m_httpAPIEnabled; }
    void setHttpAPIEnabled(bool value);
    bool hardwareAccelerateEncode() const { return m_hardwareAccelerateEncode; }
    void setHardwareAccelerateEncode(bool value) { m_hardwareAccelerateEncode = value; }
    bool hardwareAccelerateDecode() const { return m_hardwareAccelerateDecode; }
    void setHardwareAccelerateDecode(bool value) { m_hardwareAccelerateDecode = value; }
    // Without hardware decoding: 1 selects RGB24 frames, anything else RGB32.
    int64_t pixelFormat() const { return m_pixelFormat; }
    void setPixelFormat(int64_t value) { m_pixelFormat = value; }
    // Audio session options for speaking: 13 = mix with others (1) + allow
    // Bluetooth (4) + default to speaker (8).
    uint64_t sessionCategoryOption() const { return m_sessionCategoryOption; }
    void setSessionCategoryOption(uint64_t value) { m_sessionCategoryOption = value; }

private:
    QVPLiveGlobalConfig();

    std::atomic<bool> m_httpAPIEnabled{false};
    std::atomic<bool> m_hardwareAccelerateEncode{false};
    std::atomic<bool> m_hardwareAccelerateDecode{false};
    std::atomic<int64_t> m_pixelFormat{0};
    std::atomic<uint64_t> m_sessionCategoryOption{13};
};
