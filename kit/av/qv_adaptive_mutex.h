// A mutex that spins briefly before it sleeps. The PCM queue's critical
// sections are a few copies long, while a contended std::mutex puts the audio
// render thread to sleep in the kernel and wakes it microseconds later: a
// short spin takes the lock as soon as the producer lets go instead.
#pragma once

#include <pthread.h>

class QVAdaptiveMutex {
public:
    QVAdaptiveMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~QVAdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
    QVAdaptiveMutex(const QVAdaptiveMutex&) = delete;
    QVAdaptiveMutex& operator=(const QVAdaptiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};
