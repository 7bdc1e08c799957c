/*
 * Exercises the balancer on a pool of exactly two network threads. It covers tie-breaking and
 * least-load choice, refused queries, group binding and unbinding, the thirty-minute life of a
 * saved binding under an injected clock, and the per-thread buffers. SetUp restarts the thread
 * manager so the pool size takes effect, then orders the two threads by identity, the order in
 * which GetThreadOfLeastLoad_i breaks ties.
 */
#include "core/base/loop/network_thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <list>
#include <string>

#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/time_value.h"
#include "testing/thread_test_util.h"

namespace {

// Injected monotonic time in microseconds; the clock lambda reads it, so a test can jump minutes
// ahead.
std::atomic<int64_t> g_nowUs{0};

// Two network threads; the balancer is built from them on first use.
class NetworkThreadManagerTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        CThreadManager::Destroy(); // the pool size applies to the next start
        ASSERT_EQ(CThreadManager::SetNetThreadNum(2), RV_OK);
        ThreadManagerFixture::SetUp();
        // Affects only a later start; the running pool keeps its two threads.
        ASSERT_EQ(CThreadManager::SetNetThreadNum(1), RV_OK);
        std::list<CThreadWrapper*> threads;
        m_manager->GetNetworkThreadList(threads);
        ASSERT_EQ(threads.size(), 2u);
        // Ordered by identity value, as the balancer breaks ties.
        m_low = threads.front();
        m_high = threads.back();
        // m_low is the thread with the smaller identity, the one chosen when counts are equal.
        if (m_high->GetId() < m_low->GetId())
            std::swap(m_low, m_high);
        m_lb = CSingletonT<CNetworkThreadManager>::Instance();
    }
    void TearDown() override {
        SetMonotonicSourceForTest(nullptr);
        ThreadManagerFixture::TearDown();
    }
    // Records a failure on any non-OK result but still returns whatever thread was set, or null.
    CThreadWrapper* Balance(LBStrategy strategy, const std::string& id = "") {
        CThreadWrapper* out = nullptr;
        EXPECT_EQ(m_lb->LoadBalance(out, strategy, id), RV_OK);
        return out;
    }

    CThreadWrapper* m_low = nullptr;
    CThreadWrapper* m_high = nullptr;
    CNetworkThreadManager* m_lb = nullptr;
};

TEST_F(NetworkThreadManagerTest, LeastLoadTiesGoToTheSmallerIdentity) {
    // Counts 0/0 give low, 1/0 give high, and 1/1 give low again.
    EXPECT_EQ(Balance(LB_LEAST_LOAD), m_low);
    ASSERT_EQ(m_lb->IncreaseThreadLoad(m_low->GetId(), LB_LEAST_LOAD, ""), RV_OK);
    EXPECT_EQ(Balance(LB_LEAST_LOAD), m_high);
    ASSERT_EQ(m_lb->IncreaseThreadLoad(m_high->GetId(), LB_LEAST_LOAD, ""), RV_OK);
    EXPECT_EQ(Balance(LB_LEAST_LOAD), m_low);

    DWORD load = 0;
    EXPECT_EQ(m_high->GetThreadLoad(load), RV_OK);
    EXPECT_EQ(load, 1u);
    OS_THREAD_ID least{};
    EXPECT_EQ(m_lb->GetThreadOfLeastLoad(least, &load), RV_OK);
    EXPECT_EQ(least, m_low->GetId());
    // The main thread is not a network thread, yet LB_CURRENT_THREAD returns it.
    EXPECT_EQ(Balance(LB_CURRENT_THREAD), m_main);
}

TEST_F(NetworkThreadManagerTest, RefusedQueries) {
    CThreadWrapper* out = nullptr;
    DWORD load = 0;
    // Every call runs in order while the array is initialised, before any expectation is checked.
    const struct {
        int rv;
        int expected;
    } cases[] = {
        {m_lb->LoadBalance(out, static_cast<LBStrategy>(3), "g"), RV_ERROR_FAILURE},
        {m_lb->LoadBalance(out, LB_MULTICAST_ID, ""), RV_ERROR_FAILURE},
        {m_lb->IncreaseThreadLoad(m_main->GetId(), LB_LEAST_LOAD, ""), RV_ERROR_NOT_FOUND},
        {m_lb->DecreaseThreadLoad(m_main->GetId(), LB_LEAST_LOAD, ""), RV_ERROR_NOT_FOUND},
        {m_lb->GetThreadLoad(m_main->GetId(), load), RV_ERROR_NOT_FOUND},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].rv, cases[i].expected) << "case " << i;
}

