/*
 * Tests the heap-backed COrderedListTimerQueue and the tick-driven CCalendarTimerQueue on a
 * monotonic clock that the fixture steps by hand, so every due time and wait can be checked
 * exactly. CProbeHandler counts its firings, keeps the last arg, appends its name to a shared log
 * and can run an action from inside OnTimeout, which lets tests cancel, reschedule or delete
 * during a firing pass. The heap tests cover argument checks, waits, counts, skipped periods, tie
 * order, replacement and ordering of many timers. The wheel tests call TimerTick directly and pump
 * the target message queue by hand to run zero-delay entries.
 */
#include "core/base/loop/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/base/loop/msg_queue.h"
#include "core/base/result_codes.h"

namespace timer_queue_test {

// Microseconds read by the clock source; kept global because the source lambda given in SetUp
// captures nothing.
std::atomic<int64_t> g_nowUs{0};

// Every test here runs on a hand-stepped monotonic clock.
class TimerQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from the same instant, 5000 s, and TearDown clears the source again.
        g_nowUs = 5000000000;
        SetMonotonicSourceForTest([] { return g_nowUs.load(); });
    }
    void TearDown() override { SetMonotonicSourceForTest(nullptr); }
    // Advance(350) adds 350000 microseconds.
    static void Advance(int64_t ms) { g_nowUs += ms * 1000; }
    // Splits milliseconds into seconds and microseconds, e.g. Ms(1500) is (1, 500000) and Ms(50)
    // is (0, 50000).
    static CTimeValueWrapper Ms(int64_t ms) { return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000); }
};

