/*
 * Shows live frames in one of three ways, chosen once in setUp from the live configuration. The
 * decoder's pixel buffers go to the OpenGL view and its sample buffers go to the display layer.
 * When hardware decoding is off, raw RGB24 or RGBA bytes are copied, turned into images on the
 * soft queue and set on the image view on the main thread. m_softCacheCount counts software frames
 * between renderVideo and their main-thread hand-off, and is capped at kQVPVideoMaxSoftFrames.
 * Activity notifications flip m_background, which stops display while inactive. The decoder and
 * delegate sit under m_mutex because renderVideo runs on the core thread.
 */
#include "kit/views/qvp_video_view.h"

#include <cairo.h>

#include <cstring>
#include <new>

#include "kit/common/qvp_log.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/application.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/view/screen.h"

namespace {

// The cap on software frames copied but not yet handed over on the main thread; renderVideo drops
// frames past it.
constexpr int32_t kQVPVideoMaxSoftFrames = 4;

// Gives the platform's name for a gravity, as layerGravity reports it.
const char* qvpVideoGravityName(os::SampleDisplayLayer::VideoGravity g) {
    switch (g) {
    case os::SampleDisplayLayer::VideoGravity::Resize:
        return "AVLayerVideoGravityResize";
    case os::SampleDisplayLayer::VideoGravity::ResizeAspect:
        return "AVLayerVideoGravityResizeAspect";
    case os::SampleDisplayLayer::VideoGravity::ResizeAspectFill:
        return "AVLayerVideoGravityResizeAspectFill";
    }
    return "";
}

} // namespace

QVPVideoView::QVPVideoView(const os::Rect& frame) : os::View(frame) {}

// setUp runs only after the view is owned by a shared_ptr, because it calls weak_from_this and
// shared_from_this.
std::shared_ptr<QVPVideoView> QVPVideoView::initWithFrame(const os::Rect& frame, uint32_t renderMode) {
    auto view = std::make_shared<QVPVideoView>(frame);
    view->setUp(renderMode);
    return view;
}

void QVPVideoView::setUp(uint32_t renderMode) {
    m_softVideoQueue = os::DispatchQueue::create("softvideoqueue");
    m_softCacheCount = 0;
    setBackgroundColor(os::Color::black());
    const os::Rect b = bounds();
    // With hardware decoding off, neither the OpenGL view nor the display layer is made, so only
    // the image view shows frames.
    if (QVPLiveGlobalConfig::sharedInstance().hardwareAccelerateDecode()) {
        // Mode 1 sends decoded pixel buffers to the OpenGL view; any other mode enqueues samples
        // into the display layer with aspect-fit gravity.
        if (renderMode == 1) {
            m_sdlglView = std::make_shared<QVSDLGLView>(b);
            addSubview(m_sdlglView);
        } else {
            m_videoLayer = os::SampleDisplayLayer::layer();
            m_videoLayer->setFrame(b);
            m_videoLayer->setVideoGravity(os::SampleDisplayLayer::VideoGravity::ResizeAspect);
            m_layerGravity = os::SampleDisplayLayer::VideoGravity::ResizeAspect;
            layer().addSublayer(m_videoLayer);
        }
    }
    // The observers hold the view weakly, so a late notification does nothing; the destructor
    // removes them by this pointer.
    std::weak_ptr<os::View> weak = weak_from_this();
    auto& center = os::NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = std::static_pointer_cast<QVPVideoView>(weak.lock()))
                               self->onApplicationWillResignActive();
                       });
    center.addObserver(this, std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = std::static_pointer_cast<QVPVideoView>(weak.lock()))
                               self->onApplicationDidBecomeActive();
                       });
    m_imageView = std::make_shared<os::ImageView>(b);
    addSubview(m_imageView);
    auto decoder = QVH264Decoder::init();
    // The decoder's output comes back through this view's onCVImageBufferRef and onAVSampleBuffer.
    decoder->setDelegate(std::static_pointer_cast<QVPVideoView>(shared_from_this()));
    decoder->setOutputPixelType(os::kPixelFormat420v);
    decoder->setIsVideoToolBox(renderMode == 1);
    {
        // Stored under m_mutex because h264decoder() may read it from the core thread at the same
        // time.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_h264decoder = std::move(decoder);
    }
    m_enableRenderImage = false;
}

