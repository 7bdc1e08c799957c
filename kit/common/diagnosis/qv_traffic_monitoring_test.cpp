#include "kit/common/diagnosis/qv_traffic_monitoring.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "os/paths.h"
#include "os/user_defaults.h"
#include "testing/peer_process.h"

namespace qv_traffic_monitoring_test {

TEST(QVTrafficMonitoringTest, DifferencesWrapAt32BitsAndPrintInMebibytes) {
    struct Case {
        uint32_t now, baseline;
        const char* text;
    };
    const Case cases[] = {
        {3145728, 1048576, "2.000000"},     {1048576, 1048576, "0.000000"}, {524288, 0, "0.500000"},
        {1048576, 4293918720u, "2.000000"}, // wrapped once since the baseline
        {0x80000000u, 0, "-2048.000000"},   // 2^31 bytes or more come out negative
        {0, 1048576, "-1.000000"},          {100, 0, "0.000095"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVTrafficMonitoring::formatDifference(c.now, c.baseline), c.text)
            << c.now << " " << c.baseline;
    }
}

// Two veth pairs in a namespace of the test's own: the near ends named like a
// Wi-Fi and a cellular interface, the far ends in a second namespace. A thread
// entered into the first namespace reads the counters.
class QVTrafficNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string suffix = std::to_string(getpid());
        near = "qvnear" + suffix;
        far = "qvfar" + suffix;
        if (!run("ip netns add " + near) || !run("ip netns add " + far)) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        made = true;
        ASSERT_TRUE(run("ip -n " + near + " link add wlq0 type veth peer name farw netns " + far));
        ASSERT_TRUE(run("ip -n " + near + " link add wwq0 type veth peer name farc netns " + far));
        ASSERT_TRUE(
            run("ip -n " + near + " link add loq0 type veth peer name faro netns " + far)); // not counted
        for (const auto& ns : {near, far}) {
            run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
            run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.default.disable_ipv6=1");
        }
        ASSERT_TRUE(run("ip -n " + near + " addr add 10.77.1.1/24 dev wlq0"));
        ASSERT_TRUE(run("ip -n " + near + " addr add 10.77.2.1/24 dev wwq0"));
        ASSERT_TRUE(run("ip -n " + far + " addr add 10.77.1.2/24 dev farw"));
        ASSERT_TRUE(run("ip -n " + far + " addr add 10.77.2.2/24 dev farc"));
        for (const char* dev : {"wlq0", "wwq0", "loq0", "lo"}) {
            ASSERT_TRUE(run("ip -n " + near + " link set " + dev + " up"));
        }
        for (const char* dev : {"farw", "farc", "faro", "lo"}) {
            ASSERT_TRUE(run("ip -n " + far + " link set " + dev + " up"));
        }
        home = qvtest::MakeTempDir("qv-traffic");
        os::paths::setDataHome(home);
    }
    void TearDown() override {
        if (made) {
            run("ip netns del " + near);
            run("ip netns del " + far);
        }
        if (!home.empty()) {
            os::paths::setDataHome("");
            qvtest::RemoveTree(home);
        }
    }
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    // The kernel's own byte counters of a device in the near namespace.
    std::pair<uint64_t, uint64_t> kernelTxRx(const std::string& dev) {
        std::string out;
        if (FILE* p = popen(("ip -n " + near + " -s -j link show " + dev).c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
                out.append(buf, n);
            }
            pclose(p);
        }
        auto j = nlohmann::json::parse(out, nullptr, false);
        if (!j.is_array() || j.empty()) {
            return {0, 0};
        }
        return {j[0]["stats64"]["tx"]["bytes"].get<uint64_t>(),
                j[0]["stats64"]["rx"]["bytes"].get<uint64_t>()};
    }

    // Sends `bytes` over TCP from the near end to a socat sink at `address`.
    void send(const std::string& address, int bytes) {
        const std::string received = home + "/received";
        std::remove(received.c_str());
        qvtest::PeerProcess sink;
        ASSERT_TRUE(sink.Start({"ip", "netns", "exec", far, "socat", "-u",
                                "TCP-LISTEN:7001,reuseaddr,bind=" + address, "CREATE:" + received}));
        // The listener is up once a connect succeeds; socat -u serves one
        // connection, so probe with the real transfer and retry on refusal.
        bool sent = false;
        for (int i = 0; i < 200 && !sent; ++i) {
            sent = run("head -c " + std::to_string(bytes) + " /dev/urandom | ip netns exec " + near +
                       " socat -u - TCP:" + address + ":7001");
            if (!sent) {
                usleep(20000);
            }
        }
        ASSERT_TRUE(sent);
        // The sending socat ends once its bytes are in the kernel's buffer:
        // wait until the sink holds them all, so that the counters read next
        // include them and stopping the sink drops none.
        bool arrived = false;
        for (int i = 0; i < 2000 && !arrived; ++i) {
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(received, ec);
            arrived = !ec && size >= static_cast<std::uintmax_t>(bytes);
            if (!arrived) {
                usleep(5000);
            }
        }
        EXPECT_TRUE(arrived);
        sink.Stop();
    }

    std::string near, far, home;
    bool made = false;
};

