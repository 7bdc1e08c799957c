// The tick logic shared by tick sources: the ordered list of one-shot tasks,
// the ordered list of periodic callbacks, and one tick (at most one task, then
// every callback). Lists are guarded by one lock that is never held while a
// task or callback runs. Ticks themselves never overlap, whichever thread
// makes them.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "kit/heartbeat/qv_heartbeat_delegate.h"

class QVAbsHeartbeat : public QVHeartbeatDelegate {
public:
    // Makes a new, empty task list (tasks left from an earlier run are dropped)
    // and accepts tasks from now on.
    void startHeartbeat() override;
    // Stops accepting tasks; both lists stay as they are.
    void stopHeartbeat() override;
    bool addTask(QVHeartbeatBlock task) override;
    void setCastHeartbeat(QVHeartbeatBlock block) override;
    void removeCastHeartbeat(QVHeartbeatBlock block) override;

    std::vector<QVHeartbeatBlock> heartbeatBlockArray() const;
    void setHeartbeatBlockArray(std::vector<QVHeartbeatBlock> blocks);

    // One tick: takes the first task (removing every entry of that object)
    // and a copy of the callbacks under the lock, then runs the task and each
    // callback in registration order outside it.
    void timerAction();

private:
    mutable std::mutex m_lock;
    std::deque<QVHeartbeatBlock> m_taskQueue;            // guarded by m_lock
    bool m_acceptingTasks = false;                       // guarded by m_lock
    std::vector<QVHeartbeatBlock> m_heartbeatBlockArray; // guarded by m_lock
    std::mutex m_tickMutex;                              // held for a whole tick: ticks never overlap
};
