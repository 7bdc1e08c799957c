/*
 * Keeps chat messages and Q&A records in one SQLite file under the documents directory, through a
 * single shared DBManager. The connection opens lazily in ensureOpen, which also runs the table
 * and index creation statements; writes go through execSql for one statement or execTransaction
 * for a batch, each taking a Statement of SQL text, values bound in order and an optional pointer
 * that receives the new row ID. A failing execSql closes the connection so the next call reopens
 * it. Queries page twenty rows at a time keyed by time or receive flag, then ID, and deleteDBFile
 * closes the connection before removing the file.
 */
#include "kit/views/chat/db_manager.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kit/live/qvp_view_interfaces.h"
#include "os/log.h"
#include "os/paths.h"

// Prefixes each message with the enclosing function's signature and source line; the double hash
// drops the trailing comma when no arguments follow.
#define QV_DB_LOG(fmt, ...)                                                                                  \
    os::log("Velmora : %s [Line %d] " fmt, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace {

// Goes through the shared manager so the deletion closes the one connection in use.
void dbDeleteFileHook() {
    DBManager::shareDMManager()->deleteDBFile();
}

// velmora links every module whole, so this fills the manager's hook at load.
const QVPHistoryStoreRegistration g_dbHistoryStoreRegistration(&dbDeleteFileHook);

// The NSString integerValue reading of an id text: leading digits with an
// optional sign after white space, 0 when there are none.
int64_t dbIntegerValue(const std::string& text) {
    // strtoll stops at the first non-digit and saturates on overflow: "  -12abc" gives -12 and
    // "abc" gives 0.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(v);
}

// Binds in order to parameters 1, 2, 3…: integers as integers, strings as text that SQLite copies,
// anything else as NULL. It stops at the first failed bind and returns false.
bool dbBind(sqlite3_stmt* stmt, const std::vector<DBManager::SqlValue>& values) {
    int index = 1;
    for (const auto& v : values) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<int64_t>(v))
            rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(v));
        else if (std::holds_alternative<std::string>(v)) {
            const std::string& s = std::get<std::string>(v);
            rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else
            rc = sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}

// A NULL column reads as an empty string; the length comes from sqlite3_column_bytes, so embedded
// zero bytes are kept.
std::string dbText(sqlite3_stmt* stmt, int column) {
    const unsigned char* p = sqlite3_column_text(stmt, column);
    if (!p)
        return std::string();
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Reads by column index from a SELECT *, so the table's column order must stay as listed; column 0
// is the row ID kept beside the message.
DBChatRow dbChatRow(sqlite3_stmt* stmt) {
    auto m = std::make_shared<QVPChatMessage>();
    // Column order is the file format: ID, senderID, senderName,
    // targetUserID, targetUserName, receiveTime, chatType, text, richText,
    // msgID. The id columns are TEXT and read as their integer values.
    m->senderUserID = sqlite3_column_int64(stmt, 1);
    m->senderName = dbText(stmt, 2);
    m->targetUserID = sqlite3_column_int64(stmt, 3);
    m->targetUserName = dbText(stmt, 4);
    m->receiveTime = sqlite3_column_int64(stmt, 5);
    m->chatType = sqlite3_column_int(stmt, 6);
    m->text = dbText(stmt, 7);
    m->richText = dbText(stmt, 8);
    m->msgID = dbText(stmt, 9);
    return DBChatRow{std::move(m), sqlite3_column_int64(stmt, 0)};
}

// Same index reading for QADATA: column 0 is the row ID and any nonzero flag column reads as true.
DBQaRow dbQaRow(sqlite3_stmt* stmt) {
    auto q = std::make_shared<QVPQaData>();
    q->questionID = dbText(stmt, 1);
    q->answerID = dbText(stmt, 2);
    q->content = dbText(stmt, 3);
    q->ownerName = dbText(stmt, 4);
    q->time = sqlite3_column_int64(stmt, 5);
    q->receiveFlag = sqlite3_column_int64(stmt, 6);
    q->isQuestion = sqlite3_column_int64(stmt, 7) != 0;
    q->ownnerID = sqlite3_column_int64(stmt, 8);
    q->isCanceled = sqlite3_column_int64(stmt, 9) != 0;
    return DBQaRow{std::move(q), sqlite3_column_int64(stmt, 0)};
}

// Runs a query and reads every row it yields; nothing when it does not
// prepare. Queries never change stored data.
template <typename Row, typename Read>
std::vector<Row> dbSelect(sqlite3* db, const std::string& sql, const std::vector<DBManager::SqlValue>& values,
                          Read read) {
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare may still leave a statement to free; finalizing a null one does nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return rows;
    }
    // A failed bind yields no rows; stepping stops at the first result that is not a row, so a
    // step error returns the rows read so far.
    if (dbBind(stmt, values))
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.push_back(read(stmt));
    sqlite3_finalize(stmt);
    return rows;
}

// A row without a message inserts default values; ids are stored as decimal text and chatType as a
// 32-bit value. The statement points at row.rowID, so the row must outlive its execution.
DBManager::Statement dbChatInsert(DBChatRow& row) {
    static const QVPChatMessage kEmpty;
    const QVPChatMessage& m = row.message ? *row.message : kEmpty;
    return {"INSERT INTO 'chatMessage' ('senderID', 'senderName', 'targetUserID','targetUserName', "
            "'receiveTime', 'chatType','text', 'richText', 'msgID') VALUES (?, ?, ?,?, ?, ?,?, ?, ?)",
            {std::to_string(m.senderUserID), m.senderName, std::to_string(m.targetUserID), m.targetUserName,
             m.receiveTime, static_cast<int64_t>(static_cast<int32_t>(m.chatType)), m.text, m.richText,
             m.msgID},
            &row.rowID};
}

DBManager::Statement dbQaInsert(DBQaRow& row) {
    static const QVPQaData kEmpty;
    const QVPQaData& q = row.record ? *row.record : kEmpty;
    return {"INSERT INTO 'QADATA' ('questionID', 'answerID', 'content','ownerName', 'receiveTime', "
            "'receiveFlag','isQuestion','ownerID', 'isCanceled') VALUES (?, ?, ?,?, ?, ?, ?,?, ?)",
            {q.questionID, q.answerID, q.content, q.ownerName, q.time, q.receiveFlag,
             static_cast<int64_t>(q.isQuestion ? 1 : 0), q.ownnerID,
             static_cast<int64_t>(q.isCanceled ? 1 : 0)},
            &row.rowID};
}

} // namespace

