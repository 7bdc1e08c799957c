/*
 * Tests the hex colour parser and the tag view's layout, tap modes, selection index, rebuilding
 * and palette drawing. View tests run inside qvRunOnMain and build views with make. Adding a view
 * to a host view or window triggers its layout and styling. Tap tests drive each label's first
 * gesture recognizer, so tagDidCLick runs as for a real tap. The snapshot test writes a PNG under
 * QV_BINARY_DIR (or the working directory) in test-artifacts.
 */
#include "kit/common/views/qv_tags_content_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qv_tags_content_view_test {

using os::Color;
using os::Rect;

void expectTagsColour(const Color& got, const Color& want, const std::string& what) {
    // Compares each channel with a tolerance of 0.02, about five steps of 255, so rounding in
    // rendering or float conversion passes.
    EXPECT_NEAR(got.red, want.red, 0.02) << what;
    EXPECT_NEAR(got.green, want.green, 0.02) << what;
    EXPECT_NEAR(got.blue, want.blue, 0.02) << what;
    EXPECT_NEAR(got.alpha, want.alpha, 0.02) << what;
}

TEST(QVTagsColour, HexStrings) {
    const Color red = Color::rgba(1, 0, 0, 1);
    // The cases cover each accepted prefix, trimming and letter case, both length failures, and a
    // non-hex pair, which zeroes only its own channel.
    struct Case {
        const char* text;
        Color want;
    } cases[] = {
        {"#FF0000", red},
        {"  ff0000 \n", red},
        {"0xff0000", red},
        {"0X#FF0000", red},
        {"#F00", Color::clear()},
        {"#FF00000", Color::clear()},
        {"", Color::clear()},
        {"00ZZ99", Color::rgba(0, 0, 0x99 / 255.0, 1)},
        {"336699", Color::rgba(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1)},
    };
    for (const auto& c : cases)
        expectTagsColour(qv_colorWithHexString(c.text), c.want, c.text);
    // The alpha overload keeps the parsed channels and sets only alpha.
    expectTagsColour(qv_colorWithHexString("#FF0000", 0.25), Color::rgba(1, 0, 0, 0.25), "alpha");
}

// Tags of fixed widths (the labels are resized after they are made).
std::shared_ptr<QVTagsContentView> tagsWithWidths(const std::vector<double>& widths, double viewWidth,
                                                  QVTagsContentView::Handler handler = nullptr) {
    std::vector<std::string> texts;
    // Texts are t0, t1 and so on, so a reported text names its index.
    for (size_t i = 0; i < widths.size(); ++i)
        texts.push_back("t" + std::to_string(i));
    auto view = QVTagsContentView::make(Rect(0, 0, viewWidth, 0), texts, std::move(handler));
    // Widths are set after make has sized the labels to their text and before any placement, so
    // layoutTags flows these widths.
    for (size_t i = 0; i < widths.size(); ++i) {
        Rect f = view->tagViews()[i]->frame();
        f.size.width = widths[i];
        view->tagViews()[i]->setFrame(f);
    }
    return view;
}

TEST(QVTagsContentView, FlowLayout) {
    qvRunOnMain([] {
        auto view = tagsWithWidths({50, 60, 70}, 150);
        const auto& tags = view->tagViews();
        // h is the label's fitted height, the same for all three one-line texts in one font.
        double h = tags[0]->frame().size.height;
        EXPECT_GT(h, 14.0); // the text's height plus 14
        EXPECT_EQ(tags[0]->textAlignment(), os::TextAlignment::Center);
        EXPECT_TRUE(tags[0]->isUserInteractionEnabled());
        auto host = std::make_shared<os::View>(Rect(0, 0, 300, 300));
        host->addSubview(view);
        // Width 150: 50 at x 0; 60 fits beside it (60+50+10 = 120) at x 60; 70 would need 200 and
        // wraps to x 0, y 10 + h; the view then ends at 10 + 2h.
        EXPECT_EQ(tags[0]->frame().origin, os::Point(0, 0));
        EXPECT_EQ(tags[1]->frame().origin, os::Point(60, 0));
        EXPECT_EQ(tags[2]->frame().origin, os::Point(0, 10 + h));
        EXPECT_DOUBLE_EQ(view->frame().size.height, 10 + 2 * h);
        // One colour is drawn per tag during placement.
        EXPECT_EQ(view->tagColors().size(), 3u);

        // The 200-wide tag is narrowed to 150 and cannot share a row with the 40-wide one
        // (150+40+10 > 150), so it wraps.
        auto wide = tagsWithWidths({40, 200}, 150);
        host->addSubview(wide);
        EXPECT_DOUBLE_EQ(wide->tagViews()[1]->frame().size.width, 150);
        EXPECT_EQ(wide->tagViews()[1]->frame().origin.x, 0);
        EXPECT_GT(wide->tagViews()[1]->frame().origin.y, 0);

        // With no tags, placement sets the view's height from 40 to 0.
        auto empty = QVTagsContentView::make(Rect(0, 0, 100, 40));
        host->addSubview(empty);
        EXPECT_DOUBLE_EQ(empty->frame().size.height, 0);
    });
}

