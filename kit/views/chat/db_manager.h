// The chat and Q&A history store (DBManager): every chat message and every
// question and answer of the current live session, in the SQLite file
// "quorvane.db" of the Documents folder, from which the chat and Q&A views
// page older and newer rows. One process-wide store (shareDMManager), used
// on the main thread only; it keeps one connection, opens the file again
// (creating the tables) whenever an operation finds none, and closes it
// before the live session manager deletes the file at a join.
//
// Every value reaches SQLite as a bound parameter. Pages are ordered on the
// paging key and the row ID together, so rows that share a key (chat in one
// second, a question and its answer) are never skipped at a page's edge:
// each row read or inserted carries its row ID beside the record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/live/records/qvp_chat_records.h"

struct sqlite3;

// A chat message with its row in CHATMESSAGE (0 until stored).
struct DBChatRow {
    std::shared_ptr<QVPChatMessage> message;
    int64_t rowID = 0;
};

// A question or answer with its row in QADATA (0 until stored).
struct DBQaRow {
    std::shared_ptr<QVPQaData> record;
    int64_t rowID = 0;
};

class DBManager {
public:
    // One statement with its bound values, in placeholder order.
    using SqlValue = std::variant<std::monostate, int64_t, std::string>;
    struct Statement {
        std::string sql;
        std::vector<SqlValue> values;
        // Where the row ID of an insert goes (may be null).
        int64_t* insertedRowID = nullptr;
    };

    static constexpr const char* kFileName = "quorvane.db";
    static constexpr const char* kCreateChatTable =
        "CREATE TABLE IF NOT EXISTS CHATMESSAGE (ID INTEGER PRIMARY KEY AUTOINCREMENT, senderID TEXT, "
        "senderName TEXT, targetUserID TEXT, targetUserName TEXT, receiveTime INTEGER, chatType INTEGER, "
        "text TEXT, richText TEXT, msgID TEXT)";
    static constexpr const char* kCreateQaTable =
        "CREATE TABLE IF NOT EXISTS QADATA (ID INTEGER PRIMARY KEY AUTOINCREMENT, questionID TEXT, "
        "answerID TEXT, content TEXT, ownerName TEXT, receiveTime INTEGER, receiveFlag INTEGER, "
        "isQuestion INTEGER, ownerID INTEGER, isCanceled INTEGER)";
    // The paging keys' indexes: without them every page query sorts the
    // whole table (bench/history_store.sh); the tables stay as they are.
    static constexpr const char* kCreateChatIndex =
        "CREATE INDEX IF NOT EXISTS CHATMESSAGE_receiveTime ON CHATMESSAGE (receiveTime)";
    static constexpr const char* kCreateQaIndex =
        "CREATE INDEX IF NOT EXISTS QADATA_receiveFlag ON QADATA (receiveFlag)";
    static constexpr int kPageSize = 20;

    static std::shared_ptr<DBManager> shareDMManager();
    // Fills the live session manager's history-store hook (done at load in
    // the shipped library; tests that link the module statically call it).
    static void registerHistoryStore();

    ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    // "<Documents>/quorvane.db".
    static std::string databasePath();
    bool isOpen() const { return m_db != nullptr; }

    // Opens the file (creating the folder and file when absent), closing a
    // connection kept from before.
    void open();
    void createChatInfoTable();
    void createQaInfoTable();

    // Inserts fill each row's rowID.
    void insertChatInfo(DBChatRow& row);
    void insertChatInfoTransaction(std::vector<DBChatRow>& rows);
    // Kind "user": the public messages of the user whose id is the integer
    // value of the text; "msg": the message with that id; other kinds: none.
    void deleteChatInfo(const std::string& kind, const std::string& msgID);
    void insertQaInfo(DBQaRow& row);
    void insertQaInfoTransaction(std::vector<DBQaRow>& rows);
    void deleteQaInfo(const std::string& questionID);
    void deleteQaInfoTransaction(const std::vector<std::string>& questionIDs);
    void deleteAllQaInfo();

    // Runs the statements as one transaction; a statement that fails is
    // skipped and the others are committed.
    void execTransaction(const std::vector<Statement>& statements);
    // Runs one statement; a failure closes the connection (the next
    // operation opens the file again) and is logged.
    bool execSql(const Statement& statement);

    // One page of at most 20 rows beyond the edge row (key, rowID): older
    // ones newest first with isHistory, newer ones oldest first without.
    std::vector<DBChatRow> queryChatInfo(int64_t receiveTime, int64_t rowID, bool isHistory, bool onlyMyChat,
                                         int64_t myID);
    std::vector<DBQaRow> queryQaInfo(int64_t receiveFlag, int64_t rowID, bool isHistory, bool onlyMyQa,
                                     int64_t selfUserID);
    // The newest row (by key, then row ID); none when there is none.
    std::optional<DBChatRow> lastObectInDB(bool onlyMine, int64_t myID);
    std::optional<DBQaRow> lastQaObjectInDB(bool onlyMine, int64_t selfUserID);

    // Closes the connection, then removes the file (and a journal left
    // beside it) when it exists.
    void deleteDBFile();

private:
    DBManager() = default;
    bool ensureOpen();
    void closeConnection();

    sqlite3* m_db = nullptr; // main thread only
};
