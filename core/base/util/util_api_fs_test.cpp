/*
 * Tests RemoveAllFiles on a temporary tree, plus the text, path and host helpers. The
 * RemoveAllFiles fixture makes a root directory to empty and an outside directory whose file must
 * survive every call. Symbolic links from root into outside show that the walk never leaves the
 * tree. A chain of long names is built with openat, one directory descriptor at a time, because
 * the full path grows past PATH_MAX. The remaining tests pin return values for valid, invalid and
 * null inputs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

class RemoveAllFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qvtest::MakeTempDir("qv_rmall_");
        ASSERT_FALSE(m_dir.empty());
        m_root = m_dir + "/root";
        m_outside = m_dir + "/outside";
        ASSERT_EQ(mkdir(m_root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_outside.c_str(), 0755), 0);
        ASSERT_TRUE(qvtest::WriteWholeFile(m_outside + "/keep", "k"));
    }
    void TearDown() override { qvtest::RemoveTree(m_dir); }

    static bool Exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    static bool IsEmptyDir(const std::string& path) {
        // find prints nothing when the directory has no entries below it.
        return qvtest::RunCommand("find " + qvtest::ShellQuote(path) + " -mindepth 1 | head -1").out.empty();
    }

    std::string m_dir;
    std::string m_root;
    std::string m_outside;
};

// Links inside the tree go, their targets stay; entries whose full path is
// longer than any path buffer (and than PATH_MAX) are removed all the same.
TEST_F(RemoveAllFilesTest, EmptiesTheTreeWithoutFollowingLinksOrCuttingPaths) {
    ASSERT_EQ(mkdir((m_root + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(qvtest::WriteWholeFile(m_root + "/sub/f", "x"));
    ASSERT_TRUE(qvtest::WriteWholeFile(m_root + "/top", "x"));
    ASSERT_EQ(symlink(m_outside.c_str(), (m_root + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((m_outside + "/keep").c_str(), (m_root + "/sub/filelink").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (m_root + "/dangling").c_str()), 0);

    // 24 levels of 250-character names: about 6000 characters below the root.
    int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 24; ++level) {
        // Each name is 249 letters plus 'd', so 250 characters, with the letter changing at every
        // level.
        const std::string name = std::string(249, static_cast<char>('a' + level % 26)) + "d";
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        // Every sixth level also gets a file, so files are removed at depth as well as
        // directories.
        if (level % 6 == 5) {
            const int file = openat(fd, (name + ".long").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(file, 0);
            close(file);
        }
        // The descriptor moves down one level and the parent's is closed, so only one stays open.
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int deepest = openat(fd, std::string(250, 'z').c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(deepest, 0);
    close(deepest);
    close(fd);

    // The trailing slash is trimmed; FALSE keeps root itself.
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(m_root + "/", FALSE), RV_OK);
    EXPECT_TRUE(Exists(m_root));
    EXPECT_TRUE(IsEmptyDir(m_root));
    EXPECT_EQ(qvtest::ReadWholeFile(m_outside + "/keep"), "k");

    EXPECT_EQ(CUtilAPI::RemoveAllFiles(m_root, TRUE), RV_OK);
    EXPECT_FALSE(Exists(m_root));
}

TEST_F(RemoveAllFilesTest, RefusesRootEmptyAndNonDirectories) {
    ASSERT_EQ(symlink(m_outside.c_str(), (m_dir + "/link").c_str()), 0);
    ASSERT_TRUE(qvtest::WriteWholeFile(m_dir + "/file", "x"));
    // "" fails the length check and "/" and "///" reduce to the root. The link to a directory is
    // refused by O_NOFOLLOW, and the plain file by O_DIRECTORY.
    for (const std::string path : {"", "/", "///", "/nonexistent_qv_dir", "link", "file"}) {
        const std::string full = path == "link" || path == "file" ? m_dir + "/" + path : path;
        EXPECT_EQ(CUtilAPI::RemoveAllFiles(full, TRUE), RV_ERROR_INVALID_ARG) << full;
    }
    EXPECT_EQ(qvtest::ReadWholeFile(m_outside + "/keep"), "k");
    EXPECT_TRUE(Exists(m_dir + "/file"));
}

TEST(UtilFsTest, TextAndHostHelpers) {
    const char* text = "abcABCabc";
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "ABC"), text + 6);
    // "cab" matches case-insensitively at 2 and at 5, and the later one wins.
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "cab"), text + 5);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "abcABCabc"), text);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "abcABCabcx"), nullptr);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "x"), nullptr);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, ""), nullptr);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(nullptr, "a"), nullptr);

    char* copy = CUtilAPI::CopyString("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    delete[] copy;
    EXPECT_EQ(CUtilAPI::CopyString(nullptr), nullptr);

    const struct {
        const char* text;
        DWORD value;
    } ips[] = {{"1.2.3.4", 0x01020304u},
               {"1.2.3", 0},
               {"255.255.255.255", 0xFFFFFFFFu},
               {"256.1.1.1", 0x00010101u},
               {"1.2.3.4.5", 0x01020304u},
               {"1.2.3.1234", 0},
               {"a.b.c.d", 0},
               {"", 0},
               {"10.0.0.1x", 0}};
    for (const auto& ip : ips)
        EXPECT_EQ(CUtilAPI::GetIPValue(ip.text), ip.value) << ip.text;
    EXPECT_EQ(CUtilAPI::GetIPValue(nullptr), 0u);

    EXPECT_TRUE(CUtilAPI::IsFileExist("/"));
    EXPECT_FALSE(CUtilAPI::IsFileExist("/nonexistent_qv_file"));
    EXPECT_FALSE(CUtilAPI::IsFileExist(nullptr));
    EXPECT_FALSE(CUtilAPI::CopyFile("/a", "/b", TRUE));
    EXPECT_FALSE(CUtilAPI::IsUSBDisk("/"));
    EXPECT_STREQ(CUtilAPI::GetMaxFreeSpaceDisk(), "/tmp");
    std::string mac = "kept";
    EXPECT_EQ(CUtilAPI::GetMacAddress(mac), RV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(mac, "kept");
    EXPECT_EQ(CUtilAPI::InitBoxEnv(), 0);
    CUtilAPI::GetLocalIP(); // 0 or an address; only that it answers
}

TEST(UtilFsTest, PlainPathComponentsOnly) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {{"12_3.swf", true},
                 {"x", true},
                 {"a..b", true},
                 {".hidden", true},
                 {std::string(255, 'a'), true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"../x.swf", false},
                 {"a/b.swf", false},
                 {"/abs", false},
                 {"a\\b", false},
                 {std::string("a\0b.swf", 7), false},
                 {std::string(256, 'a'), false}};
    for (const auto& c : cases)
        EXPECT_EQ(CUtilAPI::IsPlainPathComponent(c.name) != FALSE, c.plain) << c.name.size() << " " << c.name;
}

} // namespace
