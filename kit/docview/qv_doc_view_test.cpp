// The document view's set-up, threads, page switching, page-fit geometry,
// drawing and snapshot, with the real engine on Mesa.
#include <gtest/gtest.h>

#include <fstream>

#include <thread>

#include "kit/docview/doc_view_test_util.h"
#include "os/application.h"
#include "os/exception.h"

namespace qv_doc_view_test {

using docviewtest::Page;
using os::Rect;

// The fixture adds nothing to DocViewFixture; its tests use the shared view, page and pixel
// helpers.
class DocViewPages : public docviewtest::DocViewFixture {};

// Both making a view and switching a page off the main thread throw an os::Exception named "thread
// error"; each call is checked against its own reason text.
TEST_F(DocViewPages, SetUpAndPageOpensRefuseOtherThreads) {
    std::string name, reason;
    // Joined before the checks, so name and reason, captured by reference, are written before they
    // are read.
    std::thread([&] {
        try {
            QVDocView::make(Rect(0, 0, 100, 100));
        } catch (const os::Exception& e) {
            name = e.name();
            reason = e.reason();
        }
    }).join();
    EXPECT_EQ(name, "thread error");
    EXPECT_EQ(reason, "swf thread not in main5");

    auto view = MakeView();
    name.clear();
    std::thread([&] {
        try {
            view->switchPage(Page(m_files.swf), 0);
        } catch (const os::Exception& e) {
            name = e.name();
            reason = e.reason();
        }
    }).join();
    EXPECT_EQ(name, "thread error");
    EXPECT_EQ(reason, "swf thread not in main");
}

// Each case copies the built bundle under the listed names into a fresh resources directory, then
// makes a view. The case's lines must be exactly the bundle lines logged, and the images load only
// where the case says.
TEST_F(DocViewPages, ResourceBundlesInOrder) {
    const std::string root = m_files.dir + "/resources";
    struct Case {
        std::vector<std::string> bundles;
        std::vector<std::string> lines;
        bool images;
    };
    const Case cases[] = {
        {{"QVResource", "Drovel"}, {"QVResource.bundle load success"}, true},
        {{"Drovel"}, {"QVResource.bundle not found", "Velmora.bundle load success"}, true},
        {{"Velmora"}, {"QVResource.bundle not found", "Drovel.bundle not found"}, true},
        {{}, {"QVResource.bundle not found", "Drovel.bundle not found", "resource bunlde not found"}, false},
    };
    const std::string built = docviewtest::BuildDir() + "/resources/QVResource.bundle";
    ASSERT_TRUE(std::filesystem::exists(built + "/pencil@2x.png"));
    for (const Case& c : cases) {
        // Removed and recreated so that each case sees only its own bundles.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const std::string& b : c.bundles)
            std::filesystem::copy(built, root + "/" + b + ".bundle",
                                  std::filesystem::copy_options::recursive);
        os::paths::setResourcesDirectory(root);
        ClearEvents();
        auto view = MakeView(100, 100);
        // The count must match exactly, so no bundle line beyond the expected ones may appear.
        EXPECT_EQ(Trace({"bundle load success", "bundle not found", "bunlde not found"}).size(),
                  c.lines.size());
        for (const std::string& line : c.lines)
            EXPECT_EQ(Count("QVDocView::initWithFrame " + line), 1) << line;
        // With no bundle, three image loads fail and the arrow and cross layers stay empty.
        EXPECT_EQ(Count("Image load failed"), c.images ? 0 : 3);
        EXPECT_EQ(view->arrowImageLayer()->contents() != nullptr, c.images);
        EXPECT_EQ(view->crossImageLayer()->contents() != nullptr, c.images);
    }
}

// A switch logs its steps in a fixed order, with the delegate's callbacks placed between them.
// Only a file the engine can open reaches openFinishSuccess, while pageAnimationCount is sent on
// every switch.
TEST_F(DocViewPages, SwitchRunsItsStepsInOrderAndReportsOnlyShownPages) {
    auto view = MakeView();
    auto delegate = std::make_shared<QVDocViewDelegate>();
    std::vector<uint32_t> opened;
    std::vector<int32_t> counts;
    delegate->openFinishSuccess = [&](QVDocView&, const std::shared_ptr<QVDocPage>&, uint32_t pageID) {
        opened.push_back(pageID);
        Note("delegate open");
    };
    delegate->pageAnimationCount = [&](QVDocView&, int32_t count) {
        counts.push_back(count);
        Note("delegate count");
    };
    view->setDelegate(delegate);

    ClearEvents();
    Switch(view, Page(m_files.swf, 400, 300, 1), 2);
    EXPECT_EQ(Trace({"doc switchPage", "doc _cleanAllAnnos", "openFileWithPath", "OnOpenComplete userID: 0",
                     "delegate open", "doc annos =", "step : 2 animate:1", "delegate count"}),
              (std::vector<std::string>{"doc switchPage", "doc _cleanAllAnnos", "openFileWithPath",
                                        "OnOpenComplete userID: 0", "delegate open",
                                        "doc annos =", "step : 2 animate:1", "delegate count"}));
    EXPECT_EQ(view->curAnimationStep(), 2);
    // The count sent is the engine's frame count for the page.
    EXPECT_EQ(counts.back(), QVSwfPlayer::sharedSwfPlayer()->engine()->GetFrameCount());

    struct Case {
        const char* what;
        std::string path;
        bool shown;
    };
    // Short bytes that are no page (within the engine's 32-byte size slack).
    const std::string shortGarbage = m_files.dir + "/short.swf";
    std::ofstream(shortGarbage, std::ios::binary) << std::string(16, '\x5A');
    // jfif and bmp open. exif, garbage, the short file and a missing path each log one open
    // failure and send no open callback.
    const Case cases[] = {
        {"jfif", m_files.jfif, true},           {"bmp", m_files.bmp, true},
        {"exif", m_files.exif, false},          {"garbage", m_files.garbage, false},
        {"short garbage", shortGarbage, false}, {"missing", m_files.dir + "/x", false},
    };
    // Incremented before use, so the cases get distinct page IDs from 11 up.
    uint32_t id = 10;
    for (const Case& c : cases) {
        opened.clear();
        ClearEvents();
        Switch(view, Page(c.path, 64, 48, ++id), 0);
        EXPECT_EQ(opened, c.shown ? std::vector<uint32_t>{id} : std::vector<uint32_t>{}) << c.what;
        EXPECT_EQ(Count("SwfPlayerBase open failed"), c.shown ? 0 : 1) << c.what;
        // The rest of the switch runs either way.
        EXPECT_EQ(Count("delegate count"), 1) << c.what;
    }

    // A delegate that takes nothing gets nothing; a gone one neither.
    auto silent = std::make_shared<QVDocViewDelegate>();
    // The replacement has no callbacks set. Neither the switch with it nor the one after the test
    // drops its last reference reaches the counting callbacks.
    view->setDocDelegate(silent);
    EXPECT_EQ(view->docDelegate(), silent);
    opened.clear();
    counts.clear();
    Switch(view, Page(m_files.swf), 0);
    silent.reset();
    Switch(view, Page(m_files.swf), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(counts.empty());
}

// A page with an empty path logs its doc and page IDs and opens nothing. It keeps the previous
// annotation layers and page rect, yet still takes the new animation step 3.
TEST_F(DocViewPages, PageWithoutFileKeepsThePageAndLayers) {
    auto view = MakeView();
    auto page = Page(m_files.swf);
    auto rect = std::make_shared<QVAnnoRect>();
    rect->type = QVDocumentAnnoTypeRect;
    rect->annoID = 5;
    rect->rect = Rect(10, 10, 50, 50);
    rect->lineSize = 2;
    page->annosArray.push_back(rect);
    Switch(view, page);
    ASSERT_EQ(view->annoLayersDic().size(), 1u);
    const Rect before = view->pageRect();
    ClearEvents();
    Switch(view, Page("", 100, 100, 8), 3);
    EXPECT_EQ(Count("dodID:3 pageId:8 filepath is empty"), 1);
    EXPECT_EQ(Count("openFileWithPath"), 0);
    EXPECT_EQ(view->annoLayersDic().size(), 1u);
    EXPECT_EQ(view->pageRect(), before);
    EXPECT_EQ(view->curAnimationStep(), 3);
}

// Clearing blacks the view, and draw requests then log isClear instead of drawing; a new switch
// lifts it. An inactive application refuses rendering. Returning to active redraws step 1 without
// animation and draws once.
TEST_F(DocViewPages, ClearAndApplicationStateHoldDrawing) {
    auto view = MakeView();
    Switch(view, Page(m_files.swf), 1);
    ASSERT_TRUE(Near(Pixel(view, 200, 300), {255, 0, 0}));

    qvRunOnMain([&] { view->clear(); });
    EXPECT_TRUE(view->isClear());
    EXPECT_EQ(Pixel(view, 200, 300), (std::vector<int>{0, 0, 0}));
    ClearEvents();
    qvRunOnMain([&] { view->swfPlayerNeedDraw(); });
    Drawn(view);
    EXPECT_EQ(Count("doc onpage draw isClear"), 1);
    EXPECT_EQ(Count("QVSwfPlayer::draw"), 0);

    Switch(view, Page(m_files.swf), 1);
    EXPECT_FALSE(view->isClear());
    qvRunOnMain([&] { os::Application::shared().setApplicationState(os::Application::State::Inactive); });
    EXPECT_TRUE(view->isBackground());
    ClearEvents();
    qvRunOnMain([&] { view->swfPlayerNeedDraw(); });
    Drawn(view);
    EXPECT_EQ(Count("backgound forbbid render"), 1);
    qvRunOnMain([&] { os::Application::shared().setApplicationState(os::Application::State::Active); });
    EXPECT_FALSE(view->isBackground());
    EXPECT_EQ(Count("step : 1 animate:0"), 1);
    Drawn(view);
    EXPECT_EQ(Count("QVSwfPlayer::draw"), 1);
}

// cap is the GL viewport maximum set before the view is made. W and H are the view's size in
// points, mode is the show mode, and pw and ph are the page size in page units. The expected page
// rect and Y offset follow.
struct GeometryCase {
    const char* what;
    int cap;
    double W, H;
    uint64_t mode;
    int32_t pw, ph;
    Rect pageRect;
    double offY;
};

// Tests run at native scale 2, so every viewport value is twice its point value. Example, "whole,
// tall page": 300 × 400 at scale min(800/300, 600/400) = 1.5 gives 450 × 600, centred at x (800 -
// 450) / 2 = 175. "Held": a cap of 400 pixels allows 200 points, giving 200 × 150 at (300, 225).
TEST_F(DocViewPages, PageFitGeometryByShowMode) {
    const GeometryCase cases[] = {
        {"whole, wide page", 4096, 800, 600, 0, 400, 300, {0, 0, 800, 600}, 0},
        {"whole, tall page", 4096, 800, 600, 0, 300, 400, {175, 0, 450, 600}, 0},
        {"stretch", 4096, 800, 600, 1, 400, 400, {0, 0, 800, 600}, 0},
        {"fit width, low page", 4096, 800, 600, 2, 400, 100, {0, 200, 800, 200}, 200},
        {"fit width, high page", 4096, 800, 400, 2, 400, 300, {0, 0, 800, 600}, -200},
        {"fit height, narrow page", 4096, 800, 600, 3, 300, 400, {175, 0, 450, 600}, 0},
        {"fit height, wide page", 4096, 300, 600, 3, 400, 300, {0, 0, 800, 600}, 0},
        // Held where the page's pixels would pass the GL maximum (4096 needs
        // a view above 2048 points; a lower cap shows the same clamp).
        {"held at the GL maximum", 400, 800, 600, 0, 400, 300, {300, 225, 200, 150}, 225},
    };
    for (const GeometryCase& c : cases) {
        os::setGLMaxViewportCap(c.cap);
        auto view = MakeView(c.W, c.H);
        qvRunOnMain([&] {
            view->setShowMode(c.mode);
            view->switchPage(Page(m_files.swf, c.pw, c.ph), 0);
        });
        const Rect r = view->pageRect();
        EXPECT_NEAR(r.origin.x, c.pageRect.origin.x, 0.01) << c.what;
        EXPECT_NEAR(r.origin.y, c.pageRect.origin.y, 0.01) << c.what;
        EXPECT_NEAR(r.size.width, c.pageRect.size.width, 0.01) << c.what;
        EXPECT_NEAR(r.size.height, c.pageRect.size.height, 0.01) << c.what;
        EXPECT_EQ(view->annoRect(), r) << c.what;
        EXPECT_NEAR(view->offX(), c.pageRect.origin.x, 0.01) << c.what;
        EXPECT_NEAR(view->offY(), c.offY, 0.01) << c.what;
        EXPECT_NEAR(view->scaleX(), r.size.width / c.pw, 1e-4) << c.what;
        EXPECT_NEAR(view->scaleY(), r.size.height / c.ph, 1e-4) << c.what;
        EXPECT_NEAR(view->lastViewPortX(), view->offX() * 2, 0.01) << c.what;
        EXPECT_NEAR(view->lastViewPortY(), c.offY * 2, 0.01) << c.what;
        EXPECT_NEAR(view->lastViewPortWidth(), r.size.width * 2, 0.01) << c.what;
        EXPECT_NEAR(view->lastViewPortHeight(), r.size.height * 2, 0.01) << c.what;
        EXPECT_EQ(view->annosView()->scaleX(), static_cast<float>(view->scaleX())) << c.what;
        EXPECT_EQ(view->glMaxWidth(), c.cap) << c.what;
        qvRunOnMain([&] { view->removeFromSuperview(); });
    }
}

// setQVDocShowType maps types 1, 0 and 4 to mode 3, 3 to mode 1 and 2 to mode 2. A new show mode
// changes nothing until the next open or resize.
TEST_F(DocViewPages, ShowModeWaitsForTheNextOpenOrSizeChange) {
    auto view = MakeView(800, 600);
    Switch(view, Page(m_files.swf, 400, 400));
    EXPECT_EQ(view->pageRect(), Rect(100, 0, 600, 600));
    for (auto [type, mode] :
         std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {0, 3}, {4, 3}, {3, 1}, {2, 2}})
        qvRunOnMain([&, type = type, mode = mode] {
            view->setQVDocShowType(type);
            EXPECT_EQ(view->showMode(), mode) << type;
        });
    qvRunOnMain([&] { view->setShowMode(1); });
    EXPECT_EQ(view->pageRect(), Rect(100, 0, 600, 600));
    // A new size lays the page out again in the new mode, annotations too.
    qvRunOnMain([&] {
        view->setFrame(Rect(0, 0, 400, 500));
        view->layoutIfNeeded();
    });
    EXPECT_EQ(view->pageRect(), Rect(0, 0, 400, 500));
    EXPECT_EQ(view->glkView()->frame(), Rect(0, 0, 400, 500));
    Drawn(view);
    // 400 points wide at native scale 2.
    EXPECT_EQ(view->glkView()->drawableWidth(), 800);
    // Mode 4 keeps the page where it is.
    qvRunOnMain([&] { view->setShowMode(4); });
    Switch(view, Page(m_files.swf, 100, 100));
    EXPECT_EQ(view->pageRect(), Rect(0, 0, 400, 500));
}

// A zero or negative page side gives a viewport width of 0 with finite values and a log line. The
// viewport is never passed to the player, and the snapshot is null.
TEST_F(DocViewPages, PageWithoutSizeIsNotDrawn) {
    auto view = MakeView();
    for (auto [w, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 300}, {400, 0}, {-5, 300}}) {
        ClearEvents();
        Switch(view, Page(m_files.swf, w, h));
        EXPECT_TRUE(std::isfinite(view->lastViewPortX()) && std::isfinite(view->lastViewPortWidth()))
            << w << h;
        EXPECT_EQ(view->lastViewPortWidth(), 0) << w << h;
        EXPECT_EQ(Count("_lastViewPortWidth < 0 _lastViewPortHeight <= 0"), 1) << w << h;
        EXPECT_EQ(Count("QVSwfPlayer::setViewPortX"), 0) << w << h;
        // Nothing to capture from an empty overlay.
        qvRunOnMain([&] { EXPECT_EQ(view->getDocPageAndAnnoRenderIamge(), nullptr); });
    }
}

