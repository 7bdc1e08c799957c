/*
 * start runs main unless cancelled, marks the operation finished, then takes the completion out
 * under the lock and runs it once outside it.
 */
#include "os/operation_queue.h"

namespace os {

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completion = std::move(block);
}

void Operation::start() {
    if (!isCancelled()) {
        main();
    }
    m_finished = true;
    std::function<void()> completion;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        completion = std::move(m_completion);
        // Explicitly emptied, so a second start finds no completion.
        m_completion = nullptr;
    }
    if (completion) {
        completion();
    }
}

OperationQueue::OperationQueue(const std::string& label) : m_queue(DispatchQueue::create(label)) {}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    m_queue->async([operation = std::move(operation)] { operation->start(); });
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // Waits on an empty block queued behind every operation added so far.
    m_queue->sync([] {});
}

} // namespace os
