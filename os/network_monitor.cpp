/*
 * Reports internet reachability from the kernel routing table over rtnetlink. It dumps the routes,
 * keeps the main-table unicast default route with the lowest metric, turns its outgoing interface
 * index into a name with a link request, and sorts that name by the prefix lists. Three
 * descriptors are used. The query socket joins no groups and carries requests and answers under
 * m_queryMutex. The watch socket follows the change groups. The eventfd ends the notifier's wait.
 * The notifier thread wakes on any change, rereads the status and posts only when it differs from
 * the last one it saw.
 */
#include "os/network_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "os/log.h"
#include "os/notification_center.h"

namespace os {

namespace {

// NLMSG_OK without its signed/unsigned comparison. The count of bytes left
// stays signed: a last message shorter than its alignment takes it below
// zero, which ends the walk, where an unsigned count would wrap.
bool messageFits(const nlmsghdr* h, int left) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// Size of the per-thread buffer that exchange reads each answer datagram into.
constexpr size_t kBufferSize = 32768;

// With groups 0 the socket gets answers only and no change messages; a zero port lets the kernel
// pick one. Returns -1 on failure, closing the socket when only bind failed.
int openRouteSocket(uint32_t groups) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = groups;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and hands every answer message to `each` until the
// answer ends (NLMSG_DONE, an error, or a single answer). False when the
// exchange failed.
template <typename Each> bool exchange(int fd, nlmsghdr* request, Each&& each) {
    static std::atomic<uint32_t> sequence{1};
    request->nlmsg_seq = sequence.fetch_add(1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    // A dump is answered by many messages closed by NLMSG_DONE, while a plain request gets one
    // message or an error, so the loop stops after the first match.
    const bool multipart = (request->nlmsg_flags & NLM_F_DUMP) != 0;
    // Thread-local and static, so it stays off the stack and concurrent callers never share it;
    // aligned so the first header can be read in place.
    alignas(nlmsghdr) static thread_local char buffer[kBufferSize];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        int left = static_cast<int>(n);
        // NLMSG_NEXT subtracts each message's aligned length from left, so the walk ends at the
        // datagram's end and then waits for the next datagram.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); messageFits(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request->nlmsg_seq) {
                continue; // a late answer to an earlier, abandoned request
            }
            if (h->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // An error message carrying 0 is an acknowledgement and counts as success; a
                // negative errno, or a message too short to hold nlmsgerr, fails.
                return h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error == 0;
            }
            each(h);
            if (!multipart) {
                return true;
            }
        }
    }
}

// The best candidate so far; ifindex 0 means none has been found yet.
struct DefaultRoute {
    int ifindex = 0;
    uint32_t priority = std::numeric_limits<uint32_t>::max();
    int family = AF_UNSPEC;
};

// A default route of the main table that sends packets somewhere; the one
// with the lowest metric, IPv4 first on a tie.
void considerRoute(const nlmsghdr* h, DefaultRoute& best) {
    if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return;
    }
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    // A destination prefix length of 0 marks a default route; RTN_UNICAST leaves out blackhole,
    // unreachable and prohibit routes.
    if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) {
        return;
    }
    // rtm_table holds only 8 bits, so an RTA_TABLE attribute overrides it when present.
    uint32_t table = rt->rtm_table;
    int ifindex = 0;
    // A route without RTA_PRIORITY counts as metric 0.
    uint32_t priority = 0;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        const size_t size = RTA_PAYLOAD(a);
        if (a->rta_type == RTA_TABLE && size >= sizeof(uint32_t)) {
            std::memcpy(&table, RTA_DATA(a), sizeof table);
        } else if (a->rta_type == RTA_OIF && size >= sizeof(int)) {
            std::memcpy(&ifindex, RTA_DATA(a), sizeof ifindex);
        } else if (a->rta_type == RTA_PRIORITY && size >= sizeof(uint32_t)) {
            std::memcpy(&priority, RTA_DATA(a), sizeof priority);
        } else if (a->rta_type == RTA_MULTIPATH && ifindex == 0 && size >= sizeof(rtnexthop)) {
            const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
            ifindex = hop->rtnh_ifindex; // the first hop names the interface
        }
    }
    if (table != RT_TABLE_MAIN || ifindex <= 0) {
        return;
    }
    // Example: IPv6 metric 100 on A is seen first, then IPv4 metric 100 on B, so B wins the tie.
    // If the order is reversed, B is kept. IPv4 metric 500 against IPv6 metric 100 keeps the IPv6
    // route.
    const bool better = priority < best.priority ||
                        (priority == best.priority && rt->rtm_family == AF_INET && best.family != AF_INET);
    // The first candidate is always taken, even one whose metric equals the starting maximum.
    if (best.ifindex == 0 || better) {
        best.ifindex = ifindex;
        best.priority = priority;
        best.family = rt->rtm_family;
    }
}

