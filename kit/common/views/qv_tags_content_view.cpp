/*
 * Turns a list of texts into tappable rounded labels, adds them as subviews, flows them into rows
 * and colours them from the palette. make or tagTextsSet builds the labels through buildTags, but
 * nothing is positioned or coloured until didMoveToSuperview runs layoutTags. layoutTags ends in
 * setTagStyle, which draws one palette colour per tag into m_tagColors. Each label's tap
 * recognizer calls tagDidCLick. It uses m_allowSelect and m_supportMultiSelect to choose cloud,
 * single-choice or multiple-choice behaviour, restyles from m_tagColors and reports through the
 * handler.
 */
#include "kit/common/views/qv_tags_content_view.h"

#include <algorithm>
#include <cctype>

#include "kit/common/qv_rect_extension.h"

namespace {

// Forty six-digit hex colours, parsed into m_colorPol on first use by colorPol;
// randomPaletteColour picks among all of them.
constexpr const char* kTagsPalette[] = {
    "009999", "0099cc", "0099ff", "00cc99", "00cccc", "336699", "3366cc", "3366ff", "339966", "666666",
    "666699", "6666cc", "6666ff", "996666", "996699", "999900", "999933", "99cc00", "99cc33", "660066",
    "669933", "990066", "cc9900", "cc6600", "cc3300", "cc3366", "cc6666", "cc6699", "cc0066", "cc0033",
    "ffcc00", "ffcc33", "ff9900", "ff9933", "ff6600", "ff6633", "ff6666", "ff6699", "ff3366", "ff3333",
};
// Both the horizontal gap between tags in a row and the vertical gap between rows, in points.
constexpr double kTagsGap = 10;
const os::Color kTagsGrey = os::Color::rgba(0.5, 0.5, 0.5);

// A hexadecimal pair; a pair that is not hexadecimal reads as 0.
double tagsHexPair(const std::string& pair) {
    unsigned value = 0;
    for (char ch : pair) {
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            return 0;
        // The letter branch relies on the caller having upper-cased the text, as
        // qv_colorWithHexString does: 'C' gives 12, so "CC" reads 204.
        value = value * 16 + static_cast<unsigned>(
                                 std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : ch - 'A' + 10);
    }
    // Scaled to 0..1: "FF" gives 1.0, "33" gives 0.2.
    return static_cast<float>(value) / 255.0;
}

} // namespace

os::Color qv_colorWithHexString(const std::string& text) {
    // Whitespace is trimmed and the text upper-cased before any check, so " ff0000 " with a
    // trailing newline reads as FF0000.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string s = text.substr(begin, end - begin);
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Fewer than six characters cannot hold three pairs, whatever the prefix; "#F00" ends here as
    // clear.
    if (s.size() < 6)
        return os::Color::clear();
    // "0X" is stripped before "#", so "0X#FF0000" also reads as red. After stripping, exactly six
    // characters must remain, so "#FF00000" (seven left) is clear.
    if (s.rfind("0X", 0) == 0)
        s.erase(0, 2);
    if (s.rfind("#", 0) == 0)
        s.erase(0, 1);
    if (s.size() != 6)
        return os::Color::clear();
    // Each pair reads on its own, and a non-hex pair zeroes only its own channel: "00ZZ99" gives
    // red 0, green 0, blue 0x99/255.
    return os::Color::rgba(tagsHexPair(s.substr(0, 2)), tagsHexPair(s.substr(2, 2)),
                           tagsHexPair(s.substr(4, 2)), 1.0);
}

// Keeps the parsed channels and replaces only alpha, so the clear result for bad text also gets
// the given alpha.
os::Color qv_colorWithHexString(const std::string& text, double alpha) {
    os::Color c = qv_colorWithHexString(text);
    c.alpha = alpha;
    return c;
}

QVTagsContentView::QVTagsContentView(const os::Rect& frame) : os::View(frame) {}

std::shared_ptr<QVTagsContentView> QVTagsContentView::make(const os::Rect& frame) {
    return std::make_shared<QVTagsContentView>(frame);
}

std::shared_ptr<QVTagsContentView>
QVTagsContentView::make(const os::Rect& frame, const std::vector<std::string>& tags, Handler handler) {
    auto view = make(frame);
    view->buildTags(tags);
    view->setHandler(std::move(handler));
    return view;
}

// Filled once, on the first call; later calls return the same vector.
const std::vector<os::Color>& QVTagsContentView::colorPol() {
    if (m_colorPol.empty()) {
        for (const char* hex : kTagsPalette)
            m_colorPol.push_back(qv_colorWithHexString(hex));
    }
    return m_colorPol;
}

