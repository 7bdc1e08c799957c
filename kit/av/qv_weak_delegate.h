// A delegate held weakly and swapped from any thread while the audio I/O
// thread locks it: a short uncontended mutex around the weak pointer (lock()
// never allocates), which sanitizers see through, unlike the library's
// lock-bit atomic weak pointer.
#pragma once

#include <memory>
#include <mutex>

template <typename T> class QVWeakDelegate {
public:
    void store(const std::shared_ptr<T>& delegate) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delegate = delegate;
    }
    std::shared_ptr<T> lock() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delegate.lock();
    }

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<T> m_delegate; // guarded by m_mutex
};
