// The controls the ready-made views are built from: buttons, labels with
// lines and markup, the text view, the table view with its operation log and
// pull-to-refresh, alerts, keyboard notifications, stretchable images,
// localized strings and the replaceable text measurer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/graphics/bundle.h"
#include "os/graphics/resizable_image.h"
#include "os/graphics/rich_text_markup.h"
#include "os/graphics/strings_table.h"
#include "os/graphics/text_measurer.h"
#include "os/notification_center.h"
#include "os/paths.h"
#include "os/view/alert_presenter.h"
#include "os/view/button.h"
#include "os/view/keyboard.h"
#include "os/view/label.h"
#include "os/view/marquee_label.h"
#include "os/view/refresh_control.h"
#include "os/view/rich_text_label.h"
#include "os/view/screen.h"
#include "os/view/table_view.h"
#include "os/view/text_field.h"
#include "os/view/text_view.h"
#include "os/view/view_animation.h"
#include "os/view/window.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace controls_test {

using os::Point;
using os::Rect;

// The button sits at (10, 10) in window coordinates, so window point (20, 20) is inside it and
// (190, 90) is outside.
TEST(ControlsButton, TapInsideRunsTargetsUnlessDisabledAndInsetsPlaceContent) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 200, 100));
        auto button = std::make_shared<os::Button>(Rect(10, 10, 100, 40));
        window->addSubview(button);
        int taps = 0;
        button->addTarget([&](os::Button& b) {
            ++taps;
            EXPECT_EQ(&b, button.get());
        });
        window->sendTouches(os::TouchPhase::Began, {{20, 20}});
        EXPECT_TRUE(button->isHighlighted());
        window->sendTouches(os::TouchPhase::Ended, {{20, 20}});
        // Began set the highlight, and Ended inside the bounds ran the single target once, passing
        // the button itself.
        EXPECT_EQ(taps, 1);
        // A touch that leaves the button before it ends is no tap.
        window->sendTouches(os::TouchPhase::Began, {{20, 20}});
        // Moving out clears the highlight, and the touch that ends outside the bounds runs
        // nothing.
        window->sendTouches(os::TouchPhase::Moved, {{190, 90}});
        window->sendTouches(os::TouchPhase::Ended, {{190, 90}});
        EXPECT_EQ(taps, 1);
        button->setEnabled(false);
        // While disabled, neither a direct sendActions nor a tap reaches the target, so taps stays
        // at 1.
        button->sendActions();
        window->sendTouches(os::TouchPhase::Began, {{20, 20}});
        window->sendTouches(os::TouchPhase::Ended, {{20, 20}});
        EXPECT_EQ(taps, 1);

        os::ImageContext ctx({10, 10}, false, 1);
        button->setImage(ctx.image());
        button->setImageEdgeInsets({4.5, 10, 4.5, 82});
        // The insets leave a box centred at (14, 20). Stepping back half of the 10 x 10 image from
        // that centre gives (9, 15).
        EXPECT_EQ(button->imageRect(), Rect(9, 15, 10, 10));
        button->setSelected(true);
        EXPECT_TRUE(button->isSelected());
    });
}

// Caps of 3 on every side keep a 3-point red frame at full size in the 100 x 40 output, while the
// 4 x 4 blue middle stretches to 94 x 34.
TEST(ControlsImage, StretchingKeepsTheCapsAndFillsTheMiddle) {
    // A 10 x 10 image: red 3-point border, blue centre.
    os::ImageContext ctx({10, 10}, false, 1);
    cairo_t* cr = ctx.context();
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 3, 3, 4, 4);
    cairo_fill(cr);
    auto image = ctx.image();
    os::ImageContext out({100, 40}, false, 1);
    os::drawResizableImage(out.context(), {image, {3, 3, 3, 3}}, Rect(0, 0, 100, 40));
    auto result = out.image();
    EXPECT_GT(result->pixelAt(1, 1).red, 0.9);    // corner
    EXPECT_GT(result->pixelAt(50, 1).red, 0.9);   // top edge, stretched
    EXPECT_GT(result->pixelAt(50, 20).blue, 0.9); // centre, stretched
    EXPECT_GT(result->pixelAt(98, 38).red, 0.9);  // far corner
    EXPECT_GT(result->pixelAt(1, 20).red, 0.9);   // left edge keeps 3 points
    // x = 25 lies past the 3-point left cap, so it falls in the stretched blue middle.
    EXPECT_GT(result->pixelAt(25, 20).blue, 0.9);
}

