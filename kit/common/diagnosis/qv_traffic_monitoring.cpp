/*
 * Measures network traffic since a saved baseline. readCounters walks the interface list from
 * getifaddrs and, by name prefix, adds each interface's byte counters to the local-network sums or
 * the cellular sums. reSetTrafficMonitorings writes those sums to the user defaults, and
 * getTrafficMonitorings reads them back and reports the difference to fresh sums in mebibytes. The
 * prefix lists are process-wide and shared under one mutex.
 */
#include "kit/common/diagnosis/qv_traffic_monitoring.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include "os/user_defaults.h"

namespace {

std::mutex g_prefixMutex;
// "en" and "eth" make wired Ethernet count as the local network too.
std::vector<std::string> g_wifiPrefixes = {"wl", "en", "eth"}; // guarded by g_prefixMutex
std::vector<std::string> g_cellularPrefixes = {"ww"};          // guarded by g_prefixMutex

bool startsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes) {
        // Empty prefixes are skipped, since they would match every interface name.
        if (!p.empty() && name.compare(0, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

struct Key {
    const char* sent;
    const char* received;
    const char* total;
};
// The same key names serve for the stored baselines and for the reported entries, so each report
// line is compared against its own baseline.
constexpr Key kWifi{"WiFiSentTraffic", "WiFiReceivedTraffic", "WiFiTotalTraffic"};
constexpr Key kWwan{"WWANSentTraffic", "WWANReceivedTraffic", "WWANTotalTraffic"};

} // namespace

QVTrafficMonitoring::Counters QVTrafficMonitoring::readCounters() {
    Counters c;
    std::vector<std::string> wifi, cellular;
    {
        std::lock_guard<std::mutex> lock(g_prefixMutex);
        // Copies are taken so that the interface walk runs without holding the lock.
        wifi = g_wifiPrefixes;
        cellular = g_cellularPrefixes;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return c;
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Only AF_PACKET entries carry the link statistics in ifa_data; skipping the others also
        // keeps an interface with several addresses from being counted more than once.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_data || !a->ifa_name) {
            continue;
        }
        const auto* stats = static_cast<const rtnl_link_stats*>(a->ifa_data);
        std::string name = a->ifa_name;
        // Local-network prefixes are checked first, so a name matching both lists counts there.
        if (startsWithAny(name, wifi)) {
            c.wifiSent += stats->tx_bytes;
            c.wifiReceived += stats->rx_bytes;
        } else if (startsWithAny(name, cellular)) {
            c.wwanSent += stats->tx_bytes;
            c.wwanReceived += stats->rx_bytes;
        }
    }
    freeifaddrs(list);
    return c;
}

std::string QVTrafficMonitoring::formatDifference(uint32_t now, uint32_t baseline) {
    // The subtraction wraps: with now 1048576 and baseline 4293918720 the difference is 2097152,
    // that is 2 MiB after one wrap.
    auto difference = static_cast<int32_t>(now - baseline);
    char text[64];
    // The factor is 2^-20, so 524288 bytes print as 0.500000.
    snprintf(text, sizeof(text), "%f",
             static_cast<double>(static_cast<float>(difference)) * 9.5367431640625e-07);
    return text;
}

void QVTrafficMonitoring::reSetTrafficMonitorings() {
    Counters c = readCounters();
    auto& defaults = os::UserDefaults::standard();
    auto store = [&](const char* key, uint32_t value) {
        // The value is stored as its signed reading so that the cast back to uint32 in
        // getTrafficMonitorings restores the same bits; 3000000000 is written as -1294967296.
        defaults.setString(std::to_string(static_cast<int32_t>(value)), key);
    };
    store(kWifi.sent, c.wifiSent);
    store(kWifi.received, c.wifiReceived);
    store(kWifi.total, c.wifiSent + c.wifiReceived);
    store(kWwan.sent, c.wwanSent);
    store(kWwan.received, c.wwanReceived);
    store(kWwan.total, c.wwanSent + c.wwanReceived);
    defaults.synchronize();
}

std::map<std::string, std::string> QVTrafficMonitoring::getTrafficMonitorings() {
    Counters c = readCounters();
    auto& defaults = os::UserDefaults::standard();
    std::map<std::string, std::string> out;
    auto put = [&](const char* key, uint32_t now) {
        out[key] = formatDifference(now, static_cast<uint32_t>(defaults.integerForKey(key)));
    };
    put(kWifi.sent, c.wifiSent);
    put(kWifi.received, c.wifiReceived);
    put(kWifi.total, c.wifiSent + c.wifiReceived);
    put(kWwan.sent, c.wwanSent);
    put(kWwan.received, c.wwanReceived);
    put(kWwan.total, c.wwanSent + c.wwanReceived);
    return out;
}

void QVTrafficMonitoring::setWifiPrefixes(std::vector<std::string> prefixes) {
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    g_wifiPrefixes = std::move(prefixes);
}

void QVTrafficMonitoring::setCellularPrefixes(std::vector<std::string> prefixes) {
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    g_cellularPrefixes = std::move(prefixes);
}

std::vector<std::string> QVTrafficMonitoring::wifiPrefixes() {
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    return g_wifiPrefixes;
}

std::vector<std::string> QVTrafficMonitoring::cellularPrefixes() {
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    return g_cellularPrefixes;
}
