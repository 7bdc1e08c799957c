// Reads an OpenGL ES surface back into a view-layer image, so GL content can
// be composed with layers and snapshots. Same thread rule as readRGBA: a
// context must be current on the surface on the calling thread.
#pragma once

#include <memory>

#include "os/gl/gl_context.h"
#include "os/graphics/image.h"

namespace os {

// The surface's pixels at the given scale (points = pixels / scale); null
// when nothing could be read.
std::shared_ptr<Image> imageFromGLSurface(const GLSurface& surface, double scale = 1.0);

} // namespace os
