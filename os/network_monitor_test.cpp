// The reachability monitor over the routing table of a network namespace of
// the test's own: interfaces named like a Wi-Fi and a cellular one, the
// default route added, moved and removed.
#include "os/network_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "os/notification_center.h"
#include "testing/net_namespace.h"

namespace {

// The statuses read at each change notification of one monitor.
class StatusRecorder {
public:
    explicit StatusRecorder(os::NetworkMonitor& monitor) : m_monitor(monitor) {
        os::NotificationCenter::defaultCenter().addObserver(
            this, std::string(os::kReachabilityChangedNotification), &monitor,
            [this](const os::Notification&) {
                const int64_t s = m_monitor.currentReachabilityStatus();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_statuses.push_back(s);
                m_changed.notify_all();
            });
    }
    ~StatusRecorder() { os::NotificationCenter::defaultCenter().removeObserver(this); }
    // Waits for the n-th notification; the statuses seen so far.
    std::vector<int64_t> WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_statuses.size() >= n; });
        return m_statuses;
    }

private:
    os::NetworkMonitor& m_monitor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int64_t> m_statuses; // guarded by m_mutex
};

TEST(NetworkMonitorTest, FollowsTheDefaultRouteAcrossInterfaceClasses) {
    qvtest::NetNamespace ns;
    if (!ns.Make()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    // Each veth end's peer stays in the namespace, so both ends are up.
    ASSERT_TRUE(ns.Ip("link add wlq0 type veth peer name wlp0"));
    ASSERT_TRUE(ns.Ip("link add wwq0 type veth peer name wwp0"));
    for (const char* dev : {"wlq0", "wlp0", "wwq0", "wwp0"}) {
        ASSERT_TRUE(ns.Ip(std::string("link set ") + dev + " up"));
    }
    ASSERT_TRUE(ns.Ip("addr add 10.77.1.1/24 dev wlq0"));
    ASSERT_TRUE(ns.Ip("addr add 10.77.2.1/24 dev wwq0"));

    std::shared_ptr<os::NetworkMonitor> monitor;
    ASSERT_TRUE(ns.Inside([&] { monitor = os::NetworkMonitor::reachabilityForInternetConnection(); }));
    ASSERT_NE(monitor, nullptr);
    // Read from this thread, outside the namespace: the monitor's sockets
    // are the namespace's.
    EXPECT_EQ(monitor->currentReachabilityStatus(), os::NetworkMonitor::NotReachable);
    EXPECT_EQ(monitor->defaultRouteInterface(), "");
    StatusRecorder recorder(*monitor);
    ASSERT_TRUE(monitor->startNotifier());
    ASSERT_TRUE(monitor->startNotifier()) << "a second start changes nothing";

    ASSERT_TRUE(ns.Ip("route add default via 10.77.1.2 dev wlq0"));
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<int64_t>{1}));
    EXPECT_EQ(monitor->defaultRouteInterface(), "wlq0");
    ASSERT_TRUE(ns.Ip("route replace default via 10.77.2.2 dev wwq0"));
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<int64_t>{1, 2}));
    ASSERT_TRUE(ns.Ip("route replace default via 10.77.1.2 dev wlq0"));
    EXPECT_EQ(recorder.WaitFor(3), (std::vector<int64_t>{1, 2, 1}));
    // A second default route with a higher metric is not the one in use.
    ASSERT_TRUE(ns.Ip("route add default via 10.77.2.2 dev wwq0 metric 500"));
    ASSERT_TRUE(ns.Ip("route del default via 10.77.1.2 dev wlq0"));
    EXPECT_EQ(recorder.WaitFor(4), (std::vector<int64_t>{1, 2, 1, 2}));
    ASSERT_TRUE(ns.Ip("route del default"));
    EXPECT_EQ(recorder.WaitFor(5), (std::vector<int64_t>{1, 2, 1, 2, 0}));

    // The classes are settings: the cellular prefix now names wlq0's class.
    ASSERT_TRUE(ns.Ip("route add default via 10.77.1.2 dev wlq0"));
    EXPECT_EQ(recorder.WaitFor(6).back(), 1);
    monitor->setWifiPrefixes({"en"});
    monitor->setCellularPrefixes({"wl"});
    EXPECT_EQ(monitor->currentReachabilityStatus(), os::NetworkMonitor::ReachableViaWWAN);
    monitor->stopNotifier();
    monitor->stopNotifier();
}

TEST(NetworkMonitorTest, AnInjectedStatusIsPostedAndReadBack) {
    auto monitor = os::NetworkMonitor::reachabilityForInternetConnection();
    ASSERT_NE(monitor, nullptr);
    StatusRecorder recorder(*monitor);
    monitor->setStatusForTesting(2);
    monitor->setStatusForTesting(7); // not a status: handed on as it is
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<int64_t>{2, 7}));
    monitor->setStatusForTesting(std::nullopt);
    EXPECT_GE(monitor->currentReachabilityStatus(), 0);
    EXPECT_LE(monitor->currentReachabilityStatus(), 2);
}

} // namespace
