// The document view's annotation layers and annotation input: pointer marks,
// pencil markers, cleaners, text and picture records, picture editing, the
// send routing, and picture downloads from nginx.
#include <gtest/gtest.h>

#include <fstream>

#include "kit/common/qv_file_util.h"
#include "kit/docview/doc_view_test_util.h"
#include "os/paths.h"
#include "testing/nginx_peer.h"

namespace qv_doc_view_annos_test {

using docviewtest::Page;
using os::Point;
using os::Rect;

// Tests for how a document view draws and routes annotation records, driving the view from the
// test thread through qvRunOnMain and then reading its layer tables, bitmap table and log counts.
// Anno and Piece build records fixed to document 3, page 7, so every picture key reads "3-7-<id>".
// DocViewAnnos opens an 800 × 600 view on one page as user 100, so the default owner 200 counts as
// another user. DocViewPictures adds a temporary data home and a local nginx peer, so that picture
// downloads and the picture folder can be checked per case.
template <class T> std::shared_ptr<T> Anno(int64_t type, int64_t id, int64_t owner = 200) {
    auto a = std::make_shared<T>();
    a->type = type;
    a->annoID = id;
    a->ownerID = owner;
    a->docID = 3;
    a->pageID = 7;
    return a;
}

// Builds a freehand record of three points whose stepType says which piece of a stroke it is; the
// tests expect only owner and step to decide whether a marker is kept.
std::shared_ptr<QVAnnoFreePenEx> Piece(int64_t id, int64_t owner, uint8_t step) {
    auto pen = Anno<QVAnnoFreePenEx>(16, id, owner);
    pen->stepType = step;
    pen->lineSize = 2;
    pen->points = {{10, 10}, {20, 20}, {30, 25}};
    return pen;
}

class DocViewAnnos : public docviewtest::DocViewFixture {
protected:
    // The user id must be set before any test draws, because ownership against 100 decides whether
    // pencil markers appear.
    void SetUp() override {
        DocViewFixture::SetUp();
        if (IsSkipped())
            return;
        view = MakeView(800, 600);
        page = Page(m_files.swf); // 400 × 300 units at scale 2
        Switch(view, page);
        qvRunOnMain([&] { view->setMyUserID(100); });
    }
    // A null layer counts as not shown; otherwise the layer must hang directly under the
    // annotation overlay's layer.
    bool onOverlay(const std::shared_ptr<os::Layer>& layer) {
        return layer && layer->superlayer().get() == &view->annosView()->layer();
    }
    // Drawing always runs on the main loop, as the view's other calls do.
    void draw(const std::shared_ptr<QVAnnoBase>& anno) {
        qvRunOnMain([&] { view->drawPageAnno(anno); });
    }

