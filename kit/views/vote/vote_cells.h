// The question rows of the vote view: a choice row (check image, "A、text",
// the correct-answer mark and the result bar) and an essay row (a text view
// over a field background). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "kit/views/vote/percentage_view.h"
#include "os/view/image_view.h"
#include "os/view/label.h"
#include "os/view/table_view.h"
#include "os/view/text_view.h"

class VoteChoiceTypeCell : public os::TableViewCell {
public:
    static constexpr const char* kIdentifier = "ChoiceCell";
    explicit VoteChoiceTypeCell(const std::string& reuseIdentifier);

    // The larger of 44 and the text's height in the system font at 12
    // within maxWidth less 187, plus 40.
    static double cellHeightFor(const std::string& text, double maxWidth);

    const std::shared_ptr<os::ImageView>& checkImageView() const { return m_checkImageView; }
    const std::shared_ptr<os::Label>& contentLabel() const { return m_contentLabel; }
    const std::shared_ptr<os::ImageView>& correctImageView() const { return m_correctImageView; }
    const std::shared_ptr<PercentageView>& percentageView() const { return m_percentageView; }

    void layoutSubviews() override;

private:
    std::shared_ptr<os::ImageView> m_checkImageView;
    std::shared_ptr<os::Label> m_contentLabel;
    std::shared_ptr<os::ImageView> m_correctImageView;
    std::shared_ptr<PercentageView> m_percentageView;
};

class VoteEssayTypeCell : public os::TableViewCell {
public:
    static constexpr const char* kIdentifier = "EssayCell";
    explicit VoteEssayTypeCell(const std::string& reuseIdentifier);

    const std::shared_ptr<os::TextView>& textView() const { return m_textView; }
    const std::shared_ptr<os::ImageView>& bgImageView() const { return m_bgImageView; }

    void layoutSubviews() override;

private:
    std::shared_ptr<os::TextView> m_textView;
    std::shared_ptr<os::ImageView> m_bgImageView;
};