std::shared_ptr<os::Label> QVTagsContentView::labelWithTitle(const std::string& title) const {
    auto label = std::make_shared<os::Label>();
    label->setUserInteractionEnabled(true);
    label->setFont(os::Font::systemFont(12));
    label->setText(title);
    label->setTextColor(kTagsGrey);
    label->setBackgroundColor(qv_colorWithHexString("#fafafa"));
    label->layer().setCornerRadius(3);
    label->setClipsToBounds(true);
    label->setTextAlignment(os::TextAlignment::Center);
    // Sized to the text first, then padded by 20 points of width and 14 of height. layoutTags may
    // later narrow a tag wider than the view.
    label->sizeToFit();
    setQv_width(*label, qv_width(*label) + 20);
    setQv_height(*label, qv_height(*label) + 14);
    return label;
}

void QVTagsContentView::buildTags(const std::vector<std::string>& texts) {
    // The old labels leave the view first because layoutTags flows subviews(), so leftover labels
    // would take part in the layout.
    for (auto& tag : m_tagViews)
        tag->removeFromSuperview();
    m_tagViews.clear();
    // shared_from_this needs the view to be owned by a shared_ptr already, which make ensures. The
    // closure holds only a weak pointer so a recognizer does not keep the view alive, and a tap
    // after the view is gone does nothing.
    std::weak_ptr<QVTagsContentView> weak = std::static_pointer_cast<QVTagsContentView>(shared_from_this());
    for (const std::string& text : texts) {
        auto label = labelWithTitle(text);
        label->addGestureRecognizer(
            std::make_shared<os::TapGestureRecognizer>([weak](os::GestureRecognizer& tap) {
                if (auto self = weak.lock())
                    self->tagDidCLick(tap);
            }));
        addSubview(label);
        m_tagViews.push_back(label);
    }
    // m_tagColors is left as it was; setTagStyle replaces it at the next placement.
    m_tagTexts = texts;
}

QVTagsContentView& QVTagsContentView::defaultSelectedSet(bool on) {
    m_defaultSelected = on;
    return *this;
}

QVTagsContentView& QVTagsContentView::allowSelectSet(bool on) {
    m_allowSelect = on;
    return *this;
}

QVTagsContentView& QVTagsContentView::supportMultiSelectSet(bool on) {
    setSupportMultiSelect(on);
    return *this;
}

QVTagsContentView& QVTagsContentView::handlerSet(Handler handler) {
    m_handler = std::move(handler);
    return *this;
}

QVTagsContentView& QVTagsContentView::tagTextsSet(const std::vector<std::string>& texts) {
    // m_selectIndex survives the rebuild, so it may now name a different text or lie beyond the
    // new tags.
    m_selectedIndexs.clear();
    buildTags(texts);
    return *this;
}

void QVTagsContentView::setSupportMultiSelect(bool on) {
    m_supportMultiSelect = on;
}

void QVTagsContentView::setSelectIndex(int64_t index) {
    // Only records the index. The tag takes its look from it at the next setTagStyle, and the
    // previously selected tag keeps its look until then.
    if (index >= 0 && static_cast<uint64_t>(index) < m_tagViews.size())
        m_selectIndex = index;
}

void QVTagsContentView::changedLabelTextWithTag(int64_t index, const std::string& newText) {
    // Changes the label only: tagTexts() keeps the text given at build time, while taps report the
    // label's current text.
    if (index >= 0 && static_cast<uint64_t>(index) < m_tagViews.size())
        m_tagViews[static_cast<size_t>(index)]->setText(newText);
}

void QVTagsContentView::didMoveToSuperview() {
    // Layout runs only when the view gains a superview; being removed leaves frames untouched.
    if (superview())
        layoutTags();
}

// A tag joins the current row when its width, the row's used width and one gap per tag already in
// the row fit the view's width. Otherwise it starts a new row at x 0. With width 150 and tags 50,
// 60, 70: 50 goes at x 0; 60 fits (60+50+10=120) at x 60; 70 would need 200 and goes to x 0, y
// 10+h.
void QVTagsContentView::layoutTags() {
    const double width = qv_width(*this);
    double used = 0, height = 0;
    int64_t count = 0, row = 0;
    for (const auto& tag : subviews()) {
        // A tag wider than the view is narrowed to it. It then fits an empty row exactly, since
        // the gap term is zero there.
        if (qv_width(*tag) > width)
            setQv_width(*tag, width);
        double w = qv_width(*tag);
        if (w + used + static_cast<double>(count) * kTagsGap > width) {
            setQv_x(*tag, 0);
            height += qv_height(*tag);
            ++row;
            // y is the heights of the finished rows plus one gap per row above, so row 1 starts at
            // 10 + h.
            setQv_y(*tag, static_cast<double>(row) * kTagsGap + height);
            used = w;
            count = 1;
        } else {
            used += w;
            setQv_x(*tag, (used - w) + static_cast<double>(count) * kTagsGap);
            setQv_y(*tag, static_cast<double>(row) * kTagsGap + height);
            ++count;
        }
    }
    // The view's height becomes the bottom of the last subview, or 0 with no tags. Styling runs on
    // every layout, so each placement draws new random colours.
    setQv_height(*this, subviews().empty() ? 0 : subviews().back()->frame().maxY());
    setTagStyle();
}

