/*
 * Loads the reward views' images from the "Quessa" bundle inside the main bundle. It picks the @3x
 * or @2x file by the scale that screenScale works out from the main screen's logical and native
 * bounds, and falls back to the plain name when that fails.
 */
#include "kit/addons/reward/qv_reward_image_loader.h"

#include <algorithm>
#include <vector>

#include "os/graphics/bundle.h"
#include "os/view/screen.h"

// Uses the smaller sides, so the result does not depend on orientation: 375x812 logical and
// 1125x2436 native give 1125 / 375 = 3. Zero-sized bounds give 0, which getImageByRetina treats
// like any scale of 2 or less.
float QVRewardImageLoader::screenScale() {
    const os::Rect bounds = os::Screen::main().bounds();
    const os::Rect native = os::Screen::main().nativeBounds();
    const float side = static_cast<float>(std::min(bounds.size.width, bounds.size.height));
    const float nativeSide = static_cast<float>(std::min(native.size.width, native.size.height));
    return side > 0 ? nativeSide / side : 0;
}

std::shared_ptr<os::Image> QVRewardImageLoader::getImageByRetina(const std::string& name) {
    auto main = os::Bundle::mainBundle();
    auto bundlePath = main ? main->pathForResource("Quessa", "bundle") : std::nullopt;
    if (!bundlePath) {
        return nullptr;
    }
    const os::Bundle quessa(*bundlePath);
    auto load = [&](const std::string& file, double scale) -> std::shared_ptr<os::Image> {
        auto path = quessa.pathForResource(file, "");
        return path ? os::Image::withContentsOfFile(*path, scale) : nullptr;
    };
    std::shared_ptr<os::Image> image;
    // At exactly 2, and at the 0 from empty bounds, only the @2x file is tried before the plain
    // name, never @3x.
    if (screenScale() <= 2.0f) {
        image = load(name + "@2x", 2);
    } else {
        image = load(name + "@3x", 3);
        if (!image) {
            image = load(name + "@2x", 2);
        }
    }
    return image ? image : load(name, 1);
}