TEST_F(NetworkThreadManagerTest, GroupIsBoundToOneThreadUntilItsLoadIsZero) {
    // Make the high thread the least loaded, so that the binding is visible.
    m_lb->IncreaseThreadLoad(m_low->GetId(), LB_LEAST_LOAD, "");
    // Counts are low 1 and high 0, so the fresh binding lands on high.
    EXPECT_EQ(Balance(LB_MULTICAST_ID, "g"), m_high);
    m_lb->IncreaseThreadLoad(m_high->GetId(), LB_LEAST_LOAD, "");
    m_lb->IncreaseThreadLoad(m_high->GetId(), LB_LEAST_LOAD, "");
    EXPECT_EQ(Balance(LB_MULTICAST_ID, "g"), m_high) << "bound, whatever the loads";

    EXPECT_EQ(m_lb->IncreaseThreadLoad(m_high->GetId(), LB_MULTICAST_ID, "g"), RV_OK);
    EXPECT_EQ(m_lb->IncreaseThreadLoad(m_high->GetId(), LB_MULTICAST_ID, "g"), RV_OK);
    EXPECT_EQ(m_lb->DecreaseThreadLoad(m_high->GetId(), LB_MULTICAST_ID, "g"), RV_OK);
    EXPECT_EQ(m_lb->DecreaseThreadLoad(m_high->GetId(), LB_MULTICAST_ID, "g"), RV_OK);
    // Two increments and two decrements bring the group back to zero and erase it unsaved, so a
    // third decrement finds nothing.
    EXPECT_EQ(m_lb->DecreaseThreadLoad(m_high->GetId(), LB_MULTICAST_ID, "g"), RV_ERROR_NOT_FOUND)
        << "unbound";
    // Low still carries one unit and high two, so the new binding picks low.
    EXPECT_EQ(Balance(LB_MULTICAST_ID, "g"), m_low) << "bound afresh to the least loaded";

    OS_THREAD_ID id{};
    // Binds "h" and counts one user on it; a single reset then brings it to zero and unbinds it.
    EXPECT_EQ(m_lb->GetThreadOfLeastLeadWithGroupID("h", id, TRUE), RV_OK);
    EXPECT_EQ(id, m_low->GetId());
    m_lb->ResetGroupIDWithThread("h");
    EXPECT_EQ(m_lb->DecreaseThreadLoad(m_low->GetId(), LB_MULTICAST_ID, "h"), RV_ERROR_NOT_FOUND);
}

TEST_F(NetworkThreadManagerTest, SavedBindingComesBackWithinThirtyMinutesOnly) {
    g_nowUs = CTimeValueWrapper::GetMonotonicTime().GetTotalInUsec(); // steps from the real reading on
    SetMonotonicSourceForTest([] { return g_nowUs.load(); });
    for (int64_t afterMinutes : {29, 31}) {
        const std::string id = "saved" + std::to_string(afterMinutes);
        // Both threads are at zero here, so the tie gives low.
        EXPECT_EQ(Balance(LB_MULTICAST_ID, id), m_low);
        m_lb->IncreaseThreadLoad(m_low->GetId(), LB_MULTICAST_ID, id);
        // The group count goes from 1 to 0 with save set, so the binding moves to m_saved stamped
        // with the injected time.
        m_lb->DecreaseThreadLoad(m_low->GetId(), LB_MULTICAST_ID, id, FALSE, TRUE);
        m_lb->IncreaseThreadLoad(m_low->GetId(), LB_LEAST_LOAD, ""); // low is now the busier one
        g_nowUs += afterMinutes * 60 * 1000000;
        // More than kExpireCheckMs has passed, so a sweep runs. At 29 minutes it keeps the entry,
        // and the saved low is returned despite its higher count. At 31 minutes it drops the
        // entry, and the less loaded high wins.
        EXPECT_EQ(Balance(LB_MULTICAST_ID, id), afterMinutes < 30 ? m_low : m_high) << afterMinutes;
        // Brings low back to zero, so the next round starts from a tie.
        m_lb->DecreaseThreadLoad(m_low->GetId(), LB_LEAST_LOAD, "");
    }
}

TEST_F(NetworkThreadManagerTest, EachNetworkThreadHasItsOwnReceiveBuffer) {
    CThreadInfo* low = nullptr;
    CThreadInfo* high = nullptr;
    ASSERT_EQ(m_lb->GetThreadInfo(m_low->GetId(), low), RV_OK);
    ASSERT_EQ(m_lb->GetThreadInfo(m_high->GetId(), high), RV_OK);
    // Each CThreadInfo allocates its own buffers, so two network threads never share a receive
    // buffer.
    EXPECT_NE(low->GetRecvBuffer(), high->GetRecvBuffer());
    // The whole buffer is usable on its own thread (ASan checks the bounds).
    EXPECT_EQ(RunOn(m_low,
                    [&] {
                        // Runs on the owning thread, the only one meant to touch these buffers.
                        memset(low->GetRecvBuffer(), 0, CThreadInfo::kRecvBufferSize);
                        memset(low->GetSmallBuffer(), 0, CThreadInfo::kSmallBufferSize);
                        return 0;
                    }),
              RV_OK);
    // The main thread has no CThreadInfo.
    EXPECT_EQ(m_lb->GetThreadInfo(m_main->GetId(), low), RV_ERROR_NOT_FOUND);
}

} // namespace
