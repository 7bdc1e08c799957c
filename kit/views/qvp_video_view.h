// The live video view: shows the live picture of a session. The application
// makes it with initWithFrame, places it and hands it to the live session
// manager, whose live sink calls renderVideo with every frame on the core
// thread that delivers it. By the live configuration at construction it
// shows H.264 access units through the decoder and the OpenGL ES view
// (render mode 1), H.264 samples through a display layer (other modes), or
// RGB24/RGBA bitmaps turned into images on the serial queue "softvideoqueue"
// and shown in an image view on the main thread, at most four in flight.
// Main thread for everything but renderVideo and the decoder's callbacks.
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
#include "kit/live/qvp_view_interfaces.h"
#include "os/dispatch_queue.h"
#include "os/graphics/image.h"
#include "os/video/sample_display_layer.h"
#include "os/view/image_view.h"
#include "os/view/view.h"

class QVPVideoView;

// The application's delegate; an empty member is a method it did not implement.
struct QVPVideoViewDelegate {
    // Every image shown (or, in the background, made) while enableRenderImage
    // is set; null when a conversion failed. Main thread.
    std::function<void(QVPVideoView& view, const std::shared_ptr<os::Image>& image)> currentRenderImage;
};

class QVPVideoView : public os::View, public QVPVideoRenderTarget, public QVH264DataDelegate {
public:
    static std::shared_ptr<QVPVideoView> initWithFrame(const os::Rect& frame, uint32_t renderMode = 0);
    ~QVPVideoView() override;

    // QVPVideoRenderTarget: any thread (the delivering core thread).
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool isAs,
                     uint64_t timestamp) override;
    uint32_t width() const override { return m_width.load(); }
    uint32_t height() const override { return m_height.load(); }

    // Clears the picture in every way of showing it.
    void flush();
    // 0 scale to fill, 1 aspect fit, 2 aspect fill (also the display layer's
    // gravity); other modes go to the image view and the OpenGL view only.
    void setContentMode(int mode);
    int contentMode() const { return m_contentMode; }
    void setFrame(const os::Rect& frame);
    void layoutSubviews() override;

    bool enableRenderImage() const { return m_enableRenderImage.load(); }
    void setEnableRenderImage(bool enable) { m_enableRenderImage = enable; }
    std::shared_ptr<QVPVideoViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QVPVideoViewDelegate> delegate);

    const std::shared_ptr<os::SampleDisplayLayer>& videoLayer() const { return m_videoLayer; }
    const std::shared_ptr<QVSDLGLView>& sdlglView() const { return m_sdlglView; }
    const std::shared_ptr<os::ImageView>& movieASImageView() const { return m_imageView; }
    // Made in decode mode (delegate this view, output "420v") when none exists.
    std::shared_ptr<QVH264Decoder> h264decoder();
    const std::shared_ptr<os::DispatchQueue>& softVideoQueue() const { return m_softVideoQueue; }
    int32_t softCacheCount() const { return m_softCacheCount.load(); }
    bool isBackground() const { return m_background.load(); }
    // The display layer's gravity, as the platform names it.
    std::string layerGravity() const;

    // QVH264DataDelegate.
    bool respondsToOnCVImageBufferRef() const override { return true; }
    void onCVImageBufferRef(QVH264Decoder* decoder, const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                            unsigned long width, unsigned long height) override;
    bool respondsToOnAVSampleBuffer() const override { return true; }
    void onAVSampleBuffer(QVH264Decoder* decoder, const os::SampleBuffer& sampleBuffer) override;

    void onApplicationWillResignActive();
    void onApplicationDidBecomeActive();

    // Bitmaps to images at the main screen's scale; null (with its log line)
    // when the data is short or memory runs out.
    static std::shared_ptr<os::Image> convertBitmapRGBToUIImage(const uint8_t* bytes, size_t length,
                                                                int width, int height);
    static std::shared_ptr<os::Image>
    createImageFromRGBAData(std::shared_ptr<const std::vector<uint8_t>> data, long width, long height);
    void renderAsVideoByImage(const std::shared_ptr<os::Image>& image);

    explicit QVPVideoView(const os::Rect& frame); // use initWithFrame

private:
    void setUp(uint32_t renderMode);
    void render(const os::SampleBuffer& sample);

    std::atomic<bool> m_enableRenderImage{false};
    mutable std::mutex m_mutex;
    std::weak_ptr<QVPVideoViewDelegate> m_delegate; // guarded by m_mutex
    std::atomic<uint32_t> m_width{0};
    std::atomic<uint32_t> m_height{0};
    std::shared_ptr<os::SampleDisplayLayer> m_videoLayer;
    std::mutex m_videoLayerMutex; // serialises enqueueing into the layer
    std::shared_ptr<QVSDLGLView> m_sdlglView;
    std::shared_ptr<os::ImageView> m_imageView;
    std::shared_ptr<QVH264Decoder> m_h264decoder; // guarded by m_mutex
    std::shared_ptr<os::DispatchQueue> m_softVideoQueue;
    std::atomic<int32_t> m_softCacheCount{0};
    std::atomic<bool> m_background{false};
    int m_contentMode = 0;
    os::SampleDisplayLayer::VideoGravity m_layerGravity = os::SampleDisplayLayer::VideoGravity::ResizeAspect;
};