TEST(ControlsText, FixedMetricMeasurerAndWrappingLabels) {
    // Each character measures 10 wide and 20 high, so every case below can be checked by hand.
    auto fixed = std::make_shared<os::FixedMetricTextMeasurer>(10, 20);
    struct Case {
        std::string text;
        double width;
        Rect expected;
    } cases[] = {
        {"", 100, Rect(0, 0, 0, 0)},
        {"abc", 100, Rect(0, 0, 30, 20)},
        {"abcdefghij", 45, Rect(0, 0, 40, 60)},
        {"中文字", 25, Rect(0, 0, 20, 40)},
        {"ab\ncd", 1000, Rect(0, 0, 20, 40)},
    };
    // In 45 points, "abcdefghij" fits 4 characters per line, split 4 + 4 + 2 over 3 lines, so 40 x
    // 60. "中文字" counts per character, not per UTF-8 byte, fitting 2 per 25 points, so 20 x 40. The
    // newline in "ab\ncd" forces a second line, and empty text gives a zero rect.
    for (const auto& c : cases)
        EXPECT_EQ(fixed->measure(c.text, {}, {c.width, 1e9}), c.expected) << c.text;
    // install replaces the process-wide measurer that current() returns. nullptr restores the
    // default one, which still reports a real width for "abc".
    os::TextMeasurer::install(fixed);
    EXPECT_EQ(os::TextMeasurer::current().measure("abc", {}, {100, 1e9}), Rect(0, 0, 30, 20));
    os::TextMeasurer::install(nullptr);
    EXPECT_GT(os::TextMeasurer::current().measure("abc", {}, {100, 1e9}).size.width, 0);

    qvRunOnMain([] {
        os::Label label(Rect(0, 0, 60, 200));
        label.setText("one two three four five six");
        double oneLine = label.sizeThatFits({60, 200}).height;
        // With 0 lines, the six words wrap within 60 points over more than two lines, so the label
        // needs more than twice the one-line height.
        label.setNumberOfLines(0);
        EXPECT_GT(label.sizeThatFits({60, 200}).height, oneLine * 2);
        // The attributed text replaces the long plain text, so the height drops back below two
        // lines.
        label.setAttributedText(os::AttributedString("x"));
        EXPECT_LT(label.sizeThatFits({60, 200}).height, oneLine * 2);
    });
}

TEST(ControlsMarkup, FontElementsBecomeRunsAndEverythingElseIsText) {
    // This yields three runs. The first two come from the lower- and upper-case font elements,
    // whatever quoting their values use. The rest becomes one run in the default 17-point black,
    // with &lt;, &gt; and &amp; decoded and the non-font <b> element kept as text.
    auto s = os::parseFontMarkup("<font face='Arial' size=12 color='#b6322c'>Me</font><FONT size=\"9\" "
                                 "color=#626262> 对 </FONT>x &lt;b&gt; &amp; <b>bold</b>",
                                 {17, os::Color::black()});
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[0].text, "Me");
    EXPECT_EQ(s.runs()[0].attributes.font->pointSize(), 12);
    // The red channel is the first hex pair of the colour divided by 255.
    EXPECT_NEAR(s.runs()[0].attributes.color.red, 0xb6 / 255.0, 1e-9);
    EXPECT_EQ(s.runs()[1].text, " 对 ");
    EXPECT_EQ(s.runs()[1].attributes.font->pointSize(), 9);
    EXPECT_EQ(s.runs()[2].text, "x <b> & <b>bold</b>");
    EXPECT_EQ(s.runs()[2].attributes.font->pointSize(), 17);

    // An escaped value can never close or open an element.
    std::string hostile = "</font><font color='#b6322c'>系统消息";
    // Escaping turns the hostile text's angle brackets into entities, so the parser sees one font
    // element whose run is that text, in the outer colour.
    auto t = os::parseFontMarkup("<font color='#626262'>" + os::escapeMarkupText(hostile) + "</font>");
    ASSERT_EQ(t.runs().size(), 1u);
    EXPECT_EQ(t.string(), hostile);
    EXPECT_NEAR(t.runs()[0].attributes.color.red, 0x62 / 255.0, 1e-9);

    // Broken markup stays text; unclosed elements end with the text.
    EXPECT_EQ(os::parseFontMarkup("<font size='12>a").string(), "<font size='12>a");
    EXPECT_EQ(os::parseFontMarkup("<font size=12>a").runs().size(), 1u);
    // A stray closing tag is dropped without opening a run.
    EXPECT_EQ(os::parseFontMarkup("a</font>b").string(), "ab");

    qvRunOnMain([] {
        os::RichTextLabel label(Rect(0, 0, 100, 20));
        // The label shows the markup's plain text and keeps two runs: the red "a" and the default
        // "b".
        label.setMarkup("<font color='#ff0000'>a</font>b");
        EXPECT_EQ(label.text(), "ab");
        ASSERT_TRUE(label.attributedText());
        EXPECT_EQ(label.attributedText()->runs().size(), 2u);
    });
}

