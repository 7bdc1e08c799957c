// The settings of one encoded video source and the sizes derived from them:
// the capture session preset the camera opens with, the size the filter
// chain and the encoder work at, the crop rectangle and the bit rate. Made by
// the live session manager for the viewer's camera and by the screen-share
// relay for its encoder; read by the capture, the encoder and the relay.
// A plain object without a lock: readers on several threads while nobody
// changes it (reading videoSize() stores the same crop-ratio size again).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/view/view.h"

class QVLiveVideoConfiguration {
public:
    QVLiveVideoConfiguration() = default;
    static std::shared_ptr<QVLiveVideoConfiguration> make() {
        return std::make_shared<QVLiveVideoConfiguration>();
    }

    // The requested size, kept as asked and cut to the size limit.
    void setVideoSize(os::Size size);
    void setVideoSizeMax(os::Size size);
    os::Size videoSizeMax() const { return m_videoSizeMax; }
    void setCropMode(int64_t mode);
    int64_t cropMode() const { return m_cropMode; }

    // Settles the preset and its size for a camera start.
    void operationVideoSize();
    // The crop-ratio size while the aspect ratio is respected, else the
    // settled size.
    os::Size videoSize();
    // The crop ratio fitted into the request, sides even and raised to a
    // multiple of 16; stored and returned.
    os::Size aspectRatioVideoSize();
    void setAspectRatioVideoSize(os::Size size) { m_aspectRatioVideoSize = size; }
    uint32_t videoBitRate();
    uint64_t videoFrameRate() const;
    void setVideoFrameRate(uint64_t fps) { m_videoFrameRate = fps; }
    std::string avSessionPreset() const { return captureSessionPreset(m_sessionPreset); }
    static std::string captureSessionPreset(uint64_t index);
    // The highest preset index not above `index` the camera accepts, stepping
    // down (and moving sessionPreset with each step) while it refuses.
    uint64_t supportSessionPreset(uint64_t index);
    // Landscape sizes of the accepted presets, smallest first; cached.
    const std::vector<os::Size>& dpis();
    void setDpis(std::optional<std::vector<os::Size>> dpis) { m_dpis = std::move(dpis); }
    os::Size optimalSizeFromVideoSize(os::Size size);
    uint64_t optimalPresetFromVideoSize(os::Size size) {
        return presetFromVideoSize(optimalSizeFromVideoSize(size));
    }
    static uint64_t presetFromVideoSize(os::Size size);
    static os::Size videoSizeFromPreset(uint64_t index);
    os::Size captureOutVideoSize() const;
    os::Size captureOutCropRatio() const;
    // The crop region in the unit square of the preset's picture.
    os::Rect cropRect();
    bool landscape() const { return m_outputImageOrientation == 3 || m_outputImageOrientation == 4; }
    std::string description();

    bool videoSizeRespectingAspectRatio() const { return m_videoSizeRespectingAspectRatio; }
    void setVideoSizeRespectingAspectRatio(bool on) { m_videoSizeRespectingAspectRatio = on; }
    uint64_t videoMaxKeyframeInterval() const { return m_videoMaxKeyframeInterval; }
    void setVideoMaxKeyframeInterval(uint64_t frames) { m_videoMaxKeyframeInterval = frames; }
    // 1 back, 2 front.
    int64_t cameraPostion() const { return m_cameraPostion; }
    void setCameraPostion(int64_t position) { m_cameraPostion = position; }
    // 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
    int64_t outputImageOrientation() const { return m_outputImageOrientation; }
    void setOutputImageOrientation(int64_t orientation) { m_outputImageOrientation = orientation; }
    bool beautyFace() const { return m_beautyFace; }
    void setBeautyFace(bool on) { m_beautyFace = on; }
    bool mirror() const { return m_mirror; }
    void setMirror(bool on) { m_mirror = on; }
    const std::shared_ptr<os::View>& warterMarkView() const { return m_warterMarkView; }
    void setWarterMarkView(std::shared_ptr<os::View> view) { m_warterMarkView = std::move(view); }
    uint64_t previewFillMode() const { return m_previewFillMode; }
    void setPreviewFillMode(uint64_t mode) { m_previewFillMode = mode; }
    double videoFpsMax() const { return m_videoFpsMax; }
    void setVideoFpsMax(double fps) { m_videoFpsMax = fps; }
    uint64_t sessionPreset() const { return m_sessionPreset; }
    void setSessionPreset(uint64_t index) { m_sessionPreset = index; }
    os::Size userInputSize() const { return m_userInputSize; }
    void setUserInputSize(os::Size size) { m_userInputSize = size; }
    os::Size inputSize() const { return m_inputSize; }
    // The size settled by the last derivation.
    os::Size settledVideoSize() const { return m_videoSize; }

private:
    void compareUserInputSizeAndMaxSize();

    os::Size m_inputSize;
    bool m_videoSizeRespectingAspectRatio = true;
    bool m_beautyFace = false;
    bool m_mirror = false;
    uint64_t m_videoFrameRate = 25;
    uint64_t m_videoMaxKeyframeInterval = 125;
    int64_t m_cropMode = 0;
    int64_t m_cameraPostion = 2;
    int64_t m_outputImageOrientation = 1;
    std::shared_ptr<os::View> m_warterMarkView;
    uint64_t m_previewFillMode = 2;
    double m_videoFpsMax = 0;
    std::optional<std::vector<os::Size>> m_dpis;
    uint64_t m_sessionPreset = 0;
    os::Size m_videoSize;
    os::Size m_videoSizeMax;
    os::Size m_aspectRatioVideoSize;
    os::Size m_userInputSize;
};
