/*
 * Exercises the process-wide history store against a real database file, checking each result both
 * through the store and through the sqlite3 command line (Sqlite) on the same path. Chat and Qa
 * build records whose fields follow from their arguments, and Times and Range turn pages and
 * expected key runs into vectors that compare directly. Each test first creates the tables it
 * needs through the store. The tests cover the exact schema, values that must pass through as
 * data, paging in both directions (including rows that share a key), the delete kinds, empty
 * tables, deleting the file through the live session hook, and recovery after a failed statement.
 */
#include "kit/views/chat/db_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/views_test_util.h"
#include "os/paths.h"

namespace db_manager_test {

using viewstest::Sqlite;

// Builds a chat message whose other fields follow from the arguments: sender 5 gets the name
// "user5", a target of 0 leaves the target name empty, and richText wraps the text in <b> tags, so
// both text columns are checked.
std::shared_ptr<QVPChatMessage> Chat(int64_t sender, int64_t target, int64_t time, int type,
                                     const std::string& text, const std::string& msgID) {
    auto m = std::make_shared<QVPChatMessage>();
    m->senderUserID = sender;
    m->senderName = "user" + std::to_string(sender);
    m->targetUserID = target;
    m->targetUserName = target ? "user" + std::to_string(target) : "";
    m->receiveTime = time;
    m->chatType = type;
    m->text = text;
    m->richText = "<b>" + text + "</b>";
    m->msgID = msgID;
    return m;
}

// Builds a question (empty answerID) or an answer (answerID "a-" plus the question ID) for one
// receive flag; time is the flag minus 5, so flag 5001 gives time 4996.
std::shared_ptr<QVPQaData> Qa(const std::string& qid, int64_t flag, bool question, int64_t owner,
                              const std::string& content = "q") {
    auto q = std::make_shared<QVPQaData>();
    q->questionID = qid;
    q->answerID = question ? "" : "a-" + qid;
    q->content = content;
    q->ownerName = "owner";
    q->time = flag - 5;
    q->receiveFlag = flag;
    q->isQuestion = question;
    q->ownnerID = owner;
    return q;
}

// The receive times of a page, in the order the store returned them.
std::vector<int64_t> Times(const std::vector<DBChatRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows)
        out.push_back(r.message->receiveTime);
    return out;
}

// Inclusive run from from to to; a negative step counts down, so Range(1050, 1031, -1) gives the
// 20 values 1050 to 1031.
std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step = 1) {
    std::vector<int64_t> out;
    for (int64_t v = from; step > 0 ? v <= to : v >= to; v += step)
        out.push_back(v);
    return out;
}

class DBManagerTest : public viewstest::HistoryStoreFixture {
protected:
    // The process-wide instance from shareDMManager, so every test works through the same object
    // and its one connection.
    std::shared_ptr<DBManager> store = DBManager::shareDMManager();
};

TEST_F(DBManagerTest, SchemaIsExactlyTheTwoTablesTheFileFormatNames) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    // SQLite keeps the statement as run, without its "IF NOT EXISTS"; the
    // paging key's index follows each table.
    auto stored = [](std::string create) {
        // The removed text is 14 characters, exactly " IF NOT EXISTS" with its leading space; all
        // four constants contain it, so find never returns npos here.
        create.erase(create.find(" IF NOT EXISTS"), 14);
        return create + ";\n";
    };
    EXPECT_EQ(Sqlite(DbPath(), ".schema CHATMESSAGE"),
              stored(DBManager::kCreateChatTable) + stored(DBManager::kCreateChatIndex));
    EXPECT_EQ(Sqlite(DbPath(), ".schema QADATA"),
              stored(DBManager::kCreateQaTable) + stored(DBManager::kCreateQaIndex));
    // Names starting with sqlite_ are left out, which drops the sqlite_sequence table that SQLite
    // adds for AUTOINCREMENT keys.
    EXPECT_EQ(Sqlite(DbPath(),
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';"),
              "2\n");
}

