/*
 * Wraps a process-private POSIX semaphore: waits retry while sem_wait is interrupted by a signal,
 * results map to RV_OK or RV_ERROR_FAILURE, and Lock and Unlock are one wait and one post.
 */
#include "core/base/semaphore_wrapper.h"

#include <cerrno>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CSemaphoreWrapper::CSemaphoreWrapper(long initialCount) {
    // A negative initial count is clamped to 0, since sem_init takes an unsigned value.
    sem_init(&m_sem, 0, static_cast<unsigned int>(initialCount < 0 ? 0 : initialCount));
}

CSemaphoreWrapper::~CSemaphoreWrapper() {
    sem_destroy(&m_sem);
}

int CSemaphoreWrapper::Wait() const {
    int rv;
    while ((rv = sem_wait(&m_sem)) != 0 && errno == EINTR) {
    }
    return rv == 0 ? RV_OK : RV_ERROR_FAILURE;
}

int CSemaphoreWrapper::Post(int count) const {
    for (int i = 0; i < count; ++i) {
        if (sem_post(&m_sem) != 0)
            return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

int CSemaphoreWrapper::Lock() {
    int rv;
    while ((rv = sem_wait(&m_sem)) != 0 && errno == EINTR) {
    }
    if (rv != 0) {
        QV_LOG_ERROR("CSemaphoreWrapper::Lock, sem_wait() failed! err=" << errno);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

int CSemaphoreWrapper::Unlock() {
    return sem_post(&m_sem) == 0 ? RV_OK : RV_ERROR_FAILURE;
}
