// A single-line editable text (the platform's UITextField role), headless:
// there is no keyboard, so typing is driven by the application's tests
// through insertText and deleteBackward, which ask the delegate first as
// typing does. Ranges are byte offsets into the UTF-8 text. A placeholder
// is drawn while the text is empty; the keyboard type and the keyboard's
// accessory view are kept for the keyboard. Each accepted edit runs the
// editing-changed targets. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/font.h"
#include "os/view/text_view.h"
#include "os/view/view.h"

namespace os {

class TextField;

// The platform's keyboard types used here, by their numbers.
enum KeyboardType : int { KeyboardTypeDefault = 0, KeyboardTypeNumberPad = 4, KeyboardTypeDecimalPad = 8 };

// The platform's UITextFieldDelegate; every member optional.
struct TextFieldDelegate {
    std::function<bool(TextField&, TextRange range, const std::string& replacement)>
        shouldChangeCharactersInRange;
    std::function<void(TextField&)> didBeginEditing;
    std::function<void(TextField&)> didEndEditing;
};

class TextField : public View, public TextEditingState {
public:
    using Target = std::function<void(TextField&)>;

    explicit TextField(const Rect& frame = Rect());

    // Sets the text without asking the delegate or running the targets.
    void setText(std::string text);
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder);
    // The system font of size 17 until set.
    const std::shared_ptr<Font>& font() const { return m_font; }
    void setFont(std::shared_ptr<Font> font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color c);
    int keyboardType() const { return m_keyboardType; }
    void setKeyboardType(int type) { m_keyboardType = type; }
    const std::shared_ptr<View>& inputAccessoryView() const { return m_accessory; }
    void setInputAccessoryView(std::shared_ptr<View> view) { m_accessory = std::move(view); }

    void setDelegate(TextFieldDelegate delegate) { m_delegate = std::move(delegate); }
    // The editing-changed targets, run in the order added.
    void addEditingChangedTarget(Target target) { m_targets.push_back(std::move(target)); }

    bool becomeFirstResponder();
    bool resignFirstResponder();

    // Typing: the text replaces the selection when the delegate allows it
    // (returns whether it did), then the editing-changed targets run.
    bool insertText(const std::string& text);
    // Deletes the selection, or the character before the cursor.
    bool deleteBackward();

    void draw(cairo_t* cr, const Rect& rect) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    bool replace(TextRange range, const std::string& with);

    std::string m_placeholder;
    std::shared_ptr<Font> m_font;
    Color m_textColor = Color::black();
    int m_keyboardType = KeyboardTypeDefault;
    std::shared_ptr<View> m_accessory;
    TextFieldDelegate m_delegate;
    std::vector<Target> m_targets;
};

// The platform's endEditing: every text field and text view in the tree of
// root (root included) resigns first responder. True when none is left
// editing.
bool endEditing(View& root);

} // namespace os
