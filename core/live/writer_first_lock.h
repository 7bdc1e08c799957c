// A readers-writer lock that lets a waiting writer in before new readers
// (glibc's default lets readers starve a writer when they keep coming, as
// chat filtering on several threads does). Meets the SharedMutex
// requirements, so std::shared_lock and std::unique_lock work over it. Any
// thread; not recursive.
#pragma once

#include <pthread.h>

class CWriterFirstLock {
public:
    CWriterFirstLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~CWriterFirstLock() { pthread_rwlock_destroy(&m_lock); }
    CWriterFirstLock(const CWriterFirstLock&) = delete;
    CWriterFirstLock& operator=(const CWriterFirstLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&m_lock); }
    bool try_lock() { return pthread_rwlock_trywrlock(&m_lock) == 0; }
    void unlock() { pthread_rwlock_unlock(&m_lock); }
    void lock_shared() { pthread_rwlock_rdlock(&m_lock); }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&m_lock) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};
