/*
 * Implements the table and its cells. Row counts are cached from the data source and refreshed
 * only by reloadData, the row updates, or the first use before any load. geometry turns those
 * counts and the delegate's heights into stacked offsets for headers, rows and footers.
 * layoutSubviews rebuilds it on each pass, returns the last pass's cells to per-identifier pools,
 * asks the data source for the visible rows' cells and places them and the section views shifted
 * by the content offset. Touches drag the offset, select a row on a tap, and start a refresh
 * control when pulled past an end.
 */
#include "os/view/table_view.h"

#include <algorithm>
#include <cmath>

namespace os {

TableViewCell::TableViewCell(std::string reuseIdentifier, const Rect& frame)
    : View(frame), m_reuseIdentifier(std::move(reuseIdentifier)), m_contentView(std::make_shared<View>()) {
    // The content view is added once the cell is owned (addSubview needs
    // shared ownership of the superview): see layoutSubviews.
}

void TableViewCell::layoutSubviews() {
    // On the first layout the content view goes in at index 0, behind anything else the cell
    // holds; later layouts only resize it to the bounds.
    if (m_contentView->superview().get() != this)
        insertSubview(m_contentView, 0);
    m_contentView->setFrame(Rect(Point(), bounds().size));
}

TableView::TableView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    // The old footer leaves the view now; the new one is added at the next layout.
    if (m_footerView)
        m_footerView->removeFromSuperview();
    m_footerView = std::move(view);
    invalidate();
}

void TableView::registerCell(const std::string& id, CellFactory factory) {
    // A second registration under the same identifier replaces the first factory.
    m_factories[id] = std::move(factory);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& id) {
    // operator[] makes an empty pool for a new identifier, so this lookup never fails.
    auto& pool = m_reusePool[id];
    if (!pool.empty()) {
        // Cells leave the pool last in, first out; prepareForReuse runs only on reused cells, not
        // on fresh ones.
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = m_factories.find(id);
    if (it == m_factories.end() || !it->second)
        return nullptr;
    auto cell = it->second(id);
    if (cell)
        cell->TableViewCell::layoutSubviews(); // puts the content view in place
    return cell;
}

std::vector<long> TableView::countRows() {
    std::vector<long> counts;
    // A missing section count means one section, a missing row count zero rows. Sections are
    // clamped to 0 through 100000 and each row count to at least 0, so a negative answer gives an
    // empty section.
    long sections = m_dataSource.numberOfSections ? m_dataSource.numberOfSections(*this) : 1;
    sections = std::clamp(sections, 0L, 100000L);
    for (long s = 0; s < sections; ++s) {
        long n = m_dataSource.numberOfRows ? m_dataSource.numberOfRows(*this, s) : 0;
        counts.push_back(std::max(0L, n));
    }
    return counts;
}

long TableView::numberOfRows(long section) const {
    // A section outside the cached counts reports 0 rows.
    if (section < 0 || section >= static_cast<long>(m_rowCounts.size()))
        return 0;
    return m_rowCounts[static_cast<size_t>(section)];
}

void TableView::invalidate() {
    m_geometryValid = false;
    setNeedsLayout();
}

void TableView::reloadData() {
    m_rowCounts = countRows();
    m_loaded = true;
    m_operations.push_back(
        {TableOperation::Kind::Reload, {}, RowAnimation::None, ScrollPosition::None, false, true});
    invalidate();
}

bool TableView::update(TableOperation::Kind kind, const std::vector<IndexPath>& rows,
                       RowAnimation animation) {
    if (!m_loaded) {
        // Without a prior load, the data source's current counts are taken as the old counts.
        m_rowCounts = countRows();
        m_loaded = true;
    }
    // Example: with old counts {3}, inserting rows {0,1} and {0,3} expects {5}; if the data source
    // now says 5, each inserted row must be below 5. Deleting {0,2} from {3} expects {2}, and the
    // row must be below the old 3.
    std::vector<long> expected = m_rowCounts;
    bool consistent = true;
    for (const IndexPath& p : rows) {
        // A section outside the old counts makes the update inconsistent at once, and the
        // remaining rows are not counted.
        if (p.section < 0 || p.section >= static_cast<long>(expected.size())) {
            consistent = false;
            break;
        }
        expected[static_cast<size_t>(p.section)] += kind == TableOperation::Kind::Insert ? 1 : -1;
    }
    std::vector<long> now = countRows();
    consistent = consistent && now == expected;
    if (consistent) {
        // Each inserted row must land inside the new rows, each deleted one
        // inside the old.
        for (const IndexPath& p : rows) {
            long limit = kind == TableOperation::Kind::Insert ? now[static_cast<size_t>(p.section)]
                                                              : m_rowCounts[static_cast<size_t>(p.section)];
            if (p.row < 0 || p.row >= limit)
                consistent = false;
        }
    }
    // The update is logged and the new counts adopted whatever the outcome, so the table ends up
    // matching the data source either way.
    m_operations.push_back({kind, rows, animation, ScrollPosition::None, false, consistent});
    m_rowCounts = now;
    invalidate();
    return consistent;
}

void TableView::insertRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    update(TableOperation::Kind::Insert, rows, animation);
}

