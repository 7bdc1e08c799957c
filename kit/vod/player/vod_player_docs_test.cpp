// The player object's document side with a real QVVodDocView on the main run
// loop, its sink callbacks called as the adapter delivers them: page ids
// from file names, the page kept for a view attached late, annotations drawn
// only on their own page, the fit mode and the page snapshot.
#include <gtest/gtest.h>

#include "kit/vod/player/qv_vod_doc_view.h"
#include "kit/vod/player/vod_player.h"
#include "os/log.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"
#include "testing/recording_fixtures.h"

namespace vod_player_docs_test {

// The bytes are the sink's page-path payload, with no NUL appended.
QVVodData bytes(const std::string& text) {
    return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

// This builds a type 5 command whose id comes back as the annoID recorded in drawn.
std::string rect(int id, int pageID) {
    return "<c><command type=\"5\" id=\"" + std::to_string(id) + "\" pageid=\"" + std::to_string(pageID) +
           "\" color=\"#0000ff,1\"><p>1,1</p><ep>5,5</ep></command></c>";
}

class VodPlayerDocsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_work = qvtest::MakeTempDir("qv-voddocs");
        // The player and the delegate callbacks are built on the main thread. The callbacks append
        // page timestamps to pages and annotation ids to drawn.
        qvRunOnMain([&] {
            player = VodPlayer::init();
            delegate->onPage = [this](int32_t ts, uint32_t, uint32_t) { pages.push_back(ts); };
            delegate->onPageAnno = [this](const std::shared_ptr<QVAnnoBase>& a) {
                drawn.push_back(a->annoID);
            };
            player->delegate = delegate;
        });
    }
    void TearDown() override {
        // The player and view are released on the main thread before the temporary directory is
        // removed.
        qvRunOnMain([&] {
            player.reset();
            view.reset();
        });
        qvtest::RemoveTree(m_work);
    }
    VodAVDocSinkDelegate& sink() { return *player->sinkDelegate(); }
    // Waits for the annotation parser's merges of everything handed in so far.
    void settleAnnotations() {
        player->annoParse()->queue()->waitUntilAllOperationsAreFinished();
        // An empty main-loop block runs after any completions already posted there, so drawn is up
        // to date when checked.
        qvRunOnMain([] {});
    }

    std::string m_work;
    std::shared_ptr<VodPlayer> player;
    std::shared_ptr<QVVodDocView> view;
    std::shared_ptr<VodPlayDelegate> delegate = std::make_shared<VodPlayDelegate>();
    std::vector<int32_t> pages;
    std::vector<int64_t> drawn;
};

