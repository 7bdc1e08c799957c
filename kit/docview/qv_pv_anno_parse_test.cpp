/*
 * Tests QVPVAnnoParse::merge directly with hand-built records, then the whole parse path through
 * its queue. Small factories build records with a chosen type number and id; MergeLog keeps every
 * reported record, and idsOf reduces a page list to its ids for comparison. The merge tests trace
 * one incremental stroke across four batches and run a table of single-batch cases. The queue test
 * feeds real XML and serves the main loop until every callback has run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/docview/qv_pv_anno_parse.h"
#include "os/log.h"
#include "os/run_loop.h"
#include "testing/main_thread.h"

namespace qv_pv_anno_parse_test {

using AnnoList = std::vector<std::shared_ptr<QVAnnoBase>>;

// Points are (0,0), (1,1), and so on, so only their count matters to the tests.
std::shared_ptr<QVAnnoFreePenEx> penPiece(int64_t id, uint8_t step, size_t points) {
    auto pen = std::make_shared<QVAnnoFreePenEx>();
    pen->type = 16;
    pen->annoID = id;
    pen->stepType = step;
    for (size_t i = 0; i < points; ++i)
        pen->points.push_back({double(i), double(i)});
    return pen;
}

// Default-constructs T and sets only type and id, which is all merge's switch and index read,
// apart from pen points and the cleaner's removed id.
template <class T> std::shared_ptr<T> annoOf(int64_t type, int64_t id) {
    auto a = std::make_shared<T>();
    a->type = type;
    a->annoID = id;
    return a;
}

// The cleaner's own id is 0; passing removed 0 makes merge clear the page.
std::shared_ptr<QVAnnoCleaner> cleanerOf(int64_t removed) {
    auto c = annoOf<QVAnnoCleaner>(3, 0);
    c->removedAnnoID = removed;
    return c;
}

// The block captures this, so the log must outlive every merge that is handed its block.
struct MergeLog {
    std::vector<std::shared_ptr<QVAnnoBase>> reported;
    QVPVAnnoParse::AnnoBlock block() {
        return [this](const std::shared_ptr<QVAnnoBase>& a, const std::shared_ptr<QVDocPage>&) {
            reported.push_back(a);
        };
    }
};

// Dereferences each entry, so lists passed here must hold no null.
std::vector<int64_t> idsOf(const AnnoList& list) {
    std::vector<int64_t> ids;
    for (const auto& a : list)
        ids.push_back(a->annoID);
    return ids;
}

// Trace: the begin piece adds 1 point as a new entry, the step-2 piece adds 5 (total 6), and the
// step-3 piece adds 2 (total 8) and ends the stroke. A later piece for id 40 is then ignored.
TEST(QVPVAnnoParseMerge, IncrementalStrokeGrowsOneStoredAnnotation) {
    auto page = std::make_shared<QVDocPage>();
    MergeLog log;
    auto begin = penPiece(40, 1, 1);
    QVPVAnnoParse::merge({begin}, page, log.block());
    QVPVAnnoParse::merge({penPiece(40, 2, 5)}, page, log.block());
    QVPVAnnoParse::merge({penPiece(40, 3, 2)}, page, log.block());
    ASSERT_EQ(page->annosArray.size(), 1u);
    auto& stored = dynamic_cast<QVAnnoFreePenEx&>(*page->annosArray[0]);
    EXPECT_EQ(stored.points.size(), 8u);
    EXPECT_EQ(stored.stepType, 3);
    ASSERT_EQ(log.reported.size(), 3u);
    for (const auto& r : log.reported)
        EXPECT_EQ(r, begin); // the new one first, then the stored one
    // The stroke ended at step 3, so this piece neither grows it nor reaches the callback.
    QVPVAnnoParse::merge({penPiece(40, 2, 1)}, page, log.block());
    EXPECT_EQ(log.reported.size(), 3u);
    EXPECT_EQ(stored.points.size(), 8u);
}

TEST(QVPVAnnoParseMerge, EdgeCaseTable) {
    // before seeds the page list, parsed is one batch, after is the expected list of ids in order,
    // and reported is the expected number of callback calls.
    struct Case {
        const char* name;
        AnnoList before;
        AnnoList parsed;
        std::vector<int64_t> after;
        size_t reported;
    } cases[] = {
        {"add piece without its begin is stored", {}, {penPiece(5, 2, 3)}, {5}, 1},
        {"complete stroke replaces any kind with its id",
         {annoOf<QVAnnoCircle>(5, 7), annoOf<QVAnnoRect>(6, 8), annoOf<QVAnnoText>(4, 7)},
         {annoOf<QVAnnoFreePen>(2, 7)},
         {8, 7},
         1},
        {"circle with a stored id is kept, still reported",
         {annoOf<QVAnnoCircle>(5, 3)},
         {annoOf<QVAnnoCircle>(5, 3)},
         {3},
         1},
        {"cleaner without removed empties the page",
         {annoOf<QVAnnoCircle>(5, 1), annoOf<QVAnnoRect>(6, 2)},
         {cleanerOf(0)},
         {},
         1},
        {"cleaner removes every annotation of its id",
         {annoOf<QVAnnoCircle>(5, 12), annoOf<QVAnnoRect>(6, 2), annoOf<QVAnnoRect>(6, 12)},
         {cleanerOf(12)},
         {2},
         1},
        {"cleaner for an absent id removes nothing", {annoOf<QVAnnoRect>(6, 2)}, {cleanerOf(99)}, {2}, 1},
        {"pen piece never joins another kind with its id",
         {annoOf<QVAnnoText>(4, 6)},
         {penPiece(6, 2, 1)},
         {6, 6},
         1},
        {"empty result changes nothing", {annoOf<QVAnnoRect>(6, 2)}, {}, {2}, 0},
    };
    // Each case gets a fresh page and log; SCOPED_TRACE tags any failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<QVDocPage>();
        page->annosArray = c.before;
        MergeLog log;
        QVPVAnnoParse::merge(c.parsed, page, log.block());
        EXPECT_EQ(idsOf(page->annosArray), c.after);
        EXPECT_EQ(log.reported.size(), c.reported);
    }
    // The stored circle stays the stored object.
    auto stored = annoOf<QVAnnoCircle>(5, 3);
    auto page = std::make_shared<QVDocPage>();
    page->annosArray = {stored};
    // A null block is allowed because merge checks it before calling.
    QVPVAnnoParse::merge({annoOf<QVAnnoCircle>(5, 3)}, page, nullptr);
    EXPECT_EQ(page->annosArray[0], stored);
}

TEST(QVPVAnnoParseQueue, MergesOnTheMainThreadInTheOrderHandedIn) {
    auto page = std::make_shared<QVDocPage>();
    QVPVAnnoParse parser;
    std::vector<int64_t> order;
    bool mainThread = true;
    size_t listSizeAtCallback = 0;
    // 2000 commands with ids 1000 to 2999 make the first document much longer than the second. The
    // order check then shows that documents merge in the order they were handed in, not the order
    // their parses happen to finish.
    std::string longDoc = "<c>";
    for (int i = 0; i < 2000; ++i)
        longDoc += "<command type=\"6\" id=\"" + std::to_string(1000 + i) +
                   "\" color=\"#000000,1\"><p>1,1</p><ep>5,5</ep></command>";
    longDoc += "</c>";
    // Records whether every call ran on the main run loop, and the list size at the most recent
    // call.
    auto block = [&](const std::shared_ptr<QVAnnoBase>& a, const std::shared_ptr<QVDocPage>& p) {
        mainThread = mainThread && os::RunLoop::main().isCurrent();
        order.push_back(a->annoID);
        listSizeAtCallback = p->annosArray.size();
        EXPECT_EQ(p, page);
    };
    parser.parseAnnoXml(longDoc, 2, page, block);
    parser.parseAnnoXml(
        "<c><command type=\"5\" id=\"1\" color=\"#000000,1\"><p>1,1</p><ep>5,5</ep></command></c>", 2, page,
        block);
    // The broken document's parse error is logged; the sink is swapped for a silent one meanwhile.
    auto old = os::setLogSink([](const std::string&) {});
    parser.parseAnnoXml("<c><command type=\"5\" id=\"2\"", 2, page, block); // broken: nothing finished
    // 2000 records from the long document plus 1 from the short one.
    EXPECT_TRUE(qvServeMainUntil([&] { return order.size() == 2001; }));
    // Waiting for the queue as well covers the broken document, which reports nothing that the
    // order size could show.
    parser.queue()->waitUntilAllOperationsAreFinished();
    qvRunOnMain([] {}); // the last merge was posted before this: it has run
    os::setLogSink(old);
    ASSERT_EQ(order.size(), 2001u);
    EXPECT_EQ(order.front(), 1000);
    EXPECT_EQ(order.back(), 1);
    EXPECT_TRUE(mainThread);
    // 2001 at the last callback means the last record was already in the list when it was
    // reported.
    EXPECT_EQ(listSizeAtCallback, 2001u); // called after the list changed
    EXPECT_EQ(page->annosArray.size(), 2001u);
}

} // namespace qv_pv_anno_parse_test
