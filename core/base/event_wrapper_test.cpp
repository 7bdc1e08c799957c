/*
 * Tests the event through its public calls and through a subclass that reads the waiter count and
 * broadcasts the condition variable without changing any state. It then tests the condition
 * variable's WaitUntil and deadline helpers. Table cases run a sequence of Signal, Pulse and
 * Reset, followed by zero-time waits. Threaded cases park three waiters, release them, and count
 * how many returned. Waiter counts are read under the event's own mutex, so the tests can step in
 * without sleeping.
 */
#include "core/base/event_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/condition_var_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// A zero time-out turns TimedWait into a poll of the event's current state.
const CTimeValueWrapper kNoWait(0, 0);

// Reaches the event's inner state, to wait for blocked waiters and to wake the
// condition variable without signalling the event (a spurious wake-up).
class CProbeEvent : public CEventWrapper {
public:
    using CEventWrapper::CEventWrapper;
    int Waiters() {
        CLockObjT<CMutexWrapper> guard(m_mutex);
        return m_waiters;
    }
    // Spins until exactly n threads are inside WaitImpl. A waiter counts from its increment under
    // the mutex until the decrement after it wakes.
    void WaitForWaiters(int n) {
        while (Waiters() != n)
            std::this_thread::yield();
    }
    // Broadcasts under the mutex without touching any flag or counter, so each waiter's release
    // test is unchanged and the waiter must block again.
    void SpuriousWake() {
        CLockObjT<CMutexWrapper> guard(m_mutex);
        m_cond.Broadcast();
    }
};

TEST(EventWrapperTest, ResetKindsWithoutWaiters) {
    struct Case {
        const char* name;
        BYTE manual;
        BYTE initial;
        std::string ops;        // S signal, P pulse, R reset
        std::vector<int> waits; // results of successive zero-time waits
    };
    const int T = RV_ERROR_TIMEOUT;
    // Example for "SS" on a fresh auto event: both Signals find no waiters and only set the flag,
    // so the first poll takes it and the second times out.
    const Case cases[] = {
        {"manual unset", TRUE, FALSE, "", {T}},
        {"manual signal stays set", TRUE, FALSE, "S", {0, 0, 0}},
        {"manual created set", TRUE, TRUE, "", {0, 0}},
        {"manual pulse unsets", TRUE, TRUE, "P", {T}},
        {"manual reset unsets", TRUE, FALSE, "SR", {T}},
        {"auto signal admits one", FALSE, FALSE, "S", {0, T}},
        {"auto signals do not add up", FALSE, FALSE, "SS", {0, T}},
        {"auto created set", FALSE, TRUE, "", {0, T}},
        {"auto pulse without waiter", FALSE, FALSE, "P", {T}},
        {"auto pulse clears set", FALSE, TRUE, "P", {T}},
    };
    for (const Case& c : cases) {
        CEventWrapper event(c.manual, c.initial, "probe");
        for (char op : c.ops) {
            if (op == 'S')
                EXPECT_EQ(event.Signal(), 0);
            else if (op == 'P')
                EXPECT_EQ(event.Pulse(), 0);
            else
                EXPECT_EQ(event.Reset(), 0);
        }
        for (size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_EQ(event.TimedWait(kNoWait), c.waits[i]) << c.name << " wait " << i;
    }
}

TEST(EventWrapperTest, ReleasesWaitersByKind) {
    struct Case {
        const char* name;
        BYTE manual;
        bool pulse;
        int releasedByFirst; // waiters of 3 released by the first Signal/Pulse
        int endResult;       // zero-time wait afterwards
    };
    const Case cases[] = {
        {"manual signal wakes all, stays set", TRUE, false, 3, 0},
        {"manual pulse wakes all, ends unset", TRUE, true, 3, RV_ERROR_TIMEOUT},
        {"auto signal wakes one", FALSE, false, 1, RV_ERROR_TIMEOUT},
        {"auto pulse wakes one", FALSE, true, 1, RV_ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        CProbeEvent event(c.manual, FALSE);
        std::atomic<int> returned{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                EXPECT_EQ(event.Wait(), 0);
                returned++;
            });
        }
        // The release comes only after all three threads are blocked. An earlier auto Signal would
        // set the flag instead of testing admission.
        event.WaitForWaiters(3);
        c.pulse ? event.Pulse() : event.Signal();
        // Waits first for the released threads to leave WaitImpl and then for their returns to be
        // counted, so the check below sees stable numbers.
        event.WaitForWaiters(3 - c.releasedByFirst);
        while (returned.load() != c.releasedByFirst)
            std::this_thread::yield();
        // The rest are still blocked: nobody admitted them.
        EXPECT_EQ(event.Waiters(), 3 - c.releasedByFirst) << c.name;
        // Each Pulse admits one more auto waiter or wakes every manual waiter present. It repeats
        // because a Pulse with no admissible waiter does nothing.
        while (returned.load() != 3) {
            event.Pulse();
            std::this_thread::yield();
        }
        for (auto& t : waiters)
            t.join();
        // A manual Signal leaves the flag set, so this poll succeeds. Pulse clears the flag, and
        // an auto Signal with waiters admits one instead of setting it.
        EXPECT_EQ(event.TimedWait(kNoWait), c.endResult) << c.name;
    }
}

