// The process-wide recorded-session switches. One shared instance, made on
// first use; the switches are written on the main thread and read there and
// on the heartbeat thread, hence atomics.
#pragma once

#include <atomic>

class VodGlobaleConfig {
public:
    // Every use goes through the shared instance.
    static VodGlobaleConfig& sharedInstance();

    VodGlobaleConfig(const VodGlobaleConfig&) = delete;
    VodGlobaleConfig& operator=(const VodGlobaleConfig&) = delete;

    // Resets hardwareAccelerate and pixelFormat; the other two stay.
    void init();

    std::atomic<bool> vodTimeFlag{false};        // also fetch the record XML after a login
    std::atomic<bool> httpMode{false};           // plain HTTP for the site web API
    std::atomic<bool> hardwareAccelerate{false}; // the core hands undecoded H.264
    std::atomic<int> pixelFormat{0};             // 1 RGB24, any other RGB32

private:
    VodGlobaleConfig() = default;
};

// The core's device type for the current interface idiom: 1 for a phone, 2
// for any other idiom (the environment set-up hands it to the core).
int qvVodDeviceType();
