// The input bar's paged emoji picker (QZNEmojiCollectionView) and its cell
// (QZNEmojiView): the emotions of QVChatContentParse laid out column by
// column at a pitch that depends on the picker's width; tapping a cell
// passes its image and bracketed token to the picker's block. The cells sit
// in a paged scroll view whose content holds every column, so a drag reaches
// the last page at any width. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/text/qv_emotion.h"
#include "os/graphics/image.h"
#include "os/view/image_view.h"
#include "os/view/scroll_view.h"
#include "os/view/view.h"

class QZNEmojiView : public os::View {
public:
    using Block = std::function<void(const std::shared_ptr<os::Image>&, const std::string&)>;

    // Only the frame's origin counts: the cell is 24 by 24.
    explicit QZNEmojiView(const os::Rect& frame);

    void setEmojiImage(std::shared_ptr<os::Image> image, std::string emojiText);
    void setEmojiBlock(Block block) { m_block = std::move(block); }
    const std::string& emojiText() const { return m_emojiText; }
    const std::shared_ptr<os::Image>& emojiImage() const { return m_emojiImage; }

    void touchesEnded(const os::TouchSet& touches, const os::Event& event) override;

private:
    std::string m_emojiText;
    std::shared_ptr<os::Image> m_emojiImage;
    Block m_block;
    std::shared_ptr<os::ImageView> m_imageView;
};

class QZNEmojiCollectionView : public os::View {
public:
    using Block = QZNEmojiView::Block;

    static std::shared_ptr<QZNEmojiCollectionView> create(const os::Rect& frame,
                                                          std::vector<QVBaseEmotion> emojis);
    explicit QZNEmojiCollectionView(const os::Rect& frame); // use create()

    void setEmojiCollectionViewBlock(Block block) { m_block = std::move(block); }
    // Lays the emotions out (the picker calls it when made).
    void displayEmojis(const std::vector<QVBaseEmotion>& emojis);

    // 34 at a width of exactly 320, 39 at 375, 40 above 375, else 39.
    static double pitchForWidth(double width);
    const std::shared_ptr<os::ScrollView>& scrollView() const { return m_scrollView; }
    os::Size contentSize() const { return m_scrollView->contentSize(); }
    bool isPagingEnabled() const { return m_scrollView->isPagingEnabled(); }
    const std::vector<std::shared_ptr<QZNEmojiView>>& emojiViews() const { return m_cells; }

private:
    Block m_block;
    std::shared_ptr<os::ScrollView> m_scrollView;
    std::vector<std::shared_ptr<QZNEmojiView>> m_cells;
};
