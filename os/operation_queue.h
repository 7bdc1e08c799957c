// Operations and their queue (NSOperation's and NSOperationQueue's role, one
// operation at a time): an operation's main() runs on the queue's serial
// dispatch queue, in the order added; a cancelled operation is skipped if it
// has not started, and its completion runs after main() either way (on the
// queue's thread). Operations are used through std::shared_ptr; cancel() and
// isCancelled() may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "os/dispatch_queue.h"

namespace os {

class Operation {
public:
    virtual ~Operation() = default;
    // The work; check isCancelled() while running to stop early.
    virtual void main() = 0;

    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }
    // Runs on the queue's thread once the operation has finished.
    void setCompletionBlock(std::function<void()> block);

    // Runs main() unless cancelled, then the completion. Called by the queue.
    void start();

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;
    std::function<void()> m_completion; // guarded by m_mutex
};

class OperationQueue {
public:
    explicit OperationQueue(const std::string& label = "os.operation-queue");
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> operation);
    // Waits until every operation added so far has finished. Never call it
    // from an operation of this queue.
    void waitUntilAllOperationsAreFinished();

private:
    std::shared_ptr<DispatchQueue> m_queue;
};

} // namespace os