TEST_F(VodPlayerDocsTest, PageFileNamesGiveDocumentAndPageIds) {
    const struct {
        const char* path;
        uint32_t doc, page;
    } cases[] = {{"/d/7_3.swf", 7, 3}, {"/d/15.png", 15, 15}, {"/d/a_b.swf", 0, 0}, {"/d/2_x_9.jpg", 2, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(VodPlayer::docAndPageOfFile(c.path), std::make_pair(c.doc, c.page)) << c.path;
    }
    qvRunOnMain([&] {
        // The sink's form carries one argument more than the player's. The 70000 width checks the
        // 16-bit wrap to 4464.
        sink().onPageStrAnimations(5, bytes("/d/7_3.swf"), 10, 70000, 600, "/nowhere.xml");
        ASSERT_TRUE(player->swfPageData());
        EXPECT_EQ(player->swfPageData()->pageWidth, 4464);
        EXPECT_EQ(player->swfPageData()->pageHeight, 600);
        EXPECT_EQ(player->swfPageData()->aniCfg, "/nowhere.xml");
        // A path that is not UTF-8 keeps the current page; the delegate hears of it.
        sink().onPageStrAnimations(6, bytes("/d/\xff.swf"), 7, 10, 10, "");
        EXPECT_EQ(player->swfPageData()->filePath, "/d/7_3.swf");
        // The plain page form only informs the delegate.
        sink().onPage(7, bytes("/d/9_9.swf"), 10, 10, 10);
        EXPECT_EQ(player->swfPageData()->filePath, "/d/7_3.swf");
        // All three timestamps arrive, including the rejected one at 6.
        EXPECT_EQ(pages, (std::vector<int32_t>{5, 6, 7}));
    });
}

TEST_F(VodPlayerDocsTest, AViewAttachedLateShowsTheCurrentPageAtItsStep) {
    qvRunOnMain([&] {
        // Two pages arrive before any view exists. Only the second, at step 2, should be replayed.
        sink().onPageStrAnimations(1, bytes(m_work + "/1_1.png"), 0, 96, 64, "");
        sink().onPageStrAnimations(2, bytes(m_work + "/1_2.png"), 0, 96, 64, "");
        sink().vodGoToAnimationStep(2);
        view = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        player->setDocView(view);
        ASSERT_TRUE(view->curPage());
        EXPECT_EQ(view->curPage()->pageID, 2u);
        EXPECT_EQ(view->curAnimationStep(), 2);
        // setDocView also fills the view that step and annotation calls use.
        EXPECT_EQ(player->docSwfView(), view);

        player->setQVDocModeType(2);
        EXPECT_EQ(view->showMode(), 2u);
        EXPECT_EQ(view->qVDocModeType(), 2u);
        // With 7, showMode stays at 2 while the raw type follows, so the view maps only some
        // values to a show mode.
        player->setQVDocModeType(7);
        EXPECT_EQ(view->showMode(), 2u);
        EXPECT_EQ(view->qVDocModeType(), 7u);
        EXPECT_EQ(player->qVDocModeType(), 7);
    });
}

TEST_F(VodPlayerDocsTest, AnnotationsAreDrawnOnlyOnTheirOwnPage) {
    qvRunOnMain([&] {
        view = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        player->setDocView(view);
        // No current page: nothing is drawn or reported.
        sink().vodDrawAnno(rect(1, 3));
    });
    settleAnnotations();
    EXPECT_TRUE(drawn.empty());
    qvRunOnMain([&] {
        // Page 7_3 becomes current. Of the two rectangles that follow, only the one with pageid 3
        // may be drawn.
        sink().onPageStrAnimations(1, bytes(m_work + "/7_3.png"), 0, 96, 64, "");
        sink().vodDrawAnno(rect(2, 3));
        sink().vodDrawAnno(rect(3, 4));
    });
    settleAnnotations();
    EXPECT_EQ(drawn, std::vector<int64_t>{2});
    qvRunOnMain([&] {
        // Both were merged into the current page's list.
        const auto& annos = player->swfPageData()->annosArray;
        // The page check happens after parsing, so both annotations are in the list. Each got
        // docID 7 before that check.
        EXPECT_EQ(annos.size(), 2u);
        for (const auto& a : annos) {
            EXPECT_EQ(a->docID, 7u);
        }
    });
}

TEST_F(VodPlayerDocsTest, ThePageSnapshotLaysTheCorePngUnderTheAnnotations) {
    const std::string png = m_work + "/page.png";
    // A solid red 96x64 PNG is generated, which needs ffmpeg on the PATH.
    ASSERT_TRUE(qvtest::recording::Shell("ffmpeg -v error -y -f lavfi -i color=c=red:s=96x64 -frames:v 1 '" +
                                         png + "'"));
    std::shared_ptr<os::Image> composite;
    int answers = 0;
    qvRunOnMain([&] {
        delegate->onPageReturnDocPageAndAnnoRenderImage = [&](const std::shared_ptr<os::Image>& image) {
            composite = image;
            ++answers;
        };
        view = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        player->setDocView(view);
        sink().OnPagePngFile(png);
    });
    // The answer comes synchronously inside the main-thread block, so it is counted once that
    // block returns.
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(composite);
    // A red centre pixel shows that the loaded page image lies under the composite.
    const os::Color pixel = composite->pixelAt(composite->pixelWidth() / 2, composite->pixelHeight() / 2);
    EXPECT_GT(pixel.red, 0.9);
    EXPECT_LT(pixel.green, 0.1);
    qvRunOnMain([&] {
        EXPECT_TRUE(view->docPageImage);
        // A file that does not load leaves no page image; the answer still comes.
        sink().OnPagePngFile(m_work + "/missing.png");
        EXPECT_FALSE(view->docPageImage);
    });
    // The failed load still answered the delegate.
    EXPECT_EQ(answers, 2);
}

TEST_F(VodPlayerDocsTest, TheRecordedViewsHoldTheirDelegateWeaklyAndOneSurface) {
    qvRunOnMain([&] {
        view = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        auto docDelegate = std::make_shared<QVDocViewDelegate>();
        // Once the test's only shared_ptr is reset, both accessors return null, so the view does
        // not keep the delegate alive.
        view->setVodDocDelegate(docDelegate);
        EXPECT_EQ(view->vodDocDelegate(), docDelegate);
        EXPECT_EQ(view->delegate(), docDelegate);
        docDelegate.reset();
        EXPECT_FALSE(view->vodDocDelegate());
        EXPECT_FALSE(view->delegate());

        // The container has exactly one subview, the video view, placed at the origin and filling
        // the container's size regardless of its offset.
        auto container = VodVideoView::initWithFrame({10, 20, 160, 90});
        ASSERT_EQ(container->subviews().size(), 1u);
        EXPECT_EQ(container->subviews()[0], container->videoView());
        EXPECT_EQ(container->videoView()->frame(), os::Rect(0, 0, 160, 90));
        // Rendering with null data leaves the image view without an image.
        container->renderVideo(0, nullptr, 0);
        EXPECT_FALSE(container->videoView()->movieASImageView()->image());
    });
}

} // namespace vod_player_docs_test
