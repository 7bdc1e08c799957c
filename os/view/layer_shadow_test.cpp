#include <gtest/gtest.h>

#include "os/graphics/image.h"
#include "os/view/layer.h"

namespace layer_shadow_test {

using os::Rect;

// The grey level (0 black, 255 white) of a pixel.
int Grey(const os::Image& image, int x, int y) {
    return static_cast<int>(image.pixelAt(x, y).red * 255 + 0.5);
}

// A white 20 x 20 layer at (10, 10) of a white 60 x 60 layer, rendered at the
// given scale, with the shadow black, offset (4, 4), opacity 0.5, radius 2.
std::shared_ptr<os::Image> Render(double scale, bool masksToBounds = false, float opacity = 0.5f) {
    auto root = os::Layer::layer();
    root->setBounds(Rect(0, 0, 60, 60));
    root->setBackgroundColor(os::Color::white());
    auto layer = os::Layer::layer();
    layer->setFrame(Rect(10, 10, 20, 20));
    layer->setBackgroundColor(os::Color::white());
    layer->setShadowColor(os::Color::black());
    layer->setShadowOffset({4, 4});
    layer->setShadowOpacity(opacity);
    layer->setShadowRadius(2);
    layer->setMasksToBounds(masksToBounds);
    root->addSublayer(layer);
    os::ImageContext ctx({60, 60}, true, scale);
    root->renderInContext(ctx.context());
    return ctx.image();
}

TEST(LayerShadow, ShadowIsBelowRightBlurredAndUnderTheLayer) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto image = Render(scale);
        ASSERT_TRUE(image);
        auto at = [&](double x, double y) { return Grey(*image, int(x * scale), int(y * scale)); };
        // The shadow covers (14, 14) to (34, 34) at half black, blurred at its edges.
        EXPECT_NEAR(at(30.5, 24), 128, 4);
        EXPECT_NEAR(at(24, 30.5), 128, 4);
        EXPECT_NEAR(at(30.5, 30.5), 128, 4);
        // The layer itself stays white over its shadow.
        EXPECT_EQ(at(20, 20), 255);
        EXPECT_EQ(at(29, 29), 255);
        // Above and to the left of the layer there is none; nor far away.
        EXPECT_EQ(at(8, 20), 255);
        EXPECT_EQ(at(20, 8), 255);
        EXPECT_EQ(at(45, 45), 255);
        // The edge fades: lighter than the inside, darker than the paper.
        const int edge = at(34.2, 24);
        EXPECT_GT(edge, 140);
        EXPECT_LT(edge, 250);
        EXPECT_EQ(at(38, 24), 255);
    }
}

TEST(LayerShadow, NoShadowWithoutOpacityOrWithMasksToBounds) {
    for (auto image : {Render(1.0, true), Render(1.0, false, 0.0f)}) {
        ASSERT_TRUE(image);
        EXPECT_EQ(Grey(*image, 30, 24), 255);
        EXPECT_EQ(Grey(*image, 30, 30), 255);
    }
}

} // namespace layer_shadow_test
