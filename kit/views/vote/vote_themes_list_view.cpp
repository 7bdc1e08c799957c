/*
 * Builds a white, bordered, shadowed drop-down holding a one-column table of texts. create makes
 * the shared_ptr first and then runs commonSetup, which needs shared_from_this. Setup registers
 * VoteThemeCell under a file-local identifier and wires the table's data source and delegate
 * through lambdas that hold only a weak pointer to the view. Those lambdas read m_dataArray when
 * the table asks, so a new array shows only after reloadData. Choosing a row forwards its index to
 * the owner's selectRow callback, if one is set.
 */
#include "kit/views/vote/vote_themes_list_view.h"

#include <algorithm>

#include "kit/views/qvp_view_support.h"

namespace {
// Registration and dequeueing both use this identifier; if they differ, dequeue finds no cell.
constexpr const char* kThemeCellIdentifier = "themeCell";
}

VoteThemeCell::VoteThemeCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier), m_textLabel(std::make_shared<os::Label>()) {
    m_textLabel->setFont(os::Font::systemFont(12));
    contentView()->addSubview(m_textLabel);
}

void VoteThemeCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    // The platform's default cell keeps its text 15 points from the left.
    os::Rect b = contentView()->bounds();
    // The label gets a 15-point margin on both sides and the full row height.
    m_textLabel->setFrame(os::Rect(15, 0, std::max(0.0, b.size.width - 30), b.size.height));
}

VoteThemesListView::VoteThemesListView(const os::Rect& frame) : os::View(frame) {}

std::shared_ptr<VoteThemesListView> VoteThemesListView::create(const os::Rect& frame) {
    auto view = std::make_shared<VoteThemesListView>(frame);
    view->commonSetup();
    return view;
}

void VoteThemesListView::commonSetup() {
    setBackgroundColor(os::Color::white());
    layer().setBorderColor(QVPRGB(187, 187, 187));
    layer().setBorderWidth(1);
    // The 4.5 corner radius and the shadow offset of (4, 4) with radius 2 make the shadow fall
    // only right of and below the list, as the test checks.
    layer().setCornerRadius(4.5);
    layer().setShadowColor(os::Color::black());
    layer().setShadowOffset({4, 4});
    layer().setShadowOpacity(0.5f);
    layer().setShadowRadius(2);
    m_tableView = std::make_shared<os::TableView>();
    // No separator lines below the last row.
    m_tableView->setTableFooterView(std::make_shared<os::View>());
    m_tableView->registerCell(kThemeCellIdentifier,
                              [](const std::string& id) { return std::make_shared<VoteThemeCell>(id); });
    // The table is owned by this view, so its data source and delegate hold a weak pointer to
    // avoid a cycle.
    std::weak_ptr<VoteThemesListView> weak = std::static_pointer_cast<VoteThemesListView>(shared_from_this());
    os::TableViewDataSource source;
    // The section argument is ignored: all rows belong to one section.
    source.numberOfRows = [weak](os::TableView&, long) -> long {
        auto self = weak.lock();
        // Once the view is gone, the table reports no rows.
        return self ? static_cast<long>(self->m_dataArray.size()) : 0;
    };
    source.cellForRow = [weak](os::TableView& table,
                               os::IndexPath path) -> std::shared_ptr<os::TableViewCell> {
        auto cell = std::static_pointer_cast<VoteThemeCell>(table.dequeueReusableCell(kThemeCellIdentifier));
        auto self = weak.lock();
        // A row outside the array, for example after the data changed without reloadData, returns
        // the reused cell with whatever text it held before.
        if (cell && self && path.row >= 0 && path.row < static_cast<long>(self->m_dataArray.size()))
            cell->textLabel()->setText(self->m_dataArray[static_cast<size_t>(path.row)]);
        return cell;
    };
    m_tableView->setDataSource(std::move(source));
    os::TableViewDelegate delegate;
    delegate.didSelectRow = [weak](os::TableView&, os::IndexPath path) {
        auto self = weak.lock();
        // Without a selectRow callback, a selection does nothing.
        if (self && self->m_selectRow)
            self->m_selectRow(path.row);
    };
    m_tableView->setDelegate(std::move(delegate));
    addSubview(m_tableView);
    setNeedsLayout();
}

void VoteThemesListView::layoutSubviews() {
    os::Rect b = bounds();
    // The 3-point inset keeps the table off the 1-point border and the rounded corners. Example:
    // 80 by 60 gives a 74 by 54 table at (3, 3).
    m_tableView->setFrame(os::Rect(3, 3, std::max(0.0, b.size.width - 6), std::max(0.0, b.size.height - 6)));
}
