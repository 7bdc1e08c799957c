/*
 * Shows a recorded session's video through one surface picked at creation: an image view for
 * software frames, a QVSDLGLView fed with decoded pictures, or a sample display layer fed with
 * decoded samples. Software frames are turned into images by the two render... conversions and
 * then shown by renderAsVideoByImage. Hardware frames go from receivedRawVideoFrame to the
 * QVH264Decoder, which calls back onCVImageBufferRef or onAVSampleBuffer on its own queues.
 * m_videoLayer is shared with those queues and guarded by m_layerMutex, while m_isBackground and
 * m_isVisible are atomics read there. Application notifications switch the background flag that
 * gates rendering.
 */
#include "kit/vod/player/vod_gl_view.h"

#include <chrono>
#include <cstring>

#include "kit/av/display/qv_gl_buffer.h"
#include "kit/common/qvp_log.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/application.h"
#include "os/dispatch_queue.h"
#include "os/notification_center.h"
#include "os/view/screen.h"
#include "os/view/window.h"

namespace {

// Wall-clock seconds as a double, used by the background log throttle when no test clock is set.
double surfaceNowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// True only when both sides are strictly positive, so a 0x50 or negative rect counts as empty.
bool hasArea(const os::Rect& r) {
    return r.size.width > 0 && r.size.height > 0;
}

} // namespace

VodGLView::VodGLView(const os::Rect& frame) : os::View(frame) {}

// setUp runs after make_shared, not in the constructor, because it calls shared_from_this and
// weak_from_this, which need an owning shared_ptr to exist already.
std::shared_ptr<VodGLView> VodGLView::initWithFrame(const os::Rect& frame, unsigned long renderMode) {
    auto view = std::make_shared<VodGLView>(frame);
    view->setUp(renderMode);
    return view;
}

void VodGLView::setUp(unsigned long renderMode) {
    const os::Rect b = bounds();
    // The flag is read only here, so changing it later does not switch an existing view's surface;
    // software wins over any render mode.
    if (!VodGlobaleConfig::sharedInstance().hardwareAccelerate) {
        m_imageView = std::make_shared<os::ImageView>(b);
        m_imageView->setContentMode(os::ViewContentModeScaleAspectFit);
        addSubview(m_imageView);
    } else if (renderMode == 1) {
        m_sdlglView = std::make_shared<QVSDLGLView>(b);
        addSubview(m_sdlglView);
    } else {
        auto layer = os::SampleDisplayLayer::layer();
        layer->setFrame(b);
        layer->setVideoGravity(os::SampleDisplayLayer::VideoGravity::ResizeAspect);
        // The layer is added to the view before it is published, and the assignment is locked
        // because render on the decode queue reads m_videoLayer.
        this->layer().addSublayer(layer);
        std::lock_guard<std::mutex> lock(m_layerMutex);
        m_videoLayer = std::move(layer);
    }
    m_h264decoder = QVH264Decoder::init();
    // The decoder's delegate is this view, so its callbacks land in onCVImageBufferRef or
    // onAVSampleBuffer.
    m_h264decoder->setDelegate(std::static_pointer_cast<VodGLView>(shared_from_this()));
    // Mode 1 asks for VideoToolBox even when the software surface was chosen above.
    m_h264decoder->setIsVideoToolBox(renderMode == 1);
    m_h264decoder->setOutputPixelType(os::kPixelFormat420v);
    // The observers capture a weak pointer so a notification after destruction does nothing; the
    // destructor also unregisters them by this.
    std::weak_ptr<os::View> weak = weak_from_this();
    auto& center = os::NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(os::UIApplicationWillResignActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = std::static_pointer_cast<VodGLView>(weak.lock())) {
                               self->willResignActive();
                           }
                       });
    center.addObserver(this, std::string(os::UIApplicationDidBecomeActiveNotification), nullptr,
                       [weak](const os::Notification&) {
                           if (auto self = std::static_pointer_cast<VodGLView>(weak.lock())) {
                               self->didBecomeActive();
                           }
                       });
}

