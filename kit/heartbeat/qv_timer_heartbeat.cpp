/*
 * Runs ticks on a dedicated thread. Starting opens the task queue and launches timerThreadAction,
 * which waits on the clock and calls timerAction until its own running flag turns false. Stopping
 * closes the queue, clears that flag, wakes the clock, and joins the thread, or retires it when
 * called from that thread.
 */
#include "kit/heartbeat/qv_timer_heartbeat.h"

#include <pthread.h>

#include "os/log.h"

namespace {
std::atomic<int> g_liveTickThreads{0};
}

QVTimerHeartbeat::QVTimerHeartbeat(std::shared_ptr<QVTickClock> clock) : m_clock(std::move(clock)) {}

QVTimerHeartbeat::~QVTimerHeartbeat() {
    stopHeartbeat();
    joinRetired();
    for (auto& t : m_retired) {
        t.detach(); // destroyed from its own tick: it ends by itself
    }
    os::log("timerheartbeat dealloc");
}

int QVTimerHeartbeat::liveTickThreads() {
    return g_liveTickThreads.load();
}

void QVTimerHeartbeat::startHeartbeat() {
    if (m_threadTimer) {
        return;
    }
    joinRetired();
    QVAbsHeartbeat::startHeartbeat();
    // A new flag per run: the old thread keeps its own flag, already false, so a quick restart
    // cannot revive it.
    m_threadTimer = std::make_shared<std::atomic<bool>>(true);
    ++g_liveTickThreads; // counted here so a test sees the thread at once
    m_thread = std::thread([this, running = m_threadTimer] { timerThreadAction(running); });
}

void QVTimerHeartbeat::stopHeartbeat() {
    QVAbsHeartbeat::stopHeartbeat();
    if (!m_threadTimer) {
        return;
    }
    m_threadTimer->store(false);
    m_threadTimer.reset();
    m_clock->wake();
    if (!m_thread.joinable()) {
        return;
    }
    // A thread cannot join itself; it is retired and ends once the current tick returns.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_retired.push_back(std::move(m_thread));
    } else {
        m_thread.join();
    }
}

void QVTimerHeartbeat::joinRetired() {
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (it->get_id() != std::this_thread::get_id()) {
            it->join();
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void QVTimerHeartbeat::timerThreadAction(std::shared_ptr<std::atomic<bool>> running) {
    pthread_setname_np(pthread_self(), "qv.heartbeat");
    while (running->load()) {
        // The flag is read again after the wait, as a stop may land between the clock's answer and
        // the tick.
        if (!m_clock->waitForTick(*running) || !running->load()) {
            break;
        }
        timerAction();
    }
    --g_liveTickThreads;
}
