/*
 * Exercises QVHeartbeat over QVTimerHeartbeat. Most cases drive a private source with a manual
 * clock and compare the recorded order of tasks and callbacks. One case feeds a fast steady clock
 * from several producer threads, and one checks the process-wide source. recorder wraps a name in
 * a new block that appends it to m_events, and the thread set shows where the blocks ran.
 */
#include "kit/heartbeat/qv_heartbeat.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/heartbeat/qv_heartbeat_factory.h"
#include "kit/heartbeat/qv_timer_heartbeat.h"
#include "os/log.h"

namespace {

using namespace std::chrono_literals;

// A tick source driven by hand and a thread-safe record of what ran.
class HeartbeatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process-wide heartbeat, once started by an earlier case, keeps
        // its thread: count only the threads this case starts.
        m_threadsBefore = QVTimerHeartbeat::liveTickThreads();
        // The manual clock makes each tick wait for the test, so the recorded order is the same on
        // every run.
        m_clock = std::make_shared<QVManualTickClock>();
        m_source = std::make_shared<QVTimerHeartbeat>(m_clock);
        m_heartbeat = std::make_unique<QVHeartbeat>(m_source);
    }
    void TearDown() override {
        // Both owners must let go before the source is destroyed; its destructor stops and joins
        // the thread, so none of this case's threads may remain.
        m_heartbeat.reset();
        m_source.reset();
        EXPECT_EQ(ownTickThreads(), 0);
    }
    int ownTickThreads() const { return QVTimerHeartbeat::liveTickThreads() - m_threadsBefore; }

    QVHeartbeatBlock recorder(const std::string& name) {
        // Each call makes a new block, so two recorders with the same name are different objects.
        return QVMakeHeartbeatBlock([this, name] { record(name); });
    }
    void record(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(name);
        m_threads.insert(std::this_thread::get_id());
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    using V = std::vector<std::string>;

    int m_threadsBefore = 0;
    std::shared_ptr<QVManualTickClock> m_clock;
    std::shared_ptr<QVTimerHeartbeat> m_source;
    std::unique_ptr<QVHeartbeat> m_heartbeat;
    std::mutex m_mutex;
    std::vector<std::string> m_events;   // guarded by m_mutex
    std::set<std::thread::id> m_threads; // guarded by m_mutex
};

// Four ticks for three tasks: each tick runs one task, then c1 and c2 in registration order, and
// the fourth tick runs only the callbacks. All of it runs on one tick thread, never on the test
// thread.
TEST_F(HeartbeatTest, TasksRunOnePerTickInOrderEachFollowedByEveryCallback) {
    m_heartbeat->startHeartbeat();
    m_heartbeat->setCastHeartbeat(recorder("c1"));
    m_heartbeat->setCastHeartbeat(recorder("c2"));
    EXPECT_TRUE(m_heartbeat->addTask(recorder("t1")));
    EXPECT_TRUE(m_heartbeat->addTask(recorder("t2")));
    EXPECT_TRUE(m_heartbeat->addTask(recorder("t3")));
    ASSERT_TRUE(m_clock->tick(4));
    EXPECT_EQ(events(), (V{"t1", "c1", "c2", "t2", "c1", "c2", "t3", "c1", "c2", "c1", "c2"}));
    ASSERT_EQ(threads().size(), 1u);
    EXPECT_NE(*threads().begin(), std::this_thread::get_id());
}

// Before the start, the source refuses tasks, yet a callback registered then runs from the first
// tick. A null block is refused even while running.
TEST_F(HeartbeatTest, ATaskBeforeTheFirstStartIsRefusedButACallbackWaitsForTheStart) {
    EXPECT_FALSE(m_heartbeat->addTask(recorder("early")));
    m_heartbeat->setCastHeartbeat(recorder("c"));
    m_heartbeat->startHeartbeat();
    ASSERT_TRUE(m_clock->tick());
    EXPECT_EQ(events(), (V{"c"}));
    EXPECT_FALSE(m_heartbeat->addTask(QVHeartbeatBlock()));
}

