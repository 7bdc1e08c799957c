// The editing state a text field and a text view share: the UTF-8 text, the
// selection (byte offsets into it) and whether the control is first
// responder. The control keeps its own delegate and tells it of changes;
// this part only keeps the state consistent. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace os {

struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

class TextEditingState {
public:
    const std::string& text() const { return m_text; }
    TextRange selectedRange() const { return m_selected; }
    // Clamped to the text.
    void setSelectedRange(TextRange range) { m_selected = clamped(range); }
    bool isFirstResponder() const { return m_firstResponder; }

protected:
    TextEditingState() = default;
    ~TextEditingState() = default;

    // The text as set, the cursor at its end.
    void assignText(std::string text);
    TextRange clamped(TextRange range) const;
    // What a backward delete removes: the selection, else the whole UTF-8
    // character before the cursor; none at the start of the text.
    std::optional<TextRange> backwardRange() const;
    // Replaces the range (clamped again: a delegate may have changed the
    // text meanwhile) and puts the cursor after the replacement.
    void replaceText(TextRange range, const std::string& with);
    // Whether the first-responder flag changed.
    bool setFirstResponder(bool on);

private:
    std::string m_text;
    TextRange m_selected;
    bool m_firstResponder = false;
};

} // namespace os
