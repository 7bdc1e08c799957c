/*
 * Both classes hold a recursive pthread mutex set up by InitRecursive and forward each locking
 * call to pthread; CRecursiveMutexWrapper also counts m_depth, which changes only while the
 * calling thread holds the mutex.
 */
#include "core/base/mutex_wrapper.h"

namespace {

void InitRecursive(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive type: the holding thread may lock again, and each lock needs its own unlock before
    // another thread can take the mutex.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

} // namespace

CMutexWrapper::CMutexWrapper() {
    InitRecursive(&m_mutex);
}
CMutexWrapper::~CMutexWrapper() {
    pthread_mutex_destroy(&m_mutex);
}
int CMutexWrapper::Lock() const {
    return pthread_mutex_lock(&m_mutex);
}
int CMutexWrapper::Unlock() const {
    return pthread_mutex_unlock(&m_mutex);
}
BOOL CMutexWrapper::TryLock() const {
    return pthread_mutex_trylock(&m_mutex) == 0 ? TRUE : FALSE;
}

CRecursiveMutexWrapper::CRecursiveMutexWrapper() {
    InitRecursive(&m_mutex);
}
CRecursiveMutexWrapper::~CRecursiveMutexWrapper() {
    pthread_mutex_destroy(&m_mutex);
}

int CRecursiveMutexWrapper::Lock() const {
    int rv = pthread_mutex_lock(&m_mutex);
    // A failed lock leaves the depth as it was, since the caller does not hold the mutex.
    if (rv == 0)
        ++m_depth;
    return rv;
}

BOOL CRecursiveMutexWrapper::TryLock() const {
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return FALSE;
    ++m_depth;
    return TRUE;
}

int CRecursiveMutexWrapper::Unlock() const {
    // Lowered while still held; restored when the kernel refuses the unlock
    // (a thread that does not hold the mutex gets EPERM).
    --m_depth;
    int rv = pthread_mutex_unlock(&m_mutex);
    if (rv != 0)
        ++m_depth;
    return rv;
}