TEST_F(DBManagerTest, HostileTextsAndLargeIdsCrossBetweenStoreAndCommandLineUnchanged) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    const std::string hostile = "'); DROP TABLE CHATMESSAGE; --";
    // 2^31 + 7 does not fit a 32-bit int, so a value cut to 32 bits on either path shows up in the
    // comparisons.
    const int64_t big = (int64_t(1) << 31) + 7;
    // Store -> command line.
    DBChatRow row{Chat(big, 0, 100, 0, "it's " + hostile, "m'1")};
    store->insertChatInfo(row);
    EXPECT_GT(row.rowID, 0);
    DBQaRow qa{Qa("q'1", 1000, true, big, hostile)};
    store->insertQaInfo(qa);
    // The quoted, SQL-like texts come back exactly as given and both tables still exist, so they
    // were bound as values and not run. senderID is a TEXT column, so the big id reads back as its
    // decimal digits.
    EXPECT_EQ(Sqlite(DbPath(), "SELECT senderID, text, msgID FROM CHATMESSAGE;"),
              std::to_string(big) + "|it's " + hostile + "|m'1\n");
    EXPECT_EQ(Sqlite(DbPath(), "SELECT questionID, content, ownerID FROM QADATA;"),
              "q'1|" + hostile + "|" + std::to_string(big) + "\n");
    // Command line -> store.
    Sqlite(DbPath(),
           "INSERT INTO CHATMESSAGE (senderID, senderName, targetUserID, targetUserName, receiveTime, "
           "chatType, text, richText, msgID) VALUES ('9000000000', 'O''Brien', '0', NULL, 200, 0, "
           "'a '' b', NULL, 'x');"
           "INSERT INTO QADATA (questionID, answerID, content, ownerName, receiveTime, receiveFlag, "
           "isQuestion, ownerID, isCanceled) VALUES ('q''2', '', 'Robert''); DROP TABLE QADATA; --', "
           "'o', 1, 2000, 7, 9000000000, 0);");
    // The command-line rows use '' for a quote and mix types: a text senderID beyond 32 bits, a
    // NULL targetUserName and an isQuestion of 7. That chat row has receiveTime 200 against 100,
    // so it is the newest.
    auto last = store->lastObectInDB(false, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->message->senderUserID, 9000000000);
    EXPECT_EQ(last->message->senderName, "O'Brien");
    EXPECT_EQ(last->message->text, "a ' b");
    EXPECT_EQ(last->message->targetUserName, ""); // NULL reads as empty
    // Only the command-line row has ownerID 9000000000 (the first row's owner is 2^31 + 7), so the
    // owner filter alone picks it.
    auto lastQa = store->lastQaObjectInDB(true, 9000000000);
    ASSERT_TRUE(lastQa);
    EXPECT_EQ(lastQa->record->questionID, "q'2");
    EXPECT_EQ(lastQa->record->content, "Robert'); DROP TABLE QADATA; --");
    EXPECT_TRUE(lastQa->record->isQuestion); // any non-zero value
    EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                               "('CHATMESSAGE', 'QADATA');"),
              "2\n");
}

TEST_F(DBManagerTest, PagesOverFiftyBatchedRows) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    std::vector<DBChatRow> chats;
    std::vector<DBQaRow> qas;
    for (int i = 1; i <= 50; ++i) {
        // Every third message is the viewer's (7) or addressed to it.
        int64_t sender = i % 3 == 0 ? 7 : 100 + i;
        // A multiple of 5 is addressed to 7 and gets chatType 1, so i = 45 is both sent by 7 and
        // addressed to it. Question owners alternate: 7 for odd i, 8 for even.
        int64_t target = i % 5 == 0 ? 7 : 0;
        chats.push_back({Chat(sender, target, 1000 + i, target ? 1 : 0, "m" + std::to_string(i),
                              "id" + std::to_string(i))});
        qas.push_back({Qa("q" + std::to_string(i), 5000 + i, true, i % 2 ? 7 : 8)});
    }
    store->insertChatInfoTransaction(chats);
    store->insertQaInfoTransaction(qas);
    for (const auto& c : chats)
        EXPECT_GT(c.rowID, 0);
    EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM CHATMESSAGE; SELECT count(*) FROM QADATA;"), "50\n50\n");
    EXPECT_EQ(Sqlite(DbPath(), "PRAGMA integrity_check;"), "ok\n");

    // Each case pages chat from a bound key in one direction and lists the receive times expected,
    // in the order they are returned.
    struct Case {
        const char* what;
        int64_t bound;
        bool history, mine;
        std::vector<int64_t> expected;
    } cases[] = {
        {"newer than all", 0, false, false, Range(1001, 1020)},
        {"older than all", 9999, true, false, Range(1050, 1031, -1)},
        {"older than a row's key excludes it", 1031, true, false, Range(1030, 1011, -1)},
        {"newer than a row's key excludes it", 1040, false, false, Range(1041, 1050)},
        {"only mine, older", 9999, true, true, {1050, 1048, 1045, 1042, 1040, 1039, 1036, 1035, 1033, 1030,
                                                1027, 1025, 1024, 1021, 1020, 1018, 1015, 1012, 1010, 1009}},
    };
    for (const Case& c : cases) {
        // The bound's own row ID is the one of the row with that key (if any),
        // so the row itself is excluded whichever way the page goes.
        int64_t edgeID = c.history ? 0 : INT64_MAX;
        // The defaults above (0 going older, INT64_MAX going newer) admit no row with the bound
        // key when no row has it. With bound 1031, that row's own ID is used, so the older page
        // starts at 1030.
        for (const auto& r : chats)
            if (r.message->receiveTime == c.bound)
                edgeID = r.rowID;
        // Only mine keeps the rows sent by 7 (i a multiple of 3) or addressed to it (i a multiple
        // of 5). From 50 down that is 50, 48, 45, 42, 40 and on to 9: twenty rows.
        EXPECT_EQ(Times(store->queryChatInfo(c.bound, edgeID, c.history, c.mine, 7)), c.expected) << c.what;
    }
    // Forward from flag 0, owner 7's questions are the odd i, so the page runs 5001, 5003 and on
    // to 5039, its twentieth.
    auto mineQa = store->queryQaInfo(0, 0, false, true, 7);
    ASSERT_EQ(mineQa.size(), 20u);
    for (const auto& r : mineQa)
        EXPECT_EQ(r.record->ownnerID, 7);
    EXPECT_EQ(mineQa.front().record->receiveFlag, 5001);
    EXPECT_EQ(mineQa.back().record->receiveFlag, 5039);
    // The newest question overall is i = 50 (owner 8), so owner 8's newest is also 5050 while
    // owner 7's is 5049. Chat row 50 is addressed to 7, so it is 7's newest.
    EXPECT_EQ(store->lastQaObjectInDB(false, 0)->record->receiveFlag, 5050);
    EXPECT_EQ(store->lastQaObjectInDB(true, 8)->record->receiveFlag, 5050);
    EXPECT_EQ(store->lastQaObjectInDB(true, 7)->record->receiveFlag, 5049);
    EXPECT_EQ(store->lastObectInDB(true, 7)->message->receiveTime, 1050);
}

