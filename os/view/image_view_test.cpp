/*
 * Checks image views against rendered pixels. Each content mode must map to its gravity and draw
 * red at a probe inside the image and white at one outside. Construction from an image must size
 * the frame and fill the layer contents. Cap insets must keep a framed image's border at its size
 * while the centre stretches. Every body runs on the main thread through qvRunOnMain.
 */
#include "os/view/image_view.h"

#include <gtest/gtest.h>

#include "os/view/screen.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace image_view_test {

using os::Rect;

// A 10 x 10 point image, red, at scale 1.
std::shared_ptr<os::Image> RedSquare() {
    os::ImageContext ctx({10, 10}, true, 1.0);
    cairo_set_source_rgb(ctx.context(), 1, 0, 0);
    cairo_paint(ctx.context());
    return ctx.image();
}

TEST(ImageView, ContentModesPlaceTheImageAsThePlatformDraws) {
    qvRunOnMain([] {
        const double oldScale = os::Screen::main().scale();
        // A scale of 1 makes snapshot pixels match points one to one, and the old scale is put
        // back afterwards.
        os::Screen::main().setScale(1.0);
        // In centre mode the 10 x 10 image spans x 45 to 55 and y 15 to 25, so (50,20) is red and
        // (40,10) is white.
        struct Case {
            int mode;
            os::ContentsGravity gravity;
            // Probes in the 100 x 40 view: inside the picture, outside it.
            int inX, inY, outX, outY;
        } cases[] = {
            {0, os::ContentsGravity::Resize, 2, 2, -1, -1},
            {1, os::ContentsGravity::ResizeAspect, 50, 20, 25, 20},   // 40 x 40 centred
            {2, os::ContentsGravity::ResizeAspectFill, 2, 2, -1, -1}, // 100 x 100, cut by the view
            {3, os::ContentsGravity::Resize, 98, 38, -1, -1},
            {4, os::ContentsGravity::Center, 50, 20, 40, 10},
            {5, os::ContentsGravity::Top, 50, 2, 50, 20},
            {6, os::ContentsGravity::Bottom, 50, 38, 50, 20},
            {7, os::ContentsGravity::Left, 2, 20, 20, 20},
            {8, os::ContentsGravity::Right, 98, 20, 80, 20},
            {9, os::ContentsGravity::TopLeft, 2, 2, 2, 20},
            {10, os::ContentsGravity::TopRight, 98, 2, 98, 20},
            {11, os::ContentsGravity::BottomLeft, 2, 38, 2, 20},
            {12, os::ContentsGravity::BottomRight, 98, 38, 98, 20},
            {42, os::ContentsGravity::Resize, 50, 20, -1, -1},
        };
        for (const auto& c : cases) {
            // Each case builds its own white window and clipped view, so white shows wherever the
            // image is not drawn and aspect fill is cut at the view's edge.
            auto window = std::make_shared<os::Window>(Rect(0, 0, 100, 40));
            window->setBackgroundColor(os::Color::white());
            auto view = std::make_shared<os::ImageView>(Rect(0, 0, 100, 40));
            view->setClipsToBounds(true);
            view->setImage(RedSquare());
            view->setContentMode(c.mode);
            window->addSubview(view);
            EXPECT_EQ(view->contentMode(), c.mode);
            EXPECT_EQ(view->layer().contentsGravity(), c.gravity) << "mode " << c.mode;
            auto shot = window->snapshot();
            ASSERT_TRUE(shot);
            EXPECT_EQ(shot->pixelAt(c.inX, c.inY), os::Color::rgba(1, 0, 0)) << "mode " << c.mode;
            // An outX of -1 marks modes where the image covers the whole view, so only the inside
            // probe is checked.
            if (c.outX >= 0) {
                EXPECT_EQ(shot->pixelAt(c.outX, c.outY), os::Color::white()) << "mode " << c.mode;
            }
        }
        os::Screen::main().setScale(oldScale);
    });
}

TEST(ImageView, HidingAndClearingTheImage) {
    qvRunOnMain([] {
        auto view = std::make_shared<os::ImageView>(RedSquare());
        // With no caps, the image itself becomes the layer's contents.
        EXPECT_EQ(view->frame(), Rect(0, 0, 10, 10));
        EXPECT_FALSE(view->isUserInteractionEnabled());
        EXPECT_EQ(view->layer().contents(), view->image());
        view->setHidden(true);
        EXPECT_TRUE(view->layer().isHidden());
        view->setImage(nullptr);
        EXPECT_FALSE(view->layer().contents());
    });
}

// The grey level (0 black, 255 white) of a pixel.
int Grey(const os::Image& image, int x, int y) {
    // Reads only the red channel, which is enough for black and white images, rounded to the
    // nearest level.
    return static_cast<int>(image.pixelAt(x, y).red * 255 + 0.5);
}

// An image view with caps keeps its corners and stretches the rest.
TEST(ImageViewCaps, CapsKeepTheirSizeWhileTheCentreStretches) {
    qvRunOnMain([] {
        // 10 x 10: a black 2-point frame around white.
        os::ImageContext source({10, 10}, true, 1.0);
        cairo_set_source_rgb(source.context(), 0, 0, 0);
        cairo_paint(source.context());
        cairo_set_source_rgb(source.context(), 1, 1, 1);
        cairo_rectangle(source.context(), 2, 2, 6, 6);
        cairo_fill(source.context());
        auto view = std::make_shared<os::ImageView>(Rect(0, 0, 40, 20));
        view->setImage(source.image());
        // With 2-point caps on a 40-wide view, the left border covers x 0 to 2 and the right x 38
        // to 40. So x 1 and x 38 stay black, while x 6 and x 33 lie in the stretched white.
        view->setCapInsets({2, 2, 2, 2});
        os::ImageContext out({40, 20}, true, 1.0);
        view->layer().renderInContext(out.context());
        auto image = out.image();
        EXPECT_EQ(Grey(*image, 1, 10), 0); // the frame keeps its 2 points
        EXPECT_EQ(Grey(*image, 6, 10), 255);
        EXPECT_EQ(Grey(*image, 38, 10), 0);
        EXPECT_EQ(Grey(*image, 33, 10), 255);
        EXPECT_EQ(Grey(*image, 20, 1), 0);
        EXPECT_EQ(Grey(*image, 20, 6), 255);
        // Without caps the whole picture stretches: the frame is 8 wide.
        view->setCapInsets({});
        os::ImageContext whole({40, 20}, true, 1.0);
        view->layer().renderInContext(whole.context());
        // Stretched four times across, the border now covers x 6, which reads dark.
        EXPECT_LT(Grey(*whole.image(), 6, 10), 64);
    });
}

} // namespace image_view_test
