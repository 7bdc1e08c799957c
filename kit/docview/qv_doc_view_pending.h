// TEMPORARY until the os/ additions land.
#pragma once
#include <stdexcept>
#include <string>
#include <cairo.h>
#include "os/graphics/image.h"
namespace os {
// A runtime_error whose what() text is the reason, with a name kept beside it.
class ThreadError : public std::runtime_error {
public:
    ThreadError(std::string name, std::string reason) : std::runtime_error(reason), m_name(std::move(name)), m_reason(std::move(reason)) {}
    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
private:
    std::string m_name, m_reason;
};
// Makes a new ARGB32 surface the size of the background in pixels. The background is painted
// first, then the input is stretched over it with cairo's default over operator. The result takes
// the background's scale.
inline std::shared_ptr<Image> sourceOverCompositing(const std::shared_ptr<Image>& input, const std::shared_ptr<Image>& background) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, background->pixelWidth(), background->pixelHeight());
    cairo_t* cr = cairo_create(s);
    background->drawInRect(cr, Rect(0, 0, background->pixelWidth(), background->pixelHeight()));
    input->drawInRect(cr, Rect(0, 0, background->pixelWidth(), background->pixelHeight()));
    cairo_destroy(cr);
    return Image::withSurface(s, background->scale());
}
}