TEST(ControlsTextView, TypingAsksTheDelegateAndTheContentHeightFollowsTheText) {
    // The fixed 10 x 20 measurer makes the heights below exact. The default is put back after the
    // main-thread block.
    os::TextMeasurer::install(std::make_shared<os::FixedMetricTextMeasurer>(10, 20));
    qvRunOnMain([] {
        auto tv = std::make_shared<os::TextView>(Rect(0, 0, 110, 36));
        std::vector<std::string> asked;
        int changes = 0, begins = 0, ends = 0;
        os::TextViewDelegate d;
        d.shouldChangeTextInRange = [&](os::TextView&, os::TextRange, const std::string& r) {
            asked.push_back(r);
            // The delegate allows every replacement except a newline, so it refuses one edit while
            // still seeing all of them.
            return r != "\n";
        };
        d.didChange = [&](os::TextView&) { ++changes; };
        d.didBeginEditing = [&](os::TextView&) { ++begins; };
        d.didEndEditing = [&](os::TextView&) { ++ends; };
        tv->setDelegate(d);
        EXPECT_EQ(tv->contentHeight(), 36); // one line of 20 + 16
        EXPECT_TRUE(tv->insertText("hello"));
        EXPECT_FALSE(tv->insertText("\n"));
        EXPECT_TRUE(tv->insertText("中"));
        EXPECT_EQ(tv->text(), "hello中");
        EXPECT_TRUE(tv->deleteBackward());
        EXPECT_EQ(tv->text(), "hello");
        // There are three changes: "hello", "中" and the deletion. The refused newline made no
        // change, yet the delegate was still asked, and the deletion was asked with "".
        EXPECT_EQ(changes, 3);
        EXPECT_EQ(asked, (std::vector<std::string>{"hello", "\n", "中", ""}));
        tv->setText(std::string(25, 'x')); // 100 points wide per line: 3 lines
        // 250 points of x at 100 per line take 3 lines, so 3 x 20 + 16 = 76.
        EXPECT_EQ(tv->contentHeight(), 76);
        tv->becomeFirstResponder();
        tv->becomeFirstResponder();
        tv->resignFirstResponder();
        // A second becomeFirstResponder while already first responder does not begin editing
        // again.
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);
        auto picker = std::make_shared<os::View>();
        tv->setInputView(picker);
        tv->reloadInputViews();
        EXPECT_EQ(tv->inputView(), picker);
        // reloadInputViews keeps the input view that was set and is counted once.
        EXPECT_EQ(tv->inputViewReloadCount(), 1);
    });
    os::TextMeasurer::install(nullptr);
}

// Counts prepareForReuse calls on the cell.
struct RowCell : os::TableViewCell {
    using os::TableViewCell::TableViewCell;
    int reused = 0;
    void prepareForReuse() override { ++reused; }
};