    std::shared_ptr<QVDocView> view;
    std::shared_ptr<QVDocPage> page;
};

TEST_F(DocViewAnnos, PointerMarksFollowTheRecordTypes) {
    auto arrow = Anno<QVAnnoPointEx>(9, 1);
    arrow->pointType = 1;
    arrow->point = {100, 100};
    auto cross = Anno<QVAnnoPointEx>(1, 2);
    auto hide = Anno<QVAnnoBase>(0, 3);
    auto circle = Anno<QVAnnoCircle>(5, 4);
    circle->rect = Rect(10, 10, 40, 40);
    auto picture = Anno<QVAnnoPicture>(24, 5);
    // A file address must be refused and logged once, with no download started.
    picture->url = "file:///etc/passwd";
    struct Step {
        std::shared_ptr<QVAnnoBase> anno;
        bool arrowShown, crossShown;
    };
    // Each step draws a record, then checks both pointer images: a picture record leaves the cross
    // as the previous step left it, while the type-0 and circle records take both images off the
    // overlay.
    const Step steps[] = {
        {arrow, true, false}, {cross, false, true}, {picture, false, true},
        {hide, false, false}, {cross, false, true}, {circle, false, false},
    };
    for (const Step& s : steps) {
        draw(s.anno);
        EXPECT_EQ(onOverlay(view->arrowImageLayer()), s.arrowShown) << s.anno->type;
        EXPECT_EQ(onOverlay(view->crossImageLayer()), s.crossShown) << s.anno->type;
    }
    EXPECT_EQ(view->arrowImageLayer()->frame().origin, (Point{195, 195}));
    // The picture from a file address was never fetched.
    EXPECT_EQ(Count("refused url:file:///etc/passwd"), 1);
    EXPECT_EQ(view->pictureDownloadsInFlight(), 0u);
}

TEST_F(DocViewAnnos, PencilMarkersAndCleaners) {
    // A remote stroke in pieces carries a marker until its last piece; the
    // user's own strokes never get one.
    draw(Piece(40, 200, 1));
    // The marker for remote stroke 40 is created by its first piece and put on the overlay.
    ASSERT_EQ(view->pencilLayerDic().count(40), 1u);
    EXPECT_TRUE(onOverlay(view->pencilLayerDic().at(40)));
    draw(Piece(40, 200, 2));
    EXPECT_EQ(view->pencilLayerDic().count(40), 1u);
    // Owner 100 equals the user set in SetUp, so this stroke gets no marker.
    draw(Piece(41, 100, 1));
    EXPECT_EQ(view->pencilLayerDic().count(41), 0u);
    draw(Piece(42, 200, 0));
    EXPECT_EQ(view->pencilLayerDic().count(42), 0u);
    // Kept so the last piece can be checked to detach it, not only to drop it from the table.
    auto marker = view->pencilLayerDic().at(40);
    draw(Piece(40, 200, 3));
    EXPECT_EQ(view->pencilLayerDic().count(40), 0u);
    EXPECT_FALSE(onOverlay(marker));

    auto rect = Anno<QVAnnoRect>(6, 50);
    rect->rect = Rect(10, 10, 30, 30);
    draw(rect);
    draw(Piece(43, 200, 1));
    qvRunOnMain([&] {
        os::ImageContext pic(os::Size{8, 8}, true, 1.0);
        // The send block stands in for the server and gives the new picture id 60, which
        // addPictureAnno then uses for the key 3-7-60.
        view->goSendAnnoDataBlock = [](QVDocView&, const std::shared_ptr<QVAnnoBase>& a, uint32_t, uint32_t) {
            a->annoID = 60;
        };
        view->addPictureAnno(QVAnnoInputPicture{"http://127.0.0.1:1/p.jpg", pic.image()});
    });
    EXPECT_EQ(view->pictureDic().count("3-7-60"), 1u);
    EXPECT_EQ(view->annoLayersDic().size(), 5u); // strokes 40, 41, 42, 43 and the rectangle

    auto one = Anno<QVAnnoCleaner>(3, 70);
    one->removedAnnoID = 50;
    // Taken before cleaning so the layer's removal from the overlay can be checked afterwards.
    auto layer = view->annoLayersDic().at(50);
    draw(one);
    EXPECT_EQ(view->annoLayersDic().count(50), 0u);
    EXPECT_FALSE(onOverlay(layer));

    auto all = Anno<QVAnnoCleaner>(3, 71);
    // A removed id of 0 clears every drawn layer and every marker, yet the picture bitmaps stay
    // cached.
    all->removedAnnoID = 0;
    draw(all);
    EXPECT_TRUE(view->annoLayersDic().empty());
    EXPECT_TRUE(view->pencilLayerDic().empty());
    EXPECT_EQ(view->pictureDic().count("3-7-60"), 1u);
}

TEST_F(DocViewAnnos, TextSizesAndSendRouting) {
    std::vector<std::shared_ptr<QVAnnoBase>> viaBlock, viaDelegate;
    auto delegate = std::make_shared<QVDocViewDelegate>();
    delegate->anno = [&](QVDocView&, const std::shared_ptr<QVAnnoBase>& a, uint32_t pageID, uint32_t docID) {
        EXPECT_EQ(pageID, 7u);
        EXPECT_EQ(docID, 3u);
        viaDelegate.push_back(a);
    };
    qvRunOnMain([&] {
        view->setDelegate(delegate);
        // Annotation mode with tool 4 lets the single tap set the text anchor.
        view->setIsAnnomationMode(true);
        view->setDocAnnoType(4);
        ASSERT_NE(view->singleTapGes(), nullptr);
        view->singleTapGes()->drive(os::GestureRecognized, {200, 100});
    });
    EXPECT_EQ(view->annoTextPoint(), (Point{200, 100}));
    // Pairs of input size and expected record size: the size grows by four thirds and is cut down,
    // then held at 255, so 16 gives 21.33 → 21, 191 gives 254.67 → 254 and 192 gives 256 → 255.
    const std::pair<uint8_t, uint8_t> sizes[] = {{12, 16}, {16, 21}, {191, 254}, {192, 255}, {255, 255}};
    for (auto [in, out] : sizes) {
        qvRunOnMain([&, in = in] { view->addTextAnno(QVAnnoInputText{os::Color::black(), in, "hi"}); });
        ASSERT_FALSE(viaDelegate.empty());
        auto text = std::dynamic_pointer_cast<QVAnnoText>(viaDelegate.back());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->fontSize, out) << int(in);
        // The tap at (200, 100) points is stored in page units at scale 2, giving (100, 50).
        EXPECT_EQ(text->point, (Point{100, 50}));
        EXPECT_EQ(text->ownerID, 100);
    }
    // The block wins over the delegate; with neither the record is dropped.
    qvRunOnMain([&] {
        view->goSendAnnoDataBlock = [&](QVDocView&, const std::shared_ptr<QVAnnoBase>& a, uint32_t,
                                        uint32_t) { viaBlock.push_back(a); };
        // Only the block sees this record; the second send, with block and delegate both cleared,
        // reaches neither, so the delegate keeps its five text records.
        view->sendAnno(Anno<QVAnnoBase>(2, 1));
        view->goSendAnnoDataBlock = nullptr;
        view->setDelegate({});
        view->sendAnno(Anno<QVAnnoBase>(2, 2));
    });
    EXPECT_EQ(viaBlock.size(), 1u);
    ASSERT_EQ(viaDelegate.size(), 5u);
    // Strokes drawn on the overlay leave through the same routing, and its
    // undo counts reach the delegate in order.
    std::vector<std::string> order;
    int taps = 0;
    // Undo and redo counts are joined into one string, so "10" means one undo step and no redo
    // step.
    delegate->undoCount = [&](QVDocView&, int32_t u, int32_t r) {
        order.push_back("undo " + std::to_string(u) + std::to_string(r));
    };
    delegate->stepBackNextEnable = [&](QVDocView&, int32_t u, int32_t r) {
        order.push_back("step " + std::to_string(u) + std::to_string(r));
    };
    delegate->onSingleTap = [&](QVDocView&, os::GestureRecognizer&) { ++taps; };
    qvRunOnMain([&] {
        view->setDelegate(delegate);
        // With the delegate set again, a tap reaches onSingleTap exactly once.
        view->singleTapGes()->drive(os::GestureRecognized, {10, 10});
        view->setDocAnnoType(5);
        // A begin, move and end with tool 5 complete one shape, sent to the delegate as its sixth
        // record.
        view->annoTouchBegin({10, 10});
        view->annoTouchMoved({40, 40});
        view->annoTouchEnded({80, 60});
        view->undo();
    });
    EXPECT_EQ(taps, 1);
    ASSERT_GE(viaDelegate.size(), 6u);
    EXPECT_EQ(viaDelegate[5]->type, QVDocumentAnnoTypeCircle);
    ASSERT_GE(order.size(), 4u);
    // Finishing the shape reports 1/0 to both callbacks, and undo then reports 0/1, each time
    // undoCount before stepBackNextEnable.
    EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
              (std::vector<std::string>{"undo 10", "step 10", "undo 01", "step 01"}));
    // The overlay knows no user until told, as the view.
    auto fresh = MakeView(100, 100);
    EXPECT_EQ(fresh->annosView()->myUserID, QVAnnoView::kNoUserID);
}

