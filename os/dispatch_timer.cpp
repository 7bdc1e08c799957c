/*
 * Runs a handler on a dispatch queue at set times by keeping at most one run-loop timer scheduled
 * for the next due firing. Public calls change state under m_mutex; resume() and setTimer() call
 * arm(), which replaces the pending timer and stamps its callback with a new generation. fire()
 * drops stale or suspended callbacks, re-arms repeating timers and calls the handler after the
 * lock is released, so the handler may call these methods itself. Nothing is scheduled until both
 * setTimer() and resume() have been called, in either order.
 */
#include "os/dispatch_timer.h"

#include <algorithm>

namespace os {

// A null queue selects the main queue.
std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<DispatchTimer>(
        new DispatchTimer(queue ? std::move(queue) : DispatchQueue::main()));
}

DispatchTimer::~DispatchTimer() {
    cancel();
}

// Negative values count as 0. Clearing m_fired lets a one-shot that already fired be set again.
// While suspended the values are only stored, and resume() schedules them.
void DispatchTimer::setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled) {
        return;
    }
    m_nextFire = RunLoop::Clock::now() + std::max(start, std::chrono::nanoseconds(0));
    m_interval = std::max(interval, std::chrono::nanoseconds(0));
    m_fired = false;
    if (m_resumed) {
        arm();
    }
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cancelled) {
        m_handler = std::move(handler);
    }
}

void DispatchTimer::resume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled || m_resumed) {
        return;
    }
    m_resumed = true;
    arm();
}

void DispatchTimer::suspend() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled || !m_resumed) {
        return;
    }
    m_resumed = false;
    // A callback already queued by the old run-loop timer sees the new generation and returns
    // without firing.
    ++m_generation;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

void DispatchTimer::cancel() {
    std::function<void()> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) {
            return;
        }
        m_cancelled = true;
        m_resumed = false;
        ++m_generation;
        if (m_timer) {
            m_timer->invalidate();
            m_timer.reset();
        }
        // The handler and what it captures are destroyed when this method returns, after m_mutex
        // is released.
        released = std::move(m_handler);
        m_handler = nullptr;
    }
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

// A due time already past gives a delay of 0. The weak pointer means a pending firing neither
// keeps the timer alive nor runs after it is gone.
void DispatchTimer::arm() {
    ++m_generation;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    if (m_fired || m_nextFire == RunLoop::Clock::time_point{}) {
        return; // one-shot already fired, or never set
    }
    auto delay = std::max(m_nextFire - RunLoop::Clock::now(), RunLoop::Clock::duration(0));
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    uint64_t generation = m_generation;
    m_timer = m_queue->runLoop().scheduleTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(delay),
                                               false, [weak, generation](Timer&) {
                                                   if (auto self = weak.lock()) {
                                                       self->fire(generation);
                                                   }
                                               });
}

void DispatchTimer::fire(uint64_t generation) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation || m_cancelled || !m_resumed) {
            return;
        }
        // A copy, so the handler runs outside the lock, and a concurrent cancel() cannot destroy
        // it mid-call.
        handler = m_handler;
        if (m_interval.count() == 0) {
            m_fired = true;
            m_timer.reset();
        } else {
            // Missed firings are dropped: with 10 ms interval, a firing due at 100 ms that runs at
            // 135 ms gives 110, already past, so the next is 145 ms.
            auto now = RunLoop::Clock::now();
            m_nextFire += m_interval;
            if (m_nextFire <= now) {
                m_nextFire = now + m_interval;
            }
            arm();
        }
    }
    if (handler) {
        handler();
    }
}

} // namespace os
