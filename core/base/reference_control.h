// Reference counting of shared core objects. IReferenceControl is the count
// interface; CReferenceControlT<LockType> implements it (CMutexWrapper for
// objects shared between threads, CSingleThreadMutexWrapper for one thread).
// A new object starts at 0; the release that returns to 0 calls OnReferenceDestory.
#pragma once

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/mutex_wrapper.h"

class IReferenceControl {
public:
    virtual DWORD AddReference() = 0;
    virtual DWORD ReleaseReference() = 0;

protected:
    virtual ~IReferenceControl() = default;
};

template <class LockType> class CReferenceControlT {
public:
    CReferenceControlT() = default;
    virtual ~CReferenceControlT() = default;
    CReferenceControlT(const CReferenceControlT&) = delete;
    CReferenceControlT& operator=(const CReferenceControlT&) = delete;

    DWORD AddReference() {
        CLockObjT<LockType> guard(m_lockReference);
        return ++m_dwReference;
    }

    // A release at 0 is logged at level 1 and ignored (the object stays alive).
    DWORD ReleaseReference() {
        DWORD count;
        {
            CLockObjT<LockType> guard(m_lockReference);
            if (m_dwReference == 0) {
                guard.UnLock();
                QV_LOG_WARN_THIS("ReleaseReference,wrong value=" << 0u);
                return 0;
            }
            count = --m_dwReference;
        }
        // Outside the lock: the object may be gone after this.
        if (count == 0)
            OnReferenceDestory();
        return count;
    }

    DWORD GetReference() const {
        CLockObjT<LockType> guard(m_lockReference);
        return m_dwReference;
    }

protected:
    // Runs on the thread of the last release; deletes by default.
    virtual void OnReferenceDestory() { delete this; }

    mutable LockType m_lockReference;
    DWORD m_dwReference = 0; // guarded by m_lockReference
};
