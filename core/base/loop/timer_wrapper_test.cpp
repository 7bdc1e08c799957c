/*
 * Tests CTimerWrapper on the main task thread's queue: Step moves the stepped monotonic clock and
 * calls HeartBeat, which runs the timers due by then. The test thread must be the main task
 * thread, because a wrapper binds on its first Schedule to whichever core thread calls it.
 * CProbeSink counts firings, keeps the last timer and can run an action inside OnTimer to
 * reschedule, cancel or delete. Lambdas given to RunOn run on a task thread, which lets the
 * cross-thread rules for Schedule, Cancel and Reset be checked.
 */
#include "core/base/loop/timer_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "testing/thread_test_util.h"

namespace timer_wrapper_test {

// Microseconds read by the clock source lambda, which captures nothing.
std::atomic<int64_t> g_nowUs{0};

// Timers of the main task thread, pumped by hand on a stepped clock.
class TimerWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = CThreadManager::Instance();
        ASSERT_TRUE(m_manager);
        m_main = m_manager->GetMainThread();
        ASSERT_TRUE(m_main);
        ASSERT_TRUE(IsEqualCurrentThread(m_main->GetId())) << "the test thread is the main task thread";
        g_nowUs = 7000000000;
        SetMonotonicSourceForTest([] { return g_nowUs.load(); });
    }
    void TearDown() override { SetMonotonicSourceForTest(nullptr); }
    void Step(int64_t ms) {
        g_nowUs += ms * 1000;
        // HeartBeat turns the main thread's loop once, firing what is due at the new time.
        m_main->HeartBeat();
    }
    static CTimeValueWrapper Ms(int64_t ms) { return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000); }

    CThreadManager* m_manager = nullptr;
    CThreadWrapper* m_main = nullptr;
};

class CProbeSink : public CTimerWrapperSink {
public:
    void OnTimer(CTimerWrapper* timer) override {
        ++fired;
        lastTimer = timer;
        if (action)
            action();
    }
    int fired = 0;
    CTimerWrapper* lastTimer = nullptr;
    std::function<void()> action;
};

TEST_F(TimerWrapperTest, CountedTimerFiresItsCountThenIsNotScheduled) {
    CTimerWrapper timer;
    CProbeSink sink;
    // The first Schedule binds the timer to its caller, the main thread.
    ASSERT_EQ(RV_OK, timer.Schedule(&sink, Ms(100), 3));
    EXPECT_EQ(m_main, timer.GetThread());
    for (int i = 1; i <= 4; ++i) {
        Step(100);
        EXPECT_EQ(i < 3 ? i : 3, sink.fired);
        // m_remaining starts at 3 and reaches 0 on the third firing, which clears m_scheduled.
        EXPECT_EQ(i < 3, timer.IsScheduled() != FALSE);
    }
    EXPECT_EQ(&timer, sink.lastTimer);
}

TEST_F(TimerWrapperTest, EndlessTimerFiresUntilCancelled) {
    CTimerWrapper timer;
    CProbeSink sink;
    ASSERT_EQ(RV_OK, timer.Schedule(&sink, Ms(1000), 0));
    for (int i = 0; i < 5; ++i)
        Step(1000);
    EXPECT_EQ(5, sink.fired);
    EXPECT_EQ(RV_OK, timer.Cancel());
    // Not scheduled any more, so Cancel returns RV_OK without touching the queue.
    EXPECT_EQ(RV_OK, timer.Cancel()); // not scheduled any more
    Step(5000);
    EXPECT_EQ(5, sink.fired);
}

TEST_F(TimerWrapperTest, SchedulingAgainReplacesTheDueTime) {
    CTimerWrapper timer;
    CProbeSink sink;
    ASSERT_EQ(RV_OK, timer.Schedule(&sink, Ms(100), 1));
    Step(50);
    // Rescheduled at t+50, now due at t+150, so the step to t+100 fires nothing.
    ASSERT_EQ(RV_OK, timer.Schedule(&sink, Ms(100), 1));
    Step(50);
    EXPECT_EQ(0, sink.fired);
    Step(50);
    EXPECT_EQ(1, sink.fired);
}

TEST_F(TimerWrapperTest, ZeroIntervalNeedsCountOne) {
    CTimerWrapper timer;
    CProbeSink sink;
    // The queue refuses the schedule, so m_scheduled stays false.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, timer.Schedule(&sink, CTimeValueWrapper::s_zero, 0));
    EXPECT_FALSE(timer.IsScheduled());
    EXPECT_EQ(RV_OK, timer.Schedule(&sink, CTimeValueWrapper::s_zero, 1));
    // Step(0) only pumps; the zero-interval timer is already due.
    Step(0);
    EXPECT_EQ(1, sink.fired);
}

