// A mutex that spins, then yields, before it sleeps. The PCM queue's critical
// sections are a few copies long. A thread that sleeps on a contended lock
// costs twice on this path: it wakes microseconds after the lock is let go,
// and it makes the thread letting go pay a wake-up system call inside its own
// critical path (the audio render thread's pull, when the producer slept).
// Spinning briefly and then yielding takes the lock as soon as the other side
// lets go while leaving the lock word free of sleepers, so an unlock stays a
// plain store; only a holder that stays away for long (descheduled) sends the
// waiter to sleep.
#pragma once

#include <pthread.h>
#include <sched.h>

class QVAdaptiveMutex {
public:
    QVAdaptiveMutex() { pthread_mutex_init(&m_mutex, nullptr); }
    ~QVAdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
    QVAdaptiveMutex(const QVAdaptiveMutex&) = delete;
    QVAdaptiveMutex& operator=(const QVAdaptiveMutex&) = delete;

    void lock() {
        if (try_lock())
            return;
        for (int i = 0; i < kSpins; ++i) {
            pause();
            if (try_lock())
                return;
        }
        for (int i = 0; i < kYields; ++i) {
            sched_yield();
            if (try_lock())
                return;
        }
        pthread_mutex_lock(&m_mutex);
    }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    static constexpr int kSpins = 200;
    static constexpr int kYields = 20;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    pthread_mutex_t m_mutex;
};
