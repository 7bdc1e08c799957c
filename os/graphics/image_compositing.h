// Image compositing (the roles of Core Image's "CISourceOverCompositing"
// filter and of a scale transform on an image), with Cairo. Inputs are not
// changed; results are new images. Any thread.
#pragma once

#include <memory>

#include "os/graphics/image.h"

namespace os {

// A copy of the image stretched to pixelWidth x pixelHeight pixels, at the
// image's scale. Null for a null image or sizes not above 0.
std::shared_ptr<Image> scaledImage(const std::shared_ptr<Image>& image, int pixelWidth, int pixelHeight);

// The foreground laid source-over onto the background, the foreground first
// stretched to the background's pixel size. The result has the background's
// pixel size and scale. Null when either image is null.
std::shared_ptr<Image> compositeSourceOver(const std::shared_ptr<Image>& foreground,
                                           const std::shared_ptr<Image>& background);

} // namespace os
