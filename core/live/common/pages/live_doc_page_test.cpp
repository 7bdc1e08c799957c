// The document page cache against nginx on loopback, on a hand-stepped
// clock: a page fetched into its file byte for byte, retries counted in
// nginx's access log, failures (server error, an address that does not
// parse, a full disk), the reload after WriteData and the 30 s release of
// the memory copy.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "core/base/result_codes.h"
#include "core/live/common/pages/live_doc_page.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace doc_page_test {

std::string RandomPage(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

class DocPageTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-doc-page");
        m_cache = m_dir + "/cache/";
        ASSERT_EQ(system(("mkdir -p '" + m_cache + "'").c_str()), 0);
        const std::string log = " access_log " + m_dir + "/access.log;";
        ASSERT_TRUE(
            m_nginx.Start("location /pddata/ {" + log + " }\n location /fail/ {" + log + " return 500; }\n"));
        ASSERT_EQ(system(("mkdir -p '" + m_nginx.Root() + "/pddata/c1'").c_str()), 0);
        livetest::StartFakeClock();
    }
    void TearDown() override {
        // Released requests and their connections are deleted on this thread.
        Pump([] { return false; }, 50);
        livetest::StopFakeClock();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    // Requests nginx logged for this path.
    int Requests(const std::string& path) const {
        std::ifstream in(m_dir + "/access.log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("GET " + path + " ") != std::string::npos;
        return n;
    }
    std::string Serve(const std::string& name, size_t size, unsigned seed) {
        const std::string data = RandomPage(size, seed);
        qvmediatest::WriteFile(m_nginx.Root() + "/pddata/c1/" + name, data);
        return data;
    }
    // Steps the clock past the page's 1 s wait and lets the request end.
    void Step(DWORD ms) {
        livetest::AdvanceMs(ms);
        Pump([] { return false; }, 20);
    }

    std::string m_dir, m_cache;
    qvtest::NginxPeer m_nginx;
};

TEST_F(DocPageTest, FetchedPageIsCachedWholeAndReloadedAfterWriteData) {
    const std::string served = Serve("7_2.swf", 300 * 1024 + 7, 1);
    CDocPage page(m_nginx.Url("/pddata/c1/7_2.swf?uid=5"), "7_2.swf", m_cache);
    EXPECT_TRUE(page.IsFetching());
    EXPECT_EQ(page.GetFullName(), m_cache + "7_2.swf");
    ASSERT_EQ(page.Fetch(FALSE), 0);
    Pump([] { return false; }, 50);
    EXPECT_EQ(Requests("/pddata/c1/7_2.swf?uid=5"), 0); // nothing before the 1 s wait
    livetest::AdvanceMs(1000);
    ASSERT_TRUE(Pump([&] { return page.IsInFile() == TRUE; }, 10000));
    EXPECT_EQ(page.GetStatus(), CDocPage::STATUS_IN_FILE);
    EXPECT_TRUE(qvmediatest::ReadFile(page.GetFullName()) == served);
    // Fetching a page in its file sends nothing.
    EXPECT_EQ(page.Fetch(FALSE), 0);
    Step(1000);
    EXPECT_EQ(Requests("/pddata/c1/7_2.swf?uid=5"), 1);
    EXPECT_EQ(page.GetStatus(), CDocPage::STATUS_IN_FILE);

    EXPECT_EQ(page.WriteData(), 0);
    EXPECT_EQ(page.GetMemoryLength(), 0u);
    ASSERT_EQ(page.ReadData(), 0);
    EXPECT_EQ(page.GetStatus(), CDocPage::STATUS_LOADED);
    EXPECT_TRUE(page.GetData() == served);

    // A late failure report (not of the page's request) changes nothing.
    CDataPackage body(5, "error", CDataPackage::DONT_DELETE, 5);
    page.OnRequestEnd(RV_NET_ERROR_HTTP_STATUS, nullptr, body);
    EXPECT_TRUE(qvmediatest::ReadFile(page.GetFullName()) == served);
    EXPECT_EQ(page.GetStatus(), CDocPage::STATUS_LOADED);

    // A file cut short behind the page's back: loading fails the page.
    EXPECT_EQ(page.WriteData(), 0);
    ASSERT_EQ(truncate(page.GetFullName().c_str(), 0), 0);
    EXPECT_NE(page.ReadData(), 0);
    EXPECT_TRUE(page.IsFailed());
    EXPECT_EQ(page.WriteData(), RV_ERROR_FAILURE);
}

TEST_F(DocPageTest, MemoryCopyIsReleasedAfter30sUnlessHandedOut) {
    Serve("1_1.swf", 4096, 2);
    Serve("1_2.swf", 4096, 3);
    CDocPage kept(m_nginx.Url("/pddata/c1/1_1.swf"), "1_1.swf", m_cache);
    CDocPage dropped(m_nginx.Url("/pddata/c1/1_2.swf"), "1_2.swf", m_cache);
    kept.Fetch(FALSE);
    dropped.Fetch(FALSE);
    livetest::AdvanceMs(1000);
    ASSERT_TRUE(Pump([&] { return kept.IsInFile() && dropped.IsInFile(); }, 10000));
    EXPECT_EQ(kept.GetData().size(), 4096u);
    EXPECT_EQ(dropped.GetMemoryLength(), 4096u);
    Step(CDocPage::kReleaseDelayMs - 1000);
    EXPECT_EQ(dropped.GetMemoryLength(), 4096u);
    Step(1000);
    EXPECT_EQ(dropped.GetMemoryLength(), 0u);
    EXPECT_EQ(kept.GetMemoryLength(), 4096u);
    EXPECT_TRUE(dropped.IsInFile());
}

// Each failing page gets its own three retries, one per second of the
// clock, then fails; a page whose address does not parse fails the same way
// instead of fetching for ever.
TEST_F(DocPageTest, FailingPagesRetryThreeTimesEachThenFail) {
    CDocPage first(m_nginx.Url("/fail/1_1.swf"), "1_1.swf", m_cache);
    CDocPage second(m_nginx.Url("/fail/1_2.swf"), "1_2.swf", m_cache);
    CDocPage unparsable("http://bad host/pddata/c1/1_3.swf", "1_3.swf", m_cache);
    for (CDocPage* page : {&first, &second, &unparsable})
        ASSERT_EQ(page->Fetch(FALSE), 0);
    for (int request = 1; request <= 4; ++request) {
        livetest::AdvanceMs(1000);
        // Each request has ended (a retry waits on the page's timer, or the
        // page failed) before the clock moves on.
        ASSERT_TRUE(Pump(
            [&] {
                if (Requests("/fail/1_1.swf") != request || Requests("/fail/1_2.swf") != request)
                    return false;
                for (CDocPage* page : {&first, &second, &unparsable})
                    if (request < 4 ? !page->IsWaiting() : !page->IsFailed())
                        return false;
                return true;
            },
            10000))
            << request;
        EXPECT_FALSE(first.IsFailed() && request < 4);
    }
    // Nothing more without a new fetch; a new fetch starts over.
    Step(3000);
    EXPECT_EQ(Requests("/fail/1_1.swf"), 4);
    ASSERT_EQ(first.Fetch(FALSE), 0);
    EXPECT_TRUE(first.IsFetching());
    livetest::AdvanceMs(1000);
    EXPECT_TRUE(Pump([&] { return Requests("/fail/1_1.swf") == 5; }, 10000));
}

TEST_F(DocPageTest, FullDiskFailsThePage) {
    Serve("9_1.swf", 70000, 4);
    ASSERT_EQ(symlink("/dev/full", (m_cache + "9_1.swf").c_str()), 0);
    CDocPage page(m_nginx.Url("/pddata/c1/9_1.swf"), "9_1.swf", m_cache);
    page.Fetch(FALSE);
    livetest::AdvanceMs(1000);
    ASSERT_TRUE(Pump([&] { return page.IsFailed() == TRUE; }, 10000));
    EXPECT_EQ(page.GetMemoryLength(), 0u);
    EXPECT_NE(page.ReadData(), 0);
    // The link is gone with the failed page's file: fetched again, it is written.
    ASSERT_EQ(page.Fetch(FALSE), 0);
    livetest::AdvanceMs(1000);
    ASSERT_TRUE(Pump([&] { return page.IsInFile() == TRUE; }, 10000));
    EXPECT_EQ(qvmediatest::ReadFile(page.GetFullName()).size(), 70000u);
}

} // namespace doc_page_test
