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
std::shared_ptr<os::TableView>
QVPMakeHistoryTable(std::weak_ptr<View> weak, std::function<long(View&)> rows,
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
    source.cellForRow = [weak, cell](os::TableView& t, os::IndexPath path) -> std::shared_ptr<os::TableViewCell> {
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

// Joins a page of older rows (newest first, as the store reads them) in
// front of the window: a whole page replaces it, a shorter one is put before
// it and the window keeps its oldest `pageSize` rows. True when the window
// changed.
template <class Row>
bool QVPJoinOlderPage(std::vector<Row>& window, std::vector<Row> page, size_t pageSize) {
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
template <class Row>
bool QVPJoinNewerPage(std::vector<Row>& window, std::vector<Row> page, size_t pageSize) {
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
