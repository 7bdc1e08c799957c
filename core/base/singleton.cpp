#include "core/base/singleton.h"

CCleanBase* CCleanBase::s_header = nullptr;

CRecursiveMutexWrapper& CCleanBase::GetMutex() {
    // Never destroyed: singletons may be created or used while the process exits.
    static CRecursiveMutexWrapper* s_mutex = new CRecursiveMutexWrapper();
    return *s_mutex;
}

CCleanBase::CCleanBase(bool registerNow) {
    if (registerNow)
        Register();
}

void CCleanBase::Register() {
    CLockObjT<CRecursiveMutexWrapper> guard(GetMutex());
    next = s_header;
    s_header = this;
}

void CCleanBase::CleanAll() {
    CLockObjT<CRecursiveMutexWrapper> guard(GetMutex());
    while (CCleanBase* head = s_header) {
        // Unlink first: a Clean may register new objects at the head.
        s_header = head->next;
        head->Clean();
    }
}
