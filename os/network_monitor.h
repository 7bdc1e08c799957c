// Network reachability (the platform's reachability monitor role), read from
// the kernel's routing table over rtnetlink: not reachable without a default
// route; reachable over the cellular network when the preferred default
// route leaves through an interface named like a cellular one; otherwise
// reachable over the local network ("Wi-Fi"), as the platform counts every
// route that is not cellular. The name prefixes of both classes are settings.
//
// The monitor's sockets belong to the network namespace of the thread that
// makes it. While its notifier runs, a thread of its own follows the link,
// address and route groups and posts kReachabilityChangedNotification on the
// default notification center (sender: the monitor) whenever the status
// changed. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace os {

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class NetworkMonitor {
public:
    enum Status : int64_t { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    // A monitor of the route to the internet; null when no routing socket
    // can be opened.
    static std::shared_ptr<NetworkMonitor> reachabilityForInternetConnection();
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Defaults: "wl", "en", "eth" and "ww".
    void setWifiPrefixes(std::vector<std::string> prefixes);
    void setCellularPrefixes(std::vector<std::string> prefixes);

    // Starts following the kernel's changes; true when running. A second
    // start does nothing.
    bool startNotifier();
    // Stops and joins the notifier thread; stopping a stopped one does nothing.
    void stopNotifier();
    // The status now, a Status value (the injected one, whatever it is,
    // while one is set).
    int64_t currentReachabilityStatus() const;
    // The name of the default route's interface ("" without one).
    std::string defaultRouteInterface() const;

    // Tests: fixes the status (none: the routing table again) and posts the
    // change notification on the calling thread, as a change would.
    void setStatusForTesting(std::optional<int64_t> status);

private:
    NetworkMonitor(int querySocket, int watchSocket, int wakeFd);
    void run();
    Status statusOfInterface(const std::string& name) const;

    const int m_querySocket; // requests and answers, under m_queryMutex
    const int m_watchSocket; // the change groups, read by the notifier thread
    const int m_wakeFd;      // eventfd that ends the notifier's wait
    mutable std::mutex m_queryMutex;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_wifiPrefixes{"wl", "en", "eth"}; // guarded by m_mutex
    std::vector<std::string> m_cellularPrefixes{"ww"};          // guarded by m_mutex
    std::optional<int64_t> m_injected;                          // guarded by m_mutex
    std::mutex m_threadMutex;
    std::thread m_thread; // guarded by m_threadMutex
    std::atomic<bool> m_stop{false};
};

} // namespace os