TEST_F(QVTrafficNamespaceTest, DifferencesSinceAResetMatchTheKernelCounters) {
    std::map<std::string, std::string> result;
    std::pair<uint64_t, uint64_t> wifi0, wifi1, wwan0, wwan1;
    // setns moves only the calling thread: the test's other threads stay.
    auto inNear = [&](const std::function<void()>& fn) {
        std::thread t([&] {
            int fd = open(("/var/run/netns/" + near).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            fn();
        });
        t.join();
    };
    wifi0 = kernelTxRx("wlq0");
    wwan0 = kernelTxRx("wwq0");
    inNear([] { QVTrafficMonitoring::reSetTrafficMonitorings(); });
    inNear([&] { result = QVTrafficMonitoring::getTrafficMonitorings(); });
    for (const auto& [key, value] : result) {
        EXPECT_EQ(value, "0.000000") << key; // nothing moved yet
    }
    send("10.77.1.2", 400000);
    send("10.77.2.2", 150000);
    inNear([&] { result = QVTrafficMonitoring::getTrafficMonitorings(); });
    wifi1 = kernelTxRx("wlq0");
    wwan1 = kernelTxRx("wwq0");

    // The report is in MiB with six decimals: a step is 1.048576 bytes, so a
    // byte count read back may be one off.
    auto bytes = [&](const char* key) { return std::llround(std::stod(result.at(key)) * 1048576.0); };
    EXPECT_EQ(result.size(), 6u);
    EXPECT_NEAR(static_cast<double>(bytes("WiFiSentTraffic")),
                static_cast<double>(static_cast<long long>(wifi1.first - wifi0.first)), 1.0);
    EXPECT_NEAR(static_cast<double>(bytes("WiFiReceivedTraffic")),
                static_cast<double>(static_cast<long long>(wifi1.second - wifi0.second)), 1.0);
    EXPECT_NEAR(static_cast<double>(bytes("WWANSentTraffic")),
                static_cast<double>(static_cast<long long>(wwan1.first - wwan0.first)), 1.0);
    EXPECT_NEAR(static_cast<double>(bytes("WWANReceivedTraffic")),
                static_cast<double>(static_cast<long long>(wwan1.second - wwan0.second)), 1.0);
    EXPECT_GE(bytes("WiFiSentTraffic"), 400000);
    EXPECT_GE(bytes("WWANSentTraffic"), 150000);
    EXPECT_LT(bytes("WWANSentTraffic"), 400000);
    EXPECT_NEAR(static_cast<double>(bytes("WiFiTotalTraffic")),
                static_cast<double>(bytes("WiFiSentTraffic") + bytes("WiFiReceivedTraffic")), 2);
    EXPECT_EQ(os::UserDefaults::standard().stringForKey("WiFiSentTraffic"),
              std::to_string(static_cast<int32_t>(wifi0.first)));
}

} // namespace qv_traffic_monitoring_test
