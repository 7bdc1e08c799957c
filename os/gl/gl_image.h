// Reads an OpenGL ES surface back into a view-layer image, so GL content can
// be composed with layers and snapshots. Same thread rule as readRGBA: a
// context must be current on the surface on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "os/gl/gl_context.h"
#include "os/graphics/image.h"

namespace os {

// The surface's pixels at the given scale (points = pixels / scale); null
// when nothing could be read.
std::shared_ptr<Image> imageFromGLSurface(const GLSurface& surface, double scale = 1.0);

// The same for a caller that reads back again and again (a view presenting
// each frame): `readBuffer` keeps a band of GL rows between calls, and `previous`,
// the image the last call returned, is overwritten in place and returned
// when it has the surface's size and the scale and is its own only owner
// (use count 1, its pixels referenced by no Cairo pattern). Otherwise a new
// image is made, so an image someone else keeps never changes. Null when
// the surface could not be read; `previous` is then untouched (unless GL
// failed part-way through, after the first band).
std::shared_ptr<Image> imageFromGLSurface(const GLSurface& surface, double scale,
                                          std::vector<uint8_t>& readBuffer,
                                          const std::shared_ptr<Image>& previous);

} // namespace os
