/*
 * Builds a paged, horizontally scrolling grid of 24-point emoji cells from a list of emotions and
 * reports taps through a block. displayEmojis insets a scroll view by 10 points and picks the cell
 * pitch from the picker's width. It fills each column top to bottom before moving right, and
 * widens the content to whole pages. Each cell passes its image and title to the collection's
 * block, which it reaches through a weak reference.
 */
#include "kit/views/chat/qzn_emoji_collection_view.h"

#include <algorithm>
#include <cmath>

#include "os/log.h"

// The cell is 24 by 24 at the given origin; the frame's size is ignored.
QZNEmojiView::QZNEmojiView(const os::Rect& frame)
    : os::View(os::Rect(frame.origin.x, frame.origin.y, 24, 24)),
      m_imageView(std::make_shared<os::ImageView>(os::Rect(0, 0, 24, 24))) {}

// The image view is added on the first call; later calls only swap the image and text.
void QZNEmojiView::setEmojiImage(std::shared_ptr<os::Image> image, std::string emojiText) {
    m_emojiImage = std::move(image);
    m_emojiText = std::move(emojiText);
    if (m_imageView->superview().get() != this)
        addSubview(m_imageView);
    m_imageView->setImage(m_emojiImage);
}

// A tap counts only when it ends inside the cell. The block then gets the image, which may be
// null, and the title.
void QZNEmojiView::touchesEnded(const os::TouchSet& touches, const os::Event&) {
    if (touches.empty() || !bounds().contains(touches.front()->locationInView(this)))
        return;
    if (m_block)
        m_block(m_emojiImage, m_emojiText);
}

QZNEmojiCollectionView::QZNEmojiCollectionView(const os::Rect& frame)
    : os::View(frame), m_scrollView(std::make_shared<os::ScrollView>()) {}

std::shared_ptr<QZNEmojiCollectionView> QZNEmojiCollectionView::create(const os::Rect& frame,
                                                                       std::vector<QVBaseEmotion> emojis) {
    auto view = std::make_shared<QZNEmojiCollectionView>(frame);
    view->displayEmojis(emojis);
    return view;
}

// 34 at exactly 320, 40 above 375, and 39 for any other width.
double QZNEmojiCollectionView::pitchForWidth(double width) {
    if (width == 320)
        return 34;
    if (width == 375)
        return 39;
    if (width > 375)
        return 40;
    return 39;
}

void QZNEmojiCollectionView::displayEmojis(const std::vector<QVBaseEmotion>& emojis) {
    // Old cells are removed first, so a second call replaces the grid, and an empty list leaves it
    // empty.
    for (auto& cell : m_cells)
        cell->removeFromSuperview();
    m_cells.clear();
    if (emojis.empty()) {
        os::log("plist file not exist !");
        return;
    }
    os::Rect b = bounds();
    double pitch = pitchForWidth(b.size.width);
    // "H:|-10-[_scrollView]-10-|", "V:|-10-[_scrollView]-10-|".
    m_scrollView->setFrame(
        os::Rect(10, 10, std::max(0.0, b.size.width - 20), std::max(0.0, b.size.height - 20)));
    m_scrollView->setClipsToBounds(true);
    if (m_scrollView->superview().get() != this)
        addSubview(m_scrollView);
    double pageWidth = b.size.width - 20;
    double contentHeight = b.size.height - 60;
    // Rows are fractional here, while cells use the whole part. Example: a height of 200 at pitch
    // 39 gives 140 / 39 ≈ 3.59, so 3 whole rows.
    double rows = contentHeight / pitch;
    long wholeRows = static_cast<long>(rows);
    if (wholeRows <= 0 || pageWidth <= 0) {
        // Too small a picker for one row: nothing can be placed.
        os::log("[QZNEmojiCollectionView] no room for emoji in %.0f x %.0f", b.size.width, b.size.height);
        return;
    }
    float pages =
        std::ceil(static_cast<float>(static_cast<double>(emojis.size()) / rows * pitch / pageWidth));
    // The page count above divides by the fractional row count while the
    // cells are placed in whole rows: where a row is cut off (a width of 414,
    // or below 360 but for 320) the columns run past the last page, out of
    // reach. The content always holds the last column's cell.
    const long columns = (static_cast<long>(emojis.size()) + wholeRows - 1) / wholeRows;
    const double lastRight = static_cast<double>(columns - 1) * pitch + 24;
    pages = std::max(pages, std::ceil(static_cast<float>(lastRight / pageWidth)));
    // The content height is the picker's height less 60. Paging is on, and the offset returns to
    // the first page.
    m_scrollView->setContentSize({pages * pageWidth, contentHeight});
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setContentOffset({0, 0});
    std::weak_ptr<QZNEmojiCollectionView> weak =
        std::static_pointer_cast<QZNEmojiCollectionView>(shared_from_this());
    for (size_t i = 0; i < emojis.size(); ++i) {
        long index = static_cast<long>(i);
        // Cells fill columns: index 7 with 3 rows goes to column 2, row 1, at (78, 39) for pitch
        // 39.
        auto cell =
            std::make_shared<QZNEmojiView>(os::Rect(static_cast<double>(index / wholeRows) * pitch,
                                                    static_cast<double>(index % wholeRows) * pitch, 24, 24));
        std::shared_ptr<os::Image> image;
        if (const auto& local = emojis[i].emotionLocal()) {
            // A path containing "@2x" loads at scale 2; without a local path the cell gets no
            // image.
            double scale = local->find("@2x") != std::string::npos ? 2.0 : 1.0;
            image = os::Image::withContentsOfFile(*local, scale);
        }
        cell->setEmojiImage(image, emojis[i].emotionTitle());
        // The cell's block holds the collection weakly, so cells owned through the scroll view do
        // not keep it alive.
        cell->setEmojiBlock([weak](const std::shared_ptr<os::Image>& img, const std::string& text) {
            if (auto self = weak.lock(); self && self->m_block)
                self->m_block(img, text);
        });
        m_scrollView->addSubview(cell);
        m_cells.push_back(cell);
    }
}