TEST_F(DocViewAnnos, PanTouchesFollowTheTool) {
    struct Case {
        bool mode;
        int64_t tool;
        size_t minimum;
    };
    // Two-finger panning is required only in annotation mode with tools 16 and 5; tool 24, or mode
    // off, allows one finger.
    const Case cases[] = {{false, 16, 1}, {true, 16, 2}, {true, 24, 1}, {true, 5, 2}, {false, 24, 1}};
    for (const Case& c : cases) {
        qvRunOnMain([&] {
            view->setIsAnnomationMode(c.mode);
            view->setDocAnnoType(c.tool);
        });
        EXPECT_EQ(view->panGes()->minimumNumberOfTouches, c.minimum) << c.mode << " " << c.tool;
        EXPECT_EQ(view->panGes()->maximumNumberOfTouches, 2u);
        // The single-tap recognizer exists only while tool 24 is chosen.
        EXPECT_EQ(view->singleTapGes() != nullptr, c.tool == 24) << c.tool;
        // Switching tools repeatedly must not install the pan recognizer a second time.
        int installed = 0;
        for (const auto& g : view->gestureRecognizers())
            installed += g == view->panGes();
        EXPECT_EQ(installed, 1);
    }
}

TEST_F(DocViewAnnos, SelectedPictureMovesAndResizesInsideThePage) {
    auto picture = Anno<QVAnnoPicture>(24, 80);
    picture->rect = Rect(100, 50, 48, 28); // drawn 2 units larger: 100 × 60 points
    picture->url = "ftp://127.0.0.1/p.jpg";
    // The record is also put in the page's list so that the tap can find it there and select it.
    page->annosArray.push_back(picture);
    std::vector<Rect> modified;
    qvRunOnMain([&] {
        view->drawPageAnno(picture);
        view->goModifyAnnoDataBlock = [&](QVDocView&, const std::shared_ptr<QVAnnoBase>& a, uint32_t,
                                          uint32_t) {
            modified.push_back(std::static_pointer_cast<QVAnnoPicture>(a)->rect);
        };
        view->setIsAnnomationMode(true);
        view->setDocAnnoType(24);
        // The picture spans points 200–300 by 100–160, so (210, 120) hits it.
        view->singleTapGes()->drive(os::GestureRecognized, {210, 120});
    });
    EXPECT_EQ(Count("refused url:ftp://"), 1);
    ASSERT_EQ(view->curentAnnoPicture(), picture);
    auto layer = std::static_pointer_cast<os::ShapeLayer>(view->annoLayersDic().at(80));
    // The selection is shown by a red stroke on the picture's shape layer.
    EXPECT_EQ(layer->strokeColor(), os::Color::rgba(1, 0, 0));
    const Rect before = view->pageRect();
    qvRunOnMain([&] {
        // One finger, far to the left: the picture stops at the page's edge
        // and the page stays.
        view->panGes()->drive(os::GestureState::Began, {210, 120});
        // A move of −510 points and +10 points shifts the picture by −255 and +5 units; x is held
        // at the page edge 0 and y goes from 50 to 55, drawn at 110 points.
        view->panGes()->drive(os::GestureState::Changed, {-300, 130});
        view->panGes()->drive(os::GestureState::Ended, {-300, 130});
    });
    EXPECT_EQ(layer->frame(), Rect(0, 110, 100, 60));
    ASSERT_FALSE(modified.empty());
    // The record keeps its size; only the place changes.
    EXPECT_EQ(modified.back(), Rect(0, 55, 48, 28));
    // Moving a selected picture must neither pan the page nor transform the overlay.
    EXPECT_EQ(view->pageRect(), before);
    EXPECT_TRUE(view->annosView()->layer().affineTransform().isIdentity());
    qvRunOnMain([&] {
        // Spread beyond the page's height: as high as the page, top-aligned.
        view->pinchGes()->drive(os::GestureState::Began, {300, 300}, 2, 1.0);
        // A factor of 20 would outgrow the page, so the height is capped at the page's 600 points
        // and the width keeps the 100 : 60 ratio, giving 1000.
        view->pinchGes()->drive(os::GestureState::Changed, {300, 300}, 2, 20.0);
    });
    const Rect f = layer->frame();
    EXPECT_NEAR(f.size.height, 600, 1e-6);
    EXPECT_NEAR(f.size.width, 1000, 1e-3);
    EXPECT_EQ(f.origin.y, 0);
    EXPECT_EQ(view->lastViewPortWidth(), 1600);

    // The new id keeps layer and bitmap reachable.
    qvRunOnMain([&] {
        os::ImageContext pic(os::Size{4, 4}, true, 1.0);
        // The new picture takes id 80, the same as the selected one, and updateAnnoId then moves
        // the record along with the layer and bitmap filed under 80 to 81.
        view->goSendAnnoDataBlock = [](QVDocView&, const std::shared_ptr<QVAnnoBase>& a, uint32_t, uint32_t) {
            a->annoID = 80;
        };
        view->addPictureAnno(QVAnnoInputPicture{"http://127.0.0.1:1/x.jpg", pic.image()});
        view->updateAnnoId(picture, 81);
    });
    EXPECT_EQ(picture->annoID, 81);
    EXPECT_EQ(view->annoLayersDic().count(81), 1u);
    EXPECT_EQ(view->annoLayersDic().count(80), 0u);
    EXPECT_EQ(view->pictureDic().count("3-7-81"), 1u);
    EXPECT_EQ(view->pictureDic().count("3-7-80"), 0u);
    // Turning annotation mode off drops and un-highlights the selection.
    qvRunOnMain([&] { view->setIsAnnomationMode(false); });
    EXPECT_EQ(view->curentAnnoPicture(), nullptr);
    // With no selection the highlight is removed, not just turned to another color.
    EXPECT_EQ(layer->strokeColor(), std::nullopt);
}

