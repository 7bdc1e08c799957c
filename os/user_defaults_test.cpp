#include "os/user_defaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "os/log.h"
#include "testing/peer_process.h"

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = qvtest::MakeTempDir("qv-defaults"); }
    void TearDown() override { qvtest::RemoveTree(m_dir); }
    std::string path() const { return m_dir + "/sub/user_defaults.json"; }
    std::string m_dir;
};

TEST_F(UserDefaultsTest, ValuesSurviveARestartOfTheProcess) {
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
    std::ofstream(path(), std::ios::trunc) << "{\"k\": \"trunc";
    std::vector<std::string> lines;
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
    EXPECT_EQ(d.integerForKey("half"), 2);
    EXPECT_TRUE(d.objectForKey("five2").is_null());
    d.removeObjectForKey("five");
    EXPECT_EQ(d.integerForKey("five"), 0);
}

} // namespace
