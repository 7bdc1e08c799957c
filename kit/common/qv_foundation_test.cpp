/*
 * Tests the kit's dispatch wrappers, the interval counter, the foundation helpers, the
 * notification manager and the heart thread. Tests that need the main queue pump
 * os::RunLoop::main() with a 5-second limit, so blocks queued to it actually run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "kit/common/diagnosis/qv_report_records.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_foundation_ext.h"
#include "kit/common/qv_notification_manager.h"
#include "kit/common/qv_thread.h"
#include "kit/common/qv_time_interval_log.h"
#include "os/run_loop.h"

namespace {

using namespace std::chrono_literals;

// The first block runs on the main thread, so its nested dispatch runs inline and 0 is recorded.
// The three blocks queued from the other thread run later, in order, giving 0, 1, 2, 3.
TEST(QVDispatchMainQueue, InlineOnTheMainThreadQueuedInOrderFromOthers) {
    QVDispatchMainQueue& q = QVDispatchMainQueue::sharedDispatchMainQueue();
    std::vector<int> order;
    std::atomic<bool> queuedFromThread{false};
    bool ranInline = false;
    os::DispatchQueue::main()->async([&] {
        q.dispatchMainQueue([&] { ranInline = true; });
        order.push_back(ranInline ? 0 : -1);
    });
    std::thread other([&] {
        for (int i = 1; i <= 3; ++i) {
            q.dispatchMainQueue([&order, i] { order.push_back(i); });
        }
        queuedFromThread = true;
    });
    other.join();
    EXPECT_TRUE(queuedFromThread.load());
    // Pumps the main run loop until all four entries are in or 5 s pass.
    EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return order.size() == 4; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(QVDispatchMainQueue, AnotherWrappersQueueIsNotTheMainThread) {
    QVDispatchQueue worker;
    // Gives the wrapper its own queue before work is sent to it.
    worker.defaultDispatchQueue();
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    std::thread::id workerThread;
    std::thread::id callbackThread;
    // Guards the two thread ids, which are written on the worker and main threads and read here.
    std::mutex ids;
    worker.dispatchQueue([&] {
        {
            std::lock_guard<std::mutex> lock(ids);
            workerThread = std::this_thread::get_id();
        }
        // Called from the worker thread, so the block must be posted to main rather than run
        // inline.
        QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([&] {
            ranOnMain = os::DispatchQueue::main()->isCurrent();
            {
                std::lock_guard<std::mutex> lock(ids);
                callbackThread = std::this_thread::get_id();
            }
            done = true;
        });
    });
    EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return done.load(); }, 5s));
    EXPECT_TRUE(ranOnMain.load());
    std::lock_guard<std::mutex> lock(ids);
    EXPECT_NE(callbackThread, workerThread); // not run inline on the worker's thread
}

TEST(QVDispatchQueue, ReplacingTheQueueWaitsForWorkQueuedBefore) {
    QVDispatchQueue wrapper;
    auto first = wrapper.defaultDispatchQueue();
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        wrapper.dispatchQueue([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    }
    auto second = os::DispatchQueue::create("second");
    // Replacing the queue blocks until all 20 earlier blocks have run, so the count is complete on
    // the next line.
    wrapper.setDispatchQueue(second);
    EXPECT_EQ(ran.load(), 20);
    // From its own queue the replacement does not wait for itself.
    std::atomic<bool> replaced{false};
    // The replacement runs on the queue being replaced; waiting for that queue from inside it
    // would block forever.
    wrapper.dispatchQueue([&] {
        wrapper.setDispatchQueue(first);
        replaced = true;
    });
    // An empty sync on second returns only after the earlier block has finished.
    second->sync([] {});
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(wrapper.dispatchQueue(), first);
}

// Window of 10 s from the first call; calls inside it only count.
TEST(QVTimeIntervalLog, ReportsOncePerWindowWithTheClosingCall) {
    double now = 1000.0;
    QVTimeIntervalLog counter;
    counter.setClock([&] { return now; });
    std::vector<int64_t> reports;
    // The 25 calls run from 1000.0 to 1009.0 s, all inside the window.
    for (int i = 0; i < 25; ++i) {
        now = 1000.0 + i * 9.0 / 24;
        counter.logCount([&](int64_t n) { reports.push_back(n); });
    }
    EXPECT_TRUE(reports.empty());
    // 10.5 s after the start: this 26th call closes the window, reports 26 and resets total to 0.
    now = 1010.5;
    counter.logCount([&](int64_t n) { reports.push_back(n); });
    EXPECT_EQ(reports, (std::vector<int64_t>{26}));
    EXPECT_EQ(counter.timeInterval(), 10);
    EXPECT_EQ(counter.total, 0);
}

// Test vectors from RFC 1321.
TEST(QVFoundationExt, Md5MatchesRfc1321) {
    EXPECT_EQ(qvMD5String(std::string()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(qvMD5String(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(qvMD5String(std::string("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(QVFoundationExt, ReportRecordsBecomeNestedDictionaries) {
    QVReport report;
    report.timeStr = "2024";
    report.app = std::make_shared<QVPApp>();
    report.app->name = "demo";
    nlohmann::json d = QVJSONExt::getDictionaryFromObject_Ext(report);
    EXPECT_EQ(d, nlohmann::json({{"timeStr", "2024"}, {"app", {{"name", "demo"}}}}));
    // Dumping a record and parsing the text back gives the same dictionary.
    EXPECT_EQ(QVJSONExt::dictionaryWithJsonString(QVJSONExt::getJSON_Ext(report)), d);
    std::vector<std::string> lines;
    auto previous = os::setLogSink([&](const std::string& l) { lines.push_back(l); });
    EXPECT_TRUE(QVJSONExt::dictionaryWithJsonString(std::string("not json")).is_null());
    // Missing text returns null without logging, so only the bad text and the deep text add lines.
    EXPECT_TRUE(QVJSONExt::dictionaryWithJsonString(std::nullopt).is_null());
    // Nested past the bound: refused before a copy could recurse that deep.
    const size_t deep = 100000;
    EXPECT_TRUE(
        QVJSONExt::dictionaryWithJsonString(std::string(deep, '[') + std::string(deep, ']')).is_null());
    os::setLogSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("json解析失败：", 0), 0u);
}

// Out-of-range access is expected to log and return nothing, never to throw.
TEST(QVFoundationExt, GuardedArrayAccess) {
    std::vector<int> two{10, 20};
    std::vector<std::string> lines;
    auto previous = os::setLogSink([&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(qvSafeObjectAtIndex(two, 2), nullptr);
    EXPECT_EQ(*qvSafeObjectAtIndex(two, 1), 20);
    // The length is cut at the end: [1, 6) becomes {20}.
    EXPECT_EQ(qvSafeSubarray(two, 1, 5), (std::vector<int>{20}));
    // location equal to size with a nonzero length is refused; with length 0 it is an empty array.
    EXPECT_FALSE(qvSafeSubarray(two, 2, 1).has_value());
    EXPECT_EQ(qvSafeSubarray(two, 2, 0), std::vector<int>());
    // The missing entry at index 1 is dropped and logged.
    EXPECT_EQ(qvArrayWithObjects<int>({1, std::nullopt, 3}), (std::vector<int>{1, 3}));
    os::setLogSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("NSArray invalid index:[2]"), std::string::npos);
    EXPECT_NE(lines[1].find("atIndex:[1]"), std::string::npos);
}

// One observer registered under two names; a single removal must detach it from both.
TEST(QVNotificationManager, RemovesTheObserverFromEveryRecordedName) {
    QVNotificationManager manager;
    int observer = 0;
    int calls = 0;
    manager.addObserver(
        &observer, [&](const os::Notification&) { ++calls; }, std::string("qv.a"), nullptr);
    manager.addObserver(
        &observer, [&](const os::Notification&) { ++calls; }, std::string("qv.b"), nullptr);
    os::NotificationCenter::defaultCenter().postNotification("qv.a");
    os::NotificationCenter::defaultCenter().postNotification("qv.b");
    EXPECT_EQ(calls, 2);
    manager.removeAllObservers(&observer);
    os::NotificationCenter::defaultCenter().postNotification("qv.a");
    os::NotificationCenter::defaultCenter().postNotification("qv.b");
    EXPECT_EQ(calls, 2);
    // The recorded names remain after removal.
    EXPECT_EQ(manager.registeredNotifications().size(), 2u);
}

TEST(QVThread, OneThreadThatWaitsForWork) {
    // heartThread returns one shared instance.
    QVThread& t = QVThread::heartThread();
    EXPECT_EQ(&t, &QVThread::heartThread());
    std::atomic<int> ran{0};
    std::atomic<bool> onThread{false};
    for (int i = 0; i < 3; ++i) {
        t.perform([&] {
            onThread = QVThread::heartThread().isCurrent();
            ++ran;
        });
    }
    // Polls for up to about 5 s for the three blocks to run.
    for (int waited = 0; ran.load() < 3 && waited < 5000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 3);
    EXPECT_TRUE(onThread.load());
    // Idle, the thread blocks instead of spinning: across 100 ms of wall time
    // it uses next to no CPU time of its own.
    auto cpuNow = [&] {
        std::atomic<double> seconds{-1};
        t.perform([&] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            seconds = ts.tv_sec + ts.tv_nsec / 1e9;
        });
        while (seconds.load() < 0) {
            std::this_thread::sleep_for(1ms);
        }
        return seconds.load();
    };
    double before = cpuNow();
    std::this_thread::sleep_for(100ms);
    double after = cpuNow();
    // Less than 50 ms of CPU over 100 ms idle shows the thread blocks instead of spinning.
    EXPECT_LT(after - before, 0.05);
}

} // namespace
