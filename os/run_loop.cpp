/*
 * Runs an event loop: post() and addScheduled() push into a FIFO deque and a map ordered by due
 * time and sequence, under m_mutex, and wake the condition variable. serve(), reached through
 * run() or runUntil(), takes one item at a time under the lock and runs it unlocked. Timers are
 * shared Timer objects whose validity and callback sit behind their own mutex. serve() records its
 * thread in m_runner and t_current, and puts back the previous values on return, so nested runs
 * unwind to the outer state.
 */
#include "os/run_loop.h"

#include <algorithm>

namespace os {
namespace {
thread_local RunLoop* t_current = nullptr;
}

void Timer::invalidate() {
    std::function<void(Timer&)> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_valid = false;
        released = std::move(m_fn);
        m_fn = nullptr;
    }
    // `released` dies here, outside the lock: its captures may own objects
    // whose destructors touch this timer.
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

// Hands out a copy rather than calling under the lock, so a firing runs unlocked and may call
// invalidate() on its own timer without deadlocking on m_mutex.
std::function<void(Timer&)> Timer::callback() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid ? m_fn : nullptr;
}

RunLoop& RunLoop::main() {
    // Never destroyed: work may still be posted from other threads at exit.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

RunLoop* RunLoop::current() {
    return t_current;
}

void RunLoop::run() {
    serve(Clock::time_point::max(), nullptr);
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    return serve(Clock::now() + timeout, &done) == Exit::Done;
}

void RunLoop::post(std::function<void()> fn) {
    if (!fn) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(fn));
    }
    m_cv.notify_all();
}

void RunLoop::addScheduled(Clock::time_point due, Scheduled item) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_seq breaks ties between equal due times, so entries order by time first, then by
        // insertion; keys (t,7) and (t,8) fire in that order.
        m_timers.emplace(std::make_pair(due, m_seq++), std::move(item));
    }
    m_cv.notify_all();
}

void RunLoop::postAfter(std::chrono::nanoseconds delay, std::function<void()> fn) {
    if (!fn) {
        return;
    }
    addScheduled(Clock::now() + std::max(delay, std::chrono::nanoseconds(0)),
                 Scheduled{nullptr, std::move(fn)});
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(std::chrono::nanoseconds interval, bool repeats,
                                              std::function<void(Timer&)> fn) {
    // A repeating timer of no interval would starve the loop; the platform
    // clamps it the same way.
    interval = std::max(interval, std::chrono::nanoseconds(std::chrono::microseconds(100)));
    // Built with new because Timer's constructor is private to its friend RunLoop, which
    // make_shared could not reach.
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(fn)));
    addScheduled(Clock::now() + interval, Scheduled{timer, nullptr});
    return timer;
}

// Each pass of the outer loop takes at most one thing under the lock, checked in this priority: a
// pending stop, the deadline, the oldest posted work, then one due timer. It runs that thing with
// the mutex released, so it may post, schedule or nest another run. When a predicate is given,
// each wake leaves the lock so the predicate can be checked.
RunLoop::Exit RunLoop::serve(Clock::time_point deadline, const std::function<bool()>* done) {
    // Nested runs (a task that calls runUntil) restore the outer runner on exit.
    RunLoop* outerCurrent = t_current;
    std::thread::id outerRunner = m_runner.exchange(std::this_thread::get_id());
    t_current = this;
    Exit exit = Exit::TimedOut;
    for (;;) {
        std::function<void()> work;
        std::shared_ptr<Timer> timer;
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                if (m_stop) {
                    // The flag is consumed, so one stop() ends exactly one serve, including a
                    // serve that starts after the stop.
                    m_stop = false;
                    exit = Exit::Stopped;
                    finished = true;
                    break;
                }
                Clock::time_point now = Clock::now();
                // The time-out is kept even while work keeps coming (a busy
                // machine behind on its callbacks): the caller gets its turn
                // back on time and the work waits for the next serve.
                if (now >= deadline) {
                    exit = Exit::TimedOut;
                    finished = true;
                    break;
                }
                if (!m_work.empty()) {
                    work = std::move(m_work.front());
                    m_work.pop_front();
                    break;
                }
                if (!m_timers.empty() && m_timers.begin()->first.first <= now) {
                    auto node = m_timers.extract(m_timers.begin());
                    Scheduled& item = node.mapped();
                    if (item.timer) {
                        timer = std::move(item.timer);
                        // A repeating timer is re-queued before its callback runs. If the callback
                        // invalidates it, the re-queued entry later pops, fails isValid(), and is
                        // dropped without firing.
                        if (timer->repeats() && timer->isValid()) {
                            // Missed firings are skipped, not made up.
                            Clock::time_point next = node.key().first + timer->interval();
                            // Due at 10 ms with a 4 ms interval but served at 19 ms: 14 is already
                            // past, so the next firing is at 23 rather than at 14, 18 and 22.
                            if (next <= now) {
                                next = now + timer->interval();
                            }
                            m_timers.emplace(std::make_pair(next, m_seq++), Scheduled{timer, nullptr});
                        }
                    } else {
                        work = std::move(item.once);
                    }
                    break;
                }
                Clock::time_point wake = deadline;
                if (!m_timers.empty()) {
                    wake = std::min(wake, m_timers.begin()->first.first);
                }
                // The 10 ms cap lets a predicate turned true by another thread, with nothing
                // posted, be noticed.
                if (done) {
                    wake = std::min(wake, now + std::chrono::milliseconds(10));
                }
                m_cv.wait_until(lock, wake);
                if (done) {
                    break; // re-check the predicate outside the lock
                }
            }
        }
        if (work) {
            work();
            work = nullptr;
        } else if (timer) {
            if (auto fn = timer->callback()) {
                fn(*timer);
            }
            if (!timer->repeats()) {
                timer->invalidate();
            }
            timer.reset();
        } else if (finished) {
            if (exit == Exit::TimedOut && done && (*done)()) {
                exit = Exit::Done;
            }
            break;
        }
        if (done && (*done)()) {
            exit = Exit::Done;
            break;
        }
    }
    t_current = outerCurrent;
    m_runner.store(outerRunner);
    return exit;
}

} // namespace os
