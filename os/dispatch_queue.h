// Dispatch queues (GCD's role): the main queue, served by RunLoop::main(), and
// named serial queues, each served by a thread of its own. Held through
// std::shared_ptr; every method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "os/run_loop.h"

namespace os {

class DispatchQueue {
public:
    // The main queue: work runs on whichever thread runs RunLoop::main().
    static std::shared_ptr<DispatchQueue> main();
    // A new serial queue; its thread ends after the last reference is gone and
    // the work queued before that has run.
    static std::shared_ptr<DispatchQueue> create(const std::string& label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Queues fn; items run one at a time in the order queued.
    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Called on the queue itself, fn runs
    // inline at once (GCD would deadlock there).
    void sync(const std::function<void()>& fn);
    // Queues fn after the delay; equal delays keep the order of the calls.
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn);
    // True when the calling thread is running this queue's work (queue-specific
    // keys' role: each queue answers only for itself).
    bool isCurrent() const { return m_loop->isCurrent(); }

    RunLoop& runLoop() { return *m_loop; }

private:
    DispatchQueue(std::string label, std::shared_ptr<RunLoop> loop)
        : m_label(std::move(label)), m_loop(std::move(loop)) {}

    const std::string m_label;
    std::shared_ptr<RunLoop> m_loop; // shared with the queue's thread
    std::thread m_thread;            // absent for the main queue
};

} // namespace os
