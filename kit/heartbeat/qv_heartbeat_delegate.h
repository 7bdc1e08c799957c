// The interface of a tick source and the callable type it runs. A task or a
// periodic callback is identified by its object: registering or removing
// "the same callback" means passing the same QVHeartbeatBlock.
// Implemented by QVTimerHeartbeat; callable from any thread except where noted.
#pragma once

#include <functional>
#include <memory>

using QVHeartbeatBlock = std::shared_ptr<const std::function<void()>>;

// Wraps a callable as a new block object (a new identity).
inline QVHeartbeatBlock QVMakeHeartbeatBlock(std::function<void()> fn) {
    return fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
}

class QVHeartbeatDelegate {
public:
    virtual ~QVHeartbeatDelegate() = default;
    // Start and stop are not made for concurrent calls.
    virtual void startHeartbeat() = 0;
    virtual void stopHeartbeat() = 0;
    // Queues a one-shot task; false when the task will never run (the tick
    // source is not running, or the task is null).
    virtual bool addTask(QVHeartbeatBlock task) = 0;
    virtual void setCastHeartbeat(QVHeartbeatBlock block) = 0;
    virtual void removeCastHeartbeat(QVHeartbeatBlock block) = 0;
};
