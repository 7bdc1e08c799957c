/*
 * Keeps the one-shot task queue and the periodic callback list behind m_lock, and runs one tick in
 * timerAction. Under the lock a tick copies the callbacks and takes the first task, then runs both
 * with the lock released, so tasks and callbacks may call back into this class. startHeartbeat and
 * stopHeartbeat only open and close the task queue; the thread that calls timerAction comes from a
 * subclass. Blocks are compared by pointer, so a duplicate means the same object.
 */
#include "kit/heartbeat/qv_abs_heartbeat.h"

#include <algorithm>

#include "os/log.h"

void QVAbsHeartbeat::startHeartbeat() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Tasks queued in an earlier run are discarded here, so each restart begins with an empty
    // queue.
    m_taskQueue.clear();
    m_acceptingTasks = true;
}

void QVAbsHeartbeat::stopHeartbeat() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_acceptingTasks = false;
}

bool QVAbsHeartbeat::addTask(QVHeartbeatBlock task) {
    // A null pointer and a pointer to an empty function are both refused before the lock is taken.
    if (!task || !*task) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A task given while nothing ticks would be dropped by the next start:
    // say so instead of answering yes.
    if (!m_acceptingTasks) {
        return false;
    }
    m_taskQueue.push_back(std::move(task));
    return true;
}

void QVAbsHeartbeat::setCastHeartbeat(QVHeartbeatBlock block) {
    if (!block || !*block) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // The duplicate check compares pointers: two blocks wrapping equal callables are two entries.
    if (std::find(m_heartbeatBlockArray.begin(), m_heartbeatBlockArray.end(), block) !=
        m_heartbeatBlockArray.end()) {
        return;
    }
    m_heartbeatBlockArray.push_back(block);
    os::log("setCastHeartbeat heartbeatBlock:%p size:%d", static_cast<const void*>(block.get()),
            static_cast<int>(m_heartbeatBlockArray.size()));
}

void QVAbsHeartbeat::removeCastHeartbeat(QVHeartbeatBlock block) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find(m_heartbeatBlockArray.begin(), m_heartbeatBlockArray.end(), block);
    // An unknown block returns before logging, so only real removals reach the log.
    if (it == m_heartbeatBlockArray.end()) {
        return;
    }
    m_heartbeatBlockArray.erase(it);
    os::log("setCastHeartbeat heartbeatBlock:%p size:%d", static_cast<const void*>(block.get()),
            static_cast<int>(m_heartbeatBlockArray.size()));
}

std::vector<QVHeartbeatBlock> QVAbsHeartbeat::heartbeatBlockArray() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_heartbeatBlockArray;
}

void QVAbsHeartbeat::setHeartbeatBlockArray(std::vector<QVHeartbeatBlock> blocks) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_heartbeatBlockArray.clear();
    // Null entries and repeats are skipped; each block keeps the position of its first occurrence.
    for (auto& b : blocks) {
        if (b && std::find(m_heartbeatBlockArray.begin(), m_heartbeatBlockArray.end(), b) ==
                     m_heartbeatBlockArray.end()) {
            m_heartbeatBlockArray.push_back(std::move(b));
        }
    }
}

void QVAbsHeartbeat::timerAction() {
    // Held while the task and callbacks run, so a second caller of timerAction waits until this
    // tick has ended.
    std::lock_guard<std::mutex> tick(m_tickMutex);
    QVHeartbeatBlock task;
    std::vector<QVHeartbeatBlock> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A copy: a callback removed during this tick still runs in it, and one added during it
        // first runs on the next tick.
        callbacks = m_heartbeatBlockArray;
        if (!m_taskQueue.empty()) {
            task = m_taskQueue.front();
            // One task object queued twice runs once.
            std::erase(m_taskQueue, task);
        }
    }
    if (task) {
        (*task)();
    }
    for (const auto& cb : callbacks) {
        (*cb)();
    }
}
