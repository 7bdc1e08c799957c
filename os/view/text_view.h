// A multi-line editable text (the platform's UITextView role), headless:
// there is no keyboard, so typing is driven by the application's tests
// through insertText and deleteBackward, which ask the delegate first as
// typing does. Ranges are byte offsets into the UTF-8 text. The input view
// (null: the system keyboard) is swappable; reloadInputViews counts its
// calls. The content height is the measured text (os::TextMeasurer) at the
// width less the text padding, plus the container insets. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "os/graphics/font.h"
#include "os/graphics/resizable_image.h"
#include "os/view/text_editing.h"
#include "os/view/view.h"

namespace os {

class TextView;

enum class ReturnKeyType { Default, Go, Search, Send, Done };

// The platform's UITextViewDelegate; every member optional.
struct TextViewDelegate {
    std::function<bool(TextView&, TextRange range, const std::string& replacement)> shouldChangeTextInRange;
    std::function<void(TextView&)> didChange;
    std::function<void(TextView&)> didBeginEditing;
    std::function<void(TextView&)> didEndEditing;
};

class TextView : public View, public TextEditingState {
public:
    // The platform's text container insets (8 above and below) and line
    // padding (5 on each side).
    static constexpr EdgeInsets kContainerInset{8, 0, 8, 0};
    static constexpr double kLinePadding = 5;

    explicit TextView(const Rect& frame = Rect());

    // Sets the text without asking the delegate; the cursor goes to the end.
    void setText(std::string text);
    // The system font of size 12 until set.
    const std::shared_ptr<Font>& font() const { return m_font; }
    void setFont(std::shared_ptr<Font> font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color c);
    ReturnKeyType returnKeyType() const { return m_returnKey; }
    void setReturnKeyType(ReturnKeyType t) { m_returnKey = t; }

    void setDelegate(TextViewDelegate delegate) { m_delegate = std::move(delegate); }
    const TextViewDelegate& delegate() const { return m_delegate; }

    // Start and end editing; each tells the delegate when the state changes.
    bool becomeFirstResponder();
    bool resignFirstResponder();

    const std::shared_ptr<View>& inputView() const { return m_inputView; }
    void setInputView(std::shared_ptr<View> view) { m_inputView = std::move(view); }
    void reloadInputViews() { ++m_inputReloads; }
    int inputViewReloadCount() const { return m_inputReloads; }

    // Typing: the text replaces the selection when the delegate allows it
    // (returns whether it did), then didChange runs.
    bool insertText(const std::string& text);
    // Deletes the selection, or the character before the cursor.
    bool deleteBackward();

    // The height the text needs at the view's width, insets included.
    double contentHeight() const;

    void draw(cairo_t* cr, const Rect& rect) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    bool replace(TextRange range, const std::string& with);

    std::shared_ptr<Font> m_font;
    Color m_textColor = Color::black();
    ReturnKeyType m_returnKey = ReturnKeyType::Default;
    TextViewDelegate m_delegate;
    std::shared_ptr<View> m_inputView;
    int m_inputReloads = 0;
};

} // namespace os
