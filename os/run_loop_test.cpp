/*
 * Tests RunLoop and the dispatch queue and timer wrappers used with it. They cover ordering of
 * posted and delayed work, stop and time-out behaviour, timer invalidation and the release of
 * captures, and which loop or queue reports itself current. They also check the text of the
 * exception thrown by the main-thread check. Tests on RunLoop::main() drive it with runUntil() on
 * the test thread, which counts as the main thread only while it serves.
 */
#include "os/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "os/dispatch_queue.h"
#include "os/dispatch_timer.h"
#include "os/exception.h"

namespace {

using namespace std::chrono_literals;

// Four threads each post items 0 to 199. Ordering only holds per posting thread, so the check is
// that each thread's numbers arrive in sequence. seen needs no lock because every item is expected
// on the serving test thread.
TEST(RunLoop, WorkPostedFromSeveralThreadsRunsOnTheMainLoopInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kItems = 200;
    std::map<int, std::vector<int>> seen; // main thread only
    std::atomic<int> wrongThread{0};
    std::atomic<int> done{0};
    std::thread::id mainId = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                os::DispatchQueue::main()->async([&, t, i] {
                    if (std::this_thread::get_id() != mainId || !os::DispatchQueue::main()->isCurrent()) {
                        ++wrongThread;
                    }
                    seen[t].push_back(i);
                    ++done;
                });
            }
        });
    }
    EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return done.load() == kThreads * kItems; }, 10s));
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrongThread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kItems));
        for (int i = 0; i < kItems; ++i) {
            EXPECT_EQ(seen[t][i], i);
        }
    }
}

// run() consumes the stop flag before waiting, so it returns at once; a stop that was lost would
// hang this test.
TEST(RunLoop, StopBeforeRunIsNotLost) {
    os::RunLoop loop;
    loop.stop();
    loop.run(); // returns at once
    SUCCEED();
}

TEST(RunLoop, RunUntilReportsATimeOut) {
    os::RunLoop loop;
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    // serve() restores the previous runner id on return, so the loop is no longer current once the
    // run is over.
    EXPECT_FALSE(loop.isCurrent());
}

// A stream of work that never lets the queue empty, as on a machine that is
// behind on its callbacks: a run with a time-out still returns on time (it
// used to wait for the stream to stop), and serves the work meanwhile.
TEST(RunLoop, StreamOfWorkDoesNotHoldTheCallerPastItsTimeOut) {
    os::RunLoop loop;
    bool streaming = true;
    int served = 0;
    // Each item reposts itself through the captured std::function variable, so m_work never
    // empties while streaming is set.
    std::function<void()> item = [&] {
        ++served;
        if (streaming)
            loop.post(item);
    };
    loop.post(item);
    loop.post(item);
    // Returns false after about 20 ms even though work is always queued, because serve() checks
    // the deadline before taking work.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    // A later run keeps serving the same stream; more than 1000 items shows the work itself is
    // still served.
    EXPECT_TRUE(loop.runUntil([&] { return served > 1000; }, 20s));
    streaming = false;
    // With streaming cleared, the items still queued run once without reposting, so the queue
    // drains before loop and the captured locals go out of scope.
    loop.runUntil([] { return false; }, 20ms);
}

TEST(RunLoop, RepeatingTimerFiresUntilInvalidatedAndReleasesItsCallback) {
    os::RunLoop loop;
    auto token = std::make_shared<int>(0);
    int fired = 0;
    // token is captured only so its use_count can be checked: once invalidate() releases the
    // callback, the test's own reference is the only one left.
    std::shared_ptr<os::Timer> timer = loop.scheduleTimer(1ms, true, [&fired, token](os::Timer& t) {
        if (++fired == 3) {
            t.invalidate();
        }
    });
    EXPECT_TRUE(loop.runUntil([&] { return !timer->isValid(); }, 5s));
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(token.use_count(), 1); // the invalidated timer let go of its captures
    // Serving another 10 ms shows the re-queued repeat entry of the invalidated timer is dropped
    // rather than fired.
    loop.runUntil([] { return false; }, 10ms);
    EXPECT_EQ(fired, 3);
}

TEST(DispatchQueue, AsyncAfterRunsByDueTimeAndEqualDelaysInCallOrder) {
    auto queue = os::DispatchQueue::create("test.after");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> count{0};
    auto record = [&](int v) {
        return [&, v] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(v);
            ++count;
        };
    };
    // Posted in an order where only the due times give 1, 2, 3, 4; the long
    // delay leaves a loaded machine ample room between the calls.
    queue->asyncAfter(500ms, record(4));
    queue->async(record(1));
    queue->asyncAfter(5ms, record(2));
    queue->asyncAfter(5ms, record(3));
    while (count.load() < 4) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DispatchQueue, EachQueueKnowsOnlyItself) {
    auto a = os::DispatchQueue::create("test.a");
    auto b = os::DispatchQueue::create("test.b");
    bool aOnA = false, bOnA = true, mainOnA = true;
    a->sync([&] {
        aOnA = a->isCurrent();
        bOnA = b->isCurrent();
        mainOnA = os::DispatchQueue::main()->isCurrent();
    });
    EXPECT_TRUE(aOnA);
    EXPECT_FALSE(bOnA);
    EXPECT_FALSE(mainOnA);
    EXPECT_FALSE(a->isCurrent());
}