class DocViewPictures : public DocViewAnnos {
protected:
    void SetUp() override {
        DocViewAnnos::SetUp();
        if (IsSkipped())
            return;
        // Picture files are written under this temporary data home, so cached files from other
        // runs cannot reach these tests.
        m_home = qvtest::MakeTempDir("qv-docview-pics");
        os::paths::setDataHome(m_home);
        const std::string pics = m_nginx.Root() + "/pics";
        // The 1k rate limit makes the 64 KiB file under /slow/ take far longer than the 0.5 s
        // time-out of its case.
        ASSERT_TRUE(m_nginx.Start("location /slow/ { limit_rate 1k; }"));
        std::filesystem::create_directories(pics);
        std::filesystem::create_directories(m_nginx.Root() + "/slow");
        docviewtest::WriteBytes(pics + "/red.jpg", docviewtest::SolidJpeg(m_files.dir, 32, 16, 255, 0, 0));
        docviewtest::WriteBytes(m_nginx.Root() + "/slow/big.jpg", std::vector<uint8_t>(64 * 1024, 0xFF));
    }
    void TearDown() override {
        // The data home is reset before the folder is removed, so nothing keeps pointing into a
        // deleted tree.
        os::paths::setDataHome("");
        if (!m_home.empty())
            qvtest::RemoveTree(m_home);
        DocViewAnnos::TearDown();
    }
    // Draws the picture record and serves the loop until its download ended.
    void Fetch(const std::shared_ptr<QVAnnoPicture>& picture) {
        draw(picture);
        // The wait ends once no download is in flight, whether it worked or failed.
        ASSERT_TRUE(qvServeMainUntil([&] { return view->pictureDownloadsInFlight() == 0; }));
    }