// Records its firings into a shared log and runs an optional action.
class CProbeHandler : public ITimerHandler {
public:
    CProbeHandler(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // The action runs last, so a handler that deletes itself in its action is not touched again
    // here.
    void OnTimeout(const CTimeValueWrapper& now, void* arg) override {
        ++fired;
        lastArg = arg;
        if (m_log)
            m_log->push_back(m_name);
        if (action)
            action();
    }
    int fired = 0;
    void* lastArg = nullptr;
    std::function<void()> action;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

TEST_F(TimerQueueTest, ScheduleArgumentsAreChecked) {
    struct Case {
        const char* name;
        bool nullHandler;
        int64_t intervalMs;
        DWORD count;
        int expected;
    };
    // A zero interval is accepted only with count 1; count 0 means endless, so a zero interval
    // would fire without end.
    const Case cases[] = {
        {"null handler", true, 100, 1, RV_ERROR_INVALID_ARG},
        {"interval 0, count 2", false, 0, 2, RV_ERROR_INVALID_ARG},
        {"interval 0, endless", false, 0, 0, RV_ERROR_INVALID_ARG},
        {"interval 0, once", false, 0, 1, RV_OK},
        {"interval 100, endless", false, 100, 0, RV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COrderedListTimerQueue queue;
        CProbeHandler handler(nullptr, "h");
        EXPECT_EQ(c.expected,
                  queue.Schedule(c.nullHandler ? nullptr : &handler, nullptr, Ms(c.intervalMs), c.count));
        // A refused Schedule leaves the queue empty, and an accepted one holds exactly one timer.
        EXPECT_EQ(c.expected == RV_OK ? 1u : 0u, queue.GetTimerCount());
    }
    COrderedListTimerQueue queue;
    // A null handler is an argument error, not RV_ERROR_NOT_FOUND.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, queue.Cancel(nullptr));
}

TEST_F(TimerQueueTest, EmptyQueueFiresNothingAndWaitsForever) {
    COrderedListTimerQueue queue;
    CTimeValueWrapper wait;
    EXPECT_EQ(0, queue.CheckExpire(&wait));
    EXPECT_EQ(CTimeValueWrapper::s_max, wait);
    EXPECT_EQ(CTimeValueWrapper::s_max, queue.GetEarliestTime());
}

TEST_F(TimerQueueTest, ZeroIntervalOnceFiresAtTheNextPass) {
    COrderedListTimerQueue queue;
    CProbeHandler handler(nullptr, "h");
    int arg = 0;
    // Due at the current instant, so the first pass fires it without moving the clock.
    ASSERT_EQ(RV_OK, queue.Schedule(&handler, &arg, CTimeValueWrapper::s_zero, 1));
    EXPECT_EQ(1, queue.CheckExpire());
    EXPECT_EQ(&arg, handler.lastArg);
    EXPECT_EQ(0u, queue.GetTimerCount());
}

TEST_F(TimerQueueTest, DueTimesFollowTheMonotonicClock) {
    COrderedListTimerQueue queue;
    CProbeHandler handler(nullptr, "h");
    ASSERT_EQ(RV_OK, queue.Schedule(&handler, nullptr, Ms(1000), 1));
    // At 999 ms the timer is 1 ms short, so the pass fires nothing and the wait holds the
    // remaining 1 ms.
    Advance(999);
    CTimeValueWrapper wait;
    EXPECT_EQ(0, queue.CheckExpire(&wait));
    EXPECT_EQ(Ms(1), wait);
    Advance(1);
    EXPECT_EQ(1, queue.CheckExpire(&wait));
    // The count-1 timer left after firing, so the wait falls back to s_max.
    EXPECT_EQ(CTimeValueWrapper::s_max, wait);
}

TEST_F(TimerQueueTest, CountedTimerFiresItsCountThenLeaves) {
    COrderedListTimerQueue queue;
    CProbeHandler handler(nullptr, "h");
    ASSERT_EQ(RV_OK, queue.Schedule(&handler, nullptr, Ms(100), 3));
    // Passes 1 to 4 see fired as 1, 2, 3, 3; the fourth pass finds no timer.
    for (int i = 1; i <= 4; ++i) {
        Advance(100);
        queue.CheckExpire();
        EXPECT_EQ(i < 3 ? i : 3, handler.fired);
    }
    // After its last firing the handler has no timer left to cancel.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, queue.Cancel(&handler));
}

TEST_F(TimerQueueTest, MissedPeriodsAreSkipped) {
    COrderedListTimerQueue queue;
    CProbeHandler handler(nullptr, "h");
    ASSERT_EQ(RV_OK, queue.Schedule(&handler, nullptr, Ms(100), 0));
    // Scheduled at t, due at t+100; at t+350 it fires once, and its next due time becomes t+400,
    // not t+200.
    Advance(350); // the thread stalled over three periods
    CTimeValueWrapper wait;
    EXPECT_EQ(1, queue.CheckExpire(&wait));
    EXPECT_EQ(Ms(50), wait); // next whole period: 400 ms after scheduling
    Advance(50);
    EXPECT_EQ(1, queue.CheckExpire());
    EXPECT_EQ(2, handler.fired);
}

TEST_F(TimerQueueTest, EqualDueTimesFireNewestFirst) {
    COrderedListTimerQueue queue;
    std::vector<std::string> log;
    CProbeHandler a(&log, "a"), b(&log, "b"), c(&log, "c"), early(&log, "early");
    // a, b and c are due at t+100, and early at t+50; at t+100 early comes first, then the equal
    // due times in reverse push order.
    queue.Schedule(&a, nullptr, Ms(100), 1);
    queue.Schedule(&b, nullptr, Ms(100), 1);
    queue.Schedule(&early, nullptr, Ms(50), 1);
    queue.Schedule(&c, nullptr, Ms(100), 1);
    Advance(100);
    EXPECT_EQ(4, queue.CheckExpire());
    EXPECT_EQ(std::vector<std::string>({"early", "c", "b", "a"}), log);
}

TEST_F(TimerQueueTest, SchedulingAgainReplacesTheTimer) {
    COrderedListTimerQueue queue;
    CProbeHandler handler(nullptr, "h");
    EXPECT_EQ(RV_OK, queue.Schedule(&handler, nullptr, Ms(100), 1));
    // The second Schedule moves the due time to t+300, so the pass at t+100 fires nothing and the
    // pass at t+300 fires it.
    EXPECT_EQ(RV_ERROR_FOUND, queue.Schedule(&handler, nullptr, Ms(300), 1));
    EXPECT_EQ(1u, queue.GetTimerCount());
    Advance(100);
    EXPECT_EQ(0, queue.CheckExpire());
    Advance(200);
    EXPECT_EQ(1, queue.CheckExpire());
}

TEST_F(TimerQueueTest, CallbacksMayCancelAndReschedule) {
    COrderedListTimerQueue queue;
    std::vector<std::string> log;
    CProbeHandler self(&log, "self"), victim(&log, "victim"), moved(&log, "moved");
    // Equal due times: self fires first (scheduled last) and cancels the victim.
    queue.Schedule(&victim, nullptr, Ms(100), 0);
    queue.Schedule(&moved, nullptr, Ms(100), 0);
    // Push order is victim, moved, self, so self has the largest order and fires first among the
    // three equal due times.
    queue.Schedule(&self, nullptr, Ms(100), 0);
    self.action = [&] {
        EXPECT_EQ(RV_OK, queue.Cancel(&self)); // its own re-armed timer
        EXPECT_EQ(RV_OK, queue.Cancel(&victim));
    };
    // Rescheduling from inside the callback returns RV_ERROR_FOUND because the endless timer was
    // already re-armed; the new due time is t+600.
    moved.action = [&] { EXPECT_EQ(RV_ERROR_FOUND, queue.Schedule(&moved, nullptr, Ms(500), 0)); };
    Advance(100);
    // Only two fire, because victim is cancelled while it is still waiting in this pass.
    EXPECT_EQ(2, queue.CheckExpire());
    EXPECT_EQ(std::vector<std::string>({"self", "moved"}), log);
    // self and victim are gone, and only moved remains.
    EXPECT_EQ(1u, queue.GetTimerCount());
    Advance(400);
    // At t+500 moved is still 100 ms early, and at t+600 it fires.
    EXPECT_EQ(0, queue.CheckExpire());
    Advance(100);
    EXPECT_EQ(1, queue.CheckExpire());
}

TEST_F(TimerQueueTest, HandlerMayDeleteItselfInItsCallback) {
    COrderedListTimerQueue queue;
    // Allocated on the heap because its action cancels and then deletes it inside its own
    // callback.
    auto* doomed = new CProbeHandler(nullptr, "doomed");
    doomed->action = [&queue, doomed] {
        queue.Cancel(doomed);
        delete doomed;
    };
    queue.Schedule(doomed, nullptr, Ms(10), 0);
    Advance(10);
    // The pass counts the firing and leaves no timer, although the handler no longer exists.
    EXPECT_EQ(1, queue.CheckExpire());
    EXPECT_EQ(0u, queue.GetTimerCount());
}

TEST_F(TimerQueueTest, ManyTimersFireInDueOrder) {
    COrderedListTimerQueue queue;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<CProbeHandler>> handlers;
    // Due times 7 * i mod 101 ms: a scrambled schedule.
    for (int i = 1; i <= 100; ++i) {
        // 101 is prime, so 7*i mod 101 for i = 1..100 gives each value from 1 to 100 once (i=15
        // gives 4); due times never tie.
        handlers.emplace_back(new CProbeHandler(&log, std::to_string(7 * i % 101)));
        queue.Schedule(handlers.back().get(), nullptr, Ms(7 * i % 101), 1);
    }
    // Cancels i = 1, 4, ..., 100, which is 34 handlers, leaving 66.
    for (int i = 1; i <= 100; i += 3)
        queue.Cancel(handlers[i - 1].get());
    // At 101 ms every remaining timer is due, since the latest is at 100 ms.
    Advance(101);
    queue.CheckExpire();
    ASSERT_EQ(66u, log.size());
    // Strictly increasing names prove that the heap fired the timers in due order.
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_LT(std::stoi(log[i - 1]), std::stoi(log[i]));
}

// ---- the timing wheel --------------------------------------------------

TEST_F(TimerQueueTest, CalendarWheelSizeFollowsWidthAndSpan) {
    struct Case {
        DWORD slotMs, spanMs, slots;
    };
    // With a 1000 ms span the wheel has 100 slots both for a 10 ms width and for a requested 5 ms
    // width; the short spans of the last two cases still give 11 slots.
    const Case cases[] = {{10, 1000, 100}, {5, 1000, 100}, {10, 50, 11}, {100, 10, 11}};
    CCondVariableMsgQueue target;
    for (const Case& c : cases) {
        CCalendarTimerQueue wheel(c.slotMs, c.spanMs, &target);
        EXPECT_EQ(c.slots, wheel.GetSlotCount()) << c.slotMs << "/" << c.spanMs;
    }
}

TEST_F(TimerQueueTest, CalendarTimersFireByTicks) {
    CCondVariableMsgQueue target;
    CCalendarTimerQueue wheel(10, 1000, &target);
    std::vector<std::string> log;
    CProbeHandler twice(&log, "twice"), endless(&log, "endless");
    // twice fires at ticks 3 and 6, its second placement again 3 slots after its first firing;
    // endless, one slot ahead, fires on ticks 1 to 7.
    ASSERT_EQ(RV_OK, wheel.Schedule(&twice, nullptr, CTimeValueWrapper(0, 25000), 2)); // 3 slots ahead
    ASSERT_EQ(RV_OK, wheel.Schedule(&endless, nullptr, CTimeValueWrapper(0, 10000), 0));
    std::vector<int> firedAt;
    for (int tick = 0; tick < 8; ++tick) {
        // Notes which ticks fired twice by scanning only the log entries added during that tick.
        size_t before = log.size();
        wheel.TimerTick();
        for (size_t i = before; i < log.size(); ++i)
            if (log[i] == "twice")
                firedAt.push_back(tick);
    }
    EXPECT_EQ(std::vector<int>({3, 6}), firedAt);
    // With count 2 spent, twice has no entry left to cancel.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, wheel.Cancel(&twice));
    EXPECT_EQ(7, endless.fired);
    EXPECT_EQ(RV_OK, wheel.Cancel(&endless));
    EXPECT_EQ(RV_ERROR_NOT_FOUND, wheel.Cancel(&endless));
}

TEST_F(TimerQueueTest, CalendarCallbackMayCancelAnotherDueEntry) {
    CCondVariableMsgQueue target;
    CCalendarTimerQueue wheel(10, 1000, &target);
    std::vector<std::string> log;
    CProbeHandler first(&log, "first"), second(&log, "second");
    wheel.Schedule(&second, nullptr, CTimeValueWrapper(0, 10000), 0);
    wheel.Schedule(&first, nullptr, CTimeValueWrapper(0, 10000), 0); // head of the slot
    first.action = [&] { EXPECT_EQ(RV_OK, wheel.Cancel(&second)); };
    // Slot 0 holds nothing, so the first tick fires nothing; on the second tick first runs from
    // the head and cancels second before second's turn.
    wheel.TimerTick();
    wheel.TimerTick();
    EXPECT_EQ(std::vector<std::string>({"first"}), log);
}

TEST_F(TimerQueueTest, CalendarZeroDelayRunsThroughTheTargetQueue) {
    CCondVariableMsgQueue target;
    // Binds the target to the test thread, which pumps it by hand below.
    target.SetThreadId(GetCurrentThreadId());
    std::vector<std::string> log;
    CProbeHandler a(&log, "a"), b(&log, "b");
    {
        CCalendarTimerQueue wheel(10, 1000, &target);
        // As in the heap queue, a zero delay is accepted only with count 1.
        EXPECT_EQ(RV_ERROR_INVALID_ARG, wheel.Schedule(&a, nullptr, CTimeValueWrapper::s_zero, 2));
        EXPECT_EQ(RV_OK, wheel.Schedule(&a, nullptr, CTimeValueWrapper::s_zero, 1));
        EXPECT_EQ(RV_OK, wheel.Schedule(&b, nullptr, CTimeValueWrapper::s_zero, 1));
        // The second zero-delay entry joins the run message already pending rather than posting
        // another.
        EXPECT_EQ(1u, target.GetPendingCount()); // one run message for both
        CMsgQueueBase::MsgsType batch;
        target.PopPendingMsgs(batch);
        // The run message calls OnMsgHandled, which fires the entries in the order they were
        // scheduled.
        target.ProcessMsgs(batch);
        EXPECT_EQ(std::vector<std::string>({"a", "b"}), log);
        // A wheel destroyed with its run message still queued is skipped.
        wheel.Schedule(&a, nullptr, CTimeValueWrapper::s_zero, 1);
    }
    CMsgQueueBase::MsgsType batch;
    target.PopPendingMsgs(batch);
    target.ProcessMsgs(batch);
    // The message from the destroyed wheel finds the queue gone, so the log still holds only a and
    // b.
    EXPECT_EQ(2u, log.size());
    // A stopped target refuses the entry.
    target.SetStopped();
    CCalendarTimerQueue wheel(10, 1000, &target);
    // The refused entry is not kept, so cancelling it reports RV_ERROR_NOT_FOUND.
    EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, wheel.Schedule(&a, nullptr, CTimeValueWrapper::s_zero, 1));
    EXPECT_EQ(RV_ERROR_NOT_FOUND, wheel.Cancel(&a));
}

TEST_F(TimerQueueTest, CalendarIntervalBeyondTheSpanIsCut) {
    CCondVariableMsgQueue target;
    // A 5 s interval exceeds the 200 ms span; Schedule still succeeds, logs to stderr and shortens
    // the interval so it fires within 20 ticks.
    CCalendarTimerQueue wheel(10, 200, &target); // 20 slots
    CProbeHandler far(nullptr, "far");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RV_OK, wheel.Schedule(&far, nullptr, CTimeValueWrapper(5, 0), 1));
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, out.find("exceed max interval. interval_s=5")) << out;
    for (int tick = 0; tick < 20; ++tick)
        wheel.TimerTick();
    EXPECT_EQ(1, far.fired);
}

} // namespace timer_queue_test
