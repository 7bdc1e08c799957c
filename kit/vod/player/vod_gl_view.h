// VodGLView: the surface a recorded session's video is shown on. Chosen once
// at creation from VodGlobaleConfig's hardwareAccelerate: software decoding
// shows images (made by the two render... conversions on the player's queue)
// in an image view; hardware decoding hands H.264 access units to its
// QVH264Decoder, whose pictures are drawn by a QVSDLGLView (render mode 1)
// or whose samples a sample display layer decodes and shows (other modes).
// Frames are refused in the background, sub-views never get a zero size, and
// a failing display layer is flushed, then rebuilt.
//
// Main thread for everything except the conversions (the player's conversion
// queue) and the decoder callbacks (the decoder's queues). Made with
// initWithFrame and held through std::shared_ptr.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/av/display/qv_h264_decoder.h"
#include "kit/av/display/qv_sdl_gl_view.h"
#include "os/graphics/image.h"
#include "os/video/sample_display_layer.h"
#include "os/view/image_view.h"
#include "os/view/view.h"

class VodGLView;

// The application's delegate; an empty member is a method it did not implement.
struct QVVodGLViewDelegate {
    // Every software image about to be shown, while enableRenderImage is set
    // (also when the view is hidden or in the background). Main thread.
    std::function<void(VodGLView& view, const std::shared_ptr<os::Image>& image)> currentRenderImage;
};

class VodGLView : public os::View, public QVH264DataDelegate {
public:
    static std::shared_ptr<VodGLView> initWithFrame(const os::Rect& frame, unsigned long renderMode = 0);
    explicit VodGLView(const os::Rect& frame);
    ~VodGLView() override;

    // Layout: sub-views take the bounds, unless a side is not above 0.
    void layoutSubviews() override;
    void setFrame(const os::Rect& frame);
    // 0 aspect fill, 1 aspect fit, 2 resize for the display layer; every mode
    // goes on to the GL view and the image view.
    void setContentMode(long mode);
    long contentMode() const { return m_contentMode; }
    // Refreshes the visibility the decoder queues read (in a window or not).
    void didMoveToSuperview() override;

    // Software path (conversion queue): images over the frame bytes.
    // RGBA: wrapped without a copy; RGB: expanded to RGBA and redrawn.
    std::shared_ptr<os::Image>
    renderVideoWithRGBAData(const std::shared_ptr<const std::vector<uint8_t>>& data, long width, long height);
    std::shared_ptr<os::Image> renderVideoWithRGBData(const std::shared_ptr<const std::vector<uint8_t>>& data,
                                                      long width, long height);
    // Main thread.
    void renderAsVideoByImage(const std::shared_ptr<os::Image>& image);
    // The aspect-fit rectangle for the ratio, centred in the bounds.
    os::Rect adjustMovieGLView(double ratio) const;

    // Hardware path (main thread): one access unit to the decoder.
    void receivedRawVideoFrame(const uint8_t* frame, uint32_t size);
    os::Size resetH264DecoderSize(os::Size size);
    // The display layer's enqueue with failure recovery (decode queue).
    void render(const os::SampleBuffer& sample);
    void recordFps() {}

    // Clears what is shown.
    void flush();

    // QVH264DataDelegate (decoder queues).
    bool respondsToOnCVImageBufferRef() const override { return true; }
    void onCVImageBufferRef(QVH264Decoder* decoder, const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                            unsigned long width, unsigned long height) override;
    bool respondsToOnAVSampleBuffer() const override { return true; }
    void onAVSampleBuffer(QVH264Decoder* decoder, const os::SampleBuffer& sampleBuffer) override;

    bool enableRenderImage() const { return m_enableRenderImage; }
    void setEnableRenderImage(bool enable) { m_enableRenderImage = enable; }
    std::shared_ptr<QVVodGLViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QVVodGLViewDelegate> delegate);

    const std::shared_ptr<os::ImageView>& movieASImageView() const { return m_imageView; }
    std::shared_ptr<os::SampleDisplayLayer> videoLayer() const;
    const std::shared_ptr<QVSDLGLView>& sdlglView() const { return m_sdlglView; }
    const std::shared_ptr<QVH264Decoder>& h264decoder() const { return m_h264decoder; }
    double ratio() const { return m_ratio; }
    double Oratio() const { return m_ratio; }
    int errorCount() const { return m_errorCount.load(); }
    bool isBackground() const { return m_isBackground.load(); }
    bool isVisible() const { return m_isVisible.load(); }
    // The seconds-since-1970 clock of the background log (tests step it).
    void setClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }

private:
    void setUp(unsigned long renderMode);
    void willResignActive();
    void didBecomeActive();
    void placeLayer(const std::shared_ptr<os::SampleDisplayLayer>& layer);

    std::shared_ptr<os::ImageView> m_imageView;
    std::shared_ptr<QVSDLGLView> m_sdlglView;
    std::shared_ptr<QVH264Decoder> m_h264decoder;
    mutable std::mutex m_layerMutex;
    std::shared_ptr<os::SampleDisplayLayer> m_videoLayer; // guarded by m_layerMutex
    os::SampleDisplayLayer::VideoGravity m_lastOne =
        os::SampleDisplayLayer::VideoGravity::ResizeAspect; // guarded
    std::atomic<int> m_errorCount{0};                       // the decode queue's
    std::atomic<bool> m_isBackground{false};
    std::atomic<bool> m_isVisible{false};
    std::atomic<bool> m_enableRenderImage{false};
    double m_logInterval = 0; // main thread
    double m_ratio = 0;       // main thread
    long m_contentMode = 0;   // main thread
    std::function<double()> m_clock;
    mutable std::mutex m_mutex;
    std::weak_ptr<QVVodGLViewDelegate> m_delegate; // guarded by m_mutex
};
