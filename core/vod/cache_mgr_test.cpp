#include "core/vod/cache_mgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/peer_process.h"

namespace {

long g_now = 0;
long TestNow() {
    return g_now;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CacheMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = qvtest::MakeTempDir("qv-vodcache") + "/";
        CacheMgr::SetNowSourceForTest(&TestNow);
    }
    void TearDown() override {
        CacheMgr::SetNowSourceForTest(nullptr);
        qvtest::RemoveTree(m_root);
    }
    void Add(const std::string& name, long at, int max) {
        g_now = at;
        CacheMgr cache(m_root, max);
        EXPECT_EQ(cache.AddNewDir(name), m_root + name + "/");
    }
    std::string List() { return ReadAll(m_root + "cache_list"); }
    std::string m_root;
};

TEST_F(CacheMgrTest, MissingOrMalformedListCountsAsEmptyAndIsReplaced) {
    Add("a", 100, 5);
    EXPECT_EQ(List(), "100 a\n");
    // Blank lines, repeated blanks and no final line feed are read.
    std::ofstream(m_root + "cache_list") << "\n 50   x\n\n60 y";
    ::mkdir((m_root + "x").c_str(), 0755);
    Add("z", 70, 5);
    EXPECT_EQ(List(), "50 x\n60 y\n70 z\n");
    // One line of three pieces: the whole index is ignored, nothing removed.
    std::ofstream(m_root + "cache_list") << "50 x\n60 y extra\n";
    Add("w", 80, 1);
    EXPECT_EQ(List(), "80 w\n");
    EXPECT_TRUE(IsDir(m_root + "x"));
}

TEST_F(CacheMgrTest, LeastRecentlyUsedFoldersGoFirst) {
    Add("t100", 100, 2);
    Add("t200", 200, 2);
    Add("t300", 300, 3);
    std::ofstream(m_root + "t100/f") << "x";
    Add("t400", 400, 2);
    EXPECT_FALSE(IsDir(m_root + "t100"));
    EXPECT_FALSE(IsDir(m_root + "t200"));
    EXPECT_TRUE(IsDir(m_root + "t300"));
    EXPECT_TRUE(IsDir(m_root + "t400"));
    EXPECT_EQ(List(), "300 t300\n400 t400\n");
    // Using a listed folder again moves it to the newest place.
    Add("t300", 500, 2);
    EXPECT_EQ(List(), "400 t400\n500 t300\n");
}

TEST_F(CacheMgrTest, TwoFoldersInOneSecondAreBothKeptAndEvicted) {
    Add("a", 100, 5);
    Add("b", 100, 5);
    EXPECT_EQ(List(), "100 a\n100 b\n");
    Add("c", 100, 1);
    EXPECT_EQ(List(), "100 c\n");
    EXPECT_FALSE(IsDir(m_root + "a"));
    EXPECT_FALSE(IsDir(m_root + "b"));
    // Re-adding in the same second as another folder keeps that one's entry.
    Add("d", 200, 5);
    Add("e", 200, 5);
    Add("d", 200, 5);
    EXPECT_EQ(List(), "100 c\n200 d\n200 e\n");
}

// The folder being opened is never evicted and stays listed, so a later
// eviction still reaches it: with a maximum of 0 it is the one folder left.
TEST_F(CacheMgrTest, MaximumZeroLeavesOnlyTheFolderBeingOpened) {
    Add("a", 100, 5);
    Add("b", 150, 5);
    std::ofstream(m_root + "a/f") << "x";
    Add("a", 200, 0);
    EXPECT_TRUE(IsDir(m_root + "a"));
    EXPECT_FALSE(IsDir(m_root + "b"));
    EXPECT_TRUE(std::ifstream(m_root + "a/f").good());
    EXPECT_EQ(List(), "200 a\n");
    Add("c", 300, 0);
    EXPECT_FALSE(IsDir(m_root + "a"));
    EXPECT_EQ(List(), "300 c\n");
}

// An index stamped later than the clock (the clock set back, or an index
// from another device) makes the folder being opened look oldest: the
// others go, it keeps its files and its place in the index, and the
// maximum goes on bounding the cache.
TEST_F(CacheMgrTest, IndexLaterThanTheClockNeverEvictsTheFolderBeingOpened) {
    std::ofstream(m_root + "cache_list") << "5000 x\n6000 y\n";
    for (const char* name : {"x", "y"})
        ::mkdir((m_root + name).c_str(), 0755);
    Add("a", 100, 2);
    std::ofstream(m_root + "a/f") << "x";
    EXPECT_FALSE(IsDir(m_root + "x"));
    EXPECT_TRUE(IsDir(m_root + "y"));
    EXPECT_EQ(List(), "100 a\n6000 y\n");
    Add("b", 200, 2);
    EXPECT_FALSE(IsDir(m_root + "a"));
    EXPECT_TRUE(IsDir(m_root + "b"));
    EXPECT_EQ(List(), "200 b\n6000 y\n");
    // Opening a listed folder at a time before every other one keeps it too.
    std::ofstream(m_root + "b/f") << "x";
    Add("b", 50, 1);
    EXPECT_TRUE(std::ifstream(m_root + "b/f").good());
    EXPECT_FALSE(IsDir(m_root + "y"));
    EXPECT_EQ(List(), "50 b\n");
}

TEST_F(CacheMgrTest, UnsafeNamesInTheListRemoveNothingOutside) {
    const std::string outside = m_root + "../" + "qv-vodcache-victim";
    ::mkdir(outside.c_str(), 0755);
    std::ofstream(m_root + "cache_list") << "1 ..\n2 ../qv-vodcache-victim\n";
    Add("a", 100, 0);
    EXPECT_TRUE(IsDir(outside));
    qvtest::RemoveTree(outside);
}

TEST(CacheFolderName, OnlyOnePlainComponentElseTheUrlsMd5) {
    const struct {
        const char* base;
        const char* name; // null: the MD5 of the base URL
    } cases[] = {
        {"http://h/rec/abc/", "abc"},
        {"https://h:443/a/b-1_2.x/", "b-1_2.x"},
        {"http://h/rec/../", nullptr},
        {"http://h/rec/./", nullptr},
        {"http://h/rec/a%20b/", "a%20b"},
        {"http://h/rec/a b/", nullptr},
        {"http://h/rec/a\\b/", nullptr},
        {"http://h/rec//", nullptr},
        {"/", nullptr},
    };
    for (const auto& c : cases) {
        const std::string got = CacheFolderNameForBaseUrl(c.base);
        if (c.name) {
            EXPECT_EQ(got, c.name) << c.base;
        } else {
            EXPECT_EQ(got.size(), 32u) << c.base;
            EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos) << c.base;
        }
    }
    EXPECT_FALSE(IsSafeCacheFolderName(std::string(256, 'a')));
    EXPECT_TRUE(IsSafeCacheFolderName(std::string(255, 'a')));
    EXPECT_FALSE(IsSafeCacheFolderName("a/b"));
    EXPECT_FALSE(IsSafeCacheFolderName(".."));
    EXPECT_FALSE(IsSafeCacheFolderName("."));
    EXPECT_FALSE(IsSafeCacheFolderName("a b"));
}

} // namespace
