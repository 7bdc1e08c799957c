#include "os/view/refresh_control.h"

namespace os {

RefreshControl::RefreshControl(Kind kind, std::function<void()> refreshing)
    : View(Rect(0, 0, 0, kHeight)), m_kind(kind), m_callback(std::move(refreshing)) {}

void RefreshControl::beginRefreshing() {
    if (m_refreshing)
        return;
    m_refreshing = true;
    ++m_count;
    // The callback may end the refreshing (or drop the table) at once.
    auto keep = weak_from_this().lock();
    auto callback = m_callback;
    if (callback)
        callback();
}

void RefreshControl::endRefreshing() {
    m_refreshing = false;
}

} // namespace os