QVPVideoView::~QVPVideoView() {
    QVP_LOG("");
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<QVPVideoViewDelegate> QVPVideoView::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void QVPVideoView::setDelegate(std::weak_ptr<QVPVideoViewDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

// Made lazily under the lock, so concurrent callers get one decoder. A decoder made here always
// has the VideoToolbox flag set, whatever the render mode.
std::shared_ptr<QVH264Decoder> QVPVideoView::h264decoder() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_h264decoder) {
        m_h264decoder = QVH264Decoder::init();
        m_h264decoder->setDelegate(std::static_pointer_cast<QVPVideoView>(shared_from_this()));
        m_h264decoder->setOutputPixelType(os::kPixelFormat420v);
        m_h264decoder->setIsVideoToolBox(true);
    }
    return m_h264decoder;
}

std::string QVPVideoView::layerGravity() const {
    return qvpVideoGravityName(m_layerGravity);
}

void QVPVideoView::onApplicationWillResignActive() {
    QVP_LOG("");
    m_background = true;
}

void QVPVideoView::onApplicationDidBecomeActive() {
    QVP_LOG("");
    m_background = false;
}

void QVPVideoView::renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool,
                               uint64_t timestamp) {
    QVPLiveGlobalConfig& config = QVPLiveGlobalConfig::sharedInstance();
    // While inactive, nothing is decoded; otherwise the frame goes to the decoder at its own size,
    // and the output arrives through the decoder callbacks.
    if (config.hardwareAccelerateDecode()) {
        if (m_background.load())
            return;
        auto decoder = h264decoder();
        decoder->setDecoderSize({static_cast<double>(width), static_cast<double>(height)});
        decoder->decodeRawVideoFrame(data, size, timestamp);
        return;
    }
    // A cheap early test before the delegate lookup; the exchange loop below repeats it
    // atomically.
    int32_t count = m_softCacheCount.load();
    if (count >= kQVPVideoMaxSoftFrames) {
        QVP_LOG("onVideo data too many, so filter. softCacheCount = %d", count);
        return;
    }
    auto d = delegate();
    // In the background a software frame is still converted when the delegate wants images, though
    // it is not shown.
    const bool feedsDelegate = m_enableRenderImage.load() && d && d->currentRenderImage;
    if (m_background.load() && !feedsDelegate)
        return;
    // The limit test and the increase are one step: frames come from the
    // core thread while the main thread takes them off.
    while (!m_softCacheCount.compare_exchange_weak(count, count + 1)) {
        if (count >= kQVPVideoMaxSoftFrames) {
            QVP_LOG("onVideo data too many, so filter. softCacheCount = %d", count);
            return;
        }
    }
    std::shared_ptr<std::vector<uint8_t>> copy;
    try {
        // The bytes are copied because conversion runs later on the soft queue. A null pointer or
        // failed allocation gives an empty copy, which both converters turn into a null image.
        copy = std::make_shared<std::vector<uint8_t>>(data, data + (data ? size : 0));
    } catch (const std::bad_alloc&) {
        copy = std::make_shared<std::vector<uint8_t>>();
    }
    // Pixel format 1 selects the RGB24 converter; any other value treats the bytes as RGBA.
    const int64_t pixelFormat = config.pixelFormat();
    auto self = std::static_pointer_cast<QVPVideoView>(shared_from_this());
    // The closures keep the view alive until the main-thread step runs, so the slot taken above is
    // always given back.
    m_softVideoQueue->async([self, copy, width, height, pixelFormat] {
        std::shared_ptr<os::Image> image =
            pixelFormat == 1 ? convertBitmapRGBToUIImage(copy->data(), copy->size(), static_cast<int>(width),
                                                         static_cast<int>(height))
                             : createImageFromRGBAData(copy, width, height);
        os::DispatchQueue::main()->async([self, image] {
            if (!self->m_background.load())
                self->renderAsVideoByImage(image);
            // The count drops only here, after showing, so the cap covers both conversion and the
            // wait for the main queue.
            --self->m_softCacheCount;
            auto delegate = self->delegate();
            // A null image from a failed conversion is still passed to the delegate.
            if (self->m_enableRenderImage.load() && delegate && delegate->currentRenderImage)
                delegate->currentRenderImage(*self, image);
        });
    });
}

