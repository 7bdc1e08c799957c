/*
 * Keeps download records in one SQLite table and serves them to callers as downItem objects. The
 * constructor must run its steps in order: it moves an older Caches file into Documents, opens the
 * file, creates the table, then appends the sc, hostid and cdnlist columns that older files lack.
 * Writes build a Statement, bind values one by one in the order of the SQL's placeholders, and
 * pass it to run. Reads step a Statement through duceWithSql, which maps each row by column
 * position in readRow. If opening fails, m_db stays null, no Statement prepares, and every
 * operation returns false or an empty result.
 */
#include "kit/vod/downloads/vod_data_base.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "os/log.h"
#include "os/paths.h"

namespace {

// readRow reads by position from SELECT *, so this column order is a contract. Column 0 is ID,
// then downloadid at 1, through cdnlist at 19. The constructor appends sc, hostid and cdnlist to
// older files in this same order, so they land at 17 to 19 there too.
const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT,donwloadurl "
    "TEXT, "
    "state INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,downsize TEXT,llSiteID TEXT , llUserID "
    "TEXT,strUserName TEXT,strAlbAddress TEXT,sertype INTEGER,domain TEXT,downFlag INTEGER,starttime "
    "TEXT,endtime "
    "TEXT, sc INTEGER, hostid INTEGER, cdnlist TEXT)";

// There are 19 placeholders, bound by insertVodItem in exactly this column order; ID is filled by
// AUTOINCREMENT.
const char* const kInsert = "INSERT INTO 'VODTABLE' ('downloadid', 'donwloadurl', 'state', "
                            "'vodname','downloadpath','filesize','downsize','llSiteID','llUserID','"
                            "strUserName','strAlbAddress','sertype','"
                            "domain','downFlag','starttime','endtime','sc', 'hostid', 'cdnlist') VALUES (?, "
                            "?,?, ?,?,?,?,?,?,?,?,?,?,?,?,?, "
                            "?, ?,?)";

// The placeholder order differs from kInsert: domain, downFlag and then sertype, with downloadid
// last as the WHERE key. updataVodItem binds in this order, and every row with that id is changed.
const char* const kUpdate =
    "UPDATE VODTABLE set donwloadurl=? , state=? , vodname=? , downloadpath=? , filesize=? , downsize=? , "
    "llSiteID=? , llUserID=?  , strUserName=? , strAlbAddress=? ,domain=?,downFlag=?, sertype=?  "
    ",starttime=? , "
    "endtime=?, sc=?, hostid=?, cdnlist=? where downloadid=?";

} // namespace