void TableView::deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    update(TableOperation::Kind::Delete, rows, animation);
}

const TableView::Geometry& TableView::geometry() {
    // Cached until invalidate or layoutSubviews clears the flag.
    if (m_geometryValid)
        return m_geometry;
    if (!m_loaded) {
        m_rowCounts = countRows();
        m_loaded = true;
    }
    // Sections stack as header, rows, footer from y 0: with a 20 header and two rows of 44, the
    // rows start at 20 and 64 and the footer at 108.
    Geometry g;
    double y = 0;
    for (long s = 0; s < numberOfSections(); ++s) {
        double hh = m_delegate.heightForHeader ? m_delegate.heightForHeader(*this, s) : 0;
        g.headerTop.push_back(y);
        g.headerHeight.push_back(hh);
        y += hh;
        std::vector<double> tops, heights;
        for (long r = 0; r < numberOfRows(s); ++r) {
            double h = m_delegate.heightForRow ? m_delegate.heightForRow(*this, {s, r}) : m_rowHeight;
            // NaN, infinite or negative row heights become 0, so y stays finite; rows of height 0
            // are never reported visible.
            if (!std::isfinite(h) || h < 0)
                h = 0;
            tops.push_back(y);
            heights.push_back(h);
            y += h;
        }
        g.rowTop.push_back(std::move(tops));
        g.rowHeight.push_back(std::move(heights));
        double fh = m_delegate.heightForFooter ? m_delegate.heightForFooter(*this, s) : 0;
        g.footerTop.push_back(y);
        g.footerHeight.push_back(fh);
        y += fh;
    }
    g.height = y;
    m_geometry = std::move(g);
    m_geometryValid = true;
    return m_geometry;
}

Size TableView::contentSize() {
    // The table footer view's own height extends the content below the last section.
    double h = geometry().height + (m_footerView ? m_footerView->frame().size.height : 0);
    return {bounds().size.width, h};
}

double TableView::maxOffsetY() {
    // The largest offset puts the content's end plus the bottom inset at the view's bottom, but is
    // never less than minus the top inset: 100 of content in a 300-tall view with no insets gives
    // 0.
    return std::max(-m_contentInset.top, contentSize().height + m_contentInset.bottom - bounds().size.height);
}

void TableView::setContentInset(EdgeInsets inset) {
    m_contentInset = inset;
    setNeedsLayout();
}

void TableView::setContentOffset(Point offset) {
    m_contentOffset = offset;
    setNeedsLayout();
    if (m_delegate.didScroll)
        m_delegate.didScroll(*this);
}

Rect TableView::rectForRow(IndexPath p) {
    const Geometry& g = geometry();
    if (p.section < 0 || p.section >= static_cast<long>(g.rowTop.size()))
        return Rect::null();
    const auto& tops = g.rowTop[static_cast<size_t>(p.section)];
    if (p.row < 0 || p.row >= static_cast<long>(tops.size()))
        return Rect::null();
    return Rect(0, tops[static_cast<size_t>(p.row)], bounds().size.width,
                g.rowHeight[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)]);
}

