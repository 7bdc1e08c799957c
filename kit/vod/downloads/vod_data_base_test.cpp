/*
 * Tests the store against real files in a temporary data home, checking what was written with the
 * sqlite3 command-line tool, and skips when that tool is absent. The cases cover the schema text,
 * upgrading an older file, round trips of quoted text and 64-bit values, insert deduplication,
 * each search filter, VodManage's reset and delete guards, the one-time Caches move, and
 * downItem's percent conversions.
 */
#include "kit/vod/downloads/vod_data_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/vod/downloads/vod_manage.h"
#include "os/paths.h"
#include "testing/peer_process.h"

namespace vod_store_test {

namespace fs = std::filesystem;

// A private data home with its Documents and Caches folders, and the sqlite3
// tool to look at what the store wrote.
class VodStoreTest : public ::testing::Test {
protected:
    // The skip comes first, so no directory is made; m_home then stays empty, which tells TearDown
    // there is nothing to undo.
    void SetUp() override {
        if (qvtest::FindProgram("sqlite3").empty()) {
            GTEST_SKIP() << "sqlite3 tool not installed";
        }
        m_home = qvtest::MakeTempDir("vodstore");
        os::paths::setDataHome(m_home);
        fs::create_directories(documents());
        fs::create_directories(caches());
    }
    void TearDown() override {
        if (!m_home.empty()) {
            os::paths::setDataHome("");
            qvtest::RemoveTree(m_home);
        }
    }
    std::string documents() const { return m_home + "/Documents"; }
    std::string caches() const { return m_home + "/Caches"; }
    std::string dbPath() const { return documents() + "/vod.sqlite"; }