VodGLView::~VodGLView() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<QVVodGLViewDelegate> VodGLView::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void VodGLView::setDelegate(std::weak_ptr<QVVodGLViewDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<os::SampleDisplayLayer> VodGLView::videoLayer() const {
    std::lock_guard<std::mutex> lock(m_layerMutex);
    return m_videoLayer;
}

void VodGLView::willResignActive() {
    QVP_LOG("");
    m_isBackground = true;
}

// Flushing the layer drops whatever picture was left from before the app went to the background.
void VodGLView::didBecomeActive() {
    QVP_LOG("");
    m_isBackground = false;
    if (auto layer = videoLayer()) {
        layer->flushAndRemoveImage();
    }
}

void VodGLView::didMoveToSuperview() {
    // Visibility means being in a window; the decoder queues read this flag to skip work.
    m_isVisible = window() != nullptr;
}

// All existing sub-surfaces follow the bounds, but a bounds with no area leaves them at their last
// size and only logs.
void VodGLView::layoutSubviews() {
    const os::Rect b = bounds();
    if (!hasArea(b)) {
        QVP_LOG("避免零尺寸导致崩溃");
        return;
    }
    if (m_sdlglView) {
        m_sdlglView->setFrame(b);
    }
    if (auto layer = videoLayer()) {
        layer->setFrame(b);
    }
    if (m_imageView) {
        m_imageView->setFrame(b);
    }
}

// Unlike layoutSubviews, this resizes the display layer only when hardware acceleration is set and
// the image view only when it is not, so an image view made later in hardware mode keeps its frame
// here.
void VodGLView::setFrame(const os::Rect& frame) {
    os::View::setFrame(frame);
    const os::Rect b = bounds();
    if (!hasArea(b)) {
        QVP_LOG("避免零尺寸导致崩溃");
        return;
    }
    if (m_sdlglView) {
        m_sdlglView->setFrame(b);
    }
    if (VodGlobaleConfig::sharedInstance().hardwareAccelerate) {
        if (auto layer = videoLayer()) {
            layer->setFrame(b);
        }
    } else if (m_imageView) {
        m_imageView->setFrame(b);
    }
}

// The mode is stored whatever its value; only 0 to 2 pick a gravity, so mode 5 leaves the layer's
// previous gravity in place.
void VodGLView::setContentMode(long mode) {
    m_contentMode = mode;
    static const os::SampleDisplayLayer::VideoGravity kGravity[] = {
        os::SampleDisplayLayer::VideoGravity::ResizeAspectFill,
        os::SampleDisplayLayer::VideoGravity::ResizeAspect,
        os::SampleDisplayLayer::VideoGravity::Resize,
    };
    if (mode >= 0 && mode <= 2) {
        std::lock_guard<std::mutex> lock(m_layerMutex);
        // The gravity is remembered so a layer rebuilt in render gets the same one.
        m_lastOne = kGravity[mode];
        if (m_videoLayer) {
            m_videoLayer->setVideoGravity(m_lastOne);
        }
    }
    if (m_sdlglView) {
        m_sdlglView->setContentMode(static_cast<int>(mode));
    }
    if (m_imageView) {
        m_imageView->setContentMode(static_cast<int>(mode));
    }
}

// Returns null on a non-positive size, missing data or too few bytes; extra trailing bytes are
// ignored.
std::shared_ptr<os::Image>
VodGLView::renderVideoWithRGBAData(const std::shared_ptr<const std::vector<uint8_t>>& data, long width,
                                   long height) {
    if (width <= 0 || height <= 0 || !data) {
        return nullptr;
    }
    // Four bytes per pixel; for example 4x2 needs 32 bytes, so 31 fails and logs both numbers.
    const unsigned long needed = static_cast<unsigned long>(width) * 4 * static_cast<unsigned long>(height);
    if (data->size() < needed) {
        QVP_LOG("RGBA数据长度不足: width=%ld, height=%ld, 需要%lu字节, 实际%lu字节", width, height, needed,
                static_cast<unsigned long>(data->size()));
        return nullptr;
    }
    // The image holds the frame's bytes: no copy.
    std::shared_ptr<const uint8_t> bytes(data, data->data());
    auto image = os::Image::wrapPixels(std::move(bytes), static_cast<int>(width), static_cast<int>(height),
                                       static_cast<int>(width * 4), os::Image::PixelOrder::RGBA,
                                       os::Screen::main().scale());
    if (!image) {
        QVP_LOG("创建CGImage失败");
    }
    return image;
}

// Expands tightly packed RGB to opaque RGBA, then redraws it at screen scale; returns null on bad
// size, missing or empty data, or a short buffer.
std::shared_ptr<os::Image>
VodGLView::renderVideoWithRGBData(const std::shared_ptr<const std::vector<uint8_t>>& data, long width,
                                  long height) {
    if (width <= 0 || height <= 0 || !data || data->empty()) {
        return nullptr;
    }
    const unsigned long pixels = static_cast<unsigned long>(width) * static_cast<unsigned long>(height);
    // 3x2 needs 18 bytes; with 17 the log prints 17, which is w*h*3-1.
    if (data->size() < pixels * 3) {
        os::log("当前首帧的分辨率 data.length = %d ;(%d*%d-1)*3 + 2 = %d %p", static_cast<int>(data->size()),
                static_cast<int>(width), static_cast<int>(height), static_cast<int>(pixels * 3 - 1),
                static_cast<void*>(this));
        return nullptr;
    }
    auto rgba = std::shared_ptr<uint8_t[]>(new uint8_t[pixels * 4]);
    const uint8_t* in = data->data();
    uint8_t* out = rgba.get();
    // Each pixel copies three channels and sets alpha to 255, so the result is fully opaque.
    for (unsigned long i = 0; i < pixels; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
    // Wrapped at scale 1 so its point size equals its pixel size before the redraw.
    auto expanded = os::Image::wrapPixels(std::shared_ptr<const uint8_t>(rgba, rgba.get()),
                                          static_cast<int>(width), static_cast<int>(height),
                                          static_cast<int>(width * 4), os::Image::PixelOrder::RGBA, 1.0);
    if (!expanded) {
        os::log("Error context not created");
        return nullptr;
    }
    // Redrawn into a bitmap of its own at the screen's scale, as the image
    // the view shows.
    const double scale = os::Screen::main().scale();
    // The context is sized in points so that points times scale give back the pixel size, for
    // example 640 pixels at scale 2 is 320 points, which renders 640 pixels wide.
    os::ImageContext context({width / scale, height / scale}, false, scale);
    expanded->drawInRect(context.context(), {{0, 0}, {width / scale, height / scale}});
    return context.image();
}

// Images with zero height are dropped before anything else.
void VodGLView::renderAsVideoByImage(const std::shared_ptr<os::Image>& image) {
    if (!image || image->size().height == 0) {
        return;
    }
    if (m_enableRenderImage) {
        // The delegate is called before the visibility and background checks, so it sees every
        // image even when nothing is shown.
        if (auto d = delegate(); d && d->currentRenderImage) {
            d->currentRenderImage(*this, image);
        }
    }
    // Visibility is refreshed here, so adding the view to a window takes effect on the next image.
    m_isVisible = window() != nullptr;
    if (!m_isVisible || m_isBackground) {
        return;
    }
    m_ratio = image->size().width / image->size().height;
    // In hardware mode there is no image view until the first image arrives; it is created with
    // the current content mode.
    if (!m_imageView) {
        m_imageView = std::make_shared<os::ImageView>(bounds());
        m_imageView->setContentMode(static_cast<int>(m_contentMode));
        addSubview(m_imageView);
    }
    m_imageView->setHidden(false);
    // Only aspect-fit mode places the image view at the computed rectangle; other modes keep its
    // frame.
    if (m_contentMode == 1) {
        m_imageView->setFrame(adjustMovieGLView(m_ratio));
    }
    m_imageView->setImage(image);
}

os::Rect VodGLView::adjustMovieGLView(double ratio) const {
    const double w = bounds().size.width, h = bounds().size.height;
    // A ratio under 0.001 (including 0) gives the whole bounds, offset by 0.001.
    if (ratio < 0.001) {
        return {{0.001, 0.001}, {w, h}};
    }
    // A wider bounds fits by height, otherwise by width: 400x400 with ratio 640/360 is not wider,
    // so the size is 400x225 and the origin becomes (0, 87.5).
    os::Size size = (h > 0 && w / h > ratio) ? os::Size{ratio * h, h} : os::Size{w, w / ratio};
    return {{(w - size.width) / 2, (h - size.height) / 2}, size};
}

void VodGLView::receivedRawVideoFrame(const uint8_t* frame, uint32_t size) {
    // In the foreground each access unit goes straight to the decoder; in the background it is
    // dropped.
    if (!m_isBackground) {
        m_h264decoder->decodeRawVideoFrame(frame, size, 0);
        return;
    }
    const double now = m_clock ? m_clock() : surfaceNowSeconds();
    // The first dropped frame only starts the timer, then a log is written at most once per five
    // seconds; the timer is not reset on returning to the foreground.
    if (m_logInterval == 0) {
        m_logInterval = now;
    } else if (now - m_logInterval > 5) {
        QVP_LOG("isBackground forbid render video frame");
        m_logInterval = now;
    }
}

os::Size VodGLView::resetH264DecoderSize(os::Size size) {
    // Without a decoder the requested size is returned unchanged.
    if (!m_h264decoder) {
        return size;
    }
    const QVSize out = m_h264decoder->resetH264DecoderSize({size.width, size.height});
    return {out.width, out.height};
}

void VodGLView::onAVSampleBuffer(QVH264Decoder*, const os::SampleBuffer& sampleBuffer) {
    recordFps();
    render(sampleBuffer);
}

// Used after render swaps in a new layer; the weak capture skips placement if the view is gone by
// then.
void VodGLView::placeLayer(const std::shared_ptr<os::SampleDisplayLayer>& layer) {
    // Layers are placed on the main thread; the new layer already takes
    // samples meanwhile.
    std::weak_ptr<os::View> weak = weak_from_this();
    os::DispatchQueue::main()->async([weak, layer] {
        auto self = std::static_pointer_cast<VodGLView>(weak.lock());
        if (!self) {
            return;
        }
        layer->setFrame(self->bounds());
        self->layer().addSublayer(layer);
    });
}

// Runs on the decode queue; the lock covers reading and swapping m_videoLayer, not the enqueue.
void VodGLView::render(const os::SampleBuffer& sample) {
    std::shared_ptr<os::SampleDisplayLayer> layer;
    std::shared_ptr<os::SampleDisplayLayer> old;
    {
        std::lock_guard<std::mutex> lock(m_layerMutex);
        if (!m_videoLayer) {
            return;
        }
        // A failed layer is flushed first; it is kept only if the flush resets it to Unknown and
        // fewer than five failures have occurred in a row, so the fifth consecutive failure always
        // rebuilds it.
        if (m_videoLayer->status() == os::SampleDisplayLayer::Status::Failed) {
            os::log("[Video] Error: %s", "decode failed");
            const int errors = ++m_errorCount;
            m_videoLayer->flush();
            if (m_videoLayer->status() == os::SampleDisplayLayer::Status::Unknown && errors < 5) {
                os::log("[Video] 状态已重置");
            } else {
                os::log("[Video] flush失效,状态未重置,使用创建layer方式,errorCount:%d", errors);
                // The old layer is kept alive until the main thread removes it, and the new one
                // takes the remembered gravity.
                old = std::exchange(m_videoLayer, os::SampleDisplayLayer::layer());
                m_videoLayer->setVideoGravity(m_lastOne);
            }
        } else if (m_errorCount > 0) {
            m_errorCount = 0;
        }
        layer = m_videoLayer;
    }
    if (old) {
        os::DispatchQueue::main()->async([old] { old->removeFromSuperlayer(); });
        placeLayer(layer);
    }
    // Enqueued right away even when the new layer is not yet in the view.
    layer->enqueue(sample);
}

void VodGLView::onCVImageBufferRef(QVH264Decoder*, const std::shared_ptr<os::PixelBuffer>& imageBuffer,
                                   unsigned long width, unsigned long height) {
    // Pictures are skipped while not in a window, in the background, or when the buffer is
    // missing.
    if (!m_isVisible || m_isBackground || !imageBuffer) {
        return;
    }
    recordFps();
    auto frame = QVGLBuffer::init();
    frame->w = static_cast<int32_t>(width);
    frame->h = static_cast<int32_t>(height);
    frame->format = kQVGLFormatVTB;
    frame->pixel_buffer = imageBuffer;
    // At most three planes are passed on; each plane's length is its height times its pitch.
    const size_t planes = std::min<size_t>(imageBuffer->planeCount(), 3);
    frame->planes = static_cast<int32_t>(planes);
    for (size_t i = 0; i < planes; ++i) {
        const auto& plane = imageBuffer->plane(i);
        frame->pixels[i] = plane.base;
        frame->pitches[i] = static_cast<uint32_t>(plane.width);
        frame->pixelLengths[i] = static_cast<uint32_t>(plane.height) * frame->pitches[i];
    }
    std::weak_ptr<os::View> weak = weak_from_this();
    // The GL view is only touched on the main thread, and the frame holds the pixel buffer until
    // then.
    os::DispatchQueue::main()->async([weak, frame] {
        auto self = std::static_pointer_cast<VodGLView>(weak.lock());
        if (self && self->m_sdlglView) {
            self->m_sdlglView->display(frame);
        }
    });
}

// Clears each existing surface; the image view is cleared only if it shows something.
void VodGLView::flush() {
    if (m_sdlglView) {
        m_sdlglView->flush();
    }
    if (auto layer = videoLayer()) {
        layer->flushAndRemoveImage();
    }
    if (m_imageView && m_imageView->image()) {
        m_imageView->setImage(nullptr);
    }
}
