/*
 * Tests the log files and their manager in a real temporary directory: a symlink is neither
 * followed nor emptied, a flush leaves exactly one end marker, an overflowing buffer keeps its
 * text, the maximum size ends a file, the manager reuses paths and ignores foreign handles, and
 * log directories must be private. SetUp makes the directory with mkdtemp and TearDown removes it
 * with rm -rf.
 */
#include "core/base/log/log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/log/log_wrapper.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv_log_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { (void)system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(LogFileTest, LinkIsNeitherFollowedNorEmptied) {
    const std::string victim = Path("victim");
    WriteFile(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), Path("link.log").c_str()), 0);

    // The open fails because of O_NOFOLLOW, yet the manager still returns a listed handle; writes
    // through it do nothing.
    void* handle = OpenLogDev(Path("link.log").c_str(), 1 << 20, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(static_cast<CLogFile*>(handle)->IsOpen());
    WriteLogDev(handle, "INFO", "through the link", "", 1);
    CloseLogDev(handle);
    EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST_F(LogFileTest, FlushOverwritesOnlyTheEndLine) {
    const std::string path = Path("a.log");
    CLogFile file(path.c_str());
    ASSERT_TRUE(file.Open());
    // One line per flush: the PID line and the first line go out with the first Write, and the
    // second Write lands on that flush's end marker.
    file.RefreshSettings(1 << 20, 1);
    file.Write("INFO", "first", "", 1);
    file.Write("INFO", "", "second", 2);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("Current Program PID = "), std::string::npos);
    EXPECT_NE(text.find("[INFO]first\n["), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO]second\n" + std::string(CLogFile::kEndLine)), std::string::npos) << text;
    // Exactly one end line: the first flush's was overwritten.
    EXPECT_EQ(text.find(CLogFile::kEndLine), text.rfind(CLogFile::kEndLine));
}

// A flush whose end line did not fit must not step back over real log text.
TEST_F(LogFileTest, FullBufferFlushKeepsAllText) {
    const std::string path = Path("b.log");
    CLogFile file(path.c_str());
    ASSERT_TRUE(file.Open());
    file.RefreshSettings(1 << 20, 1); // capacity 4166
    const std::string big(5000, 'x');
    // 5000 x's overflow the 4166-byte buffer, so the line is cut and no end marker fits; the whole
    // buffer is log text and the offset moves by all of it.
    file.Write("INFO", big.c_str(), "", 1);
    const uint64_t firstOffset = file.GetWriteOffset();
    EXPECT_EQ(firstOffset, 4166u);
    file.Write("INFO", "after", "", 1);
    std::string text = ReadFile(path);
    ASSERT_GT(text.size(), firstOffset);
    // The byte before the offset is still an x, and the next flush starts right there with its
    // stamp's "[".
    EXPECT_EQ(text[firstOffset - 1], 'x');
    EXPECT_EQ(text[firstOffset], '[');
    EXPECT_NE(text.find("[INFO]after\n"), std::string::npos);
}

TEST_F(LogFileTest, MaximumSizeEndsTheFile) {
    const std::string path = Path("c.log");
    CLogFile file(path.c_str());
    ASSERT_TRUE(file.Open());
    // Maximum 100 bytes: the first flush moves the offset past 100, so FILE END follows and later
    // lines are dropped.
    file.RefreshSettings(100, 1);
    file.Write("INFO", std::string(200, 'y').c_str(), "", 1);
    EXPECT_TRUE(file.IsFull());
    file.Write("INFO", "ignored", "", 1);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(text.size() - CLogFile::END_LINE_LEN), CLogFile::kFileEnd);
    EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST_F(LogFileTest, ManagerReusesPathsAndIgnoresUnknownHandles) {
    void* a = OpenLogDev(Path("m.log").c_str(), 1 << 20, 0);
    // The same path gives the same handle.
    EXPECT_EQ(OpenLogDev(Path("m.log").c_str(), 1 << 20, 0), a);
    int unknown = 0;
    WriteLogDev(&unknown, "INFO", "x", "", 1); // not ours: ignored
    WriteLogDev(nullptr, "INFO", "x", "", 1);
    CloseLogDev(&unknown);
    CloseLogDev(a);
    // After Close the path is free, so the next open makes a new object.
    EXPECT_NE(OpenLogDev(Path("m.log").c_str(), 1 << 20, 0), nullptr);
}

TEST_F(LogFileTest, LogDirectoryMustBePrivate) {
    const std::string open = Path("open");
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    const std::string mine = Path("mine");
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(symlink(mine.c_str(), Path("link").c_str()), 0);
    const std::pair<std::string, BOOL> cases[] = {
        {Path("fresh"), TRUE}, {mine, TRUE}, {open, FALSE}, {Path("link"), FALSE}, {"", FALSE}};
    for (const auto& [dir, fit] : cases)
        EXPECT_EQ(EnsurePrivateDirectory(dir.c_str()), fit) << dir;

    // The wrapper's own log directory must pass the same rule.
    std::string logDir = CLogWrapper::GetLogDir();
    ASSERT_FALSE(logDir.empty());
    struct stat st;
    ASSERT_EQ(lstat(logDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

} // namespace