std::shared_ptr<DBManager> DBManager::shareDMManager() {
    // Made once (the static's initialisation is guarded) and never freed.
    static std::shared_ptr<DBManager>* store = new std::shared_ptr<DBManager>(new DBManager());
    return *store;
}

// Installs the same deletion hook explicitly, as the load-time registration does.
void DBManager::registerHistoryStore() {
    QVPSetHistoryStoreDeleteFile(&dbDeleteFileHook);
}

DBManager::~DBManager() {
    closeConnection();
}

std::string DBManager::databasePath() {
    return os::paths::documentsDirectory() + "/" + kFileName;
}

// Safe to call when already closed; close_v2 also defers the real close while statements remain
// unfinalized.
void DBManager::closeConnection() {
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Always drops the current connection first; on failure m_db stays null and only a log line
// reports it.
void DBManager::open() {
    closeConnection();
    os::paths::createDirectories(os::paths::documentsDirectory());
    sqlite3* db = nullptr;
    if (sqlite3_open(databasePath().c_str(), &db) != SQLITE_OK) {
        if (db)
            sqlite3_close_v2(db);
        QV_DB_LOG("database open failure");
        return;
    }
    m_db = db;
}

// Table creation runs each time a connection is opened here, before any statement uses it; any
// failure closes the connection again so the next call retries from scratch.
bool DBManager::ensureOpen() {
    if (m_db)
        return true;
    open();
    if (!m_db)
        return false;
    // A new file (after the manager deleted the old one at a join) gets its
    // tables before anything is written to it.
    for (const char* create : {kCreateChatTable, kCreateChatIndex, kCreateQaTable, kCreateQaIndex}) {
        if (sqlite3_exec(m_db, create, nullptr, nullptr, nullptr) != SQLITE_OK) {
            closeConnection();
            os::log("数据库操作数据失败!");
            return false;
        }
    }
    return true;
}

// Reopens the connection unconditionally; the index is created only after the table statement
// succeeds.
void DBManager::createChatInfoTable() {
    open();
    if (m_db && execSql({kCreateChatTable, {}, nullptr}))
        execSql({kCreateChatIndex, {}, nullptr});
}

void DBManager::createQaInfoTable() {
    open();
    if (m_db && execSql({kCreateQaTable, {}, nullptr}))
        execSql({kCreateQaIndex, {}, nullptr});
}

// Logs the SQL text but not the bound values. Success needs SQLITE_DONE, so a statement that
// returns rows counts as failed.
bool DBManager::execSql(const Statement& s) {
    if (!ensureOpen())
        return false;
    os::log("sql: %s", s.sql.c_str());
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, s.sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt &&
              dbBind(stmt, s.values) && sqlite3_step(stmt) == SQLITE_DONE;
    // The new row ID is written only on success; otherwise the target keeps its old value.
    if (ok && s.insertedRowID)
        *s.insertedRowID = sqlite3_last_insert_rowid(m_db);
    sqlite3_finalize(stmt);
    if (!ok) {
        closeConnection();
        os::log("数据库操作数据失败!");
    }
    return ok;
}

// A failed BEGIN returns with nothing run. Each statement's row ID is set only when it succeeds,
// and all of them are reset to 0 after a successful rollback.
void DBManager::execTransaction(const std::vector<Statement>& statements) {
    if (!ensureOpen())
        return;
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    QV_DB_LOG("start transaction success");
    for (const Statement& s : statements) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, s.sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt &&
            dbBind(stmt, s.values) && sqlite3_step(stmt) == SQLITE_DONE && s.insertedRowID)
            *s.insertedRowID = sqlite3_last_insert_rowid(m_db);
        // A failing statement is skipped; the batch goes on.
        sqlite3_finalize(stmt);
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        QV_DB_LOG("commit transaction success");
        return;
    }
    // The commit itself failed: undo, so no transaction is left open.
    if (sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK) {
        QV_DB_LOG("rollback transaction success");
        for (const Statement& s : statements)
            if (s.insertedRowID)
                *s.insertedRowID = 0;
    }
}

