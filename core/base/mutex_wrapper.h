// Mutexes of the core and the scoped guard over them.
// CMutexWrapper and CRecursiveMutexWrapper are both recursive: the holding
// thread may lock again (every Lock needs its Unlock). Any thread; not copyable.
#pragma once

#include <pthread.h>

#include "core/base/base_types.h"

// A recursive pthread mutex. Lock/Unlock return the pthread result.
class CMutexWrapper {
public:
    CMutexWrapper();
    ~CMutexWrapper();
    CMutexWrapper(const CMutexWrapper&) = delete;
    CMutexWrapper& operator=(const CMutexWrapper&) = delete;

    int Lock() const;
    int Unlock() const;
    // TRUE when taken, FALSE when another thread holds it or the attempt failed.
    BOOL TryLock() const;

    // The native mutex, for the condition variable bound to it.
    pthread_mutex_t* GetMutex() const { return &m_mutex; }

private:
    mutable pthread_mutex_t m_mutex;
};

// A recursive pthread mutex that also counts its nesting depth.
class CRecursiveMutexWrapper {
public:
    CRecursiveMutexWrapper();
    ~CRecursiveMutexWrapper();
    CRecursiveMutexWrapper(const CRecursiveMutexWrapper&) = delete;
    CRecursiveMutexWrapper& operator=(const CRecursiveMutexWrapper&) = delete;

    // Returns 0 (or the pthread error when the lock could not be taken).
    int Lock() const;
    // Returns the pthread unlock result.
    int Unlock() const;
    BOOL TryLock() const;
    // Nesting depth of the holder; meaningful only to the holding thread.
    int GetDepth() const { return m_depth; }

private:
    mutable pthread_mutex_t m_mutex;
    mutable int m_depth = 0; // guarded by m_mutex
};

// The lock type of objects confined to one thread: Lock and Unlock do nothing.
class CSingleThreadMutexWrapper {
public:
    int Lock() const { return 0; }
    int Unlock() const { return 0; }
    BOOL TryLock() const { return TRUE; }
};

// Scoped guard: construction locks, destruction unlocks.
template <class LockType> class CLockObjT {
public:
    explicit CLockObjT(LockType& lock) : m_lock(&lock), m_locked(FALSE) {
        m_lock->Lock();
        m_locked = TRUE;
    }
    explicit CLockObjT(const LockType& lock) : CLockObjT(const_cast<LockType&>(lock)) {}
    ~CLockObjT() {
        if (m_locked)
            m_lock->Unlock();
    }
    // Releases early; the destructor then does nothing.
    void UnLock() {
        if (m_locked) {
            m_locked = FALSE;
            m_lock->Unlock();
        }
    }
    CLockObjT(const CLockObjT&) = delete;
    CLockObjT& operator=(const CLockObjT&) = delete;

private:
    LockType* m_lock;
    BOOL m_locked;
};