std::shared_ptr<os::Image> QVPVideoView::convertBitmapRGBToUIImage(const uint8_t* bytes, size_t length,
                                                                   int width, int height) {
    if (!bytes || width <= 0 || height <= 0)
        return nullptr;
    // Three bytes per pixel with no row padding: 2 by 2 needs 12 bytes.
    const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (length < needed) {
        // Checked before the expansion, which would otherwise read past the end.
        QVP_LOG("RGB24 data too short: width=%d, height=%d, need %zu bytes, got %zu", width, height, needed,
                length);
        return nullptr;
    }
    // ARGB32 rows use Cairo's stride, which may exceed width*4, so each row below is addressed
    // through it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        os::log("Error: Memory not allocated for bitmap");
        return nullptr;
    }
    // Cairo needs a flush before direct pixel writes and a mark_dirty after them.
    cairo_surface_flush(surface);
    uint8_t* dst = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* src = bytes;
    // One pass: R, G, B into Cairo's native-endian 0xAARRGGBB, alpha 255.
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
        // For example, source bytes 0x10, 0x20, 0x30 become 0xff102030.
        for (int x = 0; x < width; ++x, src += 3)
            row[x] = 0xff000000u | static_cast<uint32_t>(src[0]) << 16 | static_cast<uint32_t>(src[1]) << 8 |
                     src[2];
    }
    cairo_surface_mark_dirty(surface);
    return os::Image::withSurface(surface, os::Screen::main().scale());
}

std::shared_ptr<os::Image>
QVPVideoView::createImageFromRGBAData(std::shared_ptr<const std::vector<uint8_t>> data, long width,
                                      long height) {
    if (width <= 0 || height <= 0 || !data || data->empty())
        return nullptr;
    // Four bytes per pixel with no row padding: 640 by 480 needs 1,228,800 bytes.
    const size_t needed = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    if (data->size() < needed) {
        QVP_LOG("RGBA数据长度不足: width=%ld, height=%ld, 需要%lu字节, 实际%lu字节", width, height,
                static_cast<unsigned long>(needed), static_cast<unsigned long>(data->size()));
        return nullptr;
    }
    // Straight alpha 255 is already premultiplied: the bytes are wrapped as they are.
    std::shared_ptr<const uint8_t> bytes(data, data->data());
    auto image = os::Image::wrapPixels(std::move(bytes), static_cast<int>(width), static_cast<int>(height),
                                       static_cast<int>(width * 4), os::Image::PixelOrder::RGBA,
                                       os::Screen::main().scale());
    if (!image)
        QVP_LOG("创建CGImage失败");
    return image;
}

// A null image from a failed conversion is skipped, leaving the last picture in place.
void QVPVideoView::renderAsVideoByImage(const std::shared_ptr<os::Image>& image) {
    if (!image || image->size().height <= 0)
        return;
    // Made again at index 0, behind the other subviews, if nothing holds one.
    if (!m_imageView) {
        m_imageView = std::make_shared<os::ImageView>(bounds());
        insertSubview(m_imageView, 0);
    }
    m_imageView->setHidden(false);
    m_imageView->setImage(image);
}

