/*
 * Draws a rich text repeated in a rotated grid over the view as a watermark, and blinks it on a
 * once-a-second schedule. Setters store the text, angle and spacings. drawRect copies them into a
 * WatermarkDrawing, renders it on m_drawQueue, then sets the image as the layer's contents back on
 * the main queue. startTimer runs from setDuration, setInterval and superview changes, and
 * replaces the ticker. tick counts seconds shown and hidden against m_duration and m_interval and
 * switches alpha between 1 and 0.
 */
#include "kit/common/views/qv_watermark_view.h"

#include <cfloat>
#include <chrono>
#include <cmath>

#include "os/dispatch_timer.h"
#include "os/view/screen.h"

namespace {

// setRichtext refuses texts longer than this many UTF-16 units, as counted by watermarkLength.
constexpr size_t kWatermarkMaxLength = 180;

// What one drawing of the tiled image needs, copied on the main thread so
// the drawing queue reads nothing the setters change.
struct WatermarkDrawing {
    std::optional<os::AttributedString> text;
    os::Size textSize;
    double horizonSpacing = 0;
    double verticalSpacing = 0;
    double angle = 0; // radians
    double scale = 2.0;
};

std::shared_ptr<os::Image> watermarkImage(const WatermarkDrawing& d, os::Size size) {
    // Zero, negative or NaN sizes (NaN fails the > 0 test) give no image.
    if (size.width == 0 || size.height == 0 || !(size.width > 0 && size.height > 0))
        return nullptr;
    os::ImageContext context(size, false, d.scale);
    cairo_t* cr = context.context();
    const double w = size.width, h = size.height;
    const double diagonal = std::sqrt(w * w + h * h);
    // Rotates about the view's centre, then draws over a square as wide as the diagonal and
    // centred on the view, so every corner stays covered at any angle.
    cairo_translate(cr, w * 0.5, h * 0.5);
    cairo_rotate(cr, d.angle);
    cairo_translate(cr, w * -0.5, h * -0.5);
    const double columnStep = d.horizonSpacing + d.textSize.width;
    const double rowStep = d.verticalSpacing + d.textSize.height;
    // Steps under one point would repeat the text on itself without end (a
    // missing text and no spacing, or a spacing of minus the text's size):
    // the image stays transparent.
    if (d.text && !d.text->empty() && columnStep >= 1 && rowStep >= 1) {
        // A 300 by 400 view has diagonal 500. A 90-wide text with spacing 10 steps by 100, giving
        // 6 columns from x0 = -100, which reach past x 400. Rows start at y0 = -50.
        const auto columns = static_cast<long>(diagonal / columnStep + 1);
        const auto rows = static_cast<long>(diagonal / rowStep + 1);
        const double x0 = (diagonal - w) * -0.5;
        const double y0 = (diagonal - h) * -0.5;
        for (long r = 0; r < rows; ++r) {
            for (long c = 0; c < columns; ++c)
                d.text->draw(
                    cr, {x0 + static_cast<double>(c) * columnStep, y0 + static_cast<double>(r) * rowStep});
        }
    }
    return context.image();
}

// The characters of the text as the platform counts them (UTF-16 units).
size_t watermarkLength(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char ch : utf8) {
        // Only lead bytes count. A four-byte lead (0xF0 and above) counts 2 for its surrogate
        // pair, so a three-byte character counts 1 and a four-byte one 2.
        if ((ch & 0xC0) != 0x80)
            units += ch >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Cancels its timer when the view drops it.
struct WatermarkTicker {
    std::shared_ptr<os::DispatchTimer> timer;
    // m_timer holds the ticker as shared_ptr<void>, so resetting or replacing it runs this
    // destructor and stops the ticks.
    ~WatermarkTicker() { timer->cancel(); }
};

} // namespace

std::shared_ptr<QVWatermarkView> QVWatermarkView::make(const os::Rect& frame) {
    return std::make_shared<QVWatermarkView>(frame);
}

QVWatermarkView::QVWatermarkView(const os::Rect& frame)
    : os::View(frame), m_drawQueue(os::DispatchQueue::create("quorvane.watermark")) {
    setup();
    // The default ticker fires on the main queue one second after it starts and every second after
    // that, so tick runs on the main thread alongside the setters.
    m_tickerFactory = [](std::function<void()> tick) -> std::shared_ptr<void> {
        auto ticker = std::make_shared<WatermarkTicker>();
        ticker->timer = os::DispatchTimer::create(os::DispatchQueue::main());
        ticker->timer->setTimer(std::chrono::seconds(1), std::chrono::seconds(1));
        ticker->timer->setEventHandler(std::move(tick));
        ticker->timer->resume();
        return ticker;
    };
}

void QVWatermarkView::setup() {
    m_privateAngle = 0;
    m_verticalSpacing = 10;
    m_horizonSpacing = 10;
}

void QVWatermarkView::setRichtext(std::optional<os::AttributedString> text) {
    // An over-long text is ignored and the current one stays.
    if (text && watermarkLength(text->string()) > kWatermarkMaxLength)
        return;
    m_richtext = std::move(text);
    // Measured without bounds, giving the size of one copy, which sets the grid steps; no text
    // gives size 0.
    m_textSize = m_richtext ? m_richtext->boundingRectWithSize({FLT_MAX, FLT_MAX}).size : os::Size{0, 0};
    // Drops the running ticker and marks the watermark shown; ticking resumes only at the next
    // startTimer.
    m_timer.reset();
    m_isShow = true;
    redraw();
}

void QVWatermarkView::setAngle(int32_t degrees) {
    m_angle = degrees;
    // Stored in degrees and kept in radians for drawing: 90 gives π/2.
    m_privateAngle = degrees / 180.0 * M_PI;
    redraw();
}

void QVWatermarkView::setVerticalSpacing(int32_t points) {
    m_verticalSpacing = points;
    redraw();
}

void QVWatermarkView::setHorizonSpacing(int32_t points) {
    m_horizonSpacing = points;
    redraw();
}

void QVWatermarkView::setDuration(int32_t seconds) {
    m_duration = seconds;
    startTimer();
}

void QVWatermarkView::setInterval(int32_t seconds) {
    m_interval = seconds;
    startTimer();
}

void QVWatermarkView::didMoveToSuperview() {
    startTimer();
}

os::View* QVWatermarkView::hitTest(os::Point, const os::Event*) {
    // No point of the view is reported as hit, so the watermark never takes touches itself.
    return nullptr;
}

std::shared_ptr<os::Image> QVWatermarkView::makeWatermarkImg(os::Size size) const {
    // Renders the same drawing synchronously on the caller's thread, at the main screen's scale.
    return watermarkImage({m_richtext, m_textSize, double(m_horizonSpacing), double(m_verticalSpacing),
                           m_privateAngle, os::Screen::main().scale()},
                          size);
}

void QVWatermarkView::drawRect(const os::Rect&) {
    // Copied now, so the background drawing sees this moment's values even if a setter runs before
    // it finishes.
    WatermarkDrawing drawing{m_richtext,
                             m_textSize,
                             double(m_horizonSpacing),
                             double(m_verticalSpacing),
                             m_privateAngle,
                             os::Screen::main().scale()};
    const os::Size size = bounds().size;
    std::weak_ptr<os::View> weak = weak_from_this();
    m_drawQueue->async([drawing = std::move(drawing), size, weak] {
        std::shared_ptr<os::Image> image = watermarkImage(drawing, size);
        if (!image)
            return; // the old contents stay
        os::DispatchQueue::main()->async([weak, image] {
            // The view may be gone by the time the image is ready; the weak pointer makes that a
            // no-op.
            auto self = weak.lock();
            if (!self)
                return;
            self->layer().setContents(image);
            self->layer().setContentsGravity(os::ContentsGravity::Center);
            self->layer().setMasksToBounds(true);
            // The contents scale matches the image's, so its pixels map to points at the screen
            // scale; the image is centred and clipped to the bounds.
            self->layer().setContentsScale(image->scale());
        });
    });
}

void QVWatermarkView::startTimer() {
    m_timer.reset();
    // A phase starts from nothing whenever the rhythm changes, so a lowered
    // length ends the running phase instead of leaving it unending.
    m_durationCD = 0;
    m_intervalCD = 0;
    // A duration of 0 or less hides the watermark and runs no ticker.
    if (m_duration <= 0) {
        setAlpha(0);
        return;
    }
    // An interval of 0 keeps it shown for good, without ticking.
    if (m_interval == 0) {
        setAlpha(1);
        return;
    }
    // Otherwise the ticker calls tick each second. It holds the view weakly, so a ticker that
    // outlives the view does nothing.
    std::weak_ptr<os::View> weak = weak_from_this();
    m_timer = m_tickerFactory([weak] {
        if (auto self = weak.lock())
            static_cast<QVWatermarkView&>(*self).tick();
    });
}

void QVWatermarkView::tick() {
    if (m_isShow) {
        // With duration 3 and interval 2, the watermark hides at the third shown tick and shows
        // again at the second hidden tick. The first phase follows the current m_isShow.
        if (++m_durationCD >= m_duration) {
            m_durationCD = 0;
            m_isShow = false;
            setAlpha(0);
        }
    } else if (++m_intervalCD >= m_interval) {
        m_intervalCD = 0;
        m_isShow = true;
        setAlpha(1);
    }
}
