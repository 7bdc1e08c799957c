// A counting semaphore private to the process. Any thread.
#pragma once

#include <semaphore.h>

class CSemaphoreWrapper {
public:
    explicit CSemaphoreWrapper(long initialCount = 0);
    ~CSemaphoreWrapper();
    CSemaphoreWrapper(const CSemaphoreWrapper&) = delete;
    CSemaphoreWrapper& operator=(const CSemaphoreWrapper&) = delete;

    // One wait (resumed after signals); 0 or RV_ERROR_FAILURE.
    int Wait() const;
    // `count` posts; stops at the first failure with RV_ERROR_FAILURE.
    int Post(int count = 1) const;
    // Like Wait, and a failure is logged.
    int Lock();
    int Unlock();

private:
    mutable sem_t m_sem;
};
