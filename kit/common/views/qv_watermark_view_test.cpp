/*
 * Tests for QVWatermarkView, each run on the main thread: the text length limit, the show and hide
 * cycle, the pixels of the tiled image, and the layer contents and touch pass-through.
 * WatermarkTicks replaces the view's one-second timer with a factory that keeps the tick callback
 * and returns a fresh handle, watching it through a weak pointer. This lets a test fire ticks one
 * by one and check whether the view still holds its ticker.
 */
#include "kit/common/views/qv_watermark_view.h"

#include <gtest/gtest.h>

#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qv_watermark_view_test {

using os::Rect;

// A 14-point black system-font text, used as the watermark in every test.
os::AttributedString watermarkText(const std::string& text) {
    os::TextAttributes a;
    a.font = os::Font::systemFont(14);
    a.color = os::Color::rgba(0, 0, 0, 1);
    return os::AttributedString(text, a);
}

// Hands the view a ticker that the test fires by hand.
struct WatermarkTicks {
    std::function<void()> tick;
    std::weak_ptr<void> handle;
    void attach(QVWatermarkView& view) {
        // Each start of the cycle calls the factory again, which replaces the stored tick and
        // handle. running() turns false as soon as the view drops the handle it was given.
        view.setTickerFactory([this](std::function<void()> t) -> std::shared_ptr<void> {
            tick = std::move(t);
            auto h = std::make_shared<int>(0);
            handle = h;
            return h;
        });
    }
    bool running() const { return !handle.expired(); }
    // The check before each tick makes firing a stopped ticker fail the test instead of calling a
    // stale callback. ASSERT_TRUE here leaves only fire, not the calling test.
    void fire(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(running());
            tick();
        }
    }
};

TEST(QVWatermarkView, TextLengthLimit) {
    qvRunOnMain([] {
        auto view = QVWatermarkView::make(Rect(0, 0, 100, 100));
        WatermarkTicks ticks;
        ticks.attach(*view);
        // 180 characters is the longest text that is accepted.
        view->setRichtext(watermarkText(std::string(180, 'a')));
        os::Size size = view->textSize();
        EXPECT_GT(size.width, 100);
        view->setDuration(3);
        view->setInterval(2);
        ASSERT_TRUE(ticks.running());
        // 181 characters is refused, so the text, its size and the running ticker all stay as they
        // were.
        view->setRichtext(watermarkText(std::string(181, 'b')));
        EXPECT_EQ(view->richtext()->string(), std::string(180, 'a'));
        EXPECT_EQ(view->textSize(), size);
        EXPECT_TRUE(ticks.running());
        view->setRichtext(watermarkText(std::string(60, 'c') + std::string(40, 'x') + "你"));
        // The string holds 101 characters in 103 UTF-8 bytes, because "你" takes three bytes.
        EXPECT_EQ(view->richtext()->string().size(), 103u);
        view->setRichtext(std::nullopt);
        EXPECT_EQ(view->textSize(), os::Size(0, 0));
    });
}

TEST(QVWatermarkView, ShowAndHideCycle) {
    qvRunOnMain([] {
        auto host = std::make_shared<os::View>(Rect(0, 0, 100, 100));
        auto view = QVWatermarkView::make(Rect(0, 0, 100, 100));
        WatermarkTicks ticks;
        ticks.attach(*view);
        EXPECT_EQ(view->alpha(), 1);
        // With duration 0 the overlay is hidden as soon as it is placed, and no ticker starts.
        host->addSubview(view); // duration 0: hidden on placement
        EXPECT_EQ(view->alpha(), 0);
        EXPECT_FALSE(ticks.running());

        // With interval 0 the overlay stays visible and still needs no ticker.
        view->setDuration(5); // interval 0: always visible
        EXPECT_EQ(view->alpha(), 1);
        EXPECT_FALSE(ticks.running());

        view->setRichtext(watermarkText("mark"));
        EXPECT_TRUE(view->isShow());
        view->setDuration(3);
        view->setInterval(2);
        // Duration 3 and interval 2: after 2 ticks it is still visible, the 3rd tick hides it, it
        // stays hidden on the 4th, the 5th shows it again, and 3 more ticks hide it.
        ticks.fire(2);
        EXPECT_EQ(view->alpha(), 1);
        ticks.fire(1);
        EXPECT_EQ(view->alpha(), 0);
        ticks.fire(1);
        EXPECT_EQ(view->alpha(), 0);
        ticks.fire(1);
        EXPECT_EQ(view->alpha(), 1);
        ticks.fire(3);
        EXPECT_EQ(view->alpha(), 0);

        // A new text stops the cycle with the alpha as it was.
        view->setRichtext(watermarkText("other"));
        EXPECT_FALSE(ticks.running());
        EXPECT_EQ(view->alpha(), 0);

        // A lowered length ends the running phase (counted from the restart).
        view->setDuration(10);
        ticks.fire(6);
        EXPECT_TRUE(view->isShow());
        view->setDuration(4);
        ticks.fire(3);
        EXPECT_TRUE(view->isShow());
        ticks.fire(1);
        EXPECT_FALSE(view->isShow());
        ticks.fire(2);
        EXPECT_TRUE(view->isShow());
        EXPECT_EQ(view->alpha(), 1);
        // The same in the hidden phase.
        ticks.fire(4);
        // In the hidden phase, changing the interval to 9 and then to 1 keeps the view hidden, and
        // one tick after the last change shows it.
        view->setInterval(9);
        ticks.fire(5);
        view->setInterval(1);
        EXPECT_FALSE(view->isShow());
        ticks.fire(1);
        EXPECT_TRUE(view->isShow());
    });
}

