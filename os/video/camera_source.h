// The device cameras (AVCaptureDevice, AVCaptureSession presets and the
// filter pipeline's camera source roles). Linux has no camera: each camera of
// the process-wide list reads a Y4M file (looped) or draws a test pattern that
// carries a frame counter, at the size of the session preset and the frame
// rate set, paced on the monotonic clock by a thread of its own or stepped by
// the caller. Which cameras exist and which presets each accepts are settings
// (CameraSettings), fixed by an application or a test.
//
// Threads: a CameraSource is driven from one thread at a time (the capture's
// main thread); its frame handler runs on the camera thread, or on the
// caller's thread for stepped sources. The settings and the capture devices
// are safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/graphics/geometry.h"

namespace os {

enum class CaptureDevicePosition : long { Unspecified = 0, Back = 1, Front = 2 };

// The platform's session preset names.
inline constexpr const char* AVCaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";
inline constexpr const char* AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* AVCaptureSessionPresetiFrame960x540 = "AVCaptureSessionPresetiFrame960x540";
inline constexpr const char* AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
inline constexpr const char* AVCaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";

// The sensor size of a preset (landscape: width the long side); 0 x 0 for a
// name that is not a preset.
Size sessionPresetSize(const std::string& preset);

struct CameraDeviceSettings {
    CaptureDevicePosition position = CaptureDevicePosition::Back;
    // Presets the camera accepts; empty: every preset.
    std::vector<std::string> acceptedPresets;
    // A Y4M file to read (looped); empty: the test pattern.
    std::string y4mPath;
    // Range of the zoom factor.
    double minZoomFactor = 1.0;
    double maxZoomFactor = 4.0;
};

class CameraSettings {
public:
    // Default: a back and a front camera accepting every preset, both
    // drawing the test pattern.
    static std::vector<CameraDeviceSettings> devices();
    static void setDevices(std::vector<CameraDeviceSettings> devices);
    // Back to the default list.
    static void reset();
    // Stepped sources deliver a frame only when stepFrame is called; the
    // setting is read when a source starts. Default: paced in real time.
    static void setStepped(bool stepped);
    static bool stepped();
};

// Whether a capture session holding the camera of `position` (the last one
// listed with that position) accepts the preset. A session without a camera
// of that position accepts every preset, as an empty session does.
bool captureSessionCanSetPreset(CaptureDevicePosition position, const std::string& preset);

// One camera's zoom (AVCaptureDevice's configuration role). Any thread.
class CaptureDevice {
public:
    CaptureDevice(CaptureDevicePosition position, double minZoom, double maxZoom)
        : m_position(position), m_minZoom(minZoom), m_maxZoom(maxZoom) {}
    CaptureDevicePosition position() const { return m_position; }
    // False while another holder has it locked, or while configuration is
    // refused (setRefusesConfiguration, for tests).
    bool lockForConfiguration();
    void unlockForConfiguration();
    // Clamped to the range; only while locked (otherwise ignored).
    void setVideoZoomFactor(double factor);
    double videoZoomFactor() const;
    double minAvailableVideoZoomFactor() const { return m_minZoom; }
    double maxAvailableVideoZoomFactor() const { return m_maxZoom; }
    void setRefusesConfiguration(bool refuses);

private:
    const CaptureDevicePosition m_position;
    const double m_minZoom;
    const double m_maxZoom;
    mutable std::mutex m_mutex;
    bool m_locked = false;  // guarded by m_mutex
    bool m_refuses = false; // guarded by m_mutex
    double m_zoom = 1.0;    // guarded by m_mutex
};

// One camera picture: packed BGRA, top row first, valid during the handler.
struct CameraFrame {
    const uint8_t* bgra = nullptr;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    uint64_t index = 0;      // frames delivered by this source since it was made
    int64_t timestampUs = 0; // monotonic clock
};

class CameraSource {
public:
    using FrameHandler = std::function<void(const CameraFrame&)>;

    // Null when no camera of that position exists.
    static std::unique_ptr<CameraSource> create(const std::string& sessionPreset,
                                                CaptureDevicePosition position);
    ~CameraSource();
    CameraSource(const CameraSource&) = delete;
    CameraSource& operator=(const CameraSource&) = delete;

    // Set before start; called on the camera thread.
    void setFrameHandler(FrameHandler handler);

    const std::string& sessionPreset() const { return m_preset; }
    // 1 portrait, 2 upside down: the preset's size turned upright (width the
    // short side); 3 and 4: the landscape size.
    void setOutputImageOrientation(long orientation);
    long outputImageOrientation() const { return m_orientation.load(); }
    Size outputSize() const;
    void setFrameRate(int32_t fps);
    int32_t frameRate() const { return m_frameRate.load(); }
    void setHorizontallyMirrorFrontFacingCamera(bool on) { m_mirrorFront = on; }
    bool horizontallyMirrorFrontFacingCamera() const { return m_mirrorFront.load(); }
    void setHorizontallyMirrorRearFacingCamera(bool on) { m_mirrorRear = on; }
    bool horizontallyMirrorRearFacingCamera() const { return m_mirrorRear.load(); }

    void startCameraCapture();
    // Joins the camera thread: no handler runs after it returns.
    void stopCameraCapture();
    void pauseCameraCapture() { m_paused = true; }
    void resumeCameraCapture() { m_paused = false; }
    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused.load(); }
    // Switches to the camera of the other position, when one exists.
    void rotateCamera();
    CaptureDevicePosition cameraPosition() const;
    std::shared_ptr<CaptureDevice> inputCamera() const;
    // Stepped sources: makes and delivers the next frame on the calling
    // thread (nothing while stopped or paused).
    void stepFrame();

private:
    class Input;
    CameraSource(std::string preset, CameraDeviceSettings device);
    void run();
    void deliverFrame();

    const std::string m_preset;
    mutable std::mutex m_deviceMutex;
    CameraDeviceSettings m_device;            // guarded by m_deviceMutex
    std::shared_ptr<CaptureDevice> m_capture; // guarded by m_deviceMutex
    std::unique_ptr<Input> m_input;           // guarded by m_deviceMutex
    std::atomic<long> m_orientation{1};
    std::atomic<int32_t> m_frameRate{30};
    std::atomic<bool> m_mirrorFront{false};
    std::atomic<bool> m_mirrorRear{false};
    std::atomic<bool> m_paused{false};
    FrameHandler m_handler; // set before start
    bool m_running = false; // driving thread only
    bool m_stepped = false; // driving thread only
    std::mutex m_runMutex;
    std::condition_variable m_runCv;
    bool m_stop = false; // guarded by m_runMutex
    std::thread m_thread;
    uint64_t m_index = 0;         // camera thread (or the stepping thread)
    std::vector<uint8_t> m_frame; // camera thread (or the stepping thread)
};

} // namespace os