TEST_F(DBManagerTest, RowsSharingTheKeyOfAPageEdgeAreAllReachedByPaging) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    // 25 messages in one second: two pages reach all of them.
    std::vector<DBChatRow> chats;
    // Twenty-five rows with receiveTime 500 differ only by row ID, so only the row-ID tie-break
    // can order and split them.
    for (int i = 0; i < 25; ++i)
        chats.push_back({Chat(1, 0, 500, 0, "t" + std::to_string(i), "s" + std::to_string(i))});
    store->insertChatInfoTransaction(chats);
    // Among equal keys the newest is the highest row ID, the one inserted last (t24).
    auto newest = store->lastObectInDB(false, 0);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->message->text, "t24");
    std::vector<std::string> seen{newest->message->text};
    DBChatRow edge = *newest;
    // Walks older pages from each page's last row: first t23 to t4 (20 rows), then t3 to t0 (4
    // rows), then an empty page ends the loop, for 1 + 20 + 4 = 25 texts.
    while (true) {
        auto page = store->queryChatInfo(edge.message->receiveTime, edge.rowID, true, false, 0);
        if (page.empty())
            break;
        for (auto& r : page)
            seen.push_back(r.message->text);
        edge = page.back();
    }
    ASSERT_EQ(seen.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], "t" + std::to_string(24 - i));
    // Forward from the oldest the same way.
    auto forward = store->queryChatInfo(500, chats.front().rowID, false, false, 0);
    EXPECT_EQ(forward.size(), 20u);
    EXPECT_EQ(forward.front().message->text, "t1");

    // A question and its answer share one receive flag; a page edge between
    // them still reaches both.
    std::vector<DBQaRow> qas;
    // Flags 100-118 fill 19 rows. The 20th row of the first forward page is qx's question, and its
    // answer, which shares flag 200 but has the larger row ID, lands on the next page.
    for (int i = 0; i < 19; ++i)
        qas.push_back({Qa("q" + std::to_string(i), 100 + i, true, 1)});
    qas.push_back({Qa("qx", 200, true, 1)});
    qas.push_back({Qa("qx", 200, false, 1)});
    store->insertQaInfoTransaction(qas);
    auto first = store->queryQaInfo(0, 0, false, false, 0);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_TRUE(first.back().record->isQuestion);
    // Paging from flag 200 with the question's row ID returns just the answer; on the flag alone
    // nothing is newer than 200.
    auto rest = store->queryQaInfo(first.back().record->receiveFlag, first.back().rowID, false, false, 0);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_FALSE(rest.front().record->isQuestion);
    EXPECT_EQ(rest.front().record->questionID, "qx");
}