void DBManager::insertChatInfo(DBChatRow& row) {
    execSql(dbChatInsert(row));
}

void DBManager::insertChatInfoTransaction(std::vector<DBChatRow>& rows) {
    std::vector<Statement> statements;
    statements.reserve(rows.size());
    for (DBChatRow& row : rows)
        statements.push_back(dbChatInsert(row));
    execTransaction(statements);
}

// "user" removes that sender's chatType 0 rows; msgID is parsed and reprinted so it matches the
// stored decimal text, " 0042" becoming "42". "msg" removes by message id; any other kind does
// nothing.
void DBManager::deleteChatInfo(const std::string& kind, const std::string& msgID) {
    if (kind == "user")
        execSql({"DELETE FROM chatMessage WHERE senderID = ? AND chatType = 0",
                 {std::to_string(dbIntegerValue(msgID))},
                 nullptr});
    else if (kind == "msg")
        execSql({"DELETE FROM chatMessage WHERE msgID = ?", {msgID}, nullptr});
}

void DBManager::insertQaInfo(DBQaRow& row) {
    execSql(dbQaInsert(row));
}

void DBManager::insertQaInfoTransaction(std::vector<DBQaRow>& rows) {
    std::vector<Statement> statements;
    statements.reserve(rows.size());
    for (DBQaRow& row : rows)
        statements.push_back(dbQaInsert(row));
    execTransaction(statements);
}

void DBManager::deleteQaInfo(const std::string& questionID) {
    execSql({"DELETE FROM QADATA WHERE questionID = ?", {questionID}, nullptr});
}

// An empty list still runs an empty BEGIN and COMMIT.
void DBManager::deleteQaInfoTransaction(const std::vector<std::string>& questionIDs) {
    std::vector<Statement> statements;
    for (const std::string& id : questionIDs)
        statements.push_back({"DELETE FROM QADATA WHERE questionID = ?", {id}, nullptr});
    execTransaction(statements);
}