// Empty prefixes are skipped, since they would match every name; "wlq0" matches {"wl"}.
bool startsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes) {
        if (!p.empty() && name.compare(0, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// If any of the three descriptors fails, the ones already opened are closed and null is returned.
std::shared_ptr<NetworkMonitor> NetworkMonitor::reachabilityForInternetConnection() {
    const int query = openRouteSocket(0);
    // Messages on these groups are never parsed; they only wake the notifier.
    const int watch = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE |
                                      RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE);
    // Non-blocking, so the drain read in stopNotifier returns at once when the counter is already
    // zero.
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (query < 0 || watch < 0 || wake < 0) {
        os::log("[NetworkMonitor] no routing socket: %s", std::strerror(errno));
        for (int fd : {query, watch, wake}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<NetworkMonitor>(new NetworkMonitor(query, watch, wake));
}

NetworkMonitor::NetworkMonitor(int querySocket, int watchSocket, int wakeFd)
    : m_querySocket(querySocket), m_watchSocket(watchSocket), m_wakeFd(wakeFd) {}

// The notifier is stopped first so no thread is still polling descriptors while they are closed.
NetworkMonitor::~NetworkMonitor() {
    stopNotifier();
    close(m_querySocket);
    close(m_watchSocket);
    close(m_wakeFd);
}

void NetworkMonitor::setWifiPrefixes(std::vector<std::string> prefixes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wifiPrefixes = std::move(prefixes);
}

void NetworkMonitor::setCellularPrefixes(std::vector<std::string> prefixes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cellularPrefixes = std::move(prefixes);
}

std::string NetworkMonitor::defaultRouteInterface() const {
    // Serialises exchanges on the single query socket so that the answers of two callers never
    // interleave; both requests run under one hold.
    std::lock_guard<std::mutex> lock(m_queryMutex);
    struct {
        nlmsghdr h;
        rtmsg r;
    } routes{};
    routes.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    routes.h.nlmsg_type = RTM_GETROUTE;
    routes.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // AF_UNSPEC dumps the IPv4 and IPv6 routes together.
    routes.r.rtm_family = AF_UNSPEC;
    DefaultRoute best;
    if (!exchange(m_querySocket, &routes.h, [&](const nlmsghdr* h) { considerRoute(h, best); }) ||
        best.ifindex == 0) {
        return {};
    }
    // The name through the same socket: an interface index means something
    // only in the monitor's own namespace.
    struct {
        nlmsghdr h;
        ifinfomsg i;
    } link{};
    link.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    link.h.nlmsg_type = RTM_GETLINK;
    link.h.nlmsg_flags = NLM_F_REQUEST;
    link.i.ifi_family = AF_UNSPEC;
    link.i.ifi_index = best.ifindex;
    std::string name;
    // The result is not checked: on failure the name stays empty, the same as having no route.
    exchange(m_querySocket, &link.h, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
            return;
        }
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        int len = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == IFLA_IFNAME) {
                // strnlen bounds the name by the attribute payload and drops the trailing NUL.
                name.assign(static_cast<const char*>(RTA_DATA(a)),
                            strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
            }
        }
    });
    return name;
}

NetworkMonitor::Status NetworkMonitor::statusOfInterface(const std::string& name) const {
    if (name.empty()) {
        return NotReachable;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A name found in both lists, or in neither, counts as Wi-Fi. With the defaults, "wwan0" is
    // WWAN and "eth0" is Wi-Fi.
    if (startsWithAny(name, m_cellularPrefixes) && !startsWithAny(name, m_wifiPrefixes)) {
        return ReachableViaWWAN;
    }
    return ReachableViaWiFi;
}

// The lock is released before querying because statusOfInterface takes m_mutex again, and
// std::mutex cannot be locked twice by one thread.
int64_t NetworkMonitor::currentReachabilityStatus() const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_injected) {
            return *m_injected;
        }
    }
    return statusOfInterface(defaultRouteInterface());
}

void NetworkMonitor::setStatusForTesting(std::optional<int64_t> status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_injected = status;
    }
    // Posted after the lock is released, since observers may call currentReachabilityStatus, which
    // takes m_mutex.
    NotificationCenter::defaultCenter().postNotification(kReachabilityChangedNotification, this);
}

bool NetworkMonitor::startNotifier() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_thread.joinable()) {
        // Cleared before the thread starts so that a flag left by an earlier stop does not end the
        // new thread at once.
        m_stop.store(false);
        m_thread = std::thread([this] { run(); });
    }
    return true;
}

void NetworkMonitor::stopNotifier() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_thread.joinable()) {
        return;
    }
    m_stop.store(true);
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    uint64_t drained = 0;
    (void)!read(m_wakeFd, &drained, sizeof drained);
}

void NetworkMonitor::run() {
    // This baseline means a post happens only after a real change from the status at start.
    int64_t last = currentReachabilityStatus();
    alignas(nlmsghdr) char buffer[4096];
    while (!m_stop.load()) {
        pollfd fds[2] = {{m_watchSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            os::log("[NetworkMonitor] poll: %s", std::strerror(errno));
            return;
        }
        // The eventfd is never read in this loop, so this check is what ends the loop after a wake
        // from stopNotifier.
        if (m_stop.load()) {
            return;
        }
        // Drain the burst; its content does not matter (an overrun included):
        // the table is read again below.
        for (;;) {
            // MSG_DONTWAIT ends the drain with EAGAIN. ENOBUFS, a receive buffer overrun, and
            // EINTR keep draining, and so do successful reads.
            const ssize_t n = recv(m_watchSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno != ENOBUFS && errno != EINTR) {
                break; // EAGAIN: drained
            }
        }
        const int64_t now = currentReachabilityStatus();
        if (now != last) {
            last = now;
            NotificationCenter::defaultCenter().postNotification(kReachabilityChangedNotification, this);
        }
    }
}

} // namespace os