    std::string m_home;
    qvtest::NginxPeer m_nginx;
};

TEST_F(DocViewPictures, DownloadsFillTheBitmapOnlyWhenTheyWork) {
    struct Case {
        const char* what;
        std::string url;
        int64_t limit;
        double timeout;
        bool shown;
    };
    const Case cases[] = {
        {"200", m_nginx.Url("/pics/red.jpg"), 8 << 20, 60, true},
        {"404", m_nginx.Url("/pics/none.jpg"), 8 << 20, 60, false},
        {"refused", "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/p.jpg", 8 << 20, 60,
         false},
        {"slower than the time-out", m_nginx.Url("/slow/big.jpg"), 8 << 20, 0.5, false},
        {"over the size limit", m_nginx.Url("/pics/red.jpg"), 100, 60, false},
    };
    // Ids start at 101 because of the pre-increment, giving each case its own key and layer.
    int64_t id = 100;
    for (const Case& c : cases) {
        auto picture = Anno<QVAnnoPicture>(24, ++id);
        picture->rect = Rect(10, 10, 32, 16);
        picture->url = c.url;
        // The limit and time-out are read when the download starts, so they must be set before
        // Fetch.
        view->pictureMaximumBytes = c.limit;
        view->pictureTimeout = c.timeout;
        Fetch(picture);
        const std::string key = "3-7-" + std::to_string(id);
        // Every failure is logged once under the key plus ".jpg", whatever the cause.
        EXPECT_EQ(Count("File download failed: " + key + ".jpg"), c.shown ? 0 : 1) << c.what;
        EXPECT_EQ(view->pictureDic().count(key), c.shown ? 1u : 0u) << c.what;
        // The layer exists in every case; only a working download gives it contents.
        ASSERT_EQ(view->annoLayersDic().count(id), 1u) << c.what;
        EXPECT_EQ(view->annoLayersDic().at(id)->contents() != nullptr, c.shown) << c.what;
        if (c.shown) {
            // The file is solid red, so its red channel must be close to 1.0 within JPEG
            // tolerance.
            EXPECT_NEAR(view->pictureDic().at(key)->pixelAt(5, 5).red, 1.0, 0.02);
        }
    }
}

