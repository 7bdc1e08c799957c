// The images of the reward views, from the host application's "Quessa"
// resource bundle, picked by the main screen's scale. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "os/graphics/image.h"

class QVRewardImageLoader {
public:
    // The file name + "@2x" at a scale of 2 or less; above, name + "@3x",
    // then name + "@2x"; when none of those loads, the file named exactly
    // name. Files are read as named, no extension added and no cache. Null
    // when nothing loads (or the bundle is absent).
    static std::shared_ptr<os::Image> getImageByRetina(const std::string& name);
    // The screen's scale as the loader sees it: the smaller side of the
    // native bounds over the smaller side of the bounds, in single precision.
    static float screenScale();
};
