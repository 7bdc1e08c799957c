// A push button (the platform's UIButton of the custom type): a title in a
// font and colour, a background image stretched by its cap insets, an image
// beside the title, each placed inside the bounds less its edge insets;
// enabled, selected and highlighted states; touch-up-inside targets. A touch
// that ends inside the bounds of an enabled button runs its targets in the
// order added. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/font.h"
#include "os/graphics/resizable_image.h"
#include "os/view/view.h"

namespace os {

class Button : public View {
public:
    using Target = std::function<void(Button&)>;

    explicit Button(const Rect& frame = Rect());

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    Color titleColor() const { return m_titleColor; }
    void setTitleColor(Color c);
    // The system font of size 15 until set.
    const std::shared_ptr<Font>& titleFont() const { return m_font; }
    void setTitleFont(std::shared_ptr<Font> font);
    const ResizableImage& backgroundImage() const { return m_background; }
    void setBackgroundImage(std::shared_ptr<Image> image, EdgeInsets capInsets = {});
    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    EdgeInsets imageEdgeInsets() const { return m_imageInsets; }
    void setImageEdgeInsets(EdgeInsets insets);
    EdgeInsets titleEdgeInsets() const { return m_titleInsets; }
    void setTitleEdgeInsets(EdgeInsets insets);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }

    void addTarget(Target target) { m_targets.push_back(std::move(target)); }
    // Runs the touch-up-inside targets as a tap would (nothing when disabled).
    void sendActions();

    // Where the title and the image are drawn (bounds coordinates).
    Rect titleRect() const;
    Rect imageRect() const;

    void draw(cairo_t* cr, const Rect& rect) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

private:
    Size titleSize() const;

    std::string m_title;
    Color m_titleColor = Color::white();
    std::shared_ptr<Font> m_font;
    ResizableImage m_background;
    std::shared_ptr<Image> m_image;
    EdgeInsets m_imageInsets;
    EdgeInsets m_titleInsets;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    std::vector<Target> m_targets;
};

} // namespace os
