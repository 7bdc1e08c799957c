/*
 * Tests XmlPharse and downItem::requestMoreInfo. The parser tests check the tree's names,
 * attributes, parent links and entity-decoded, joined text, and that broken input gives exactly
 * one callback with no root. The fixture serves two files from a local nginx and points the data
 * home at a temporary directory, so the shared VodDataBase is private to the suite. Each fetch
 * starts requestMoreInfo on the main thread and serves the main loop until the completion has run.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kit/vod/downloads/down_item.h"
#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/player/xml_pharse.h"
#include "os/dispatch_queue.h"
#include "os/paths.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"

namespace vod_item_test {

TEST(XmlPharseTest, BuildsTheTreeWithJoinedTextAndParents) {
    XmlPharse parse;
    int calls = 0;
    std::shared_ptr<XMLElement> root;
    // The text of a mixes an entity and a hex character reference with plain characters; the
    // expected value shows the pieces decoded and joined.
    parse.pharseXml("<conf storage=\"9\"><a>x&amp;y&#x4E2D;z</a><b><c/></b></conf>",
                    [&](std::shared_ptr<XMLElement> r) {
                        ++calls;
                        root = std::move(r);
                    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "conf");
    EXPECT_EQ(root->attributes["storage"], "9");
    // The root's weak parent is empty.
    EXPECT_FALSE(root->parent.lock());
    ASSERT_EQ(root->subElements.size(), 2u);
    const auto& a = root->subElements[0];
    EXPECT_EQ(a->text, "x&y中z") << "text split over several pieces is joined";
    EXPECT_EQ(a->parent.lock(), root);
    const auto& b = root->subElements[1];
    ASSERT_EQ(b->subElements.size(), 1u);
    EXPECT_EQ(b->subElements[0]->name, "c");
    EXPECT_EQ(b->subElements[0]->parent.lock(), b);
}

TEST(XmlPharseTest, BrokenDocumentCompletesOnceWithoutRoot) {
    // The cases are unclosed elements, empty input, text without markup, and a mismatched end tag.
    for (const char* xml : {"<conf><a>", "", "plain text", "<a></b>"}) {
        SCOPED_TRACE(xml);
        XmlPharse parse;
        int calls = 0;
        bool hadRoot = true;
        parse.pharseXml(xml, [&](std::shared_ptr<XMLElement> r) {
            ++calls;
            hadRoot = r != nullptr;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(hadRoot);
    }
}

// The item's record XML fetch against nginx, the completion served on the
// main run loop; the shared store lives in a private data home.
class DownItemMoreInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_home = qvtest::MakeTempDir("voditem");
        // The data home is set before any test touches the shared store, and TearDownTestSuite
        // sets it back.
        os::paths::setDataHome(s_home);
        s_nginx = new qvtest::NginxPeer();
        // If nginx fails to start, SetUp fails every test with a message rather than using the
        // peer.
        s_started = s_nginx->Start("location / { }");
        if (s_started) {
            std::ofstream(s_nginx->Root() + "/record.xml")
                << "<?xml version=\"1.0\"?><conf storage=\"4096\" starttime=\"2021-03-04 10:00:00\" "
                   "endtime=\"2021-03-04 11:00:00\"><page/></conf>";
            // The page element is never closed, so the parse ends without a root and the fetch
            // reports failure.
            std::ofstream(s_nginx->Root() + "/broken.xml") << "<conf storage=\"1\"><page>";
        }
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
        os::paths::setDataHome("");
        qvtest::RemoveTree(s_home);
    }
    void SetUp() override { ASSERT_TRUE(s_started) << "nginx did not start"; }

    struct Outcome {
        int calls = 0;
        bool ok = false;
        bool onMain = false;
        QVVodText storage, start, end;
    };

    static std::shared_ptr<Outcome> fetch(const std::shared_ptr<downItem>& item) {
        auto outcome = std::make_shared<Outcome>();
        // The outcome is a shared_ptr held by the completion, so it stays valid however late the
        // completion runs.
        qvRunOnMain([&] {
            item->requestMoreInfo(
                [outcome](bool ok, const QVVodText& s, const QVVodText& b, const QVVodText& e) {
                    ++outcome->calls;
                    outcome->ok = ok;
                    // Records whether the completion really ran on the main queue.
                    outcome->onMain = os::DispatchQueue::main()->isCurrent();
                    outcome->storage = s;
                    outcome->start = b;
                    outcome->end = e;
                });
        });
        // Serves the main loop until the first completion arrives, then checks below that no
        // second one follows.
        EXPECT_TRUE(qvServeMainUntil([outcome] { return outcome->calls > 0; }));
        // A second completion would arrive by now.
        qvRunOnMain([] {});
        return outcome;
    }

    static std::string s_home;
    static qvtest::NginxPeer* s_nginx;
    static bool s_started;
};

std::string DownItemMoreInfoTest::s_home;
qvtest::NginxPeer* DownItemMoreInfoTest::s_nginx = nullptr;
bool DownItemMoreInfoTest::s_started = false;

TEST_F(DownItemMoreInfoTest, RecordXmlSetsTheThreeFieldsAndTheRow) {
    auto item = std::make_shared<downItem>();
    item->strDownloadID = "rec1";
    item->strURL = s_nginx->Url("/record.xml");
    // The row must exist before the fetch, because requestMoreInfo updates it rather than
    // inserting it.
    ASSERT_TRUE(VodDataBase::shareMyDdataBase().insertVodItem(*item));
    auto outcome = fetch(item);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->ok);
    EXPECT_TRUE(outcome->onMain);
    EXPECT_EQ(outcome->storage.value_or(""), "4096");
    EXPECT_EQ(outcome->start.value_or(""), "2021-03-04 10:00:00");
    EXPECT_EQ(outcome->end.value_or(""), "2021-03-04 11:00:00");
    EXPECT_EQ(item->fileSize.value_or(""), "4096");
    // Reading the row back shows that the new values reached the store, not only the in-memory
    // item.
    auto row = VodDataBase::shareMyDdataBase().searchVodItem("rec1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fileSize.value_or(""), "4096");
    EXPECT_EQ(row->endtime.value_or(""), "2021-03-04 11:00:00");
}

TEST_F(DownItemMoreInfoTest, FailuresReportNoOnceWithEmptyTexts) {
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/record.xml";
    for (const std::string& url : {closed, s_nginx->Url("/broken.xml")}) {
        SCOPED_TRACE(url);
        auto item = std::make_shared<downItem>();
        item->strDownloadID = "rec2";
        item->strURL = url;
        auto outcome = fetch(item);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->ok);
        EXPECT_TRUE(outcome->onMain);
        // value_or("x") tells an empty text from an absent one: only an empty string compares
        // equal to "".
        EXPECT_EQ(outcome->storage.value_or("x"), "");
        EXPECT_EQ(outcome->start.value_or("x"), "");
        EXPECT_EQ(outcome->end.value_or("x"), "");
        // "0" is fileSize's default, so this shows that the failure left the field unwritten.
        EXPECT_EQ(item->fileSize.value_or(""), "0") << "the item is untouched";
    }
}

} // namespace vod_item_test