// Colours are read from the GL pixels. Picture pages are checked across two views, each
// redisplayed after the other drew, with a tolerance of 8 for the jfif.
TEST_F(DocViewPages, PagesAndPicturesReachThePixels) {
    auto first = MakeView(800, 600);
    Switch(first, Page(m_files.swf));
    // Page units × 2 points × 2 pixels: the squares' middles.
    EXPECT_TRUE(Near(Pixel(first, 280, 360), {255, 0, 0}));
    EXPECT_TRUE(Near(Pixel(first, 800, 360), {0, 255, 0}));
    EXPECT_TRUE(Near(Pixel(first, 1320, 360), {0, 0, 255}));
    EXPECT_TRUE(Near(Pixel(first, 800, 1000), {255, 255, 255}));

    // A picture page drawn from a bitmap made under one view's context is
    // right in the other view's context too.
    Switch(first, Page(m_files.jfif, 64, 48));
    EXPECT_TRUE(Near(Pixel(first, 800, 600), {200, 100, 50}, 8));
    auto second = MakeView(320, 240);
    qvRunOnMain([&] { second->switchPage(Page(m_files.jfif, 64, 48), 0); });
    Drawn(second);
    qvRunOnMain([&] { first->glkView()->display(); });
    EXPECT_TRUE(Near(Pixel(second, 320, 240), {200, 100, 50}, 8));
    EXPECT_TRUE(Near(Pixel(first, 800, 600), {200, 100, 50}, 8));
    Switch(second, Page(m_files.bmp, 64, 48));
    EXPECT_TRUE(Near(Pixel(second, 320, 240), {30, 60, 220}));
    qvRunOnMain([&] { first->glkView()->display(); });
    EXPECT_TRUE(Near(Pixel(first, 800, 600), {30, 60, 220}));
}