// Records the picture size, wraps up to three planes of the buffer in a GL frame and hands it to
// the OpenGL view on the main thread.
void QVPVideoView::onCVImageBufferRef(QVH264Decoder*, const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                                      unsigned long width, unsigned long height) {
    if (!imageBuffer)
        return;
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    auto frame = QVGLBuffer::init();
    frame->w = static_cast<int32_t>(width);
    frame->h = static_cast<int32_t>(height);
    frame->format = kQVGLFormatVTB;
    frame->pixel_buffer = imageBuffer;
    // The GL frame has room for at most three planes; each pitch is taken from the plane's width
    // field.
    const size_t planes = std::min<size_t>(imageBuffer->planeCount(), 3);
    frame->planes = static_cast<int32_t>(planes);
    for (size_t i = 0; i < planes; ++i) {
        frame->pixels[i] = imageBuffer->plane(i).base;
        frame->pitches[i] = static_cast<uint32_t>(imageBuffer->plane(i).width);
    }
    // Held weakly, so a view torn down before the main queue runs is skipped.
    std::weak_ptr<os::View> weak = weak_from_this();
    os::DispatchQueue::main()->async([weak, frame] {
        auto self = std::static_pointer_cast<QVPVideoView>(weak.lock());
        if (self && self->m_sdlglView)
            self->m_sdlglView->display(frame);
    });
}

void QVPVideoView::onAVSampleBuffer(QVH264Decoder*, const os::SampleBuffer& sampleBuffer) {
    render(sampleBuffer);
}

// Enqueueing is serialised by m_videoLayerMutex; a layer in the failed state is flushed before the
// sample is enqueued.
void QVPVideoView::render(const os::SampleBuffer& sample) {
    if (!m_videoLayer)
        return;
    std::lock_guard<std::mutex> lock(m_videoLayerMutex);
    if (m_videoLayer->status() == os::SampleDisplayLayer::Status::Failed)
        m_videoLayer->flush();
    m_videoLayer->enqueue(sample);
}

// Clears whichever outputs exist, taking the layer lock because decoder callbacks may be
// enqueueing at the same time.
void QVPVideoView::flush() {
    if (m_videoLayer) {
        std::lock_guard<std::mutex> lock(m_videoLayerMutex);
        m_videoLayer->flushAndRemoveImage();
    }
    if (m_imageView)
        m_imageView->setImage(nullptr);
    if (m_sdlglView)
        m_sdlglView->flush();
}

void QVPVideoView::setContentMode(int mode) {
    m_contentMode = mode;
    if (m_imageView)
        m_imageView->setContentMode(mode);
    if (m_sdlglView)
        m_sdlglView->setContentMode(mode);
    // Only modes 0 to 2 map to a gravity: mode 2 gives ResizeAspectFill, while mode 5 leaves the
    // layer's gravity as it was.
    if (mode >= 0 && mode <= 2) {
        static const os::SampleDisplayLayer::VideoGravity kByMode[] = {
            os::SampleDisplayLayer::VideoGravity::Resize, os::SampleDisplayLayer::VideoGravity::ResizeAspect,
            os::SampleDisplayLayer::VideoGravity::ResizeAspectFill};
        m_layerGravity = kByMode[mode];
        if (m_videoLayer)
            m_videoLayer->setVideoGravity(m_layerGravity);
    }
}

// The layer follows the bounds at once only with hardware decoding on; layoutSubviews then resizes
// every output.
void QVPVideoView::setFrame(const os::Rect& frame) {
    os::View::setFrame(frame);
    if (m_videoLayer && QVPLiveGlobalConfig::sharedInstance().hardwareAccelerateDecode())
        m_videoLayer->setFrame(bounds());
    setNeedsLayout();
}

void QVPVideoView::layoutSubviews() {
    os::View::layoutSubviews();
    const os::Rect b = bounds();
    if (m_videoLayer)
        m_videoLayer->setFrame(b);
    if (m_imageView)
        m_imageView->setFrame(b);
    if (m_sdlglView)
        m_sdlglView->setFrame(b);
}
