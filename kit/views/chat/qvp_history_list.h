// What the chat and Q&A views share about their history list: the table
// with its refresh controls bound weakly to the view, the batch timer that
// shows pending arrivals, and how a page read from the history store joins
// the shown window of at most one page of rows. Main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "kit/views/qvp_view_support.h"
#include "os/run_loop.h"
#include "os/view/table_view.h"

// A history table on the views' grey with an empty footer. Rows, cells and
// heights come from the view while it lives (none once it is gone); the
// pull-down and pull-up controls call its pullDown() and pullUp(). The
// caller registers its cells, reloads and adds the table.
template <class View>
std::shared_ptr<os::TableView> QVPMakeHistoryTable(
    std::weak_ptr<View> weak, std::function<long(View&)> rows,
    std::function<std::shared_ptr<os::TableViewCell>(View&, os::TableView&, os::IndexPath)> cell,
    std::function<double(View&, os::TableView&, os::IndexPath)> height) {
    auto table = std::make_shared<os::TableView>();
    table->setBackgroundColor(QVPRGB(245, 245, 245));
    auto footer = std::make_shared<os::View>();
    footer->setBackgroundColor(os::Color::clear());
    table->setTableFooterView(footer);
    os::TableViewDataSource source;
    source.numberOfRows = [weak, rows](os::TableView&, long) -> long {
        auto self = weak.lock();
        return self ? rows(*self) : 0;
    };
    source.cellForRow = [weak, cell](os::TableView& t,
                                     os::IndexPath path) -> std::shared_ptr<os::TableViewCell> {
        auto self = weak.lock();
        return self ? cell(*self, t, path) : nullptr;
    };
    table->setDataSource(std::move(source));
    os::TableViewDelegate delegate;
    delegate.heightForRow = [weak, height](os::TableView& t, os::IndexPath path) {
        auto self = weak.lock();
        return self ? height(*self, t, path) : 0.0;
    };
    table->setDelegate(std::move(delegate));
    QVPAttachHistoryRefresh(
        *table,
        [weak] {
            if (auto self = weak.lock())
                self->pullDown();
        },
        [weak] {
            if (auto self = weak.lock())
                self->pullUp();
        });
    return table;
}

// A repeating main-loop timer that calls the view's delayDisPlay() every
// `seconds`. The timer never keeps the view: a dropped view ends it.
template <class View>
std::shared_ptr<os::Timer> QVPStartBatchTimer(std::weak_ptr<View> weak, double seconds) {
    return os::RunLoop::main().scheduleTimer(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), true,
        [weak](os::Timer& timer) {
            if (auto self = weak.lock())
                self->delayDisPlay();
            else
                timer.invalidate();
        });
}

// The "only mine" button at the top left and the table below it.
void QVPLayoutHistoryList(os::Button& onlyMine, os::TableView& table, const os::Rect& bounds);

// Ends and drops the timer, if any.
void QVPStopBatchTimer(std::shared_ptr<os::Timer>& timer);
// The period of a running timer in seconds; 0 when none runs.
double QVPBatchTimerInterval(const std::shared_ptr<os::Timer>& timer);

// Stops the view's running timer (QVPStopBatchTimer) and starts a new one
// of `seconds` for it.
template <class View>
void QVPRestartBatchTimer(std::shared_ptr<os::Timer>& timer, View& view, double seconds) {
    QVPStopBatchTimer(timer);
    timer = QVPStartBatchTimer(std::weak_ptr<View>(std::static_pointer_cast<View>(view.shared_from_this())),
                               seconds);
}

// Inserts the rows and scrolls to the last of them.
void QVPInsertRowsAndScroll(os::TableView& table, const std::vector<os::IndexPath>& rows);

// Shows the rows just appended to the window at `added`: inserted while the
// window holds at most `pageSize` rows, else the window keeps its newest
// `pageSize` rows and the table reloads.
template <class Row>
void QVPShowAddedRows(os::TableView& table, std::vector<Row>& window, const std::vector<os::IndexPath>& added,
                      size_t pageSize) {
    if (window.size() <= pageSize) {
        QVPInsertRowsAndScroll(table, added);
    } else {
        window.erase(window.begin(), window.end() - static_cast<long>(pageSize));
        table.reloadData();
    }
}

// The window of the newest rows, as a filter switch shows it: the page
// before the newest row (newest first, as the store reads it) in order, then
// the newest row, the oldest dropped beyond `pageSize` rows.
template <class Row>
std::vector<Row> QVPNewestWindow(std::vector<Row> older, const Row& newest, size_t pageSize) {
    std::reverse(older.begin(), older.end());
    older.push_back(newest);
    if (older.size() > pageSize)
        older.erase(older.begin());
    return older;
}

// Joins a page of older rows (newest first, as the store reads them) in
// front of the window: a whole page replaces it, a shorter one is put before
// it and the window keeps its oldest `pageSize` rows. True when the window
// changed.
template <class Row> bool QVPJoinOlderPage(std::vector<Row>& window, std::vector<Row> page, size_t pageSize) {
    std::reverse(page.begin(), page.end());
    if (page.size() == pageSize) {
        window = std::move(page);
        return true;
    }
    if (page.empty())
        return false;
    window.insert(window.begin(), page.begin(), page.end());
    if (window.size() > pageSize)
        window.resize(pageSize);
    return true;
}

// Joins a page of newer rows (oldest first) behind the window: a whole page
// replaces it, a shorter one is put after it and the window keeps its newest
// `pageSize` rows. True when the window changed.
template <class Row> bool QVPJoinNewerPage(std::vector<Row>& window, std::vector<Row> page, size_t pageSize) {
    if (page.size() == pageSize) {
        window = std::move(page);
        return true;
    }
    if (page.empty())
        return false;
    window.insert(window.end(), page.begin(), page.end());
    if (window.size() > pageSize)
        window.erase(window.begin(), window.end() - static_cast<long>(pageSize));
    return true;
}

// The refresh controls' step: the store's page before the window's first row
// (`older`) or after its last, read by `query(row, older)`, joined to the
// window. Nothing is read for an empty window. True when the window changed.
template <class Row, class Query>
bool QVPPullPage(std::vector<Row>& window, bool older, Query query, size_t pageSize) {
    if (window.empty())
        return false;
    return older ? QVPJoinOlderPage(window, query(window.front(), true), pageSize)
                 : QVPJoinNewerPage(window, query(window.back(), false), pageSize);
}
