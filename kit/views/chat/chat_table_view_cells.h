// The chat view's two rows: SystemChatTableViewCell ("SystemChatCell": a
// system message in font markup on a white card with a delete button) and
// ChatTableViewCell ("ChatCell": a markup heading over the message's
// attributed text), with the row heights their texts need. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/common/views/qv_text_attribute_label.h"
#include "os/graphics/attributed_string.h"
#include "os/view/button.h"
#include "os/view/rich_text_label.h"
#include "os/view/table_view.h"

class SystemChatTableViewCell : public os::TableViewCell {
public:
    static constexpr const char* kIdentifier = "SystemChatCell";
    explicit SystemChatTableViewCell(const std::string& reuseIdentifier);

    const std::shared_ptr<os::RichTextLabel>& chatContentLabel() const { return m_chatContentLabel; }
    const std::shared_ptr<os::Button>& deleteButton() const { return m_deleteButton; }
    // The row height of a system text: its height in Arial 12 wrapped at
    // maxWidth less 45, plus 35, and at least 60.
    static double cellHeightForSystemChatText(const std::string& text, double maxWidth);

    void layoutSubviews() override;

private:
    std::shared_ptr<os::View> m_bgView;
    std::shared_ptr<os::RichTextLabel> m_chatContentLabel;
    std::shared_ptr<os::Button> m_deleteButton;
};

class ChatTableViewCell : public os::TableViewCell {
public:
    static constexpr const char* kIdentifier = "ChatCell";
    explicit ChatTableViewCell(const std::string& reuseIdentifier);

    const std::shared_ptr<os::RichTextLabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<QVTextAttributeLabel>& contentLabel() const { return m_contentLabel; }
    void setEmojiText(std::optional<os::AttributedString> text);
    // The height of the text at that width plus 30; 30 without text.
    static double cellHeightFor(const std::optional<os::AttributedString>& text, double maxWidth);

    void layoutSubviews() override;

private:
    std::shared_ptr<os::RichTextLabel> m_titleLabel;
    std::shared_ptr<QVTextAttributeLabel> m_contentLabel;
};
