// A table of rows (the platform's UITableView and UITableViewCell roles),
// headless. The data source and delegate are structs of std::function
// members (an empty member is a method not implemented). Cells are made by
// factories registered per reuse identifier and reused by identifier;
// sections have optional header and footer views and heights. reloadData,
// insertRows, deleteRows and scrollToRow are recorded in an operation log
// that tests read; an insert or delete that disagrees with the data source's
// new row count is logged as inconsistent and handled as a reload (the
// platform raises). Layout places the visible rows' cells (and the section
// views) as subviews, shifted by the content offset. A pull past the top or
// the end starts the refresh header or footer. Main thread only.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/resizable_image.h"
#include "os/view/refresh_control.h"
#include "os/view/view.h"

namespace os {

class TableView;

struct IndexPath {
    long section = 0;
    long row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum class CellSelectionStyle { None, Default };

class TableViewCell : public View {
public:
    explicit TableViewCell(std::string reuseIdentifier, const Rect& frame = Rect());

    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    // The view the cell's content goes into; it fills the cell.
    const std::shared_ptr<View>& contentView() const { return m_contentView; }
    CellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(CellSelectionStyle s) { m_selectionStyle = s; }
    // Called before the table hands the cell out again.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    std::string m_reuseIdentifier;
    std::shared_ptr<View> m_contentView;
    CellSelectionStyle m_selectionStyle = CellSelectionStyle::Default;
};

struct TableViewDataSource {
    std::function<long(TableView&)> numberOfSections; // 1 when empty
    std::function<long(TableView&, long section)> numberOfRows;
    std::function<std::shared_ptr<TableViewCell>(TableView&, IndexPath)> cellForRow;
};

struct TableViewDelegate {
    std::function<double(TableView&, IndexPath)> heightForRow; // rowHeight() when empty
    std::function<std::shared_ptr<View>(TableView&, long section)> viewForHeader;
    std::function<double(TableView&, long section)> heightForHeader;
    std::function<std::shared_ptr<View>(TableView&, long section)> viewForFooter;
    std::function<double(TableView&, long section)> heightForFooter;
    std::function<void(TableView&, IndexPath)> didSelectRow;
    std::function<void(TableView&)> didScroll;
};

enum class RowAnimation { None, Automatic, Fade };
enum class ScrollPosition { None, Top, Middle, Bottom };

struct TableOperation {
    enum class Kind { Reload, Insert, Delete, ScrollTo };
    Kind kind = Kind::Reload;
    std::vector<IndexPath> rows; // the row of ScrollTo
    RowAnimation animation = RowAnimation::None;
    ScrollPosition position = ScrollPosition::None;
    bool animated = false;
    bool consistent = true;
};

class TableView : public View {
public:
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;

    explicit TableView(const Rect& frame = Rect());

    void setDataSource(TableViewDataSource dataSource) { m_dataSource = std::move(dataSource); }
    void setDelegate(TableViewDelegate delegate) { m_delegate = std::move(delegate); }
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double h) { m_rowHeight = h; }
    bool showsSeparators() const { return m_separators; }
    void setShowsSeparators(bool s) { m_separators = s; }
    // A view below the last section (the platform's way to hide separator
    // lines after the last row is an empty one).
    const std::shared_ptr<View>& tableFooterView() const { return m_footerView; }
    void setTableFooterView(std::shared_ptr<View> view);

    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // A cell from the reuse pool or a new one; null for an unregistered
    // identifier.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);

    void reloadData();
    void insertRows(const std::vector<IndexPath>& rows, RowAnimation animation);
    void deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation);
    void scrollToRow(IndexPath row, ScrollPosition position, bool animated);
    const std::vector<TableOperation>& operations() const { return m_operations; }
    void clearOperations() { m_operations.clear(); }

    // The table's own idea of its rows (as of the last update).
    long numberOfSections() const { return static_cast<long>(m_rowCounts.size()); }
    long numberOfRows(long section) const;

    EdgeInsets contentInset() const { return m_contentInset; }
    void setContentInset(EdgeInsets inset);
    Point contentOffset() const { return m_contentOffset; }
    void setContentOffset(Point offset);
    Size contentSize();

    // In content coordinates; the null rectangle for a row that is not there.
    Rect rectForRow(IndexPath row);
    std::vector<IndexPath> indexPathsForVisibleRows();
    // The cell shown for the row after the last layout, or null.
    std::shared_ptr<TableViewCell> cellForRow(IndexPath row) const;
    // As a tap on the row does.
    void selectRow(IndexPath row);

    void setRefreshHeader(std::shared_ptr<RefreshControl> header);
    void setRefreshFooter(std::shared_ptr<RefreshControl> footer);
    const std::shared_ptr<RefreshControl>& refreshHeader() const { return m_refreshHeader; }
    const std::shared_ptr<RefreshControl>& refreshFooter() const { return m_refreshFooter; }

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    struct Geometry {
        std::vector<double> headerTop, headerHeight, footerTop, footerHeight;
        std::vector<std::vector<double>> rowTop, rowHeight;
        double height = 0;
    };
    std::vector<long> countRows();
    const Geometry& geometry();
    void invalidate();
    double maxOffsetY();
    bool update(TableOperation::Kind kind, const std::vector<IndexPath>& rows, RowAnimation animation);

    TableViewDataSource m_dataSource;
    TableViewDelegate m_delegate;
    double m_rowHeight = 44;
    bool m_separators = true;
    std::shared_ptr<View> m_footerView;
    std::map<std::string, CellFactory> m_factories;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> m_reusePool;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> m_visible;
    std::vector<std::shared_ptr<View>> m_sectionViews;
    std::vector<long> m_rowCounts;
    bool m_loaded = false;
    std::vector<TableOperation> m_operations;
    EdgeInsets m_contentInset;
    Point m_contentOffset;
    Geometry m_geometry;
    bool m_geometryValid = false;
    std::shared_ptr<RefreshControl> m_refreshHeader;
    std::shared_ptr<RefreshControl> m_refreshFooter;
    Point m_touchStart;
    Point m_touchLast;
    double m_touchTravel = 0;
};

} // namespace os
