/*
 * Keeps a UTF-8 text and a selection, in byte offsets, consistent with each other. Setting the
 * selection or replacing text clamps the range to the text first. Assigning or replacing text
 * leaves an empty selection, a cursor, after the new text. Subclasses wrap these protected helpers
 * with their own delegate calls.
 */
#include "os/view/text_editing.h"

#include <algorithm>
#include <utility>

namespace os {

void TextEditingState::assignText(std::string text) {
    m_text = std::move(text);
    m_selected = {m_text.size(), 0};
}

TextRange TextEditingState::clamped(TextRange range) const {
    range.location = std::min(range.location, m_text.size());
    // The subtraction cannot underflow, because location was just clamped to the size; e.g. with
    // size 5, range {7, 3} becomes {5, 0}.
    range.length = std::min(range.length, m_text.size() - range.location);
    return range;
}

std::optional<TextRange> TextEditingState::backwardRange() const {
    if (m_selected.length != 0)
        return m_selected;
    if (m_selected.location == 0)
        return std::nullopt;
    // Back over one whole UTF-8 character.
    size_t start = m_selected.location - 1;
    // Continuation bytes have the form 10xxxxxx. Stepping back over them stops on the lead byte;
    // e.g. for a two-byte character just before the cursor, start moves back two bytes.
    while (start > 0 && (static_cast<unsigned char>(m_text[start]) & 0xC0) == 0x80)
        --start;
    return TextRange{start, m_selected.location - start};
}

void TextEditingState::replaceText(TextRange range, const std::string& with) {
    range = clamped(range);
    m_text.replace(range.location, range.length, with);
    m_selected = {range.location + with.size(), 0};
}

bool TextEditingState::setFirstResponder(bool on) {
    if (m_firstResponder == on)
        return false;
    m_firstResponder = on;
    return true;
}

} // namespace os
