// The document pages without a player: the host gives the addresses and the
// sink. Annotations without a page are dropped, a document close waits for
// the pages announced before it, a page's time on the media clock decides
// when it is shown, and a PNG needs a current page.
#include "core/live/common/pages/live_doc_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/live/rtmp_player_interface.h"
#include "testing/thread_test_util.h"

namespace live_doc_pages_test {

struct DocSink : IRtmpPlayerSink {
    void OnDocSwitch(DWORD type, const std::string& text) override {
        events.push_back("switch " + std::to_string(type) + " " + text);
    }
    void OnAnnotaion(DWORD timestamp, const char* xml) override {
        events.push_back("anno " + std::to_string(timestamp) + " " + xml);
    }
    std::vector<std::string> events;
};

struct Host : ILiveDocPagesHost {
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override { call(sink); }
    std::string DocPageUrl(const std::string& name) const override {
        urls.push_back(name);
        return "http://127.0.0.1:1/pddata/c/" + name;
    }
    std::string DocPngUrl(const std::string& name) const override { return "http://127.0.0.1:1/png/" + name; }
    IRtmpPlayerSink* sink = nullptr;
    mutable std::vector<std::string> urls;
};

class LiveDocPagesTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_host.sink = &m_sink;
        m_pages.Configure("/tmp/qv-doc-pages-test-unused/", true, false);
    }
    void TearDown() override {
        // The pages (their timers and requests) go while the core still runs.
        m_pages.Reset();
        Pump([] { return false; }, 20);
        ThreadManagerFixture::TearDown();
    }
    DocSink m_sink;
    Host m_host;
    CLiveDocPages m_pages{&m_host};
};

TEST_F(LiveDocPagesTest, WithoutPagesAnnotationsDropAndCloseIsReportedAtOnce) {
    m_pages.OnAnnotation("<a/>", 5);
    m_pages.OnDocSwitch(2, "doc");
    m_pages.OnDocSwitch(0, "");
    m_pages.Release(100);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"switch 2 doc", "switch 0 "}));
    EXPECT_EQ(m_pages.RequestPagePngFile(), RV_ERROR_FAILURE);
}

TEST_F(LiveDocPagesTest, CloseWaitsForAnnouncedPageAndPageWaitsForItsTime) {
    m_pages.OnImageData(10, 20, 7, 3, 1000, "");
    EXPECT_EQ(m_host.urls, std::vector<std::string>{"7_3.swf"});
    ASSERT_EQ(m_pages.GetShowedPages().size(), 1u);
    EXPECT_EQ(m_pages.GetShowedPages().front().dwTimeStamp, 1000u);
    m_pages.OnAnnotation("<b/>", 1200);
    m_pages.OnDocSwitch(0, "");
    m_pages.Release(999); // before the page's time: nothing is due
    EXPECT_TRUE(m_sink.events.empty());
    EXPECT_EQ(m_pages.GetCurrentPageName(), "");
    // Its time came before its data: it lags, and the close still waits.
    m_pages.Release(1500);
    EXPECT_EQ(m_pages.GetCurrentPageName(), "7_3.swf");
    EXPECT_TRUE(m_pages.GetShowedPages().front().bLag);
    EXPECT_TRUE(m_sink.events.empty());
    m_pages.Reset();
    EXPECT_TRUE(m_pages.GetShowedPages().empty());
    EXPECT_EQ(m_pages.GetCurrentPageName(), "");
}

TEST_F(LiveDocPagesTest, SetupPageNameByKind) {
    EXPECT_EQ(CLiveDocPages::SetupPageName(1, 2, TRUE), "1_2.swf");
    EXPECT_EQ(CLiveDocPages::SetupPageName(1, 2, FALSE), "1_2.png");
}

} // namespace live_doc_pages_test
