// Timing driver of bench/history_store.sh: stores chat rows through the
// history store (DBManager) in batches of 50, then runs page queries at the
// given edge rows, and prints the two times and what it read.
// Usage: history_store_tool <data-home> <rows> <bounds-file> [--no-index]
//   (row i, from 1, is received at 1000000 + (i - 1) / 5 seconds; each line
//   of the bounds file is an edge row ID; --no-index drops the store's index
//   on the paging key before the rows are stored, for comparison)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/views/chat/db_manager.h"
#include "os/log.h"
#include "os/paths.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <data-home> <rows> <bounds-file> [--no-index]\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    os::paths::setDataHome(argv[1]);
    long rows = std::atol(argv[2]);
    bool noIndex = argc > 4 && std::string(argv[4]) == "--no-index";
    std::vector<long> bounds;
    std::ifstream in(argv[3]);
    for (long id; in >> id;)
        bounds.push_back(id);

    auto store = DBManager::shareDMManager();
    store->deleteDBFile();
    store->createChatInfoTable();
    if (noIndex)
        store->execSql({"DROP INDEX IF EXISTS CHATMESSAGE_receiveTime", {}, nullptr});
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    for (long first = 1; first <= rows; first += 50) {
        std::vector<DBChatRow> batch;
        for (long i = first; i < first + 50 && i <= rows; ++i) {
            auto m = std::make_shared<QVPChatMessage>();
            m->senderUserID = 100 + i % 97;
            m->senderName = "user" + std::to_string(100 + i % 97);
            m->targetUserID = 0;
            m->receiveTime = 1000000 + (i - 1) / 5;
            m->chatType = 0;
            m->text = "message " + std::to_string(i);
            m->richText = "<SPAN>message " + std::to_string(i) + "</SPAN>";
            m->msgID = "id-" + std::to_string(i);
            batch.push_back({m, 0});
        }
        store->insertChatInfoTransaction(batch);
    }
    auto t1 = Clock::now();
    long returned = 0;
    for (long id : bounds)
        returned +=
            static_cast<long>(store->queryChatInfo(1000000 + (id - 1) / 5, id, true, false, 0).size());
    auto t2 = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("rows=%ld insert_ms=%.1f queries=%zu returned=%ld query_ms=%.1f\n", rows, ms(t1 - t0),
                bounds.size(), returned, ms(t2 - t1));
    return 0;
}