// Each mode taps tags in turn, then compares every handler report and the final style of all three
// tags.
TEST(QVTagsContentView, TapsInTheThreeModes) {
    struct Tap {
        uint64_t index;
        std::string text;
        bool selected;
        bool operator==(const Tap&) const = default;
    };
    enum Mode { Cloud, Single, Multi };
    struct Case {
        Mode mode;
        std::vector<size_t> taps;
        std::vector<Tap> want;
        std::vector<bool> whiteAfter; // per tag: selected style at the end
    } cases[] = {
        {Cloud, {0, 0, 2}, {{0, "t0", true}, {0, "t0", true}, {2, "t2", true}}, {true, true, true}},
        {Single, {0, 2, 2}, {{0, "t0", true}, {2, "t2", true}, {2, "t2", true}}, {false, false, true}},
        {Multi, {0, 2, 0}, {{0, "t0", true}, {2, "t2", true}, {0, "t0", false}}, {false, false, true}},
    };
    // Cloud: every tap reports true and all tags stay selected from placement. Single: re-tapping
    // 2 reports true again and only 2 ends selected. Multi: the second tap on 0 deselects it,
    // leaving {2}.
    for (const auto& c : cases) {
        qvRunOnMain([&] {
            std::vector<Tap> seen;
            auto view =
                tagsWithWidths({40, 40, 40}, 300, [&](uint64_t i, const std::string& text, bool selected) {
                    seen.push_back({i, text, selected});
                });
            // Modes are set before the window placement because setTagStyle reads them then.
            view->allowSelectSet(c.mode != Cloud).supportMultiSelectSet(c.mode == Multi);
            auto window = std::make_shared<os::Window>(Rect(0, 0, 300, 100));
            window->addSubview(view);
            for (size_t t : c.taps) {
                auto& recognizer = view->tagViews()[t]->gestureRecognizers().front();
                // Presents a recognized gesture at the tag's centre, which reaches tagDidCLick
                // through the label's recognizer.
                recognizer->drive(os::GestureRecognized, view->tagViews()[t]->center());
            }
            EXPECT_EQ(seen, c.want) << "mode " << c.mode;
            for (size_t i = 0; i < 3; ++i) {
                const auto& tag = *view->tagViews()[i];
                bool white = tag.textColor() == Color::white();
                EXPECT_EQ(white, c.whiteAfter[i]) << "mode " << c.mode << " tag " << i;
                // Selected style means the tag's own drawn colour as background and no border;
                // resting means a clear background and the 0.5 border.
                if (white) {
                    EXPECT_EQ(tag.backgroundColor(), view->tagColors()[i]);
                    EXPECT_EQ(tag.layer().borderWidth(), 0);
                } else {
                    EXPECT_EQ(tag.layer().borderWidth(), 0.5);
                    EXPECT_EQ(tag.backgroundColor(), Color::clear());
                }
            }
            if (c.mode == Multi) {
                EXPECT_EQ(view->selectedIndexs(), std::vector<int64_t>{2});
            }
        });
    }
}

