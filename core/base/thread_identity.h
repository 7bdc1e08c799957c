// Thread identities for "must run on this thread" checks. CEnsureSingleThread
// records one thread; its owner re-records it when it moves to its own thread.
#pragma once

#include <pthread.h>

#include "core/base/base_types.h"

typedef pthread_t QV_THREAD_ID;

// The calling thread's identity.
inline QV_THREAD_ID GetCurrentThreadId() {
    return pthread_self();
}
// TRUE when both identities name the same thread.
inline BOOL IsThreadEqual(QV_THREAD_ID a, QV_THREAD_ID b) {
    return pthread_equal(a, b) ? TRUE : FALSE;
}
// TRUE when the identity is the calling thread's.
inline BOOL IsEqualCurrentThread(QV_THREAD_ID id) {
    return IsThreadEqual(id, pthread_self());
}

// Records the constructing thread until re-recorded. Not guarded: the owner
// re-records it before other threads compare against it.
class CEnsureSingleThread {
public:
    CEnsureSingleThread() : m_threadId(pthread_self()) {}

    QV_THREAD_ID Reset2CurrentThreadId() {
        m_threadId = pthread_self();
        return m_threadId;
    }
    void Reset2ThreadId(QV_THREAD_ID id) { m_threadId = id; }
    QV_THREAD_ID GetThreadId() const { return m_threadId; }
    // TRUE on the recorded thread; callers wrap it in QV_ASSERT.
    BOOL IsOnRecordedThread() const { return IsEqualCurrentThread(m_threadId); }

private:
    QV_THREAD_ID m_threadId;
};
