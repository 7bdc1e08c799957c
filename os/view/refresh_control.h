// Pull-to-refresh (the role of the platform's refresh packages): a header
// pulled down at the top of a table or a footer pulled up at its end. The
// refreshing callback is started by the user's pull (os::TableView) or by a
// test through beginRefreshing; the owner calls endRefreshing when done.
// Main thread only.
#pragma once

#include <functional>

#include "os/view/view.h"

namespace os {

class RefreshControl : public View {
public:
    enum class Kind { Header, Footer };
    static constexpr double kHeight = 54;

    RefreshControl(Kind kind, std::function<void()> refreshing);

    Kind kind() const { return m_kind; }
    bool isRefreshing() const { return m_refreshing; }
    // Enters the refreshing state and runs the callback (nothing while
    // already refreshing).
    void beginRefreshing();
    void endRefreshing();
    int refreshCount() const { return m_count; }

private:
    Kind m_kind;
    std::function<void()> m_callback;
    bool m_refreshing = false;
    int m_count = 0;
};

} // namespace os
