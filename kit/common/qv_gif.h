// Animated images from GIF data or GIF resources (the kit's image category
// QVGIF) as free functions over os::Image and the GIF image source. Callable
// from any thread; the results are immutable images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/gif_image_source.h"
#include "os/graphics/image.h"

// Null for empty data or data that is not a GIF; a still image for one
// frame; otherwise an animated image at the screen's scale whose duration is
// the sum of the frame durations.
std::shared_ptr<os::Image> qv_animatedGIFWithData(const std::vector<uint8_t>& data);
// The unclamped delay when present, else the delay, else 0.1 s; below
// 0.011 s it becomes 0.1 s.
float qv_frameDurationAtIndex(size_t index, const os::GifImageSource& source);
// Looks in the bundle "Drovel" (else "Velmora"): a named still image first,
// then "<name>@2x.gif" on a screen above scale 1, then "<name>.gif".
std::shared_ptr<os::Image> qv_animatedGIFNamed(const std::string& name);
// Fills size with every frame (scaled by the larger ratio, centred on the
// cropped axis); the image itself when it already has that size or size is
// 0 by 0; null when only one side is 0 or image is null.
std::shared_ptr<os::Image> qv_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<os::Image>& image,
                                                                      os::Size size);
