// kit/common's singletons reached through zentri and through a library that
// links zentri are the same objects, with the same state.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/records/qv_user_manager.h"

namespace deliverables_test {

// The probe library, loaded as an application loads a deliverable.
class DeliverablesTest : public ::testing::Test {
protected:
    // QV_PROBE_LIBRARY names the probe's file, which is looked for in the build folder given by
    // QV_BINARY_DIR. RTLD_LOCAL keeps the probe's symbols out of the global scope.
    void SetUp() override {
        const char* build = std::getenv("QV_BINARY_DIR");
        ASSERT_NE(build, nullptr) << "QV_BINARY_DIR is not set";
        const std::string path = std::string(build) + "/" + QV_PROBE_LIBRARY;
        m_probe = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_probe, nullptr) << dlerror();
        // The three lookups are checked together below. A failed ASSERT in SetUp stops gtest from
        // running the test body.
        m_userManager = reinterpret_cast<void* (*)()>(dlsym(m_probe, "QvProbeUserManager"));
        m_mainQueue = reinterpret_cast<void* (*)()>(dlsym(m_probe, "QvProbeDispatchMainQueue"));
        m_addUser = reinterpret_cast<void (*)(int64_t)>(dlsym(m_probe, "QvProbeAddUser"));
        ASSERT_TRUE(m_userManager && m_mainQueue && m_addUser);
    }
    // dlclose runs only when the load succeeded, since SetUp may have stopped early.
    void TearDown() override {
        if (m_probe)
            dlclose(m_probe);
    }

    void* m_probe = nullptr;
    void* (*m_userManager)() = nullptr;
    void* (*m_mainQueue)() = nullptr;
    void (*m_addUser)(int64_t) = nullptr;
};

TEST_F(DeliverablesTest, SingletonsReachedThroughTwoLibrariesAreOneObject) {
    // Comparing the addresses as void* shows that both paths lead to one instance.
    EXPECT_EQ(m_userManager(), static_cast<void*>(&QVUserManager::sharedInstance()));
    EXPECT_EQ(m_mainQueue(), static_cast<void*>(&QVDispatchMainQueue::sharedDispatchMainQueue()));
}

TEST_F(DeliverablesTest, StateWrittenThroughOneLibraryIsSeenThroughTheOther) {
    // The roster is process-wide, so it is cleared before and after the test to isolate it from
    // other tests.
    QVUserManager::sharedInstance().clear();
    m_addUser(4242);
    const auto users = QVUserManager::sharedInstance().users();
    EXPECT_EQ(users.size(), 1u);
    // users() is keyed by getStrUserId's string form of the id, so the user added through the
    // probe is found under 4242.
    EXPECT_EQ(users.count(QVUserManager::getStrUserId(4242)), 1u);
    QVUserManager::sharedInstance().clear();
}

} // namespace deliverables_test