TEST_F(HeartbeatTest, TheSameObjectTwiceRunsOnceAndOnlyRealChangesAreLogged) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Captures log lines; the previous sink is put back before the assertions.
    auto previous = os::setLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    });
    m_heartbeat->startHeartbeat();
    QVHeartbeatBlock cb = recorder("c");
    QVHeartbeatBlock task = recorder("t");
    // Trace: cb is stored and logged once (size:1), and the unknown removal logs nothing. The
    // first tick erases both entries of task and records t,c. Tick 2 records c. The removal logs
    // size:0, and tick 3 records nothing.
    m_heartbeat->setCastHeartbeat(cb);
    m_heartbeat->setCastHeartbeat(cb);
    m_heartbeat->removeCastHeartbeat(recorder("never registered"));
    m_heartbeat->addTask(task);
    m_heartbeat->addTask(task);
    ASSERT_TRUE(m_clock->tick(2));
    m_heartbeat->removeCastHeartbeat(cb);
    ASSERT_TRUE(m_clock->tick());
    os::setLogSink(previous);
    EXPECT_EQ(events(), (V{"t", "c", "c"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("size:1"), std::string::npos);
    EXPECT_NE(lines[1].find("size:0"), std::string::npos);
}

TEST_F(HeartbeatTest, ACallbackRemovingItselfFinishesThisTickOnly) {
    m_heartbeat->startHeartbeat();
    // The block holds only a weak pointer to the holder of itself, so it can find and remove
    // itself without owning itself.
    auto self = std::make_shared<QVHeartbeatBlock>();
    *self = QVMakeHeartbeatBlock([this, weak = std::weak_ptr<QVHeartbeatBlock>(self)] {
        record("before");
        if (auto s = weak.lock()) {
            m_heartbeat->removeCastHeartbeat(*s);
        }
        record("after");
    });
    m_heartbeat->setCastHeartbeat(*self);
    m_heartbeat->setCastHeartbeat(recorder("other"));
    // Tick 1 runs the list copied before the removal, so both callbacks run; tick 2 runs only
    // other.
    ASSERT_TRUE(m_clock->tick(2));
    EXPECT_EQ(events(), (V{"before", "after", "other", "other"}));
}

// a queues nested during tick 1, behind b: tick 1 runs a, tick 2 runs b, tick 3 runs nested.
TEST_F(HeartbeatTest, ATaskQueuedByATaskRunsAfterThoseQueuedBefore) {
    m_heartbeat->startHeartbeat();
    m_heartbeat->addTask([this] {
        record("a");
        m_heartbeat->addTask(recorder("nested"));
    });
    m_heartbeat->addTask(recorder("b"));
    ASSERT_TRUE(m_clock->tick(3));
    EXPECT_EQ(events(), (V{"a", "b", "nested"}));
}

// The restart drops pending, addTask answers false while stopped, and the second start is a no-op.
// Trace: tick 1 runs fresh then c, ticks 2 and 3 run only c. The stop joined the first thread, so
// one thread is left.
TEST_F(HeartbeatTest, StopThenStartDropsPendingTasksKeepsCallbacksAndLeavesOneThread) {
    m_heartbeat->startHeartbeat();
    m_heartbeat->setCastHeartbeat(recorder("c"));
    m_heartbeat->addTask(recorder("pending"));
    m_heartbeat->stopHeartbeat();
    EXPECT_FALSE(m_heartbeat->addTask(recorder("while stopped")));
    m_heartbeat->startHeartbeat();
    m_heartbeat->startHeartbeat(); // a second start changes nothing
    EXPECT_EQ(ownTickThreads(), 1);
    m_heartbeat->addTask(recorder("fresh"));
    ASSERT_TRUE(m_clock->tick(3));
    EXPECT_EQ(events(), (V{"fresh", "c", "c", "c"}));
    EXPECT_EQ(threads().size(), 1u);
    EXPECT_EQ(ownTickThreads(), 1);
}

TEST_F(HeartbeatTest, StopAndStartFromATaskNeverOverlapTicks) {
    m_heartbeat->startHeartbeat();
    // The task stops the source from its own tick thread, so that thread is retired, not joined.
    // The start then makes a new thread, which runs the task queued after it.
    m_heartbeat->addTask([this] {
        m_heartbeat->stopHeartbeat();
        m_heartbeat->startHeartbeat();
        m_heartbeat->addTask(recorder("after restart"));
    });
    // Only the next tick's result is asserted.
    m_clock->tick(1);
    ASSERT_TRUE(m_clock->tick(1));
    EXPECT_EQ(events(), (V{"after restart"}));
    m_source->stopHeartbeat();
    m_source->startHeartbeat(); // joins the thread that stopped itself
    EXPECT_EQ(ownTickThreads(), 1);
}

// 200 microseconds per tick; 100 tasks from 4 threads take 100 ticks. Only each thread's own order
// is checked, since the queue keeps insertion order while the producers interleave.
TEST(HeartbeatSteadyClock, TasksFromSeveralThreadsKeepEachThreadsOrder) {
    auto source = std::make_shared<QVTimerHeartbeat>(std::make_shared<QVSteadyTickClock>(200us));
    QVHeartbeat heartbeat(source);
    heartbeat.startHeartbeat();
    constexpr int kThreads = 4;
    constexpr int kTasks = 25;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                heartbeat.addTask([&, t, i] {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[t].push_back(i);
                    ++ran;
                });
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Waits for every task, giving up after about 10000 sleeps of 1 ms so a failure still ends the
    // case.
    for (int waited = 0; ran.load() < kThreads * kTasks && waited < 10000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    heartbeat.stopHeartbeat();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kTasks));
        for (int i = 0; i < kTasks; ++i) {
            EXPECT_EQ(seen[t][i], i);
        }
    }
}

TEST(HeartbeatProcessWide, FacadesShareOneSourceAndFreeingOneStopsNothing) {
    // The factory hands out one shared source. Dropping a facade leaves it ticking, so the
    // callback keeps counting.
    EXPECT_EQ(QVHeartbeatFactory::instanceHeartbeat(), QVHeartbeatFactory::instanceHeartbeat());
    std::atomic<int> ticks{0};
    auto cb = QVMakeHeartbeatBlock([&] { ++ticks; });
    QVHeartbeat keeper;
    {
        QVHeartbeat first;
        first.startHeartbeat();
        first.setCastHeartbeat(cb);
    }
    int atFree = ticks.load();
    // Counts three more ticks after the facade is gone, with the same bounded wait.
    for (int waited = 0; ticks.load() < atFree + 3 && waited < 10000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(ticks.load(), atFree + 3);
    // Removal through another facade reaches the same source; without it, cb, which refers to the
    // local ticks, would keep running after the case returns.
    keeper.removeCastHeartbeat(cb);
}

} // namespace
