/*
 * Wraps a serial dispatch queue whose pointer sits behind a mutex. The dispatch methods read it,
 * install a queue labelled "Default" when none is set, then run the block inline when already on
 * that queue and queue it otherwise. setDispatchQueue drains the old queue before the swap.
 * QVDispatchMainQueue holds one such wrapper bound to the main queue.
 */
#include "kit/common/qv_dispatch_queue.h"

#include "os/log.h"

QVDispatchQueue::~QVDispatchQueue() {
    os::log("[QVDispatchQueue] dealloc");
}

void QVDispatchQueue::setDispatchQueue(std::shared_ptr<os::DispatchQueue> queue) {
    // The pointer is read under the lock but the drain runs unlocked; callbacks still on the old
    // queue may call dispatchQueue() and must be able to take m_mutex.
    std::shared_ptr<os::DispatchQueue> old = dispatchQueue();
    // A synchronous drain issued from the old queue itself would wait on its own thread.
    if (old && !old->isCurrent()) {
        // Wait for every callback queued on the old queue before.
        old->sync([] {});
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue = std::move(queue);
}

std::shared_ptr<os::DispatchQueue> QVDispatchQueue::dispatchQueue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue;
}

std::shared_ptr<os::DispatchQueue> QVDispatchQueue::defaultDispatchQueue() {
    auto queue = os::DispatchQueue::create("Default");
    setDispatchQueue(queue);
    return queue;
}

void QVDispatchQueue::dispatchQueue(std::function<void()> block) {
    if (!block) {
        return;
    }
    std::shared_ptr<os::DispatchQueue> queue = dispatchQueue();
    if (!queue) {
        queue = defaultDispatchQueue();
    }
    if (queue->isCurrent()) {
        block();
    } else {
        queue->async(std::move(block));
    }
}

void QVDispatchQueue::dispatchQueue(std::function<void()> block, std::shared_ptr<os::DispatchQueue> destQueue,
                                    std::function<void()> destBlock) {
    // block runs through the single-block overload, so on this queue it can run inside the call;
    // destBlock is queued only when both destQueue and destBlock are set, and only after block has
    // returned.
    dispatchQueue(
        [block = std::move(block), destQueue = std::move(destQueue), destBlock = std::move(destBlock)] {
            if (block) {
                block();
            }
            if (destQueue && destBlock) {
                destQueue->async(destBlock);
            }
        });
}

QVDispatchMainQueue::QVDispatchMainQueue() {
    m_queue.setDispatchQueue(os::DispatchQueue::main());
}

QVDispatchMainQueue& QVDispatchMainQueue::sharedDispatchMainQueue() {
    // The instance is never deleted, so it stays usable while other statics are torn down at exit.
    static QVDispatchMainQueue* instance = new QVDispatchMainQueue();
    return *instance;
}

void QVDispatchMainQueue::dispatchMainQueue(std::function<void()> block) {
    m_queue.dispatchQueue(std::move(block));
}