// The share of pixels with any ink in a region (pixel coordinates).
double watermarkInk(const os::Image& image, int x0, int y0, int x1, int y1) {
    // Ink means alpha above 0.2. An empty region returns 0 instead of dividing by zero.
    int ink = 0, all = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x, ++all) {
            if (image.pixelAt(x, y).alpha > 0.2)
                ++ink;
        }
    }
    return all ? double(ink) / all : 0;
}

TEST(QVWatermarkView, TiledImage) {
    qvRunOnMain([] {
        auto view = QVWatermarkView::make(Rect(0, 0, 200, 150));
        // A zero width or height gives no image.
        EXPECT_FALSE(view->makeWatermarkImg({0, 150}));
        EXPECT_FALSE(view->makeWatermarkImg({200, 0}));
        view->setRichtext(watermarkText("watermark"));
        view->setAngle(45);
        // The angle is set in degrees and kept in radians: 45 becomes pi/4.
        EXPECT_DOUBLE_EQ(view->privateAngle(), M_PI / 4);
        auto image = view->makeWatermarkImg({200, 150});
        ASSERT_TRUE(image);
        int w = image->pixelWidth(), h = image->pixelHeight();
        // 200 points wide gives 400 pixels, a scale of 2.
        EXPECT_EQ(w, 400);
        // Each corner fifth must hold ink, which shows that the rotated grid reaches all four
        // edges of the image.
        int cw = w / 5, ch = h / 5;
        EXPECT_GT(watermarkInk(*image, 0, 0, cw, ch), 0.0) << "top left";
        EXPECT_GT(watermarkInk(*image, w - cw, 0, w, ch), 0.0) << "top right";
        EXPECT_GT(watermarkInk(*image, 0, h - ch, cw, h), 0.0) << "bottom left";
        EXPECT_GT(watermarkInk(*image, w - cw, h - ch, w, h), 0.0) << "bottom right";

        // Degenerate steps draw nothing and do not hang.
        os::Size text = view->textSize();
        // The first case has no text. The other cases give spacings that make a step of zero or
        // less: minus the text width, minus the text height less 5, and far below the width. Each
        // must still return an image with no ink.
        struct Case {
            bool withText;
            int32_t horizontal, vertical;
        } cases[] = {
            {false, 0, 0},
            {true, -int32_t(std::ceil(text.width)), 10},
            {true, 10, -int32_t(std::ceil(text.height)) - 5},
            {true, -int32_t(text.width) - 1000, 10},
        };
        for (const auto& c : cases) {
            view->setRichtext(c.withText ? std::optional(watermarkText("watermark")) : std::nullopt);
            view->setHorizonSpacing(c.horizontal);
            view->setVerticalSpacing(c.vertical);
            auto empty = view->makeWatermarkImg({200, 150});
            ASSERT_TRUE(empty);
            // 400 by 300 is the whole image at scale 2.
            EXPECT_EQ(watermarkInk(*empty, 0, 0, 400, 300), 0.0) << c.horizontal << " " << c.vertical;
        }
    });
}

TEST(QVWatermarkView, LayerContentsAndTouchesPassThrough) {
    std::shared_ptr<os::Window> window;
    std::shared_ptr<QVWatermarkView> view;
    std::shared_ptr<os::View> below;
    qvRunOnMain([&] {
        window = std::make_shared<os::Window>(Rect(0, 0, 120, 80));
        below = std::make_shared<os::View>(Rect(0, 0, 120, 80));
        window->addSubview(below);
        view = QVWatermarkView::make(Rect(0, 0, 120, 80));
        window->addSubview(view);
        view->setDuration(5);
        view->setRichtext(watermarkText("mark"));
        // The overlay lies on top, yet the hit at the centre reaches the view below.
        EXPECT_EQ(window->hitTest({60, 40}, nullptr), below.get());
    });
    // The image is drawn on the draw queue and only then set on the main queue, so the test serves
    // the main loop until the contents appear.
    ASSERT_TRUE(qvServeMainUntil([&] { return view->layer().contents() != nullptr; }));
    EXPECT_EQ(view->layer().contents()->size(), os::Size(120, 80));
    EXPECT_TRUE(view->layer().masksToBounds());
    EXPECT_EQ(view->layer().contentsGravity(), os::ContentsGravity::Center);
    EXPECT_EQ(view->layer().contentsScale(), view->layer().contents()->scale());
    // The window is released on the main thread, as views require.
    qvRunOnMain([&] { window.reset(); });
}

} // namespace qv_watermark_view_test