// Alone, the capture is the overlay at 1600 pixels wide, opaque on the stroke and clear elsewhere.
// With a page image set, the capture is scaled to the image's 400 × 300 and composited over it:
// the stroke is about half green, and the inside stays blue.
TEST_F(DocViewPages, SnapshotCompositesAnnotationsOverThePageImage) {
    auto view = MakeView(800, 600);
    auto page = Page(m_files.swf);
    auto rect = std::make_shared<QVAnnoRect>();
    rect->type = QVDocumentAnnoTypeRect;
    rect->annoID = 1;
    rect->rect = Rect(100, 100, 200, 100);
    rect->lineSize = 8;
    rect->lineColor = os::Color::rgba(0, 0.5, 0);
    page->annosArray.push_back(rect);
    Switch(view, page);
    qvRunOnMain([&] {
        std::shared_ptr<os::Image> alone = view->getDocPageAndAnnoRenderIamge();
        ASSERT_NE(alone, nullptr);
        EXPECT_EQ(alone->pixelWidth(), 1600);
        EXPECT_EQ(alone->pixelAt(800, 400).alpha, 1.0); // on the stroke (page 100, 100 → pixel 400, 400)
        EXPECT_EQ(alone->pixelAt(800, 600).alpha, 0.0);

        // The page image is 400 × 300: the capture is scaled onto it.
        os::ImageContext blue(os::Size{400, 300}, true, 1.0);
        cairo_set_source_rgb(blue.context(), 0, 0, 1);
        cairo_paint(blue.context());
        view->docPageImage = blue.image();
        std::shared_ptr<os::Image> both = view->getDocPageAndAnnoRenderIamge();
        ASSERT_NE(both, nullptr);
        EXPECT_EQ(both->pixelWidth(), 400);
        os::Color stroke = both->pixelAt(200, 100);
        EXPECT_NEAR(stroke.green, 0.5, 0.05);
        EXPECT_NEAR(stroke.blue, 0.0, 0.05);
        EXPECT_EQ(both->pixelAt(200, 150), os::Color::rgba(0, 0, 1));
        // scaleImage gives null for a null image, and the same image when it already has the
        // requested size.
        EXPECT_EQ(QVDocView::scaleImage(nullptr, os::Size{1, 1}), nullptr);
        EXPECT_EQ(QVDocView::scaleImage(both, os::Size{400, 300}), both);
    });
    qvRunOnMain([&] { EXPECT_TRUE(m_window->writePNG(ArtifactPath("docview_page_with_annotations.png"))); });
}

} // namespace qv_doc_view_test