void TableView::scrollToRow(IndexPath p, ScrollPosition position, bool animated) {
    // The scroll is logged before the row is checked, so a missing row still shows in the log,
    // marked inconsistent, and the offset stays.
    m_operations.push_back(
        {TableOperation::Kind::ScrollTo, {p}, RowAnimation::None, position, animated, true});
    Rect r = rectForRow(p);
    if (r.isNull()) {
        m_operations.back().consistent = false;
        return;
    }
    // visible is the height between the insets; the first visible content y is the offset plus the
    // top inset. Example for Middle: a row at 440 of height 44 has midY 462, so in a 300-tall view
    // without insets y is 462 - 150 = 312, before clamping.
    double visible = bounds().size.height - m_contentInset.top - m_contentInset.bottom;
    double y = m_contentOffset.y;
    switch (position) {
    case ScrollPosition::Top:
        y = r.minY() - m_contentInset.top;
        break;
    case ScrollPosition::Middle:
        y = r.midY() - m_contentInset.top - visible / 2;
        break;
    case ScrollPosition::Bottom:
        y = r.maxY() - m_contentInset.top - visible;
        break;
    case ScrollPosition::None:
        // None scrolls only as far as needed: a row above the band aligns its top, a row below
        // aligns its bottom, and a fully visible row leaves y as it was.
        if (r.minY() < y + m_contentInset.top)
            y = r.minY() - m_contentInset.top;
        else if (r.maxY() > y + m_contentInset.top + visible)
            y = r.maxY() - m_contentInset.top - visible;
        break;
    }
    // Clamped between minus the top inset and the largest offset, so Bottom on the first row stays
    // at the top.
    y = std::clamp(y, -m_contentInset.top, maxOffsetY());
    setContentOffset({m_contentOffset.x, y});
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    std::vector<IndexPath> out;
    const Geometry& g = geometry();
    // Visibility uses the raw offset and the full bounds height, without insets; a row counts if
    // any part of it overlaps.
    double top = m_contentOffset.y, bottom = m_contentOffset.y + bounds().size.height;
    for (size_t s = 0; s < g.rowTop.size(); ++s)
        for (size_t r = 0; r < g.rowTop[s].size(); ++r) {
            double y0 = g.rowTop[s][r], y1 = y0 + g.rowHeight[s][r];
            if (y1 > top && y0 < bottom && y1 > y0)
                out.push_back({static_cast<long>(s), static_cast<long>(r)});
        }
    return out;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath p) const {
    // Reflects only the last layoutSubviews: before a layout, or for a row off screen, the answer
    // is null.
    auto it = m_visible.find(p);
    return it == m_visible.end() ? nullptr : it->second;
}

void TableView::selectRow(IndexPath p) {
    // Rows outside the table's cached counts are ignored.
    if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfRows(p.section))
        return;
    // A strong reference keeps the table alive while the delegate runs, in case the callback drops
    // its last other owner.
    auto keep = weak_from_this().lock();
    if (m_delegate.didSelectRow)
        m_delegate.didSelectRow(*this, p);
}

void TableView::setRefreshHeader(std::shared_ptr<RefreshControl> header) {
    if (m_refreshHeader)
        m_refreshHeader->removeFromSuperview();
    m_refreshHeader = std::move(header);
    setNeedsLayout();
}

void TableView::setRefreshFooter(std::shared_ptr<RefreshControl> footer) {
    if (m_refreshFooter)
        m_refreshFooter->removeFromSuperview();
    m_refreshFooter = std::move(footer);
    setNeedsLayout();
}

