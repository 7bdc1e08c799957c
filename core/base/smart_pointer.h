// Intrusive pointer over objects with AddReference/ReleaseReference: holds one
// reference while it points at the object. One variable must not be assigned
// from two threads at once.
#pragma once

#include <utility>

#include "core/base/log/log_wrapper.h"

template <class T> class CSmartPointer {
public:
    CSmartPointer(T* ptr = nullptr) : m_rawPtr(ptr) {
        if (m_rawPtr)
            m_rawPtr->AddReference();
    }
    CSmartPointer(const CSmartPointer& other) : CSmartPointer(other.m_rawPtr) {}
    CSmartPointer(CSmartPointer&& other) noexcept : m_rawPtr(std::exchange(other.m_rawPtr, nullptr)) {}
    ~CSmartPointer() {
        if (m_rawPtr)
            m_rawPtr->ReleaseReference();
    }

    // The new object is referenced before the old one is released: the old one
    // may be the only owner of the new one.
    CSmartPointer& operator=(T* ptr) {
        if (ptr == m_rawPtr)
            return *this;
        if (ptr)
            ptr->AddReference();
        T* old = m_rawPtr;
        m_rawPtr = ptr;
        if (old)
            old->ReleaseReference();
        return *this;
    }
    CSmartPointer& operator=(const CSmartPointer& other) { return *this = other.m_rawPtr; }
    CSmartPointer& operator=(CSmartPointer&& other) noexcept {
        if (this != &other) {
            T* old = m_rawPtr;
            m_rawPtr = std::exchange(other.m_rawPtr, nullptr);
            if (old)
                old->ReleaseReference();
        }
        return *this;
    }

    // An empty pointer logs the assertion and returns null; test first where
    // null is a legal state.
    T* operator->() const {
        QV_ASSERT(m_rawPtr);
        return m_rawPtr;
    }
    T& operator*() const { return *m_rawPtr; }
    operator T*() const { return m_rawPtr; }
    T* Get() const { return m_rawPtr; }
    bool IsNull() const { return m_rawPtr == nullptr; }

private:
    T* m_rawPtr;
};
