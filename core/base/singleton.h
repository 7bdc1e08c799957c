// Process-wide managers created on first use. CSingletonT<T>::Instance creates
// T once (thread-safe) and registers it on the clean list; CCleanBase::CleanAll
// deletes the list newest first at shutdown, after every core thread stopped.
// Singletons that are never cleaned live to the end of the process.
#pragma once

#include <atomic>

#include "core/base/mutex_wrapper.h"

class CCleanBase {
public:
    // With `registerNow` the object goes to the head of the clean list at once;
    // CSingletonT registers only after T is built, so singletons that T's
    // constructor creates are cleaned after T.
    explicit CCleanBase(bool registerNow = true);
    virtual ~CCleanBase() = default;
    CCleanBase(const CCleanBase&) = delete;
    CCleanBase& operator=(const CCleanBase&) = delete;

    // Deletes the object.
    virtual void Clean() { delete this; }

    // Cleans every registered object, newest first. A Clean may register again.
    static void CleanAll();

    // Guards the clean list and singleton creation; never destroyed.
    static CRecursiveMutexWrapper& GetMutex();

protected:
    void Register();

private:
    CCleanBase* next = nullptr;  // guarded by GetMutex()
    static CCleanBase* s_header; // guarded by GetMutex()
};

template <class T> class CSingletonT : public CCleanBase {
public:
    // The process-wide T, created on the first call. After CleanAll the next
    // call creates a new one.
    static T* Instance() {
        CSingletonT* inst = s_pInstance.load(std::memory_order_acquire);
        if (inst)
            return &inst->m_Instance;
        // Recursive: T's constructor may create other singletons.
        CLockObjT<CRecursiveMutexWrapper> guard(GetMutex());
        inst = s_pInstance.load(std::memory_order_relaxed);
        if (!inst) {
            inst = new CSingletonT();
            inst->Register();
            s_pInstance.store(inst, std::memory_order_release);
        }
        return &inst->m_Instance;
    }

    void Clean() override {
        s_pInstance.store(nullptr, std::memory_order_release);
        delete this;
    }

private:
    CSingletonT() : CCleanBase(false) {}
    ~CSingletonT() override = default;

    T m_Instance;
    static inline std::atomic<CSingletonT*> s_pInstance{nullptr};
};