    // Runs one statement on the store file, or on path when given, and expects exit code 0.
    // Trailing newlines are stripped; rows come back joined by "\n" with columns split by "|", as
    // in "a|0\nb|2".
    std::string sql(const std::string& statement, const std::string& path = {}) {
        std::string out;
        EXPECT_EQ(qvtest::RunProgram({"sqlite3", path.empty() ? dbPath() : path, statement}, &out), 0) << out;
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    // Only id, state, downFlag, URL and name are set; the other fields keep downItem's defaults.
    static downItem item(const std::string& id, int state = 0, int downFlag = 0) {
        downItem i;
        i.strDownloadID = id;
        i.state = state;
        i.downFlag = downFlag;
        i.strURL = "http://127.0.0.1/" + id + "/record.xml";
        i.name = "title " + id;
        return i;
    }

    std::string m_home;
};

// SQLite stores the create text with IF NOT EXISTS removed, and .schema adds the ";". This pins
// the column order that readRow depends on.
TEST_F(VodStoreTest, SchemaIsTheCreateStatement) {
    VodDataBase db(documents(), caches());
    EXPECT_EQ(
        sql(".schema VODTABLE"),
        "CREATE TABLE VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT,donwloadurl TEXT, "
        "state INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,downsize TEXT,llSiteID TEXT , llUserID "
        "TEXT,strUserName TEXT,strAlbAddress TEXT,sertype INTEGER,domain TEXT,downFlag INTEGER,starttime "
        "TEXT,endtime TEXT, sc INTEGER, hostid INTEGER, cdnlist TEXT);");
}

// The hand-made file has the 17 pre-upgrade columns. Opening it must append sc, hostid and cdnlist
// with their defaults 0, 0 and ''.
TEST_F(VodStoreTest, OlderFileGainsTheThreeColumnsAndOldNullTextsReadEmpty) {
    sql("CREATE TABLE VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT,donwloadurl TEXT, state "
        "INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,downsize TEXT,llSiteID TEXT , llUserID "
        "TEXT,strUserName TEXT,strAlbAddress TEXT,sertype INTEGER,domain TEXT,downFlag INTEGER,starttime "
        "TEXT,endtime "
        "TEXT);"
        "INSERT INTO VODTABLE (downloadid, donwloadurl, state, vodname, llSiteID, llUserID, downsize) "
        "VALUES ('old', '(null)', 3, 'Old', '12', '34', '50');");
    VodDataBase db(documents(), caches());
    EXPECT_EQ(sql("SELECT sc, hostid, quote(cdnlist) FROM VODTABLE"), "0|0|''");
    auto old = db.searchVodItem("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->state, 3);
    // The expected value is "", not "x", so the field is present but empty.
    EXPECT_EQ(old->strURL.value_or("x"), "") << "the literal (null) of older files reads empty";
    EXPECT_EQ(old->llSiteID, 12);
    EXPECT_EQ(old->llUserID, 34);
    // The stored downsize "50" reads back as percent 0.5.
    EXPECT_FLOAT_EQ(old->percent(), 0.5f);
    EXPECT_EQ(old->sc, 0);
    EXPECT_EQ(old->hostID, 0);
    EXPECT_EQ(old->cdnList.value_or("x"), "");
}

// Apostrophes in the text show values are bound rather than spliced into the SQL. 5000000000 does
// not fit 32 bits, so it checks the 64-bit binds and the decimal-text ids.
TEST_F(VodStoreTest, ValuesRoundTripThroughInsertAndUpdate) {
    VodDataBase db(documents(), caches());
    downItem i = item("r1");
    i.name = "Anne's class";
    i.strUserName = "O'Brien";
    i.hostID = 5000000000LL;
    i.llSiteID = 9000000000LL;
    i.cdnList = std::nullopt;
    i.starttime = std::nullopt;
    ASSERT_TRUE(db.insertVodItem(i));
    EXPECT_EQ(sql("SELECT quote(cdnlist), quote(starttime), hostid, llSiteID FROM VODTABLE"),
              "NULL|NULL|5000000000|9000000000");
    auto back = db.searchVodItem("r1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name.value_or(""), "Anne's class");
    EXPECT_EQ(back->strUserName, "O'Brien");
    EXPECT_EQ(back->hostID, 5000000000LL);
    EXPECT_EQ(back->cdnList.value_or("x"), "");
    EXPECT_EQ(back->starttime.value_or("x"), "");

    i.name = "it's ''quoted''";
    i.tid = "t'1";
    // 0.75 is stored as downsize "75".
    i.setPercent(0.75f);
    ASSERT_TRUE(db.updataVodItem(i));
    back = db.searchVodItem("r1");
    EXPECT_EQ(back->name.value_or(""), "it's ''quoted''");
    EXPECT_EQ(back->tid, "t'1");
    EXPECT_EQ(back->downLoadedSize(), "75");
    EXPECT_EQ(sql("SELECT downsize FROM VODTABLE"), "75");

    ASSERT_TRUE(db.updataVodDownLoadSize("r1", "80"));
    ASSERT_TRUE(db.updataVodState("r1", 2));
    EXPECT_EQ(sql("SELECT state, downsize FROM VODTABLE"), "2|80");
}

// For each stored state 0 to 4, a second insert with state 0 returns false only when the stored
// state is 3. The name is never overwritten, and the five rows stay five.
TEST_F(VodStoreTest, InsertOverAStoredRowNeverChangesIt) {
    VodDataBase db(documents(), caches());
    for (int stored = 0; stored <= 4; ++stored) {
        SCOPED_TRACE(stored);
        const std::string id = "id" + std::to_string(stored);
        downItem first = item(id, stored);
        ASSERT_TRUE(db.insertVodItem(first));
        downItem again = item(id, 0);
        again.name = "changed";
        EXPECT_EQ(db.insertVodItem(again), stored != 3);
        EXPECT_EQ(db.searchVodItem(id)->name.value_or(""), "title " + id);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM VODTABLE"), "5");
}

// Ids are downFlag then state, so "14" is downFlag 1, state 4. Each expected list follows its
// query's WHERE clause, in insertion order.
TEST_F(VodStoreTest, SearchesSelectTheirStates) {
    VodDataBase db(documents(), caches());
    for (int flag = 0; flag <= 1; ++flag) {
        for (int state = 0; state <= 4; ++state) {
            ASSERT_TRUE(db.insertVodItem(item(std::to_string(flag) + std::to_string(state), state, flag)));
        }
    }
    auto ids = [](const std::vector<std::shared_ptr<downItem>>& items) {
        std::string out;
        for (const auto& i : items) {
            out += i->strDownloadID + " ";
        }
        return out;
    };
    const struct {
        const char* name;
        std::vector<std::shared_ptr<downItem>> got;
        const char* want;
    } cases[] = {
        {"all", db.searchAllFiles(), "00 01 02 03 04 10 11 12 13 14 "},
        {"undownloaded", db.searchUnDownloadItems(), "00 01 02 04 10 11 12 14 "},
        {"all need download", db.searchAllNeedDownloadItems(), "10 11 12 13 14 "},
        {"need download", db.searchNeedDownloadItems(), "10 11 12 14 "},
        {"no download", db.searchUnNeedDownloadItems(), "00 01 02 03 04 "},
        {"finished", db.searchFinishedItems(), "03 13 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(c.got), c.want) << c.name;
    }
    EXPECT_FALSE(db.searchVodItem("nope"));
    // An id that would break a spliced query simply matches nothing.
    EXPECT_FALSE(db.searchVodItem("' OR ''='"));
}

// Building VodManage changes a's state from 1 to 0 and keeps b at 2; a later state change is not
// undone. deleteItem rejects empty, dot, dot-dot and slash-containing names, leaving files and
// rows untouched. "a" removes both of its folders and its row.
TEST_F(VodStoreTest, ManageResetsDownloadingOnceAndRefusesUnsafeDeletes) {
    VodDataBase db(documents(), caches());
    ASSERT_TRUE(db.insertVodItem(item("a", 1)));
    ASSERT_TRUE(db.insertVodItem(item("b", 2)));
    VodManage manage(db);
    EXPECT_EQ(sql("SELECT downloadid, state FROM VODTABLE"), "a|0\nb|2");
    ASSERT_TRUE(db.updataVodState("a", 1));
    EXPECT_EQ(manage.findDownItem("a")->state, 1) << "only the first use resets";

    fs::create_directories(documents() + "/QuorvaneVodDownloads/a");
    fs::create_directories(documents() + "/a");
    std::ofstream(documents() + "/QuorvaneVodDownloads/a/record.xml") << "<conf/>";
    for (const char* bad : {"", ".", "..", "a/b", "../Documents"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(manage.deleteItem(bad));
    }
    EXPECT_TRUE(fs::exists(dbPath()));
    EXPECT_TRUE(fs::exists(documents() + "/QuorvaneVodDownloads/a/record.xml"));
    EXPECT_EQ(sql("SELECT count(*) FROM VODTABLE"), "2");

    EXPECT_TRUE(manage.deleteItem("a"));
    EXPECT_FALSE(fs::exists(documents() + "/QuorvaneVodDownloads/a"));
    EXPECT_FALSE(fs::exists(documents() + "/a"));
    EXPECT_EQ(sql("SELECT downloadid FROM VODTABLE"), "b");
    EXPECT_TRUE(manage.deleteAllVodItem());
    EXPECT_FALSE(fs::exists(documents() + "/QuorvaneVodDownloads"));
    EXPECT_EQ(sql("SELECT count(*) FROM VODTABLE"), "0");
}

// The first store takes over the Caches file and deletes it. A later Caches file next to an
// existing store is kept, and the store keeps its rows.
TEST_F(VodStoreTest, CachesCopyIsMovedOnce) {
    const std::string old = caches() + "/vod.sqlite";
    sql("CREATE TABLE VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT);"
        "INSERT INTO VODTABLE (downloadid) VALUES ('moved');",
        old);
    {
        VodDataBase db(documents(), caches());
        EXPECT_FALSE(fs::exists(old));
        ASSERT_TRUE(db.searchVodItem("moved"));
    }
    // A second Caches copy beside an existing store: both files kept.
    sql("CREATE TABLE t (x);", old);
    VodDataBase db(documents(), caches());
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(db.searchVodItem("moved"));
}

// setPercent(0.257) truncates to "25", "25" reads as 0.25, and "" reads as 0.
TEST(DownItemTest, PercentAndDownloadedSizeAreOneValue) {
    downItem i;
    i.setPercent(0.257f);
    EXPECT_EQ(i.downLoadedSize(), "25");
    i.setDownLoadedSize("25");
    EXPECT_FLOAT_EQ(i.percent(), 0.25f);
    i.setDownLoadedSize("");
    EXPECT_FLOAT_EQ(i.percent(), 0.0f);
    EXPECT_NE(i.description().find(" fileSize:0 "), std::string::npos);
}

} // namespace vod_store_test
