// An image view (the platform's UIImageView role): shows one image in its
// layer's contents, placed by the content mode. Like the platform's, it takes
// no touches until user interaction is switched on. Main thread only.
#pragma once

#include <memory>

#include "os/graphics/image.h"
#include "os/graphics/resizable_image.h"
#include "os/view/layer.h"
#include "os/view/view.h"

namespace os {

// The platform's view content modes, by their numbers.
enum ViewContentMode : int {
    ViewContentModeScaleToFill = 0,
    ViewContentModeScaleAspectFit = 1,
    ViewContentModeScaleAspectFill = 2,
    ViewContentModeRedraw = 3,
    ViewContentModeCenter = 4,
    ViewContentModeTop = 5,
    ViewContentModeBottom = 6,
    ViewContentModeLeft = 7,
    ViewContentModeRight = 8,
    ViewContentModeTopLeft = 9,
    ViewContentModeTopRight = 10,
    ViewContentModeBottomLeft = 11,
    ViewContentModeBottomRight = 12,
};

// The layer gravity that draws a content mode (stretched for unknown modes).
ContentsGravity contentsGravityForContentMode(int mode);

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = Rect());
    explicit ImageView(std::shared_ptr<Image> image);

    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    // 0 scale to fill (the default), 1 aspect fit, 2 aspect fill, 4 centred,
    // 5 to 12 at the image's own size against an edge or a corner.
    int contentMode() const { return m_contentMode; }
    void setContentMode(int mode);
    // Caps that keep their size while the rest of the image stretches to the
    // bounds (the platform's resizable and stretchable images); with all four
    // at 0 the image is drawn whole, placed by the content mode.
    const EdgeInsets& capInsets() const { return m_capInsets; }
    void setCapInsets(const EdgeInsets& insets);

    void draw(cairo_t* cr, const Rect& rect) override;

private:
    bool hasCaps() const { return !(m_capInsets == EdgeInsets{}); }
    void updateContents();

    std::shared_ptr<Image> m_image;
    int m_contentMode = ViewContentModeScaleToFill;
    EdgeInsets m_capInsets;
};

} // namespace os
