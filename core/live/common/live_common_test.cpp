// The shared live-player pieces: directory creation beside mkdir -p, the
// output tables, the buffered record's ownership, per-player cache
// directories, the alive token, the server host of page addresses and the
// XML texts of the shared notifications.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/create_director.h"
#include "core/live/common/join/live_join_record.h"
#include "core/live/common/join/live_url_text.h"
#include "core/live/common/live_cache_dir.h"
#include "core/live/common/media/live_buffer_data.h"
#include "core/live/common/session/live_notify.h"
#include "core/play/live_alive_token.h"
#include "core/play/live_output_format.h"
#include "testing/peer_process.h"

namespace live_common_test {

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class LiveCommonDirTest : public ::testing::Test {
protected:
    void SetUp() override { m_root = qvtest::MakeTempDir("qv-livecommon"); }
    void TearDown() override { qvtest::RemoveTree(m_root); }
    std::string m_root;
};

TEST_F(LiveCommonDirTest, CreateDirectorAgreesWithMkdirP) {
    const std::string longLevel(200, 'd');
    const std::string longPath =
        m_root + "/long/" + longLevel + "/" + longLevel + "/" + longLevel + "/" + longLevel + "/" + longLevel;
    ASSERT_GT(longPath.size(), 1023u);
    struct Row {
        std::string path;
        int expected;
    } rows[] = {
        {m_root + "/a/b/", 0},
        {m_root + "/a/b/", 0}, // again: every level exists
        {m_root + "/x/y/z", 0},
        {longPath, 0}, // the whole path, not a cut one
        {"/", -1},
        {"", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.substr(0, 80));
        EXPECT_EQ(toCreateDirector(row.path.c_str()), row.expected);
        if (row.expected == 0) {
            EXPECT_TRUE(IsDir(row.path));
            // mkdir -p accepts what toCreateDirector made.
            EXPECT_EQ(std::system(("mkdir -p '" + row.path + "'").c_str()), 0);
        }
    }
    EXPECT_TRUE(IsDir(m_root + "/a"));
    // A level that is a file cannot be made.
    std::ofstream(m_root + "/file") << "x";
    EXPECT_EQ(toCreateDirector((m_root + "/file/sub").c_str()), -1);
}

TEST_F(LiveCommonDirTest, TwoPlayersOnOneDirectoryKeepEachOthersFiles) {
    const std::string base = m_root + "/cache";
    std::string first = CreateLiveCacheDir(base);
    std::string second = CreateLiveCacheDir(base + "/");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.back(), '/');
    EXPECT_EQ(first.compare(0, base.size() + 1, base + "/"), 0);
    std::ofstream(first + "page1.png") << "one";
    std::ofstream(second + "page2.png") << "two";
    std::ofstream(base + "/app.dat") << "application file";

    EXPECT_EQ(RemoveLiveCacheDir(first), 0);
    EXPECT_FALSE(IsDir(first));
    EXPECT_TRUE(std::ifstream(second + "page2.png").good());
    EXPECT_TRUE(std::ifstream(base + "/app.dat").good());
    EXPECT_NE(RemoveLiveCacheDir(""), 0);
    EXPECT_NE(RemoveLiveCacheDir("/"), 0);
    EXPECT_NE(RemoveLiveCacheDir("//"), 0);
    EXPECT_TRUE(CreateLiveCacheDir("").empty());
}

TEST(LiveCommonFormatTest, AudioAndVideoTables) {
    struct Row {
        DWORD type;
        int rate;
        int channels;
    } audio[] = {{0, 16000, 1}, {1, 32000, 1}, {2, 44000, 1}, {3, 48000, 1}, {4, 16000, 2},
                 {5, 32000, 2}, {6, 44000, 2}, {7, 48000, 2}, {8, 16000, 1}, {9, 16000, 1}};
    for (const Row& row : audio) {
        CLiveAudioFormat f = LiveAudioFormat(row.type);
        EXPECT_EQ(f.sampleRate, row.rate) << row.type;
        EXPECT_EQ(f.channels, row.channels) << row.type;
    }
    const int video[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, -1}, {7, -1}, {255, -1}};
    for (const auto& row : video)
        EXPECT_EQ(LiveVideoPixelKind(row[0]), row[1]) << row[0];
    EXPECT_TRUE(LiveVideoIsRawH264(255));
    EXPECT_FALSE(LiveVideoIsRawH264(0));
}

TEST(LiveCommonBufferDataTest, CopiesOwnTheirBody) {
    CDataPackage body(4, "abcd", 0, 4);
    CBufferData a(7, &body, 1);
    CBufferData b(a);
    CBufferData c;
    c = b;
    c = c; // self-assignment keeps the body
    ASSERT_TRUE(a.pData && b.pData && c.pData);
    EXPECT_NE(a.pData, b.pData);
    EXPECT_NE(b.pData, c.pData);
    EXPECT_EQ(c.pData->FlattenPackage(), "abcd");
    EXPECT_EQ(c.dwTimeStamp, 7u);
    EXPECT_EQ(c.bAudio, 1);
    CBufferData empty;
    c = empty;
    EXPECT_EQ(c.pData, nullptr);
}

