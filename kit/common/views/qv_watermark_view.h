// The watermark view: a transparent overlay that repeats a short styled text
// over its whole area in a grid rotated by an angle, and shows and hides it
// in a fixed rhythm (visible for `duration` seconds, hidden for `interval`
// seconds). Touches pass through to the views below. The tiled image is
// drawn on the view's own serial queue and set as the layer's contents on
// the main queue; the one-second cycle ticks on the main queue. Setters and
// the cycle are main thread only, like every view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "os/dispatch_queue.h"
#include "os/graphics/attributed_string.h"
#include "os/view/view.h"

// A record of the watermark's text, spacings and angle.
struct QVWatermarkParam {
    std::optional<os::AttributedString> richtext;
    int32_t verticalSpacing = 0;
    int32_t horizonSpacing = 0;
    int32_t angle = 0;
};

class QVWatermarkView : public os::View {
public:
    // Starts a one-second ticker calling tick; dropping the handle stops it.
    using TickerFactory = std::function<std::shared_ptr<void>(std::function<void()> tick)>;

    static std::shared_ptr<QVWatermarkView> make(const os::Rect& frame = os::Rect());
    explicit QVWatermarkView(const os::Rect& frame);

    // A text longer than 180 characters is refused with no effect at all.
    // Otherwise it is kept, measured, the cycle stands still (until it is
    // started again) in its visible phase, and the image is redrawn.
    void setRichtext(std::optional<os::AttributedString> text);
    const std::optional<os::AttributedString>& richtext() const { return m_richtext; }
    os::Size textSize() const { return m_textSize; }
    void setTextSize(os::Size s) { m_textSize = s; }
    void setAngle(int32_t degrees);
    int32_t angle() const { return m_angle; }
    double privateAngle() const { return m_privateAngle; }
    void setPrivateAngle(double radians) { m_privateAngle = radians; }
    void setVerticalSpacing(int32_t points);
    int32_t verticalSpacing() const { return m_verticalSpacing; }
    void setHorizonSpacing(int32_t points);
    int32_t horizonSpacing() const { return m_horizonSpacing; }
    // Seconds visible and hidden per cycle; each restarts the cycle.
    void setDuration(int32_t seconds);
    int32_t duration() const { return m_duration; }
    void setInterval(int32_t seconds);
    int32_t interval() const { return m_interval; }
    int32_t durationCD() const { return m_durationCD; }
    void setDurationCD(int32_t v) { m_durationCD = v; }
    int32_t intervalCD() const { return m_intervalCD; }
    void setIntervalCD(int32_t v) { m_intervalCD = v; }
    bool isShow() const { return m_isShow; }
    void setIsShow(bool v) { m_isShow = v; }
    bool hasTimer() const { return m_timer != nullptr; }

    void setup();
    void didMoveToSuperview() override;
    // Redraws the tiled image for the current bounds in the background; the
    // host calls it after a size change.
    void drawRect(const os::Rect& rect);
    // The tiled image for a size, drawn now; null for a size of 0.
    std::shared_ptr<os::Image> makeWatermarkImg(os::Size size) const;
    // Touches always reach the views below.
    os::View* hitTest(os::Point p, const os::Event* event) override;

    // The cycle's ticker (default: a one-second dispatch timer on the main
    // queue); tests fire ticks by hand.
    void setTickerFactory(TickerFactory factory) { m_tickerFactory = std::move(factory); }

private:
    void startTimer();
    void tick();
    void redraw() { drawRect(bounds()); }

    std::optional<os::AttributedString> m_richtext;
    os::Size m_textSize{0, 0};
    int32_t m_verticalSpacing = 10;
    int32_t m_horizonSpacing = 10;
    int32_t m_angle = 0;
    double m_privateAngle = 0;
    int32_t m_duration = 0;
    int32_t m_interval = 0;
    int32_t m_durationCD = 0;
    int32_t m_intervalCD = 0;
    bool m_isShow = false;
    std::shared_ptr<void> m_timer;
    TickerFactory m_tickerFactory;
    std::shared_ptr<os::DispatchQueue> m_drawQueue;
};
