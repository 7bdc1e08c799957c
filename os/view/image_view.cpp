/*
 * Maps numeric content modes to layer gravities and keeps an image view's layer in step with its
 * image, cap insets and content mode. Without caps, the image is handed to the layer and placed by
 * gravity. With caps, the layer contents are cleared and draw() paints nine pieces across the
 * bounds. Each setter stores its value, then requests a redisplay.
 */
#include "os/view/image_view.h"

namespace os {

ContentsGravity contentsGravityForContentMode(int mode) {
    switch (mode) {
    case ViewContentModeScaleAspectFit:
        return ContentsGravity::ResizeAspect;
    case ViewContentModeScaleAspectFill:
        return ContentsGravity::ResizeAspectFill;
    case ViewContentModeCenter:
        return ContentsGravity::Center;
    case ViewContentModeTop:
        return ContentsGravity::Top;
    case ViewContentModeBottom:
        return ContentsGravity::Bottom;
    case ViewContentModeLeft:
        return ContentsGravity::Left;
    case ViewContentModeRight:
        return ContentsGravity::Right;
    case ViewContentModeTopLeft:
        return ContentsGravity::TopLeft;
    case ViewContentModeTopRight:
        return ContentsGravity::TopRight;
    case ViewContentModeBottomLeft:
        return ContentsGravity::BottomLeft;
    case ViewContentModeBottomRight:
        return ContentsGravity::BottomRight;
    default: // scale to fill, redraw and values the platform does not define
        return ContentsGravity::Resize;
    }
}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::shared_ptr<Image> image)
    : ImageView(image ? Rect(0, 0, image->size().width, image->size().height) : Rect()) {
    setImage(std::move(image));
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    m_image = std::move(image);
    updateContents();
}

void ImageView::setCapInsets(const EdgeInsets& insets) {
    m_capInsets = insets;
    updateContents();
}

// Without caps the layer shows the image; with caps draw() paints it in nine
// pieces instead.
void ImageView::updateContents() {
    layer().setContents(hasCaps() ? nullptr : m_image);
    // The contents scale follows the image even with caps, and is left as it was when the image is
    // cleared.
    if (m_image)
        layer().setContentsScale(m_image->scale());
    setNeedsDisplay();
}

void ImageView::draw(cairo_t* cr, const Rect&) {
    if (m_image && hasCaps())
        drawResizableImage(cr, ResizableImage{m_image, m_capInsets}, bounds());
}

void ImageView::setContentMode(int mode) {
    m_contentMode = mode;
    layer().setContentsGravity(contentsGravityForContentMode(mode));
    setNeedsDisplay();
}

} // namespace os
