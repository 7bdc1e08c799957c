#include "os/dispatch_queue.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace os {

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed, like RunLoop::main(); the aliasing pointer owns nothing.
    static DispatchQueue* queue = new DispatchQueue(
        "com.apple.main-thread", std::shared_ptr<RunLoop>(std::shared_ptr<RunLoop>(), &RunLoop::main()));
    static std::shared_ptr<DispatchQueue> shared(std::shared_ptr<DispatchQueue>(), queue);
    return shared;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(const std::string& label) {
    auto loop = std::make_shared<RunLoop>();
    std::shared_ptr<DispatchQueue> queue(new DispatchQueue(label, loop));
    queue->m_thread = std::thread([loop, label] {
        // Thread names are limited to 15 characters.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        loop->run();
    });
    return queue;
}

DispatchQueue::~DispatchQueue() {
    if (!m_thread.joinable()) {
        return;
    }
    // The stop goes behind the work already queued, so that work still runs.
    std::shared_ptr<RunLoop> loop = m_loop;
    loop->post([loop] { loop->stop(); });
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // last reference dropped by the queue's own work
    } else {
        m_thread.join();
    }
}

void DispatchQueue::async(std::function<void()> fn) {
    m_loop->post(std::move(fn));
}

void DispatchQueue::sync(const std::function<void()>& fn) {
    if (!fn) {
        return;
    }
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    m_loop->post([&] {
        fn();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return finished; });
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) {
    m_loop->postAfter(delay, std::move(fn));
}

} // namespace os
