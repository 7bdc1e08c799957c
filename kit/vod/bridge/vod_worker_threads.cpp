/*
 * Each start() spawns a thread with its own cancel and finished flags. Finished threads are joined
 * and dropped only when the next start() runs, and the destructor cancels and joins whatever
 * remains. The flags are shared_ptrs, so the thread's copies stay valid while Worker entries are
 * moved or erased.
 */
#include "kit/vod/bridge/vod_worker_threads.h"

VodWorkerThreads::~VodWorkerThreads() {
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is taken out under the lock, and the joins happen with the lock released. A
        // worker that still calls cancel() or count() can therefore finish instead of blocking on
        // m_mutex.
        workers.swap(m_workers);
    }
    for (Worker& w : workers) {
        *w.cancelled = true;
    }
    for (Worker& w : workers) {
        // Only joinable threads are joined; a Worker whose std::thread is not joinable is passed
        // over.
        if (w.thread.joinable()) {
            w.thread.join();
        }
    }
}

void VodWorkerThreads::start(std::function<void(const std::shared_ptr<std::atomic<bool>>&)> work) {
    Worker w;
    w.cancelled = std::make_shared<std::atomic<bool>>(false);
    w.finished = std::make_shared<std::atomic<bool>>(false);
    w.thread = std::thread([work = std::move(work), cancelled = w.cancelled, finished = w.finished] {
        work(cancelled);
        *finished = true;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    // join() here returns at once, because finished is set as the thread's last step.
    reapLocked();
    m_workers.push_back(std::move(w));
}

void VodWorkerThreads::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Worker& w : m_workers) {
        *w.cancelled = true;
    }
}

size_t VodWorkerThreads::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

void VodWorkerThreads::reapLocked() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (*it->finished) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}
