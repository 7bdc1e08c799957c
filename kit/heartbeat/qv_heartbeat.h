// The heartbeat facade that users create: start the process-wide tick thread,
// queue one-shot tasks (one per 10 ms tick, in order) and add or remove
// periodic callbacks run on every tick after the task. Every facade forwards
// to the same tick source; freeing one changes nothing for the others.
// Callable from any thread (start and stop not concurrently).
#pragma once

#include <functional>
#include <memory>

#include "kit/heartbeat/qv_heartbeat_delegate.h"

class QVHeartbeat {
public:
    QVHeartbeat();
    // A facade over another tick source (tests).
    explicit QVHeartbeat(std::shared_ptr<QVHeartbeatDelegate> source);
    ~QVHeartbeat();

    void startHeartbeat();
    void stopHeartbeat();
    // False when the task will never run (the heartbeat is not running).
    bool addTask(QVHeartbeatBlock task);
    bool addTask(std::function<void()> task) { return addTask(QVMakeHeartbeatBlock(std::move(task))); }
    // Keep the block to remove it later: callbacks are identified by object.
    void setCastHeartbeat(QVHeartbeatBlock block);
    void removeCastHeartbeat(QVHeartbeatBlock block);

private:
    std::shared_ptr<QVHeartbeatDelegate> m_source;
};
