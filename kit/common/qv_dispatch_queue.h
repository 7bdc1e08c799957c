// A wrapper over a serial dispatch queue that runs a callback at once when the
// caller is already on that very queue, and queues it otherwise.
// QVDispatchMainQueue is the process-wide wrapper of the main queue through
// which every sink and bridge hands callbacks to the main thread. Each wrapper
// answers only for its own queue: a callback never runs inline on another
// queue's thread. Callable from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "os/dispatch_queue.h"

class QVDispatchQueue {
public:
    QVDispatchQueue() = default;
    virtual ~QVDispatchQueue();
    QVDispatchQueue(const QVDispatchQueue&) = delete;
    QVDispatchQueue& operator=(const QVDispatchQueue&) = delete;

    // Replaces the queue after the work already queued on the old one has run
    // (at once when called from the old queue itself).
    void setDispatchQueue(std::shared_ptr<os::DispatchQueue> queue);
    std::shared_ptr<os::DispatchQueue> dispatchQueue() const;
    // Makes and installs a serial queue labelled "Default".
    std::shared_ptr<os::DispatchQueue> defaultDispatchQueue();

    // Runs the callback now when called on this wrapper's queue, else queues it.
    void dispatchQueue(std::function<void()> block);
    // Runs block as above, then queues destBlock on destQueue.
    void dispatchQueue(std::function<void()> block, std::shared_ptr<os::DispatchQueue> destQueue,
                       std::function<void()> destBlock);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<os::DispatchQueue> m_queue; // guarded by m_mutex
};

class QVDispatchMainQueue {
public:
    static QVDispatchMainQueue& sharedDispatchMainQueue();
    // On the main thread the callback runs inside the call; from any other
    // thread it is queued on the main queue, in order.
    void dispatchMainQueue(std::function<void()> block);
    QVDispatchQueue& dispatchQueue() { return m_queue; }

private:
    QVDispatchMainQueue();
    QVDispatchQueue m_queue;
};

// Runs fn(delegate) on the main thread with the owner's delegate, if the owner
// still has one then. The block holds the owner (a shared pointer), not the
// caller, which may be deleted before it runs.
template <typename OwnerPtr, typename Fn> void qvPostToDelegate(OwnerPtr owner, Fn fn) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(
        [owner = std::move(owner), fn = std::move(fn)]() mutable {
            if (auto delegate = owner->delegate()) {
                fn(*delegate);
            }
        });
}