// A prepared statement with its parameters bound in order; finalised when it
// goes out of scope.
struct VodDataBase::Statement {
    // On a null db or a failed prepare, stmt stays null; run, duceWithSql and columnExists all
    // test for that.
    Statement(sqlite3* db, const char* sql) : text(sql) {
        if (!db || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            stmt = nullptr;
        }
    }
    // sqlite3_finalize on a null pointer is a harmless no-op, so a statement that failed to
    // prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt); }
    // A copy would finalise the same sqlite3_stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLite parameters count from 1, and the pre-increment gives the first bind index 1.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as std::to_string results
    // may die right after the call.
    Statement& text_(const std::string& value) {
        sqlite3_bind_text(stmt, ++index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An absent value binds SQL NULL but still uses up one index, so later binds keep their
    // positions.
    Statement& text_(const QVVodText& value) {
        if (!value) {
            sqlite3_bind_null(stmt, ++index);
            return *this;
        }
        return text_(*value);
    }
    Statement& int_(int64_t value) {
        sqlite3_bind_int64(stmt, ++index, value);
        return *this;
    }

    const char* text;
    sqlite3_stmt* stmt = nullptr;
    // Number of parameters bound so far; each bind advances it by one.
    int index = 0;
};

namespace {

// NULL, and the "(null)" that older versions wrote for an absent text, read
// as empty.
std::string columnText(sqlite3_stmt* stmt, int column) {
    // A column past the row's width yields empty instead of reading out of range.
    if (column >= sqlite3_column_count(stmt) || sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    std::string value =
        text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : "";
    // The literal "(null)" is treated as an empty value.
    return value == "(null)" ? std::string() : value;
}

// A missing column reads 0; sqlite3_column_int64 also gives 0 for NULL.
int64_t columnInt(sqlite3_stmt* stmt, int column) {
    if (column >= sqlite3_column_count(stmt)) {
        return 0;
    }
    return sqlite3_column_int64(stmt, column);
}

// llSiteID and llUserID are stored as decimal text. "12" parses to 12, "12x" to 12 (sscanf stops
// at the first non-digit), and "" or "abc" to 0.
int64_t columnDecimal(sqlite3_stmt* stmt, int column) {
    const std::string text = columnText(stmt, column);
    long long value = 0;
    if (std::sscanf(text.c_str(), "%lld", &value) != 1) {
        return 0;
    }
    return value;
}

// Indices follow kCreateTable, and ID at 0 is skipped. downsize goes through setDownLoadedSize,
// which also sets the percent; the test reads "50" as 0.5.
std::shared_ptr<downItem> readRow(sqlite3_stmt* stmt) {
    auto item = std::make_shared<downItem>();
    item->strDownloadID = columnText(stmt, 1);
    item->strURL = columnText(stmt, 2);
    item->state = static_cast<int32_t>(columnInt(stmt, 3));
    item->name = columnText(stmt, 4);
    item->tid = columnText(stmt, 5);
    item->fileSize = columnText(stmt, 6);
    item->setDownLoadedSize(columnText(stmt, 7));
    item->llSiteID = columnDecimal(stmt, 8);
    item->llUserID = columnDecimal(stmt, 9);
    item->strUserName = columnText(stmt, 10);
    item->strAlbAddress = columnText(stmt, 11);
    item->nServiceType = static_cast<int32_t>(columnInt(stmt, 12));
    item->mDomain = columnText(stmt, 13);
    item->downFlag = static_cast<int32_t>(columnInt(stmt, 14));
    item->starttime = columnText(stmt, 15);
    item->endtime = columnText(stmt, 16);
    item->sc = static_cast<int32_t>(columnInt(stmt, 17));
    item->hostID = columnInt(stmt, 18);
    item->cdnList = columnText(stmt, 19);
    return item;
}

} // namespace

// The function-local static is initialised once, on first call; the object is never deleted, so
// its destructor never runs.
VodDataBase& VodDataBase::shareMyDdataBase() {
    static VodDataBase* shared =
        new VodDataBase(os::paths::documentsDirectory(), os::paths::cachesDirectory());
    return *shared;
}

// m_path is built from m_documentsDirectory, which is declared earlier in the class and so is
// already set here.
VodDataBase::VodDataBase(std::string documentsDirectory, std::string cachesDirectory)
    : m_documentsDirectory(std::move(documentsDirectory)), m_cachesDirectory(std::move(cachesDirectory)),
      m_path(m_documentsDirectory + "/vod.sqlite") {
    // This copy must come before the open, or a fresh empty file would be created in Documents and
    // the copy would then be refused.
    copyDatabaseFile();
    OpenMydabase();
    createMyNewtable();
    // Each check only prepares a SELECT of the column; the prepare fails when the column is
    // absent.
    if (checkColumnExists()) {
        os::log("have exist sc column");
    } else {
        execSql("ALTER TABLE VODTABLE ADD COLUMN sc INTEGER DEFAULT 0");
    }
    if (checkColumnExists2()) {
        os::log("have exist hostid column");
    } else {
        execSql("ALTER TABLE VODTABLE ADD COLUMN hostid INTEGER DEFAULT 0");
    }
    if (checkColumnExists3()) {
        os::log("have exist cdnlist column");
    } else {
        execSql("ALTER TABLE VODTABLE ADD COLUMN cdnlist TEXT DEFAULT ''");
    }
}

// sqlite3_close(nullptr) is a no-op, so a failed open is harmless here.
VodDataBase::~VodDataBase() {
    sqlite3_close(m_db);
}

// Returns false when there is no Caches file or the copy fails. If the remove fails it still
// returns true, and the next start's copy is refused because the target exists.
bool VodDataBase::copyDatabaseFile() {
    namespace fs = std::filesystem;
    const fs::path old = fs::path(m_cachesDirectory) / "vod.sqlite";
    std::error_code ec;
    if (!fs::is_regular_file(old, ec)) {
        return false;
    }
    // The error is ignored; a missing folder then shows up as a copy failure.
    fs::create_directories(m_documentsDirectory, ec);
    // copy_options::none fails when the target exists: both files are kept.
    if (!fs::copy_file(old, m_path, fs::copy_options::none, ec)) {
        os::log("copy history database failure");
        return false;
    }
    if (!fs::remove(old, ec)) {
        os::log("delete history database failure");
    }
    return true;
}

// sqlite3_open creates the file when it is absent. On failure it can still hand back a handle,
// which is closed before nulling.
bool VodDataBase::OpenMydabase() {
    std::error_code ec;
    std::filesystem::create_directories(m_documentsDirectory, ec);
    if (sqlite3_open(m_path.c_str(), &m_db) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        os::log("open database failure");
        return false;
    }
    return true;
}

bool VodDataBase::createMyNewtable() {
    return execSql(kCreateTable);
}

// The statement is prepared and never stepped, so nothing is read.
bool VodDataBase::columnExists(const char* sql) {
    Statement statement(m_db, sql);
    return statement.stmt != nullptr;
}

bool VodDataBase::checkColumnExists() {
    return columnExists("select sc from VODTABLE");
}

bool VodDataBase::checkColumnExists2() {
    return columnExists("select hostid from VODTABLE");
}

bool VodDataBase::checkColumnExists3() {
    return columnExists("select cdnlist from VODTABLE");
}

// Every outcome is logged, including a null m_db, which counts as failure.
bool VodDataBase::execSql(const std::string& sql) {
    const bool ok = m_db && sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    os::log(ok ? "database operation success" : "database operation failure");
    return ok;
}

// Any result rows are stepped past and dropped. Success means the statement reached SQLITE_DONE; a
// null stmt counts as failure.
bool VodDataBase::run(Statement& statement) {
    bool ok = statement.stmt != nullptr;
    if (ok) {
        int rc;
        while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
        }
        ok = rc == SQLITE_DONE;
    }
    os::log(ok ? "database operation success" : "database operation failure");
    return ok;
}

// An id already stored is never written again. Stored state 3 with incoming state 0 returns false;
// any other stored row returns true and leaves the row unchanged. For example, stored 2 with
// incoming 0 gives true and no write.
bool VodDataBase::insertVodItem(const downItem& item) {
    if (auto stored = searchVodItem(item.strDownloadID)) {
        if (stored->state == 3 && item.state == 0) {
            os::log("[VodDataBase] insertVodItem vod have download,not update state:Ready");
            return false;
        }
        return true;
    }
    Statement s(m_db, kInsert);
    // The ids go in as decimal text into TEXT columns and are parsed back by columnDecimal.
    s.text_(item.strDownloadID).text_(item.strURL).int_(item.state).text_(item.name).text_(item.tid);
    s.text_(item.fileSize).text_(item.downLoadedSize()).text_(std::to_string(item.llSiteID));
    s.text_(std::to_string(item.llUserID)).text_(item.strUserName).text_(item.strAlbAddress);
    s.int_(item.nServiceType)
        .text_(item.mDomain)
        .int_(item.downFlag)
        .text_(item.starttime)
        .text_(item.endtime);
    s.int_(item.sc).int_(item.hostID).text_(item.cdnList);
    os::log("insertSql: %s", item.strDownloadID.c_str());
    return run(s);
}

// When no row has this id, the UPDATE still reaches DONE, so the result is true with nothing
// changed.
bool VodDataBase::updataVodItem(const downItem& item) {
    Statement s(m_db, kUpdate);
    s.text_(item.strURL).int_(item.state).text_(item.name).text_(item.tid).text_(item.fileSize);
    s.text_(item.downLoadedSize()).text_(std::to_string(item.llSiteID)).text_(std::to_string(item.llUserID));
    s.text_(item.strUserName).text_(item.strAlbAddress).text_(item.mDomain).int_(item.downFlag);
    s.int_(item.nServiceType).text_(item.starttime).text_(item.endtime).int_(item.sc).int_(item.hostID);
    s.text_(item.cdnList).text_(item.strDownloadID);
    return run(s);
}

bool VodDataBase::updataVodState(const std::string& downloadID, int state) {
    Statement s(m_db, "UPDATE VODTABLE set state=? where downloadid=?");
    s.int_(state).text_(downloadID);
    os::log("updateSql: state %d", state);
    return run(s);
}

bool VodDataBase::updataVodDownLoadSize(const std::string& downloadID, const std::string& downedSize) {
    // SQLite column names ignore case, so downSize names the downsize column.
    Statement s(m_db, "UPDATE VODTABLE set downSize=? where downloadid=?");
    s.text_(downedSize).text_(downloadID);
    return run(s);
}

bool VodDataBase::updateAllItemState(int fromState, int toState) {
    Statement s(m_db, "UPDATE  VODTABLE SET  state=? WHERE state=?");
    s.int_(toState).int_(fromState);
    return run(s);
}

// The first statement zeroes the state of every row whose downsize text is exactly "0", whatever
// its state. Then state 1 moves to 2, so a state-1 row with downsize "0" ends at 0, not 2. The
// second call is on the left of &&, so it runs even when the first fails; the result is true only
// if both succeed.
bool VodDataBase::resetAllUnDownloadItemState() {
    Statement first(m_db, "UPDATE  VODTABLE SET  state=? WHERE downsize=?");
    first.int_(0).text_(std::string("0"));
    const bool ok = run(first);
    return updateAllItemState(1, 2) && ok;
}

bool VodDataBase::deleteVod(const std::string& downloadID) {
    Statement s(m_db, "delete from VODTABLE where downloadid=?");
    s.text_(downloadID);
    return run(s);
}

bool VodDataBase::deleteVodAllItems() {
    return execSql("DELETE FROM VODTABLE");
}

// Rows are collected until the step stops returning rows. An error partway returns the rows read
// so far without reporting it.
std::vector<std::shared_ptr<downItem>> VodDataBase::duceWithSql(Statement& statement) {
    std::vector<std::shared_ptr<downItem>> items;
    if (statement.stmt) {
        while (sqlite3_step(statement.stmt) == SQLITE_ROW) {
            items.push_back(readRow(statement.stmt));
        }
    }
    os::log("duceWithSql : %lu", static_cast<unsigned long>(items.size()));
    return items;
}

std::vector<std::shared_ptr<downItem>> VodDataBase::duceWithSql(const char* sql) {
    Statement s(m_db, sql);
    return duceWithSql(s);
}

std::shared_ptr<downItem> VodDataBase::searchVodItem(const std::string& downloadID) {
    Statement s(m_db, "SELECT * FROM VODTABLE WHERE downloadid=? ");
    s.text_(downloadID);
    auto items = duceWithSql(s);
    // With several matches, the last row returned is used.
    return items.empty() ? nullptr : items.back();
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchAllFiles() {
    return duceWithSql("SELECT * FROM VODTABLE ");
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchUnDownloadItems() {
    // This selects states 0, 1, 2 and 4, leaving out only 3.
    return duceWithSql("SELECT * FROM VODTABLE WHERE state < 3 OR state = 4 ");
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchAllNeedDownloadItems() {
    return duceWithSql("SELECT * FROM VODTABLE WHERE downFlag=1");
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchNeedDownloadItems() {
    return duceWithSql("SELECT * FROM VODTABLE WHERE state in(0,1,2,4) and downFlag=1");
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchUnNeedDownloadItems() {
    return duceWithSql("SELECT * FROM VODTABLE WHERE  downFlag=0");
}

std::vector<std::shared_ptr<downItem>> VodDataBase::searchFinishedItems() {
    os::log("sqlQuery: SELECT * FROM VODTABLE WHERE  state=3");
    return duceWithSql("SELECT * FROM VODTABLE WHERE  state=3");
}
