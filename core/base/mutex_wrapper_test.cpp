/*
 * Exercises the mutex wrappers and nearby base helpers: recursive relocking and hand-off, depth
 * counting, the scoped guard, the mutex-guarded counter, the semaphore, thread identity and the
 * stop flag's log lines. Ownership is probed from a second thread through TryLockFromOtherThread,
 * because a recursive mutex would let its own holder succeed at TryLock.
 */
#include "core/base/mutex_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/atomic_operation.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/regex_test_util.h"
#include "core/base/semaphore_wrapper.h"
#include "core/base/stop_flag.h"
#include "core/base/thread_identity.h"

namespace {

// The probe thread unlocks whatever it took before the join, so the caller finds the lock state as
// it left it.
BOOL TryLockFromOtherThread(const auto& mutex) {
    BOOL taken = FALSE;
    std::thread([&] {
        taken = mutex.TryLock();
        if (taken)
            mutex.Unlock();
    }).join();
    return taken;
}

// Both mutex types may be re-locked by their holder and are released to other
// threads only by the last Unlock; a blocked Lock on another thread then returns.
template <class Mutex> void CheckRecursiveRelock() {
    Mutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    // Three holds now (two Locks, one TryLock), so the next two Unlocks still leave the mutex
    // owned by this thread.
    ASSERT_TRUE(mutex.TryLock());
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    EXPECT_FALSE(TryLockFromOtherThread(mutex));

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
    // The waiter cannot have acquired yet: the last hold is still here, so its Lock blocks until
    // the Unlock below.
    EXPECT_FALSE(acquired.load());
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(MutexWrapperTest, MutexIsRecursive) {
    CheckRecursiveRelock<CMutexWrapper>();
}
TEST(MutexWrapperTest, RecursiveMutexIsRecursive) {
    CheckRecursiveRelock<CRecursiveMutexWrapper>();
}

TEST(MutexWrapperTest, RecursiveMutexCountsDepth) {
    CRecursiveMutexWrapper mutex;
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.GetDepth(), 2);
    mutex.Unlock();
    EXPECT_EQ(mutex.GetDepth(), 1);
    mutex.Unlock();
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(MutexWrapperTest, LockGuardUnlocksOnScopeExitAndEarly) {
    CMutexWrapper mutex;
    {
        CLockObjT<CMutexWrapper> guard(mutex);
        EXPECT_FALSE(TryLockFromOtherThread(mutex));
        guard.UnLock();
        EXPECT_TRUE(TryLockFromOtherThread(mutex));
        // Taken directly, not through the guard, which was already released; leaving the scope
        // therefore keeps this hold.
        mutex.Lock();
    }
    EXPECT_FALSE(TryLockFromOtherThread(mutex)); // the explicit Lock above is still held
    mutex.Unlock();
    { CLockObjT<CMutexWrapper> guard(mutex); }
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(MutexWrapperTest, AtomicCounterYieldsReplacedValue) {
    CAtomicOperationT<CMutexWrapper> counter;
    // Post-increment and post-decrement return the value from before the change.
    EXPECT_EQ(counter++, 0);
    EXPECT_EQ(counter--, 1);
    counter = 41;
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i)
            counter++;
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i)
            counter--;
    });
    a.join();
    b.join();
    // A thousand increments and a thousand decrements cancel only when each step is done whole
    // under the mutex, leaving 41.
    EXPECT_EQ(counter.GetValue(), 41);
}

TEST(MutexWrapperTest, SemaphorePostLetsThatManyWaitsThrough) {
    CSemaphoreWrapper sem(0);
    EXPECT_EQ(sem.Post(3), 0);
    EXPECT_EQ(sem.Post(0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sem.Wait(), 0);
    std::thread poster([&] { sem.Unlock(); });
    // The three Waits used up the count, so Lock blocks until the poster's Unlock posts once.
    EXPECT_EQ(sem.Lock(), 0);
    poster.join();
}

TEST(MutexWrapperTest, ThreadIdentityChecks) {
    CEnsureSingleThread est;
    EXPECT_TRUE(est.IsOnRecordedThread());
    EXPECT_TRUE(IsEqualCurrentThread(GetCurrentThreadId()));
    BOOL onOther = TRUE;
    QV_THREAD_ID other{};
    std::thread([&] {
        onOther = est.IsOnRecordedThread();
        other = GetCurrentThreadId();
    }).join();
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(IsThreadEqual(other, GetCurrentThreadId()));
    // Recording the other, finished thread makes the check fail on this one; Reset2CurrentThreadId
    // records this thread again and returns its id.
    est.Reset2ThreadId(other);
    EXPECT_FALSE(est.IsOnRecordedThread());
    EXPECT_TRUE(IsEqualCurrentThread(est.Reset2CurrentThreadId()));
}

TEST(MutexWrapperTest, StopFlagAssertsOnSecondStart) {
    CStopFlag flag;
    EXPECT_TRUE(flag.IsFlagStopped());
    ::testing::internal::CaptureStderr();
    flag.SetStartFlag();
    std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.find("Assert failed"), std::string::npos) << first;
    EXPECT_FALSE(flag.IsFlagStopped());

    ::testing::internal::CaptureStderr();
    // A second start writes an error line carrying the failed assertion on m_stoppedFlag.
    flag.SetStartFlag();
    std::string second = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(second.find("[ERROR]"), std::string::npos) << second;
    EXPECT_NE(second.find("Assert failed: m_stoppedFlag]"), std::string::npos) << second;

    ::testing::internal::CaptureStderr();
    flag.SetStopFlag();
    std::string stop = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(flag.IsFlagStopped());
    EXPECT_TRUE(
        RegexSearch(stop, "\\[INFO\\]\\[this=0x[0-9a-f]+\\]\\[CStopFlag::SetStopFlag:[0-9]+\\]\\[\\]\n"))
        << stop;
}

} // namespace
