// kit/common's singletons reached through zentri and through a library that
// links zentri are the same objects, with the same state.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_user_manager.h"

extern "C" {
void* QvProbeUserManager();
void* QvProbeDispatchMainQueue();
void QvProbeAddUser(int64_t userId);
}

namespace deliverables_test {

TEST(DeliverablesTest, SingletonsReachedThroughTwoLibrariesAreOneObject) {
    EXPECT_EQ(QvProbeUserManager(), static_cast<void*>(&QVUserManager::sharedInstance()));
    EXPECT_EQ(QvProbeDispatchMainQueue(), static_cast<void*>(&QVDispatchMainQueue::sharedDispatchMainQueue()));
}

TEST(DeliverablesTest, StateWrittenThroughOneLibraryIsSeenThroughTheOther) {
    QVUserManager::sharedInstance().clear();
    QvProbeAddUser(4242);
    const auto users = QVUserManager::sharedInstance().users();
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(users.count(QVUserManager::getStrUserId(4242)), 1u);
    QVUserManager::sharedInstance().clear();
}

}  // namespace deliverables_test
