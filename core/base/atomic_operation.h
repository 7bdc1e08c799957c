// A signed 32-bit counter whose updates run under a lock of the given type and
// whose reads take no lock. Any thread (with CMutexWrapper as the lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/mutex_wrapper.h"

template <class LockType> class CAtomicOperationT {
public:
    explicit CAtomicOperationT(int32_t value = 0) : m_value(value) {}

    // Post-increment and post-decrement: yield the value they replaced.
    int32_t operator++(int) {
        CLockObjT<LockType> guard(m_lock);
        int32_t old = m_value.load(std::memory_order_relaxed);
        m_value.store(old + 1, std::memory_order_release);
        return old;
    }
    int32_t operator--(int) {
        CLockObjT<LockType> guard(m_lock);
        int32_t old = m_value.load(std::memory_order_relaxed);
        m_value.store(old - 1, std::memory_order_release);
        return old;
    }
    CAtomicOperationT& operator=(int32_t value) {
        CLockObjT<LockType> guard(m_lock);
        m_value.store(value, std::memory_order_release);
        return *this;
    }
    // Unlocked read; the value may change right after.
    int32_t GetValue() const { return m_value.load(std::memory_order_acquire); }
    operator int32_t() const { return GetValue(); }

private:
    LockType m_lock;
    // Atomic only so that the unlocked read is well defined; writers hold m_lock.
    std::atomic<int32_t> m_value;
};