TEST_F(DBManagerTest, DeleteKindsAndAllQuestions) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    // Rows a and b both come from user 42, but only a is public (no target, chatType 0).
    std::vector<DBChatRow> chats{{Chat(42, 0, 1, 0, "public", "a")},
                                 {Chat(42, 7, 2, 1, "private", "b")},
                                 {Chat(43, 0, 3, 0, "other", "c")},
                                 {Chat(43, 0, 4, 0, "other2", "d")}};
    store->insertChatInfoTransaction(chats);
    std::vector<DBQaRow> qas{{Qa("q1", 1, true, 1)}, {Qa("q1", 1, false, 1)}, {Qa("q2", 2, true, 1)}};
    store->insertQaInfoTransaction(qas);
    // Deleting user "42" removes a and leaves b, the private message to 7.
    store->deleteChatInfo("user", "42");
    EXPECT_EQ(Sqlite(DbPath(), "SELECT msgID FROM CHATMESSAGE ORDER BY ID;"), "b\nc\nd\n");
    store->deleteChatInfo("msg", "c");
    EXPECT_EQ(Sqlite(DbPath(), "SELECT msgID FROM CHATMESSAGE ORDER BY ID;"), "b\nd\n");
    // An unknown kind deletes nothing. A msgID shaped like a condition matches no row, because it
    // is compared as one value.
    store->deleteChatInfo("other", "d");
    store->deleteChatInfo("msg", "d' OR '1'='1");
    EXPECT_EQ(Sqlite(DbPath(), "SELECT msgID FROM CHATMESSAGE ORDER BY ID;"), "b\nd\n");
    // q1's question and answer share the questionID, so both go. deleteAllQaInfo then empties
    // QADATA and leaves the two chat rows.
    store->deleteQaInfoTransaction({"q1"});
    EXPECT_EQ(Sqlite(DbPath(), "SELECT questionID FROM QADATA;"), "q2\n");
    store->deleteAllQaInfo();
    EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA; SELECT count(*) FROM CHATMESSAGE;"), "0\n2\n");
}

TEST_F(DBManagerTest, NewestRowQueriesOnEmptyTablesGiveNone) {
    store->createChatInfoTable();
    store->createQaInfoTable();
    // On empty tables the newest-row queries give no value, filtered or not, rather than an empty
    // record.
    EXPECT_FALSE(store->lastObectInDB(false, 0));
    EXPECT_FALSE(store->lastObectInDB(true, 5));
    EXPECT_FALSE(store->lastQaObjectInDB(false, 0));
    EXPECT_FALSE(store->lastQaObjectInDB(true, 5));
    EXPECT_TRUE(store->queryChatInfo(0, 0, false, false, 0).empty());
}

TEST_F(DBManagerTest, DeletingTheFileThroughTheSeamClosesTheConnectionAndLaterWritesReachANewFile) {
    store->createChatInfoTable();
    DBChatRow old{Chat(1, 0, 1, 0, "old session", "o")};
    store->insertChatInfo(old);
    ASSERT_TRUE(store->isOpen());
    // The hook that registerHistoryStore fills; after calling it the store must be closed and the
    // file gone.
    auto hook = QVPHistoryStoreDeleteFileHook();
    ASSERT_NE(hook, nullptr);
    hook(); // what the manager does at every join
    EXPECT_FALSE(store->isOpen());
    EXPECT_FALSE(os::paths::fileExists(DbPath()));
    DBChatRow fresh{Chat(2, 0, 2, 0, "new session", "n")};
    // The insert finds no connection and opens the file again, which creates both tables, so
    // QADATA exists but is empty and the old session's row is gone.
    store->insertChatInfo(fresh);
    EXPECT_EQ(Sqlite(DbPath(), "SELECT text FROM CHATMESSAGE;"), "new session\n");
    EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA;"), "0\n");
}

TEST_F(DBManagerTest, AFailedStatementClosesTheConnectionAndTheNextOperationReopens) {
    store->createChatInfoTable();
    // A failed statement returns false and drops the connection.
    EXPECT_FALSE(store->execSql({"INSERT INTO nosuchtable VALUES (1)", {}, nullptr}));
    EXPECT_FALSE(store->isOpen());
    // A batch with one bad statement keeps the others.
    std::vector<DBManager::Statement> batch{
        {"DELETE FROM QADATA", {}, nullptr},
        {"INSERT INTO nosuchtable VALUES (1)", {}, nullptr},
        {"INSERT INTO QADATA (questionID) VALUES (?)", {std::string("kept")}, nullptr}};
    // The transaction reopens the file first. The bad insert is skipped, the DELETE and the bound
    // insert commit, and only "kept" is left.
    store->execTransaction(batch);
    EXPECT_EQ(Sqlite(DbPath(), "SELECT questionID FROM QADATA;"), "kept\n");
}

} // namespace db_manager_test