TEST(DispatchQueue, SyncOnItsOwnQueueRunsInline) {
    auto q = os::DispatchQueue::create("test.sync");
    int steps = 0;
    q->sync([&] {
        // steps ends at 2 only if this inner block runs before steps += 1, which means it runs
        // inline.
        q->sync([&] { steps = 1; });
        steps += 1;
    });
    EXPECT_EQ(steps, 2);
}

TEST(DispatchQueue, WorkQueuedBeforeTheLastReferenceGoesStillRuns) {
    std::atomic<int> ran{0};
    {
        auto q = os::DispatchQueue::create("test.drain");
        for (int i = 0; i < 50; ++i) {
            q->async([&] { ++ran; });
        }
    }
    // The count is read right after the scope closes, so dropping the last reference must not
    // discard the 50 queued items.
    EXPECT_EQ(ran.load(), 50);
}

TEST(DispatchTimer, ResumeSuspendAndCancelAreSafeTwice) {
    auto q = os::DispatchQueue::create("test.timer");
    auto timer = os::DispatchTimer::create(q);
    std::atomic<int> fired{0};
    timer->setTimer(0ms, 1ms);
    timer->setEventHandler([&] { ++fired; });
    timer->resume();
    timer->resume();
    while (fired.load() < 3) {
        std::this_thread::sleep_for(1ms);
    }
    timer->suspend();
    timer->suspend();
    q->sync([] {}); // a firing already queued has run
    int atSuspend = fired.load();
    // A delayed item plus a 10 ms sleep gives a 1 ms timer many chances to fire while suspended;
    // the count must not move.
    q->asyncAfter(10ms, [] {});
    q->sync([] {});
    std::this_thread::sleep_for(10ms);
    q->sync([] {});
    EXPECT_EQ(fired.load(), atSuspend);
    timer->resume();
    while (fired.load() < atSuspend + 2) {
        std::this_thread::sleep_for(1ms);
    }
    timer->cancel();
    timer->cancel();
    q->sync([] {});
    int atCancel = fired.load();
    // Resuming after cancel must not restart the firings.
    timer->resume();
    std::this_thread::sleep_for(10ms);
    q->sync([] {});
    EXPECT_EQ(fired.load(), atCancel);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(DispatchTimer, OneShotFiresOnceOnTheMainQueue) {
    auto timer = os::DispatchTimer::create(os::DispatchQueue::main());
    int fired = 0;
    bool onMain = false;
    timer->setTimer(1ms, 0ms);
    timer->setEventHandler([&] {
        ++fired;
        onMain = os::DispatchQueue::main()->isCurrent();
    });
    timer->resume();
    EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return fired > 0; }, 5s));
    // Serving another 10 ms shows that a one-shot timer, with a zero repeat interval, fires no
    // second time.
    os::RunLoop::main().runUntil([] { return false; }, 10ms);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(onMain);
}

TEST(RunLoop, OnlyTheThreadServingTheMainLoopIsItsCurrentThreadAndPassesTheMainThreadCheck) {
    os::RunLoop& main = os::RunLoop::main();
    EXPECT_FALSE(main.isCurrent()); // not inside run() or runUntil()
    // Outside run() or runUntil() the test thread is not the main loop's runner, so the check
    // throws even on this thread.
    EXPECT_THROW(os::requireMainThread("off the loop"), os::Exception);

    bool insideCurrent = false, insidePassed = false, otherCurrent = true;
    std::string otherName, otherReason, otherWhat;
    bool otherThrew = false, done = false;
    main.post([&] {
        insideCurrent = main.isCurrent();
        try {
            os::requireMainThread("unused");
            insidePassed = true;
        } catch (const os::Exception&) {
        }
        // A second thread, asking while the main loop is being served.
        std::thread([&] {
            // Asked from a second thread while the test thread is inside runUntil: isCurrent()
            // compares against the serving thread's id, so it answers false here.
            otherCurrent = main.isCurrent();
            try {
                os::requireMainThread("swf thread not in main5");
            } catch (const os::Exception& e) {
                otherThrew = true;
                otherName = e.name();
                otherReason = e.reason();
                otherWhat = e.what();
            }
        }).join();
        done = true;
    });
    ASSERT_TRUE(main.runUntil([&] { return done; }, 5s));
    EXPECT_TRUE(insideCurrent);
    EXPECT_TRUE(insidePassed);
    EXPECT_FALSE(otherCurrent);
    EXPECT_TRUE(otherThrew);
    EXPECT_EQ(otherName, "thread error");
    EXPECT_EQ(otherReason, "swf thread not in main5");
    EXPECT_EQ(otherWhat, "thread error: swf thread not in main5");
    EXPECT_FALSE(main.isCurrent());
}

} // namespace