TEST(EventWrapperTest, TimedWaitTimesOut) {
    CEventWrapper event(FALSE, FALSE);
    EXPECT_EQ(event.TimedWait(CTimeValueWrapper(0, 50000)), RV_ERROR_TIMEOUT);
    CEventWrapper manual(TRUE, FALSE);
    EXPECT_EQ(manual.TimedWait(CTimeValueWrapper(0, 20000)), RV_ERROR_TIMEOUT);
}

TEST(EventWrapperTest, SpuriousWakeUpsDoNotReleaseWaits) {
    for (BYTE manual : {TRUE, FALSE}) {
        CProbeEvent event(manual, FALSE);
        std::atomic<bool> stop{false};
        std::thread spammer([&] {
            while (!stop.load()) {
                event.SpuriousWake();
                std::this_thread::yield();
            }
        });
        // With broadcasts arriving throughout, the 100 ms wait still times out, because every
        // wake-up finds its release test false.
        EXPECT_EQ(event.TimedWait(CTimeValueWrapper(0, 100000)), RV_ERROR_TIMEOUT);

        std::atomic<bool> signalled{false};
        bool returnedAfterSignal = false;
        std::thread waiter([&] {
            EXPECT_EQ(event.Wait(), 0);
            // This is true only when the release came from the Signal below and not from a
            // broadcast.
            returnedAfterSignal = signalled.load();
        });
        event.WaitForWaiters(1);
        for (int i = 0; i < 100; ++i)
            event.SpuriousWake();
        stop = true;
        spammer.join();
        signalled = true;
        event.Signal();
        waiter.join();
        EXPECT_TRUE(returnedAfterSignal) << "manual=" << int(manual);
    }
}

TEST(ConditionVarWrapperTest, WaitUntilLoopsToPredicateOrDeadline) {
    CMutexWrapper mutex;
    CConditionVarWrapper cond(mutex);
    bool ready = false;
    CLockObjT<CMutexWrapper> guard(mutex);
    const CTimeValueWrapper shortWait(0, 30000);
    // WaitUntil with a predicate that stays false runs to the 30 ms deadline, and a single plain
    // Wait reports the time-out the same way.
    EXPECT_EQ(cond.WaitUntil([&] { return ready; }, &shortWait), RV_ERROR_TIMEOUT);
    EXPECT_EQ(cond.Wait(&shortWait), RV_ERROR_TIMEOUT);

    std::thread setter([&] {
        CLockObjT<CMutexWrapper> g(mutex);
        ready = true;
        cond.Signal();
    });
    // The setter blocks on the mutex until the wait releases it, so ready turns true only while
    // this thread waits.
    EXPECT_EQ(cond.WaitUntil([&] { return ready; }), RV_OK);
    guard.UnLock();
    setter.join();
}

TEST(ConditionVarWrapperTest, NoLimitTimeOutsWaitForTheSignal) {
    CMutexWrapper mutex;
    CConditionVarWrapper cond(mutex);
    timespec ts;
    // Null and the maximum time value both give no deadline, which means waiting without limit. A
    // finite time-out fills the given timespec and returns it.
    EXPECT_EQ(CConditionVarWrapper::MakeDeadline(nullptr, ts), nullptr);
    EXPECT_EQ(CConditionVarWrapper::MakeDeadline(&CTimeValueWrapper::s_max, ts), nullptr);
    const CTimeValueWrapper second(1, 0);
    EXPECT_EQ(CConditionVarWrapper::MakeDeadline(&second, ts), &ts);
}

// Deadlines are taken on CLOCK_MONOTONIC: stepping the wall clock cannot move
// them. The deadline lies between two monotonic readings plus the time-out,
// which the wall clock (decades apart from the monotonic one) never does.
TEST(ConditionVarWrapperTest, DeadlineRunsOnTheMonotonicClock) {
    auto usec = [](clockid_t id) {
        timespec t;
        clock_gettime(id, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    };
    const CTimeValueWrapper timeout(2, 500000);
    int64_t before = usec(CLOCK_MONOTONIC);
    timespec dl = CConditionVarWrapper::ComputeDeadline(timeout);
    int64_t after = usec(CLOCK_MONOTONIC);
    int64_t deadline = int64_t(dl.tv_sec) * 1000000 + dl.tv_nsec / 1000;
    // Example: 2 s plus 500000 µs is 2500000 µs, so the deadline must lie between the two
    // monotonic readings shifted by that amount.
    EXPECT_GE(deadline, before + timeout.GetTotalInUsec());
    EXPECT_LE(deadline, after + timeout.GetTotalInUsec());
    EXPECT_GE(dl.tv_nsec, 0);
    EXPECT_LT(dl.tv_nsec, 1000000000);
}

} // namespace
