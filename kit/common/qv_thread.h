// The kit's spare run-loop thread "com.quorvane.heartbeat", made once on first
// use and offered to the application. Its loop blocks until work arrives
// (no busy spinning). perform() may be called from any thread.
#pragma once

#include <functional>

#include "os/run_loop.h"

class QVThread {
public:
    static QVThread& heartThread();
    QVThread(const QVThread&) = delete;
    QVThread& operator=(const QVThread&) = delete;

    // Runs the work on the thread, in order.
    void perform(std::function<void()> work) { m_loop.post(std::move(work)); }
    os::RunLoop& runLoop() { return m_loop; }
    bool isCurrent() const { return m_loop.isCurrent(); }

private:
    QVThread();
    os::RunLoop m_loop;
};