TEST(LiveCommonAliveTokenTest, WatchesExpireWithTheToken) {
    CLiveAliveWatch watch;
    EXPECT_FALSE(watch.Alive());
    {
        CLiveAliveToken token;
        watch = token.Watch();
        CLiveAliveWatch copy = watch;
        EXPECT_TRUE(copy.Alive());
    }
    EXPECT_FALSE(watch.Alive());
}

TEST(LiveCommonUrlTest, PageAddressesUseTheServersHostOnly) {
    struct Row {
        const char* server;
        DWORD ports;
        const char* origin;
    } rows[] = {
        {"10.0.0.5", 0, "http://10.0.0.5"},
        {"10.0.0.5:1935", 0x00050000, "http://10.0.0.5"}, // a WebSocket port only
        {"rtmp://host.example:1935/app", 8080, "http://host.example:8080"},
        {"rtmp://user:pw@host.example/app?x=1", 0, "http://host.example"},
        {"host.example/app", 0xFFFF0050, "http://host.example:80"},
        {"rtmp://[::1]:1935/app", 81, "http://[::1]:81"},
        {"", 0, "http://"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LiveHttpOrigin(row.server, row.ports), row.origin) << row.server;
}

TEST(LiveCommonNotifyTest, XmlTextsOfTheSharedNotifications) {
    std::string name = "x", frame = "x";
    EXPECT_TRUE(
        LiveParseXmlNotify("<module name='document action'><command frameIdx='3'/></module>", name, frame));
    EXPECT_EQ(name, "document action");
    EXPECT_EQ(frame, "3");
    EXPECT_TRUE(LiveParseXmlNotify("<module><other frameIdx='1'/></module><module name='b'/>", name, frame));
    EXPECT_EQ(name, "");
    EXPECT_EQ(frame, "");
    for (const char* bad : {"", "<ems/>", "<module name='a'", "text"})
        EXPECT_FALSE(LiveParseXmlNotify(bad, name, frame)) << bad;

    std::string lang, text;
    EXPECT_TRUE(LiveParseLiveTextEms("<ems lang='en'>hello &amp; bye</ems>", lang, text));
    EXPECT_EQ(lang, "en");
    EXPECT_EQ(text, "hello & bye");
    EXPECT_TRUE(LiveParseLiveTextEms("<ems/>", lang, text));
    EXPECT_EQ(lang + text, "");
    EXPECT_FALSE(LiveParseLiveTextEms("<module><ems lang='en'>x</ems></module>", lang, text));
}

// The one switch between a double-teacher class's sessions: 1 makes the main
// session current, any other value the sub session; the status stays as given.
TEST(LiveJoinRecordTest, SwitchTable) {
    CLiveJoinRecord join;
    join.mainConfId = "m";
    join.mainConfName = "M+n";
    join.subConfId = "s";
    join.subConfName = "S+n";
    const struct {
        DWORD status;
        const char* id;
        const char* name;
    } rows[] = {{1, "m", "M+n"}, {0, "s", "S+n"}, {2, "s", "S+n"}, {1, "m", "M+n"}, {0xFFFFFFFF, "s", "S+n"}};
    for (const auto& row : rows) {
        join.SwitchTo(row.status);
        EXPECT_EQ(join.confId, row.id) << row.status;
        EXPECT_EQ(join.confName, row.name) << row.status;
        EXPECT_EQ(join.doubleTeacherStatus, row.status);
    }
}

// A player's user look-up: the fresh records it has, and the request for the
// rest; no ids give every fresh record and no request.
TEST(LiveUserInfoCacheTest, LookupUsersSplitsFoundFromRequested) {
    CLiveUserInfoCache cache;
    const DWORD now = 5000;
    for (LONGLONG id : {3, 8}) {
        CUserInfo user;
        user.userId = id;
        user.name = "u" + std::to_string(id);
        user.storedTick = now;
        ASSERT_EQ(cache.Store(user), 0);
    }
    std::vector<CUserInfo> found;
    std::string request;
    const LONGLONG ids[] = {8, 9, 3};
    cache.LookupUsers(ids, 3, now, found, request);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].userId, 8);
    EXPECT_EQ(found[1].userId, 3);
    EXPECT_EQ(request, "<ems type=\"user.app.info\" usernum=\"1\"><user globaluserid=\"9\" /></ems>");

    found.clear();
    cache.LookupUsers(ids, 0, now, found, request);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(request.empty());
    found.clear();
    cache.LookupUsers(nullptr, 3, now, found, request);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(request.empty());
}

} // namespace live_common_test