TEST(QVTagsContentView, SelectIndexAndRebuild) {
    qvRunOnMain([] {
        auto view = tagsWithWidths({40, 40}, 300);
        // -1 and 2 (there are only two tags) are both refused, leaving the initial -1.
        view->setSelectIndex(-1);
        view->setSelectIndex(2);
        EXPECT_EQ(view->selectIndex(), -1);
        view->setSelectIndex(1);
        EXPECT_EQ(view->selectIndex(), 1);
        view->changedLabelTextWithTag(2, "x"); // ignored
        view->changedLabelTextWithTag(0, "new");
        EXPECT_EQ(view->tagViews()[0]->text(), "new");
        // The label changed, but tagTexts still holds the built text.
        EXPECT_EQ(view->tagTexts()[0], "t0");
        // A resting list styles the remembered index selected when placed.
        view->allowSelectSet(true);
        auto host = std::make_shared<os::View>(Rect(0, 0, 300, 300));
        host->addSubview(view);
        // Tag 1 gets white text from the remembered index; tag 0 keeps the resting grey.
        EXPECT_EQ(view->tagViews()[1]->textColor(), Color::white());
        EXPECT_EQ(view->tagViews()[0]->textColor(), Color::rgba(0.5, 0.5, 0.5));
        // Rebuilding while in the host adds three labels without laying them out or restyling
        // them, and keeps selectIndex at 1.
        view->tagTextsSet({"a", "b", "c"});
        EXPECT_EQ(view->subviews().size(), 3u);
        EXPECT_EQ(view->tagTexts().size(), 3u);
        EXPECT_EQ(view->selectIndex(), 1);
        // A tap before the new tags are styled still reports and colours.
        bool tapped = false;
        view->handlerSet([&](uint64_t i, const std::string&, bool) { tapped = i == 2; });
        // Tag 2 has no drawn colour yet (m_tagColors still has two), so tagDidCLick takes a random
        // palette colour and still reports index 2.
        view->tagDidCLick(*view->tagViews()[2]->gestureRecognizers().front());
        EXPECT_TRUE(tapped);
        // A handler that rebuilds the tags from inside a tap.
        view->handlerSet([&](uint64_t, const std::string&, bool) { view->tagTextsSet({"x"}); });
        // The recognizer is held here as well, so it stays alive after the rebuild removes its
        // label.
        auto recognizer = view->tagViews()[0]->gestureRecognizers().front();
        recognizer->drive(os::GestureRecognized, {1, 1});
        EXPECT_EQ(view->tagViews().size(), 1u);
    });
}

TEST(QVTagsContentView, SeededCloudSnapshotShowsPaletteColours) {
    qvRunOnMain([] {
        auto view = QVTagsContentView::make(Rect(0, 0, 200, 0), {"alpha", "beta", "gamma", "delta"}, nullptr);
        // Seeded before placement because colours are drawn when the window placement runs
        // setTagStyle.
        view->seedRandom(7);
        auto window = std::make_shared<os::Window>(Rect(0, 0, 200, 120));
        window->setBackgroundColor(Color::white());
        window->addSubview(view);
        const char* bin = std::getenv("QV_BINARY_DIR");
        std::string dir = std::string(bin ? bin : ".") + "/test-artifacts";
        std::filesystem::create_directories(dir);
        // The rendered window is written to a file for inspection, besides the snapshot used for
        // pixel checks.
        ASSERT_TRUE(window->writePNG(dir + "/qv_tags_cloud.png"));
        auto image = window->snapshot();
        ASSERT_TRUE(image);
        const auto& palette = view->colorPol();
        for (size_t i = 0; i < view->tagViews().size(); ++i) {
            const Color& colour = view->tagColors()[i];
            // Each drawn colour must be one of the palette's entries.
            EXPECT_NE(std::find(palette.begin(), palette.end(), colour), palette.end());
            Rect f = view->tagViews()[i]->frame();
            // Inside the tag's padding, clear of the text and the corners.
            double scale = image->scale();
            Color got =
                image->pixelAt(int((f.origin.x + 4) * scale), int((f.origin.y + f.size.height / 2) * scale));
            expectTagsColour(got, colour, "tag " + std::to_string(i));
        }
        // The same seed gives the same colours.
        auto again =
            QVTagsContentView::make(Rect(0, 0, 200, 0), {"alpha", "beta", "gamma", "delta"}, nullptr);
        // A second view with the same seed draws the same four colours in the same order.
        again->seedRandom(7);
        window->addSubview(again);
        EXPECT_EQ(again->tagColors(), view->tagColors());
    });
}

} // namespace qv_tags_content_view_test
