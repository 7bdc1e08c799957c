// The camera capture: the device camera through the filter pipeline, cropped
// to the configured crop ratio, beautified or passed through, optionally with
// a watermark view blended over it, shown in a preview inside a host view,
// and every finished BGRA frame handed to the delegate.
//
// Threads: every operation runs on the main thread (the camera manager's);
// it may wait for the processing queue. Frames reach the delegate on the
// processing queue; the preview draws there too. The completion callbacks
// hold the capture weakly, so a released capture gets no more frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/av/camera/qv_beauty_filter.h"
#include "kit/av/camera/qv_live_video_configuration.h"
#include "kit/av/camera/qv_preview_view.h"
#include "kit/av/qv_weak_delegate.h"
#include "os/graphics/image.h"
#include "os/video/filter_pipeline.h"
#include "os/view/view.h"

class QVVideoCapture;

struct QVVideoCaptureDelegate {
    // The bytes are the pipeline's and valid during the call only.
    std::function<void(QVVideoCapture& capture, const uint8_t* data, int32_t size, int32_t width,
                       int32_t height, uint64_t bytesPerRow,
                       const std::shared_ptr<os::PixelBuffer>& pixelBuffer)>
        captureOutput;
};

class QVVideoCapture : public std::enable_shared_from_this<QVVideoCapture> {
public:
    // Main thread. The first rebuild makes the camera source and the preview.
    static std::shared_ptr<QVVideoCapture>
    initWithVideoConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration);
    ~QVVideoCapture();
    QVVideoCapture(const QVVideoCapture&) = delete;
    QVVideoCapture& operator=(const QVVideoCapture&) = delete;

    void setDelegate(const std::shared_ptr<QVVideoCaptureDelegate>& delegate) { m_delegate.store(delegate); }
    std::shared_ptr<QVVideoCaptureDelegate> delegate() const { return m_delegate.lock(); }
    bool running() const { return m_running; }
    void setRunning(bool running);
    // Puts the preview at index 0 of the host (null: only removes it).
    void setPreView(const std::shared_ptr<os::View>& host);
    std::shared_ptr<os::View> preView() const;
    // 1 back, 2 front.
    void setCaptureDevicePosition(long position);
    long captureDevicePosition();
    long cameraPosition() { return captureDevicePosition(); }
    void setOutputImageOrientation(int64_t orientation);
    int64_t outputImageOrientation() const { return m_outputImageOrientation; }
    void setBeautyFace(bool on);
    bool beautyFace() const { return m_beautyFace; }
    void setBeautyLevel(double level);
    double beautyLevel() const { return m_beautyLevel; }
    void setBrightLevel(double level);
    double brightLevel() const { return m_brightLevel; }
    void setZoomScale(double scale);
    double zoomScale() const { return m_zoomScale; }
    void setVideoFrameRate(int64_t fps);
    int64_t videoFrameRate();
    void setWarterMarkView(const std::shared_ptr<os::View>& view);
    const std::shared_ptr<os::View>& warterMarkView() const { return m_warterMarkView; }
    void setMirror(bool on) { m_mirror = on; }
    bool mirror() const { return m_mirror; }
    void setTorch(bool on) { m_torch = on; }
    bool torch() const { return m_torch; }
    void setCameraMode(int32_t mode);
    // A snapshot of the chain's next frame; null without a chain (or when no
    // frame came within the wait).
    std::shared_ptr<os::Image> currentImage();
    void setCurrentImage(std::shared_ptr<os::Image> image) { m_currentImage = std::move(image); }
    static long numberOfCaptureDevices();
    void setConfiguration(std::shared_ptr<QVLiveVideoConfiguration> configuration) {
        m_configuration = std::move(configuration);
    }
    const std::shared_ptr<QVLiveVideoConfiguration>& configuration() const { return m_configuration; }
    const std::string& preset() const { return m_preset; }
    os::Rect cropRect() const { return m_cropRect; }

    // The stages (made on first use where the chain makes them lazily); tests
    // read the graph through them.
    os::CameraInput* videoCamera();
    std::shared_ptr<QVPreviewView> previewView();
    std::shared_ptr<os::AlphaBlendFilter> blendFilter();
    std::shared_ptr<os::AlphaBlendFilter> blendFilterMirror();
    std::shared_ptr<os::ViewSource> uiElementInput();
    std::shared_ptr<os::View> waterMarkContentView();
    const std::shared_ptr<os::ShaderFilter>& filter() const { return m_filter; }
    const std::shared_ptr<QVBeautyFilter>& beautyFilter() const { return m_beautyFilter; }
    const std::shared_ptr<os::CropFilter>& cropfilter() const { return m_cropfilter; }
    const std::shared_ptr<QVEmptyFilter>& output() const { return m_output; }
    const std::shared_ptr<QVMirrorFilter>& mirrorFilter() const { return m_mirrorFilter; }
    std::shared_ptr<os::CameraInput> videoCameraShared();

    void willEnterBackground();
    void willEnterForeground();

private:
    explicit QVVideoCapture(std::shared_ptr<QVLiveVideoConfiguration> configuration);
    void reloadFilter();
    void cleanFilter();
    void reloadMirror();
    void processVideo(os::FilterOutput& output);

    os::Rect m_cropRect;
    std::string m_preset;
    bool m_running = false;
    bool m_beautyFace = false;
    bool m_torch = false;
    bool m_mirror = false;
    double m_beautyLevel = 0.5;
    double m_brightLevel = 0.5;
    double m_zoomScale = 1.0;
    QVWeakDelegate<QVVideoCaptureDelegate> m_delegate;
    std::shared_ptr<os::View> m_warterMarkView;
    std::shared_ptr<os::Image> m_currentImage;
    int64_t m_outputImageOrientation = 1;
    std::shared_ptr<os::CameraInput> m_videoCamera;
    std::shared_ptr<QVBeautyFilter> m_beautyFilter;
    std::shared_ptr<os::ShaderFilter> m_filter;
    std::shared_ptr<os::CropFilter> m_cropfilter;
    std::shared_ptr<QVEmptyFilter> m_output;
    std::shared_ptr<QVPreviewView> m_previewView;
    std::shared_ptr<QVLiveVideoConfiguration> m_configuration;
    std::shared_ptr<os::AlphaBlendFilter> m_blendFilter;
    std::shared_ptr<os::AlphaBlendFilter> m_blendFilterMirror;
    std::shared_ptr<os::ViewSource> m_uiElementInput;
    std::shared_ptr<os::View> m_waterMarkContentView;
    std::shared_ptr<QVMirrorFilter> m_mirrorFilter;
};