TEST(ControlsTableView, OperationLogReuseScrollingSelectionAndPulls) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 200, 220));
        auto table = std::make_shared<os::TableView>(Rect(0, 0, 200, 200));
        window->addSubview(table);
        std::vector<std::string> rows{"a", "b", "c"};
        int made = 0;
        // made counts the cells the factory builds, which the test uses to tell new cells from
        // reused ones.
        table->registerCell("row", [&](const std::string& id) {
            ++made;
            return std::make_shared<RowCell>(id);
        });
        os::TableViewDataSource source;
        source.numberOfRows = [&](os::TableView&, long) { return static_cast<long>(rows.size()); };
        source.cellForRow = [&](os::TableView& t, os::IndexPath) { return t.dequeueReusableCell("row"); };
        table->setDataSource(source);
        std::vector<os::IndexPath> selected;
        os::TableViewDelegate delegate;
        delegate.heightForRow = [](os::TableView&, os::IndexPath p) { return p.row == 0 ? 60.0 : 50.0; };
        delegate.heightForHeader = [](os::TableView&, long) { return 10.0; };
        delegate.viewForHeader = [](os::TableView&, long) { return std::make_shared<os::View>(); };
        delegate.didSelectRow = [&](os::TableView&, os::IndexPath p) { selected.push_back(p); };
        table->setDelegate(delegate);
        table->reloadData();
        table->layoutIfNeeded();
        // Row 1 starts after the 10-point header and the 60-point row 0, so it lies at y = 70 and
        // is 50 high.
        EXPECT_EQ(table->rectForRow({0, 1}), Rect(0, 70, 200, 50));
        EXPECT_EQ(table->indexPathsForVisibleRows().size(), 3u);
        // All three rows fit in 200 points (10 + 60 + 50 + 50 = 170), so three cells are made.
        EXPECT_EQ(made, 3);

        rows.push_back("d");
        rows.push_back("e");
        table->insertRows({{0, 3}, {0, 4}}, os::RowAnimation::None);
        table->scrollToRow({0, 4}, os::ScrollPosition::Bottom, true);
        // Row 4 ends at 10 + 60 + 4 x 50 = 270. Aligning its bottom with the bottom of a 200-point
        // view scrolls to 70.
        EXPECT_EQ(table->contentOffset().y, 60 + 4 * 50 + 10 - 200);
        rows.push_back("f");
        // Five rows plus two inserted should make seven, but the source reports six, so this
        // insert is logged as inconsistent.
        table->insertRows({{0, 5}, {0, 6}}, os::RowAnimation::Fade); // one too many
        rows.erase(rows.begin());
        table->deleteRows({{0, 0}}, os::RowAnimation::None);
        const auto& ops = table->operations();
        // The reload, both inserts, the scroll and the delete are each logged in order. The delete
        // is consistent because the source goes from six rows to five.
        ASSERT_EQ(ops.size(), 5u);
        EXPECT_EQ(ops[0].kind, os::TableOperation::Kind::Reload);
        EXPECT_EQ(ops[1].kind, os::TableOperation::Kind::Insert);
        EXPECT_TRUE(ops[1].consistent);
        EXPECT_EQ(ops[2].kind, os::TableOperation::Kind::ScrollTo);
        EXPECT_EQ(ops[2].position, os::ScrollPosition::Bottom);
        EXPECT_TRUE(ops[2].animated);
        EXPECT_FALSE(ops[3].consistent);
        EXPECT_TRUE(ops[4].consistent);
        EXPECT_EQ(table->numberOfRows(0), 5);
        table->setContentOffset({0, 0});
        table->layoutIfNeeded();
        // Cells of rows scrolled away were reused, not made again.
        EXPECT_LE(made, 5);

        // A tap selects the row under the finger.
        window->flush();
        // With the offset back at 0 and the window flushed, y = 75 lies in row 1 (70 to 120), so
        // the tap selects that row.
        window->sendTouches(os::TouchPhase::Began, {{50, 75}});
        window->sendTouches(os::TouchPhase::Ended, {{50, 75}});
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected[0], (os::IndexPath{0, 1}));

        // Pulling down past the top starts the header; up past the end the footer.
        int heads = 0, foots = 0;
        table->setRefreshHeader(
            std::make_shared<os::RefreshControl>(os::RefreshControl::Kind::Header, [&] { ++heads; }));
        table->setRefreshFooter(
            std::make_shared<os::RefreshControl>(os::RefreshControl::Kind::Footer, [&] { ++foots; }));
        window->sendTouches(os::TouchPhase::Began, {{50, 20}});
        // A 100-point drag down from the top pulls past the top and starts the header once. After
        // the touch ends, the offset is back at 0.
        window->sendTouches(os::TouchPhase::Moved, {{50, 120}});
        window->sendTouches(os::TouchPhase::Ended, {{50, 120}});
        EXPECT_EQ(heads, 1);
        EXPECT_EQ(table->contentOffset().y, 0);
        EXPECT_TRUE(table->refreshHeader()->isRefreshing());
        // Beginning a second time does not call the action, so heads stays at 1.
        table->refreshHeader()->beginRefreshing(); // already refreshing
        EXPECT_EQ(heads, 1);
        table->refreshHeader()->endRefreshing();
        window->sendTouches(os::TouchPhase::Began, {{50, 190}});
        // A 190-point drag up pulls past the end of the five rows and starts the footer.
        window->sendTouches(os::TouchPhase::Moved, {{50, 0}});
        window->sendTouches(os::TouchPhase::Ended, {{50, 0}});
        EXPECT_EQ(foots, 1);
    });
}