TEST_F(TimerWrapperTest, CallbackMayRescheduleCancelOrDestroyItsTimer) {
    CTimerWrapper rescheduled, cancelled;
    auto* destroyed = new CTimerWrapper;
    CProbeSink resched, cancel, destroy;
    // Scheduled from its callback at t+100: Schedule cancels the re-armed timer and sets a new due
    // time, t+400.
    resched.action = [&] { EXPECT_EQ(RV_OK, rescheduled.Schedule(&resched, Ms(300), 0)); };
    cancel.action = [&] { EXPECT_EQ(RV_OK, cancelled.Cancel()); };
    // OnTimeout touches nothing after the sink returns, so deleting the timer here is allowed; its
    // destructor cancels on this thread.
    destroy.action = [&] { delete destroyed; };
    rescheduled.Schedule(&resched, Ms(100), 0);
    cancelled.Schedule(&cancel, Ms(100), 0);
    destroyed->Schedule(&destroy, Ms(100), 0);
    Step(100);
    EXPECT_EQ(1, resched.fired);
    EXPECT_EQ(1, cancel.fired);
    EXPECT_EQ(1, destroy.fired);
    Step(200);
    EXPECT_EQ(1, resched.fired); // now due 300 ms after its callback, not 100
    Step(100);
    EXPECT_EQ(2, resched.fired);
    EXPECT_EQ(1, cancel.fired);
    EXPECT_EQ(1, destroy.fired);
}

TEST_F(TimerWrapperTest, ThreadsWithoutTimersAreRefusedEveryTime) {
    CProbeSink sink;
    // A core task thread without a timer queue.
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(RV_OK, m_manager->CreateTaskThread(task, false));
    CTimerWrapper onTask;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(RV_ERROR_NOT_AVAILABLE, RunOn(task, [&] { return onTask.Schedule(&sink, Ms(10), 1); }));
    EXPECT_EQ(nullptr, onTask.GetThread());
    task->Stop();
    task->Join();
    task->Destory(0);
    // A thread the core does not know.
    int rv = 0;
    // A plain std::thread is no core thread, so no timer queue is found.
    std::thread plain([&] {
        CTimerWrapper timer;
        rv = timer.Schedule(&sink, Ms(10), 1);
    });
    plain.join();
    EXPECT_EQ(RV_ERROR_NOT_AVAILABLE, rv);
}

TEST_F(TimerWrapperTest, ABoundTimerStaysOnItsThread) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(RV_OK, m_manager->CreateTaskThread(task, true));
    CTimerWrapper timer;
    CProbeSink sink;
    ASSERT_EQ(RV_OK, timer.Schedule(&sink, Ms(60000), 0));
    // From another core thread: refused, and the main thread's queue untouched.
    EXPECT_EQ(RV_ERROR_FAILURE, RunOn(task, [&] { return timer.Schedule(&sink, Ms(10), 1); }));
    EXPECT_EQ(RV_ERROR_FAILURE, RunOn(task, [&] { return timer.Cancel(); }));
    EXPECT_TRUE(timer.IsScheduled());
    // Reset unbinds: the next Schedule binds to its caller.
    EXPECT_EQ(RV_OK, timer.Reset());
    EXPECT_EQ(RV_OK, RunOn(task, [&] {
                  int rv = timer.Schedule(&sink, Ms(60000), 0);
                  // Cancelled before returning, so the task thread's queue holds no timer when it
                  // stops.
                  timer.Cancel();
                  return rv;
              }));
    EXPECT_EQ(task, timer.GetThread());
    timer.Reset();
    task->Stop();
    task->Join();
    task->Destory(0);
}

TEST_F(TimerWrapperTest, TimerOfAnEndedThreadIsCancelledFromAnyThread) {
    // As at shutdown: the owner of a timer outlives the thread it was bound to.
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(RV_OK, m_manager->CreateTaskThread(task, true));
    CTimerWrapper timer;
    CProbeSink sink;
    ASSERT_EQ(RV_OK, RunOn(task, [&] { return timer.Schedule(&sink, Ms(60000), 0); }));
    // The task thread still runs, so the main thread may not touch its queue.
    EXPECT_EQ(RV_ERROR_FAILURE, timer.Cancel()); // its thread still runs
    task->Stop();
    task->Join();
    // Once the thread has ended any thread may cancel; the result may be RV_ERROR_INVALID_STATE
    // when the stop flag is set, so only RV_ERROR_FAILURE is ruled out.
    EXPECT_NE(RV_ERROR_FAILURE, timer.Cancel());
    EXPECT_FALSE(timer.IsScheduled());
    task->Destory(0);
}

} // namespace timer_wrapper_test
