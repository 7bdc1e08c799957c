// A timer source on a dispatch queue (dispatch_source timer's role). Created
// suspended; resume(), suspend() and cancel() may be called from any thread
// and any number of times: a second call of the same kind changes nothing, and
// after cancel() nothing fires and resume() does nothing. The handler runs on
// the queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "os/dispatch_queue.h"

namespace os {

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue);
    ~DispatchTimer();

    // First firing `start` after this call, then every `interval` (0: once).
    void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval);
    void setEventHandler(std::function<void()> handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

private:
    explicit DispatchTimer(std::shared_ptr<DispatchQueue> queue) : m_queue(std::move(queue)) {}
    void arm(); // m_mutex held
    void fire(uint64_t generation);

    const std::shared_ptr<DispatchQueue> m_queue;
    mutable std::mutex m_mutex;
    std::function<void()> m_handler;         // guarded by m_mutex
    RunLoop::Clock::time_point m_nextFire{}; // guarded by m_mutex
    std::chrono::nanoseconds m_interval{0};  // guarded by m_mutex
    bool m_resumed = false;                  // guarded by m_mutex
    bool m_cancelled = false;                // guarded by m_mutex
    bool m_fired = false;                    // guarded by m_mutex; one-shot done
    uint64_t m_generation = 0;               // guarded by m_mutex
    std::shared_ptr<Timer> m_timer;          // guarded by m_mutex
};

} // namespace os