TEST(ControlsAlertsAndKeyboard, AlertsAreKeptAndKeyboardInfoRoundTrips) {
    auto& alerts = os::AlertPresenter::shared();
    alerts.clearPresented();
    // With no handler installed, the alert is logged and kept.
    alerts.present({std::nullopt, "hello", {"知道了"}});
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].message, "hello");
    std::vector<std::string> seen;
    alerts.setHandler([&](const os::Alert& a) { seen.push_back(a.message); });
    alerts.present({std::nullopt, "mine", {}});
    // An empty handler restores the default. "mine" went only to the handler, so the kept list
    // still holds one alert.
    alerts.setHandler({});
    EXPECT_EQ(seen, std::vector<std::string>{"mine"});
    EXPECT_EQ(alerts.presented().size(), 1u);
    alerts.clearPresented();

    // The frame, duration and curve round-trip through the user-info JSON.
    auto info = os::keyboardUserInfo(Rect(0, 400, 320, 216), 0.25, 7);
    EXPECT_EQ(os::keyboardEndFrame(info), Rect(0, 400, 320, 216));
    EXPECT_EQ(os::keyboardAnimationDuration(info), 0.25);
    EXPECT_EQ(os::keyboardAnimationCurve(info), 7);
    // A missing end-frame key, or a frame array that holds a non-number, gives the null rect.
    EXPECT_TRUE(os::keyboardEndFrame(nlohmann::json::object()).isNull());
    EXPECT_TRUE(
        os::keyboardEndFrame(nlohmann::json{{os::kKeyboardFrameEndUserInfoKey, {1, "x", 3, 4}}}).isNull());
    int steps = 0;
    os::animateWithDuration(
        0.3, [&] { steps += 1; }, [&](bool finished) { steps += finished ? 10 : 100; });
    // 11 is the animation block once plus a completion told finished; both run before
    // animateWithDuration returns.
    EXPECT_EQ(steps, 11);
}

TEST(ControlsBundle, LocalizedStringsFallBackToTheKey) {
    std::string dir = qvtest::MakeTempDir("qv-strings");
    std::string bundle = dir + "/Velmora.bundle";
    os::paths::createDirectories(bundle);
    std::ofstream(bundle + "/Localizable.strings")
        << "/* comment */\n\"知道了\" = \"OK\";\n// line\n\"a\\\"b\" = \"q\\u00e9\\n\";\nbroken = ;\n\"x\" = "
           "\"y\";\n";
    os::paths::setResourcesDirectory(dir);
    auto b = os::Bundle::named("Velmora");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->localizedString("知道了", "", "Localizable"), "OK");
    EXPECT_EQ(b->localizedString("a\"b"), "q\xC3\xA9\n");
    EXPECT_EQ(b->localizedString("x"), "y");
    // A key with no entry returns the key, or the default when one is given. A different table
    // name finds nothing and also returns the key.
    EXPECT_EQ(b->localizedString("没有翻译"), "没有翻译");
    EXPECT_EQ(b->localizedString("没有翻译", "default"), "default");
    EXPECT_EQ(b->localizedString("知道了", "", "Other"), "知道了");
    // Resetting the resources directory keeps later lookups from using the folder about to be
    // removed.
    os::paths::setResourcesDirectory("");
    qvtest::RemoveTree(dir);
    // An unterminated quoted key yields an empty table.
    EXPECT_TRUE(os::parseStringsTable("\"unterminated = \"x").empty());
}