void DBManager::deleteAllQaInfo() {
    execSql({"DELETE FROM QADATA", {}, nullptr});
}

// Pages twenty rows past an edge: history with (100, 7) returns rows with time below 100, or time
// 100 and ID below 7, newest first; otherwise rows after the edge, oldest first. The next page
// passes the last row's time and ID.
std::vector<DBChatRow> DBManager::queryChatInfo(int64_t receiveTime, int64_t rowID, bool isHistory,
                                                bool onlyMyChat, int64_t myID) {
    if (!ensureOpen())
        return {};
    const char* cmp = isHistory ? "<" : ">";
    // A row value compares the key, then the row ID: the page edge's own
    // second (or receive flag) is neither skipped nor repeated.
    std::string sql = std::string("SELECT * FROM CHATMESSAGE WHERE (receiveTime, ID) ") + cmp + " (?, ?)";
    std::vector<SqlValue> values{receiveTime, rowID};
    if (onlyMyChat) {
        // The parentheses keep the OR from binding looser than the AND before it.
        sql += " AND (senderID = ? or targetUserID = ?)";
        values.insert(values.end(), {myID, myID});
    }
    const char* order = isHistory ? "DESC" : "ASC";
    // LIMIT 0, 20 is offset 0, at most 20 rows.
    sql += std::string(" ORDER BY receiveTime ") + order + ", ID " + order + " LIMIT 0, 20";
    return dbSelect<DBChatRow>(m_db, sql, values, dbChatRow);
}

std::vector<DBQaRow> DBManager::queryQaInfo(int64_t receiveFlag, int64_t rowID, bool isHistory, bool onlyMyQa,
                                            int64_t selfUserID) {
    if (!ensureOpen())
        return {};
    const char* cmp = isHistory ? "<" : ">";
    std::string sql = std::string("SELECT * FROM QADATA WHERE (receiveFlag, ID) ") + cmp + " (?, ?)";
    std::vector<SqlValue> values{receiveFlag, rowID};
    if (onlyMyQa) {
        sql += " AND ownerID = ?";
        values.push_back(selfUserID);
    }
    const char* order = isHistory ? "DESC" : "ASC";
    sql += std::string(" ORDER BY receiveFlag ") + order + ", ID " + order + " LIMIT 0, 20";
    return dbSelect<DBQaRow>(m_db, sql, values, dbQaRow);
}

// Returns the newest row by time, then ID, or nothing when the table is empty or no connection
// opens.
std::optional<DBChatRow> DBManager::lastObectInDB(bool onlyMine, int64_t myID) {
    if (!ensureOpen())
        return std::nullopt;
    std::string sql = "SELECT * FROM CHATMESSAGE";
    std::vector<SqlValue> values;
    if (onlyMine) {
        sql += " WHERE senderID = ? or targetUserID = ?";
        values = {myID, myID};
    }
    sql += " ORDER BY receiveTime DESC, ID DESC LIMIT 0, 1";
    auto rows = dbSelect<DBChatRow>(m_db, sql, values, dbChatRow);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::optional<DBQaRow> DBManager::lastQaObjectInDB(bool onlyMine, int64_t selfUserID) {
    if (!ensureOpen())
        return std::nullopt;
    std::string sql = "SELECT * FROM QADATA";
    std::vector<SqlValue> values;
    if (onlyMine) {
        sql += " WHERE ownerID = ?";
        values = {selfUserID};
    }
    sql += " ORDER BY receiveFlag DESC, ID DESC LIMIT 0, 1";
    auto rows = dbSelect<DBQaRow>(m_db, sql, values, dbQaRow);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// Removes both the database and its rollback journal; a missing file is skipped and unlink
// failures are ignored.
void DBManager::deleteDBFile() {
    // A connection kept from before would go on writing into the removed
    // file; the next operation opens (and creates) the new session's file.
    closeConnection();
    std::string path = databasePath();
    for (const std::string& p : {path, path + "-journal"})
        if (os::paths::fileExists(p))
            ::unlink(p.c_str());
}
