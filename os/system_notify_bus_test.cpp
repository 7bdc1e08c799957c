// The system-wide notification bus between two real processes in the
// test's own folder: a name reaches the other process's observers of that
// name only; the folder is made private; a folder open to others is refused;
// sockets of another owner and files that are no socket are never posted to;
// a socket left by a process that is gone is removed by the next post; a
// removed observer is not called again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "os/system_notify_bus.h"
#include "testing/peer_process.h"
#include "testing/self_process.h"

namespace system_notify_bus_test {

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;

    os::SystemNotifyBus::Handler handler() {
        return [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
            changed.notify_all();
        };
    }
    bool waitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return names.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return names.size();
    }
};

class SystemNotifyBusTest : public ::testing::Test {
protected:
    void TearDown() override { qvtest::RemoveTree(m_dir); }
    std::string m_dir = qvtest::MakeTempDir("qv-notify-bus");
    std::string m_folder = m_dir + "/bus";
};

// Binds a datagram socket at path; -1 when it cannot.
int bindDatagram(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

constexpr const char* kBusChildEnv = "QV_NOTIFY_BUS_CHILD_FOLDER";

size_t socketCount(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".sock")
            ++n;
    return n;
}

TEST_F(SystemNotifyBusTest, NamesCrossBetweenTwoProcessesToTheirObserversOnly) {
    auto bus = os::SystemNotifyBus::create(m_folder);
    Received ping, other;
    ASSERT_TRUE(bus->addObserver(this, "Ping", ping.handler()));
    ASSERT_TRUE(bus->addObserver(this, "Other", other.handler()));
    struct stat st;
    ASSERT_EQ(0, stat(m_folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777) << "the bus folder is the user's alone";

    // The other process is this binary again, running the child suite below.
    qvtest::SelfProcess child;
    ASSERT_TRUE(child.Start("SystemNotifyBusChild.*", {std::string(kBusChildEnv) + "=" + m_folder},
                            m_dir + "/child.log"));
    for (int i = 0; i < 2000 && socketCount(m_folder) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(2u, socketCount(m_folder)) << "the child observes";
    EXPECT_EQ(2, bus->postNotification("Pong")) << "both observing processes' sockets took it";
    EXPECT_TRUE(ping.waitForCount(1));
    EXPECT_EQ(0, child.Wait(20000));
    EXPECT_EQ(std::vector<std::string>{"Ping"}, ping.names);
    EXPECT_EQ(0u, other.count());
}

// The second process of the test above: waits for "Pong", answers "Ping".
TEST(SystemNotifyBusChild, AnswersPongWithPing) {
    const char* folder = std::getenv(kBusChildEnv);
    if (!folder)
        GTEST_SKIP() << "runs in the process started by NamesCrossBetweenTwoProcessesToTheirObserversOnly";
    auto own = os::SystemNotifyBus::create(folder);
    Received pong;
    ASSERT_TRUE(own->addObserver(&pong, "Pong", pong.handler()));
    ASSERT_TRUE(pong.waitForCount(1));
    EXPECT_EQ("Pong", pong.names[0]);
    EXPECT_EQ(2, own->postNotification("Ping"));
}

TEST_F(SystemNotifyBusTest, OnlyPrivateFoldersAndSocketsOfThisUserAreUsed) {
    // A folder others may enter is refused, for observing and posting.
    const std::string open = m_dir + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    auto openBus = os::SystemNotifyBus::create(open);
    Received nothing;
    EXPECT_FALSE(openBus->addObserver(this, "A", nothing.handler()));
    EXPECT_EQ(-1, openBus->postNotification("A"));

    auto bus = os::SystemNotifyBus::create(m_folder);
    Received own;
    ASSERT_TRUE(bus->addObserver(this, "A", own.handler()));

    // A plain file with the socket suffix, and a socket left by a process
    // that is gone (bound, then closed).
    std::ofstream(m_folder + "/plain.sock") << "x";
    const std::string stale = m_folder + "/stale.sock";
    const int staleFd = bindDatagram(stale);
    ASSERT_GE(staleFd, 0);
    close(staleFd);

    // A socket of another owner: only root can make one.
    const std::string foreign = m_folder + "/foreign.sock";
    int foreignFd = -1;
    if (geteuid() == 0) {
        foreignFd = bindDatagram(foreign);
        ASSERT_GE(foreignFd, 0);
        ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    }

    EXPECT_EQ(1, bus->postNotification("A")) << "only our own bus's socket";
    EXPECT_TRUE(own.waitForCount(1));
    EXPECT_NE(0, access(stale.c_str(), F_OK)) << "a socket nobody serves is removed";
    EXPECT_EQ(0, access((m_folder + "/plain.sock").c_str(), F_OK)) << "what is no socket is left alone";
    if (foreignFd >= 0) {
        char buffer[64];
        EXPECT_EQ(-1, recv(foreignFd, buffer, sizeof(buffer), MSG_DONTWAIT))
            << "another owner's socket got a name";
        close(foreignFd);
    }
    EXPECT_EQ(-1, bus->postNotification("")) << "no name";
    EXPECT_EQ(-1, bus->postNotification(std::string(os::SystemNotifyBus::kMaxNameLength + 1, 'n')));
}

TEST_F(SystemNotifyBusTest, RemovedObserversAreNotCalled) {
    auto bus = os::SystemNotifyBus::create(m_folder);
    Received first, second;
    int marker = 0;
    ASSERT_TRUE(bus->addObserver(&marker, "A", first.handler()));
    ASSERT_TRUE(bus->addObserver(&marker, "B", first.handler()));
    ASSERT_TRUE(bus->addObserver(this, "A", second.handler()));
    bus->removeObserver(&marker);
    EXPECT_EQ(1, bus->postNotification("A"));
    EXPECT_EQ(1, bus->postNotification("B"));
    ASSERT_TRUE(second.waitForCount(1));
    bus->removeObserver(this, "A");
    // A round trip through the bus: the last post is seen by a new observer.
    Received last;
    ASSERT_TRUE(bus->addObserver(&last, "C", last.handler()));
    EXPECT_EQ(1, bus->postNotification("A"));
    EXPECT_EQ(1, bus->postNotification("C"));
    ASSERT_TRUE(last.waitForCount(1));
    EXPECT_EQ(0u, first.count());
    EXPECT_EQ(1u, second.count());
}

} // namespace system_notify_bus_test