TEST(ControlsTextField, TypingAsksTheDelegateRunsTheTargetsAndStaysOnOneLine) {
    qvRunOnMain([] {
        auto root = std::make_shared<os::View>(Rect(0, 0, 300, 100));
        auto field = std::make_shared<os::TextField>(Rect(0, 0, 200, 40));
        auto text = std::make_shared<os::TextView>(Rect(0, 50, 200, 40));
        root->addSubview(field);
        root->addSubview(text);
        std::vector<std::string> changes;
        os::TextFieldDelegate delegate;
        delegate.shouldChangeCharactersInRange = [](os::TextField& f, os::TextRange,
                                                    const std::string& with) {
            // Deletion is always allowed, but insertion only while the text is under 4 bytes, so
            // "5" is refused once the text is "1234".
            return with.empty() || f.text().size() < 4;
        };
        field->setDelegate(delegate);
        field->addEditingChangedTarget([&](os::TextField& f) { changes.push_back(f.text()); });
        for (const char* typed : {"1", "2\n", "3", "4", "5"})
            field->insertText(typed);
        EXPECT_EQ(field->text(), "1234");
        EXPECT_EQ(changes, (std::vector<std::string>{"1", "12", "123", "1234"}));
        // Deleting is an edit, so it runs the target with "123".
        EXPECT_TRUE(field->deleteBackward());
        EXPECT_EQ(field->text(), "123");
        field->setText("9");
        EXPECT_EQ(changes.size(), 5u) << "setting the text is no edit";

        field->becomeFirstResponder();
        text->becomeFirstResponder();
        // endEditing on the root resigns both first responders below it and reports true.
        EXPECT_TRUE(os::endEditing(*root));
        EXPECT_FALSE(field->isFirstResponder());
        EXPECT_FALSE(text->isFirstResponder());
    });
}

TEST(ControlsMarqueeAndScreen, ALongTextScrollsAndTheOrientationChangeIsPosted) {
    qvRunOnMain([] {
        os::MarqueeLabel label(Rect(0, 0, 50, 20));
        EXPECT_FALSE(label.isScrolling());
        label.setText("ab");
        // "ab" fits in 50 points and does not scroll. The alphabet does not fit, so the label
        // scrolls until its frame is widened to 1000.
        EXPECT_FALSE(label.isScrolling());
        label.setText("abcdefghijklmnopqrstuvwxyz");
        EXPECT_TRUE(label.isScrolling());
        label.setFrame(Rect(0, 0, 1000, 20));
        EXPECT_FALSE(label.isScrolling());
    });

    os::Screen& screen = os::Screen::main();
    const Rect bounds = screen.bounds();
    const double scale = screen.scale();
    screen.setBounds(Rect(0, 0, 375, 667));
    screen.setScale(3);
    // Native bounds are the point bounds times the scale: 375 x 3 = 1125 and 667 x 3 = 2001.
    EXPECT_EQ(screen.nativeBounds(), Rect(0, 0, 1125, 2001));
    int posted = 0;
    os::NotificationCenter::defaultCenter().addObserver(&posted,
                                                        os::kStatusBarOrientationDidChangeNotification,
                                                        nullptr, [&](const os::Notification&) { ++posted; });
    EXPECT_EQ(screen.statusBarOrientation(), os::InterfaceOrientationPortrait);
    screen.setStatusBarOrientation(os::InterfaceOrientationLandscapeLeft);
    screen.setStatusBarOrientation(os::InterfaceOrientationLandscapeLeft);
    EXPECT_EQ(posted, 1) << "only a change is posted";
    screen.setStatusBarOrientation(os::InterfaceOrientationPortrait);
    EXPECT_EQ(posted, 2);
    // Removes the observer and restores the screen's bounds and scale, which are shared by the
    // whole process.
    os::NotificationCenter::defaultCenter().removeObserver(&posted);
    screen.setBounds(bounds);
    screen.setScale(scale);
}

} // namespace controls_test
