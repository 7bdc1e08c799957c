// A library standing in for a deliverable that links zentri: it reaches
// kit/common's process-wide objects from its own code.
#include <cstdint>
#include <memory>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/records/qv_user_manager.h"

extern "C" {

// The user roster as this library sees it.
void* QvProbeUserManager() {
    return &QVUserManager::sharedInstance();
}

// The main-queue dispatcher as this library sees it.
void* QvProbeDispatchMainQueue() {
    return &QVDispatchMainQueue::sharedDispatchMainQueue();
}

// Adds a user with that id to the roster this library sees.
void QvProbeAddUser(int64_t userId) {
    auto user = std::make_shared<QVUserInfo>();
    user->userID = userId;
    QVUserManager::sharedInstance().addUser(user);
}

} // extern "C"
