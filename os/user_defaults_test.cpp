/*
 * Tests os::UserDefaults against a file one folder below a fresh temporary directory, covering
 * values surviving a process restart, a damaged file set aside with one log line, typed
 * conversions, a burst of sets written in the background, synchronize for another process, pending
 * values written by std::exit, and a failed write kept for later. Child processes come from fork,
 * so each reader starts from the file alone, and inotify counts the renames onto the file.
 */
#include "os/user_defaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "os/log.h"
#include "testing/peer_process.h"

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = qvtest::MakeTempDir("qv-defaults"); }
    void TearDown() override { qvtest::RemoveTree(m_dir); }
    // The file sits in a "sub" folder that most tests never create, so a write must make it; the
    // failed-write test puts a plain file at that folder's path.
    std::string path() const { return m_dir + "/sub/user_defaults.json"; }
    // Runs `body` in a child process; true when it exited with status 0.
    template <typename Body> static bool inChild(Body body) {
        // A body that returns exits with status 0 through _exit, which skips atexit handlers and
        // static destructors; the body can call _exit itself to report another status. A failed
        // fork (-1) makes the result false.
        pid_t child = fork();
        if (child == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    std::string m_dir;
};

// Counts the renames onto the defaults file in its folder.
class RenameCounter {
public:
    // IN_NONBLOCK makes read fail once the queue is empty, so count() drains it without blocking.
    // Only IN_MOVED_TO is watched because the file is replaced by renaming a temporary file onto
    // it.
    explicit RenameCounter(const std::string& dir) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO);
    }
    ~RenameCounter() { close(m_fd); }
    // Adds the events queued since the previous call to m_count, so repeated calls return a
    // running total.
    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && std::string(event->name) == "user_defaults.json") {
                    ++m_count;
                }
                // Each event is followed by len bytes of name, so the next event starts after
                // them.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd;
    int m_count = 0;
};

TEST_F(UserDefaultsTest, ValuesSurviveARestartOfTheProcess) {
    // The values are written in a child so the instance below shares no memory with the writer.
    // The exit status carries synchronize's result.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        os::UserDefaults d(path());
        d.setString("site-1", "quorvane.param.siteId");
        d.setInteger(42, "count");
        d.setBool(true, "flag");
        d.setObject(nlohmann::json{{"a", 1}}, "answer");
        _exit(d.synchronize() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    os::UserDefaults again(path());
    EXPECT_EQ(again.stringForKey("quorvane.param.siteId"), "site-1");
    EXPECT_EQ(again.integerForKey("count"), 42);
    EXPECT_TRUE(again.boolForKey("flag"));
    EXPECT_EQ(again.objectForKey("answer")["a"], 1);
    EXPECT_FALSE(again.stringForKey("missing").has_value());
}

TEST_F(UserDefaultsTest, ADamagedFileIsSetAsideAndLogged) {
    os::UserDefaults first(path());
    first.setString("v", "k");
    ASSERT_TRUE(first.synchronize());
    // An unterminated string inside the object, so parsing fails when the next instance loads.
    std::ofstream(path(), std::ios::trunc) << "{\"k\": \"trunc";
    std::vector<std::string> lines;
    // Loading happens at the first read, so the sink must stay installed until after stringForKey.
    auto previous = os::setLogSink([&](const std::string& line) { lines.push_back(line); });
    os::UserDefaults d(path());
    EXPECT_FALSE(d.stringForKey("k").has_value());
    os::setLogSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("damaged"), std::string::npos);
    EXPECT_NE(lines[0].find(".damaged-"), std::string::npos);
    // The defaults go on working and write a fresh file.
    d.setString("fresh", "k");
    EXPECT_TRUE(d.synchronize());
    // A new instance reads the file, showing the fresh write replaced the damaged one.
    EXPECT_EQ(os::UserDefaults(path()).stringForKey("k"), "fresh");
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
    os::UserDefaults d(path());
    d.setString("17", "text17");
    d.setString("yes", "textYes");
    d.setInteger(5, "five");
    d.setDouble(2.5, "half");
    d.setObject(nlohmann::json(), "five2"); // null: nothing stored
    EXPECT_EQ(d.integerForKey("text17"), 17);
    EXPECT_TRUE(d.boolForKey("textYes"));
    EXPECT_EQ(d.stringForKey("five"), "5");
    EXPECT_DOUBLE_EQ(d.doubleForKey("half"), 2.5);
    // 2.5 read as an integer gives 2: the fraction is dropped.
    EXPECT_EQ(d.integerForKey("half"), 2);
    EXPECT_TRUE(d.objectForKey("five2").is_null());
    d.removeObjectForKey("five");
    EXPECT_EQ(d.integerForKey("five"), 0);
}

TEST_F(UserDefaultsTest, ABurstOfSetsIsReadableAtOnceAndWrittenInTheBackgroundAsOne) {
    ASSERT_EQ(mkdir((m_dir + "/sub").c_str(), 0700), 0);
    // The folder is made first because inotify can only watch an existing one, and the watch must
    // exist before the first write.
    RenameCounter renames(m_dir + "/sub");
    constexpr int kSets = 200;
    {
        os::UserDefaults d(path());
        for (int i = 0; i < kSets; ++i) {
            d.setInteger(i, "key");
            ASSERT_EQ(d.integerForKey("key"), i);
        }
        // No synchronize(): the writer thread writes on its own.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Each check builds a new instance, which reads the file rather than d's memory.
        while (os::UserDefaults(path()).integerForKey("key") != kSets - 1 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(os::UserDefaults(path()).integerForKey("key"), kSets - 1);
    }
    EXPECT_GE(renames.count(), 1);
    // Counted after d's destructor, so any final write is included; fewer renames than sets shows
    // the burst was coalesced.
    EXPECT_LT(renames.count(), kSets) << "every set wrote the file";
}

TEST_F(UserDefaultsTest, SynchronizeWritesAtOnceForAnotherProcess) {
    os::UserDefaults d(path());
    d.setString("first", "a");
    ASSERT_TRUE(d.synchronize());
    d.setString("second", "a");
    d.setInteger(7, "b");
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(inChild([&] {
        os::UserDefaults other(path());
        _exit(other.stringForKey("a") == "second" && other.integerForKey("b") == 7 ? 0 : 1);
    }));
}

TEST_F(UserDefaultsTest, ValuesSetJustBeforeExitAreWritten) {
    ASSERT_TRUE(inChild([&] {
        // A function-local static is destroyed by std::exit, so the pending value b reaches the
        // file; _exit would skip it.
        static os::UserDefaults d(path());
        d.setString("synchronized", "a");
        d.synchronize();
        d.setString("pending", "b");
        std::exit(0); // not _exit: the exit write runs
    }));
    os::UserDefaults after(path());
    EXPECT_EQ(after.stringForKey("a"), "synchronized");
    EXPECT_EQ(after.stringForKey("b"), "pending");
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValuesForTheNextSynchronize) {
    const std::string blocker = m_dir + "/sub"; // a file where the folder should be
    std::ofstream(blocker) << "x";
    os::UserDefaults d(path());
    d.setString("kept", "k");
    // No folder can be made where a file exists, so the write fails.
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(d.stringForKey("k"), "kept");
    ASSERT_EQ(unlink(blocker.c_str()), 0);
    // With the blocker gone, the values still unwritten are written by this synchronize.
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(os::UserDefaults(path()).stringForKey("k"), "kept");
}

} // namespace