TEST_F(DocViewPictures, CachedPictureAndPageSwitchDuringTheDownload) {
    // A picture already in the folder is shown at once, without a request.
    std::filesystem::create_directories(QVFileUtil::getAnnoPicPath());
    // The file name matches the record's key, and the record's address uses port 1, so the bitmap
    // can only come from this file.
    docviewtest::WriteBytes(QVFileUtil::getAnnoPicPath() + "/3-7-9.jpg",
                            docviewtest::ReadBytes(m_nginx.Root() + "/pics/red.jpg"));
    auto cached = Anno<QVAnnoPicture>(24, 9);
    cached->url = "http://127.0.0.1:1/unreachable.jpg";
    draw(cached);
    EXPECT_EQ(view->pictureDic().count("3-7-9"), 1u);
    EXPECT_EQ(view->pictureDownloadsInFlight(), 0u);

    // The page changes while the picture downloads: it is filed under its
    // own page, where that page will look for it.
    auto picture = Anno<QVAnnoPicture>(24, 10);
    picture->url = m_nginx.Url("/pics/red.jpg");
    qvRunOnMain([&] {
        view->drawPageAnno(picture);
        // The page is switched while the download runs, so the bitmap must still be filed under
        // page 7, the record's own page.
        view->switchPage(Page(m_files.swf, 400, 300, 8), 0);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return view->pictureDownloadsInFlight() == 0; }));
    EXPECT_EQ(view->pictureDic().count("3-7-10"), 1u);
    EXPECT_EQ(view->pictureDic().count("3-8-10"), 0u);
    // The finished download draws nothing on the page now shown.
    EXPECT_EQ(view->annoLayersDic().count(10), 0u); // not drawn on the other page
}

} // namespace qv_doc_view_annos_test
