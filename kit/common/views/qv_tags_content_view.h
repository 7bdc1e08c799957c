// The tag-cloud view: short texts as rounded tags flowed left to right in
// rows, each painted with a colour picked at random from a palette of 40.
// It works as a plain tag cloud (taps only reported), a single-choice or a
// multiple-choice list, and reports every tap to its handler. Also the hex
// colour helper of the colour category. Main thread only, like every view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/label.h"

// "#RRGGBB", "0xRRGGBB", "RRGGBB" (trimmed, any case): the colour, alpha 1;
// anything else the clear colour.
os::Color qv_colorWithHexString(const std::string& text);
os::Color qv_colorWithHexString(const std::string& text, double alpha);

class QVTagsContentView : public os::View {
public:
    // The tag's index, its text and whether it is now selected.
    using Handler = std::function<void(uint64_t index, const std::string& text, bool selected)>;

    static std::shared_ptr<QVTagsContentView> make(const os::Rect& frame);
    static std::shared_ptr<QVTagsContentView> make(const os::Rect& frame,
                                                   const std::vector<std::string>& tags, Handler handler);

    // Chained setters: each sets its value and returns the view.
    QVTagsContentView& defaultSelectedSet(bool on);
    QVTagsContentView& allowSelectSet(bool on);
    QVTagsContentView& supportMultiSelectSet(bool on);
    QVTagsContentView& handlerSet(Handler handler);
    // Rebuilds the tags (laid out and styled when next placed in a superview);
    // empties the multiple-choice selection.
    QVTagsContentView& tagTextsSet(const std::vector<std::string>& texts);

    void setSupportMultiSelect(bool on);
    bool supportMultiSelect() const { return m_supportMultiSelect; }
    // Kept only when below the number of tags (-1 is refused).
    void setSelectIndex(int64_t index);
    int64_t selectIndex() const { return m_selectIndex; }
    void changedLabelTextWithTag(int64_t index, const std::string& newText);

    void tagDidCLick(os::GestureRecognizer& recognizer);
    void didMoveToSuperview() override;
    void setTagStyle();
    std::shared_ptr<os::Label> labelWithTitle(const std::string& title) const;
    const std::vector<os::Color>& colorPol();

    bool defaultSelected() const { return m_defaultSelected; }
    void setDefaultSelected(bool on) { m_defaultSelected = on; }
    bool allowSelect() const { return m_allowSelect; }
    void setAllowSelect(bool on) { m_allowSelect = on; }
    const std::vector<std::string>& tagTexts() const { return m_tagTexts; }
    void setTagTexts(std::vector<std::string> texts) { m_tagTexts = std::move(texts); }
    const Handler& handler() const { return m_handler; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const std::vector<std::shared_ptr<os::Label>>& tagViews() const { return m_tagViews; }
    const std::vector<int64_t>& selectedIndexs() const { return m_selectedIndexs; }
    const std::vector<os::Color>& tagColors() const { return m_tagColors; }

    // The palette choice's random source, seeded for repeatable colours.
    void seedRandom(uint32_t seed) { m_random.seed(seed); }

    explicit QVTagsContentView(const os::Rect& frame);

private:
    void buildTags(const std::vector<std::string>& texts);
    void layoutTags();
    static void restingStyle(os::Label& tag);
    static void selectedStyle(os::Label& tag, const os::Color& colour);
    os::Color randomPaletteColour();

    std::vector<std::shared_ptr<os::Label>> m_tagViews;
    std::vector<os::Color> m_colorPol;
    int64_t m_selectIndex = -1;
    std::vector<int64_t> m_selectedIndexs;
    std::vector<os::Color> m_tagColors;
    bool m_defaultSelected = false;
    bool m_allowSelect = false;
    bool m_supportMultiSelect = false;
    std::vector<std::string> m_tagTexts;
    Handler m_handler;
    std::mt19937 m_random{std::random_device{}()};
};
