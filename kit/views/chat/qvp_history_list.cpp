/*
 * Lays out the history list and wraps the table and timer calls the chat views share.
 */
#include "kit/views/chat/qvp_history_list.h"

void QVPLayoutHistoryList(os::Button& onlyMine, os::TableView& table, const os::Rect& bounds) {
    // "H:|-10-[onlyMine(114)]", "V:|-10-[onlyMine(31)]-3-[table]|".
    onlyMine.setFrame(os::Rect(10, 10, 114, 31));
    // The table starts at 44 = 10 + 31 + 3, below the button; its height is clamped at zero for
    // bounds under 44.
    table.setFrame(os::Rect(0, 44, bounds.size.width, std::max(0.0, bounds.size.height - 44)));
}

void QVPInsertRowsAndScroll(os::TableView& table, const std::vector<os::IndexPath>& rows) {
    table.insertRows(rows, os::RowAnimation::None);
    // `rows` must not be empty: back() picks the scroll target.
    table.scrollToRow(rows.back(), os::ScrollPosition::Bottom, true);
}

void QVPStopBatchTimer(std::shared_ptr<os::Timer>& timer) {
    if (timer) {
        timer->invalidate();
        // Dropped after invalidating, so QVPBatchTimerInterval reports 0.
        timer.reset();
    }
}

double QVPBatchTimerInterval(const std::shared_ptr<os::Timer>& timer) {
    if (!timer || !timer->isValid())
        return 0;
    return std::chrono::duration<double>(timer->interval()).count();
}
