#include "kit/common/qv_thread.h"

#include <pthread.h>
#include <thread>

QVThread& QVThread::heartThread() {
    static QVThread* thread = new QVThread(); // lives until the process ends
    return *thread;
}

QVThread::QVThread() {
    std::thread([this] {
        // Thread names hold 15 characters; the full name is the class's label.
        pthread_setname_np(pthread_self(), "quorvane.heart");
        m_loop.run();
    }).detach();
}