void TableView::layoutSubviews() {
    // Every layout asks again: the data source's cells may have changed.
    m_geometryValid = false;
    // A copy, so this pass keeps its own tops and heights even if a callback below causes
    // m_geometry to be rebuilt.
    const Geometry g = geometry();
    // Content that shrank (or a frame that grew) pulls the offset back in.
    double limit = std::max(-m_contentInset.top, maxOffsetY());
    if (m_contentOffset.y > limit)
        m_contentOffset.y = limit;
    double width = bounds().size.width;
    double shift = -m_contentOffset.y;
    // Cells of the last layout go back to the pool; the rows shown now take
    // them out again through the data source.
    std::vector<std::shared_ptr<TableViewCell>> old;
    for (auto& [path, cell] : m_visible) {
        m_reusePool[cell->reuseIdentifier()].push_back(cell);
        old.push_back(cell);
    }
    m_visible.clear();
    for (auto& v : m_sectionViews)
        v->removeFromSuperview();
    m_sectionViews.clear();
    for (const IndexPath& p : indexPathsForVisibleRows()) {
        if (!m_dataSource.cellForRow)
            break;
        auto cell = m_dataSource.cellForRow(*this, p);
        if (!cell)
            continue;
        Rect r = rectForRow(p);
        cell->setFrame(Rect(0, r.minY() + shift, width, r.size.height));
        if (cell->superview().get() != this)
            addSubview(cell);
        cell->layoutIfNeeded();
        m_visible[p] = cell;
        // A cell handed out twice is not left in the pool.
        auto& pool = m_reusePool[cell->reuseIdentifier()];
        pool.erase(std::remove(pool.begin(), pool.end(), cell), pool.end());
    }
    // Old cells not handed out again leave the view but stay in the pool for dequeueReusableCell.
    for (auto& cell : old) {
        bool shown = false;
        for (auto& [path, c] : m_visible)
            shown = shown || c == cell;
        if (!shown)
            cell->removeFromSuperview();
    }
    for (size_t s = 0; s < g.headerTop.size(); ++s) {
        // Section views are made anew on every layout and removed at the next one; a missing
        // maker, a height of 0 or less, or a null view places nothing.
        auto place = [&](const std::function<std::shared_ptr<View>(TableView&, long)>& make, double top,
                         double height) {
            if (!make || height <= 0)
                return;
            auto v = make(*this, static_cast<long>(s));
            if (!v)
                return;
            v->setFrame(Rect(0, top + shift, width, height));
            addSubview(v);
            m_sectionViews.push_back(v);
        };
        place(m_delegate.viewForHeader, g.headerTop[s], g.headerHeight[s]);
        place(m_delegate.viewForFooter, g.footerTop[s], g.footerHeight[s]);
    }
    if (m_footerView) {
        Rect f = m_footerView->frame();
        m_footerView->setFrame(Rect(0, g.height + shift, width, f.size.height));
        if (m_footerView->superview().get() != this)
            addSubview(m_footerView);
    }
    if (m_refreshHeader) {
        // The refresh header sits just above the content's top, so it comes into view only when
        // the content is pulled down past its start.
        m_refreshHeader->setFrame(Rect(0, shift - RefreshControl::kHeight, width, RefreshControl::kHeight));
        if (m_refreshHeader->superview().get() != this)
            addSubview(m_refreshHeader);
    }
    if (m_refreshFooter) {
        // The refresh footer sits just below the content's end, table footer view included.
        m_refreshFooter->setFrame(Rect(0, contentSize().height + shift, width, RefreshControl::kHeight));
        if (m_refreshFooter->superview().get() != this)
            addSubview(m_refreshFooter);
    }
}

void TableView::touchesBegan(const TouchSet& touches, const Event&) {
    if (touches.empty())
        return;
    m_touchStart = m_touchLast = touches.front()->locationInView(this);
    m_touchTravel = 0;
}

void TableView::touchesMoved(const TouchSet& touches, const Event&) {
    if (touches.empty())
        return;
    Point p = touches.front()->locationInView(this);
    double dy = p.y - m_touchLast.y;
    // Travel adds up the horizontal and vertical moves, so a touch that wanders 10 points or more
    // in all counts as a drag, not a tap.
    m_touchTravel += std::fabs(dy) + std::fabs(p.x - m_touchLast.x);
    m_touchLast = p;
    // Dragging moves the content; past the ends it rubber-bands (the pull).
    setContentOffset({m_contentOffset.x, m_contentOffset.y - dy});
}

void TableView::touchesEnded(const TouchSet& touches, const Event&) {
    if (touches.empty())
        return;
    Point p = touches.front()->locationInView(this);
    constexpr double kPull = 60;
    if (m_touchTravel < 10) {
        // A tap: select the row under the finger.
        const Geometry& g = geometry();
        // Adding the offset turns the touch's y into content y. The first row whose span contains
        // it is selected, and a tap on a header, a footer or empty space selects nothing.
        double y = p.y + m_contentOffset.y;
        for (size_t s = 0; s < g.rowTop.size(); ++s)
            for (size_t r = 0; r < g.rowTop[s].size(); ++r)
                if (y >= g.rowTop[s][r] && y < g.rowTop[s][r] + g.rowHeight[s][r]) {
                    selectRow({static_cast<long>(s), static_cast<long>(r)});
                    return;
                }
        return;
    }
    // Example: with no top inset, releasing at offset -70 is past -60, so the header starts
    // refreshing before the offset springs back to 0.
    double top = -m_contentInset.top, bottom = maxOffsetY();
    auto keep = weak_from_this().lock();
    if (m_contentOffset.y < top - kPull && m_refreshHeader)
        m_refreshHeader->beginRefreshing();
    else if (m_contentOffset.y > bottom + kPull && m_refreshFooter)
        m_refreshFooter->beginRefreshing();
    // Let go: the content springs back inside its ends.
    double y = std::clamp(m_contentOffset.y, top, std::max(top, bottom));
    // The offset is set only when clamping moved it, so a release inside the ends does not call
    // didScroll again.
    if (y != m_contentOffset.y)
        setContentOffset({m_contentOffset.x, y});
}

} // namespace os