os::Color QVTagsContentView::randomPaletteColour() {
    const auto& palette = colorPol();
    // Uniform over all 40 palette indexes and drawn from m_random, so seedRandom fixes the
    // sequence of colours.
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    return palette[pick(m_random)];
}

void QVTagsContentView::restingStyle(os::Label& tag) {
    tag.setTextColor(kTagsGrey);
    tag.setBackgroundColor(os::Color::clear());
    tag.layer().setBorderWidth(0.5);
    tag.layer().setBorderColor(os::Color::rgba(223.0 / 255, 223.0 / 255, 223.0 / 255, 1));
}

void QVTagsContentView::selectedStyle(os::Label& tag, const os::Color& colour) {
    tag.setTextColor(os::Color::white());
    tag.layer().setBorderColor(std::nullopt);
    tag.layer().setBorderWidth(0);
    tag.setBackgroundColor(colour);
}

void QVTagsContentView::setTagStyle() {
    std::vector<os::Color> colours;
    for (size_t i = 0; i < m_tagViews.size(); ++i) {
        os::Label& tag = *m_tagViews[i];
        os::Color colour = randomPaletteColour();
        colours.push_back(colour);
        // A cloud (no selecting) or a default-selected list shows every tag selected; in multiple
        // choice each index is also added to m_selectedIndexs.
        if (!m_allowSelect || m_defaultSelected) {
            selectedStyle(tag, colour);
            if (m_supportMultiSelect)
                m_selectedIndexs.push_back(static_cast<int64_t>(i));
        } else {
            restingStyle(tag);
            // The remembered single choice gets white text and its colour but keeps the resting
            // border, unlike selectedStyle.
            if (static_cast<int64_t>(i) == m_selectIndex) {
                tag.setTextColor(os::Color::white());
                tag.setBackgroundColor(colour);
            }
        }
    }
    m_tagColors = std::move(colours);
}

void QVTagsContentView::tagDidCLick(os::GestureRecognizer& recognizer) {
    // The tapped tag is found by the recognizer's view; a recognizer whose label is no longer in
    // m_tagViews is ignored.
    auto it = std::find_if(m_tagViews.begin(), m_tagViews.end(),
                           [&](const auto& tag) { return tag.get() == recognizer.view(); });
    if (it == m_tagViews.end())
        return;
    const auto index = static_cast<size_t>(it - m_tagViews.begin());
    // The handler may rebuild the tags: the tapped label and its recognizer
    // live until this call is over.
    const std::shared_ptr<os::Label> keep = *it;
    os::Label& tag = *keep;
    const std::string text = tag.text();
    // Until setTagStyle has run for the current tags, m_tagColors can be shorter than the tag
    // list, and a fresh random colour is used instead.
    const os::Color colour = index < m_tagColors.size() ? m_tagColors[index] : randomPaletteColour();
    // The text was copied before the handler runs, so a handler that changes or rebuilds the tags
    // does not alter what it receives.
    auto report = [&](bool selected) {
        if (m_handler)
            m_handler(index, text, selected);
    };
    // Cloud mode reports every tap as selected and changes no style.
    if (!m_allowSelect) {
        report(true);
        return;
    }
    if (!m_supportMultiSelect) {
        // Single choice returns the previous tag to the resting style, then selects the tapped
        // one. Tapping the selected tag again keeps it selected and reports true again.
        if (m_selectIndex >= 0 && static_cast<uint64_t>(m_selectIndex) < m_tagViews.size())
            restingStyle(*m_tagViews[static_cast<size_t>(m_selectIndex)]);
        m_selectIndex = static_cast<int64_t>(index);
        selectedStyle(tag, colour);
        report(true);
        return;
    }
    // Multiple choice toggles: a selected index is removed and reported false, otherwise it is
    // added and reported true. m_selectIndex follows the last selected tag and is not cleared on
    // deselecting.
    auto selected = std::find(m_selectedIndexs.begin(), m_selectedIndexs.end(), static_cast<int64_t>(index));
    if (selected != m_selectedIndexs.end()) {
        m_selectedIndexs.erase(selected);
        restingStyle(tag);
        report(false);
    } else {
        m_selectedIndexs.push_back(static_cast<int64_t>(index));
        m_selectIndex = static_cast<int64_t>(index);
        selectedStyle(tag, colour);
        report(true);
    }
}
