// Bytes sent and received over the local network ("Wi-Fi") and the cellular
// network since a baseline kept in the user defaults, read from the system's
// per-interface 32-bit byte counters. Interfaces count by name prefix; both
// prefix lists are settings. Stateless apart from those settings; callable
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QVTrafficMonitoring {
public:
    // Sums over the counted interfaces, each wrapping at 32 bits.
    struct Counters {
        uint32_t wifiSent = 0, wifiReceived = 0, wwanSent = 0, wwanReceived = 0;
    };

    // Stores the current counters as the baseline.
    static void reSetTrafficMonitorings();
    // "WiFiSentTraffic", "WiFiReceivedTraffic", "WiFiTotalTraffic" and the
    // "WWAN…" keys: mebibytes since the baseline, as "%f" text.
    static std::map<std::string, std::string> getTrafficMonitorings();

    // The current sums; all zero when the interface list cannot be read.
    static Counters readCounters();
    // Mebibytes of (now − baseline) in wrapping 32-bit arithmetic read as
    // signed, as "%f" text.
    static std::string formatDifference(uint32_t now, uint32_t baseline);

    // Name prefixes of the counted interfaces; default "wl", "en", "eth" for
    // the local network and "ww" for the cellular one.
    static void setWifiPrefixes(std::vector<std::string> prefixes);
    static void setCellularPrefixes(std::vector<std::string> prefixes);
    static std::vector<std::string> wifiPrefixes();
    static std::vector<std::string> cellularPrefixes();
};
