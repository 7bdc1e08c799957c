/*
 * Checks the annotation XML parser end to end. Each test feeds a string through parseXml, which
 * runs one operation on the calling thread, collects its log lines and error count, and returns
 * the records for type-checked assertions. A table of small documents covers command kinds, colour
 * and number reading, points carried between commands, incremental pen joining and a broken tail.
 * When xmllint is installed, the same table is checked for agreement on well-formedness. Further
 * tests cover cancelling before the run, survival under truncation and random mutation, and the
 * static colour and number helpers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "kit/docview/qv_anno_xml_parse_operation.h"
#include "os/log.h"
#include "testing/peer_process.h"

namespace qv_anno_xml_parse_test {

using os::Point;
using os::Rect;
using AnnoList = std::vector<std::shared_ptr<QVAnnoBase>>;

// What one run leaves: the records, every log line written during main(), how many times
// errorHandler fired, and whether resultAnnoArray was set at all, so an empty list and no result
// can be told apart.
struct ParseRun {
    AnnoList annos;
    std::vector<std::string> logs;
    int errors = 0;
    bool hasResult = false;
};

// Calls main() directly, with no queue. The global log sink is swapped for one that appends to
// run.logs and is restored before the result is read, so log assertions see only this parse.
// sdkType defaults to 2, which reads page and document ids from each command.
ParseRun parseXml(const std::string& xml, int64_t sdkType = 2) {
    ParseRun run;
    auto old = os::setLogSink([&](const std::string& l) { run.logs.push_back(l); });
    QVAnnoXMLParseOperation op(std::vector<uint8_t>(xml.begin(), xml.end()), sdkType);
    op.errorHandler = [&](const QVXMLParseError&) { ++run.errors; };
    op.main();
    os::setLogSink(old);
    run.hasResult = op.resultAnnoArray.has_value();
    if (op.resultAnnoArray)
        run.annos = *op.resultAnnoArray;
    return run;
}

// dynamic_cast to a reference throws std::bad_cast on the wrong kind, so a mismatch fails the test
// with an exception instead of reading a wrong object.
template <class T> T& as(const std::shared_ptr<QVAnnoBase>& a) {
    return dynamic_cast<T&>(*a);
}

// A two-point pen with colour flag 0, which is not opaque: "#FF0000,0" must come out as rgba(1, 0,
// 0, 0.5).
const char* kParsePen =
    "<commands><command type=\"2\" id=\"7\" color=\"#FF0000,0\" linesize=\"3\" pageid=\"2\" documentid=\"5\">"
    "<p>10,20</p><p>30,40</p></command></commands>";

TEST(QVAnnoXMLParse, PenCommandAndTheCallerKind) {
    // Runs both caller kinds: with 2 the ids come from pageid 2 and documentid 5, with 1 both are
    // 0.
    for (int64_t sdk : {2, 1}) {
        auto run = parseXml(kParsePen, sdk);
        ASSERT_EQ(run.annos.size(), 1u);
        auto& pen = as<QVAnnoFreePen>(run.annos[0]);
        // A command without a flag yields a plain pen, not the incremental subtype.
        EXPECT_EQ(dynamic_cast<QVAnnoFreePenEx*>(&pen), nullptr);
        EXPECT_EQ(pen.type, 2);
        EXPECT_EQ(pen.annoID, 7);
        EXPECT_EQ(pen.lineSize, 3);
        EXPECT_EQ(pen.lineColor, os::Color::rgba(1, 0, 0, 0.5));
        EXPECT_EQ(pen.points, (std::vector<Point>{{10, 20}, {30, 40}}));
        EXPECT_EQ(pen.pageID, sdk == 2 ? 2u : 0u);
        EXPECT_EQ(pen.docID, sdk == 2 ? 5u : 0u);
    }
}

TEST(QVAnnoXMLParse, FixtureTable) {
    struct Case {
        const char* name;
        std::string xml;
        std::function<void(const ParseRun&)> check;
    } cases[] = {
        {"flag add makes an incremental pen",
         "<c><command type=\"16\" id=\"1\" flag=\"add\" color=\"#000000,1\"><p>1,2</p></command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             EXPECT_EQ(r.annos[0]->type, 16);
             // flag add gives the piece stepType 2, and type 16 is kept as 16.
             EXPECT_EQ(as<QVAnnoFreePenEx>(r.annos[0]).stepType, 2);
         }},
        {"another flag makes a plain pen",
         "<c><command type=\"18\" id=\"1\" flag=\"middle\" color=\"#000000,1\"><p>1,2</p></command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             // Type 18 with any flag other than add becomes a plain pen of type 2.
             EXPECT_EQ(r.annos[0]->type, 2);
         }},
        {"pieces of one id join",
         "<c><command type=\"2\" id=\"9\" flag=\"begin\" color=\"#000000,1\"><p>1,1</p></command>"
         "<command type=\"2\" id=\"9\" flag=\"end\" color=\"#000000,1\"><p>2,2</p><p>3,3</p></command></c>",
         [](const ParseRun& r) {
             // The end piece with id 9 is appended to the begin piece, so one record holds 1 + 2 =
             // 3 points and the last flag sets stepType 3.
             ASSERT_EQ(r.annos.size(), 1u);
             auto& pen = as<QVAnnoFreePenEx>(r.annos[0]);
             EXPECT_EQ(pen.points.size(), 3u);
             EXPECT_EQ(pen.stepType, 3);
         }},
        {"rectangle without a colour flag",
         "<c><command type=\"20\" id=\"3\" color=\"#00FF00\" "
         "linesize=\"2\"><p>100,50</p><ep>40,80</ep></command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             auto& rect = as<QVAnnoRect>(r.annos[0]);
             EXPECT_EQ(rect.type, 6);
             // The rect is the start point plus end minus start: 40-100 = -60 wide and 80-50 = 30
             // high, with the negative width kept. Type 20 is stored as 6.
             EXPECT_EQ(rect.rect, Rect(100, 50, -60, 30));
             EXPECT_EQ(rect.lineColor, os::Color::rgba(0, 1, 0, 1));
             // A colour without its ",flag" part reads as opaque and logs exactly one message
             // naming the kind.
             ASSERT_EQ(r.logs.size(), 1u);
             EXPECT_NE(r.logs[0].find("[ParseXML] [RECT] color xml is color=\"#000000\", should be "
                                      "color=\"#000000,1\""),
                       std::string::npos);
         }},
        {"text with the font size held at 255",
         "<c><command type=\"4\" id=\"4\" color=\"#0000FF,1\" fontsize=\"300\">lost<p>5,6</p>  word  "
         "</command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             auto& text = as<QVAnnoText>(r.annos[0]);
             // fontsize 300 is held at 255. Text before the p is dropped, and text after it has
             // its blanks trimmed.
             EXPECT_EQ(text.fontSize, 255);
             EXPECT_EQ(text.point, (Point{5, 6}));
             EXPECT_EQ(text.text, "word");
             EXPECT_EQ(text.textColor, os::Color::rgba(0, 0, 1, 1));
         }},
        {"font size 256 is not invisible",
         "<c><command type=\"19\" fontsize=\"256\" color=\"#000000,1\"><p>1,1</p>x</command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             // 256 also comes out as 255 instead of wrapping to 0.
             EXPECT_EQ(as<QVAnnoText>(r.annos[0]).fontSize, 255);
         }},
        {"text without p gets no text", "<c><command type=\"4\" color=\"#000000,1\">hello</command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             // Characters before any p are discarded, so a text command without p ends up empty.
             EXPECT_EQ(as<QVAnnoText>(r.annos[0]).text, "");
         }},
        {"picture keeps page 0",
         "<c><command type=\"24\" id=\"5\" pageid=\"8\" documentid=\"3\" "
         "url=\"http://x/y.jpg\"><p>1,2</p><ep>11,22</ep>"
         "</command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 1u);
             auto& pic = as<QVAnnoPicture>(r.annos[0]);
             // A picture keeps pageID 0 even with pageid 8, while documentid 3 is read. Its rect
             // size is ep minus p: 11-1 by 22-2.
             EXPECT_EQ(pic.pageID, 0u);
             EXPECT_EQ(pic.docID, 3u);
             EXPECT_EQ(pic.url, "http://x/y.jpg");
             EXPECT_EQ(pic.rect, Rect(1, 2, 10, 20));
         }},
        {"a bad start point keeps the previous command's",
         "<c><command type=\"5\" color=\"#000000,1\"><p>7,8</p><ep>9,9</ep></command>"
         "<command type=\"6\" color=\"#000000,1\"><p>bad</p><ep>17,18</ep></command>"
         "<command type=\"6\" color=\"#000000,1\"><ep>1,1</ep></command></c>",
         [](const ParseRun& r) {
             // The second p fails to read, so the start stays 7,8 and the size is 17-7 by 18-8.
             // The third command has no p and gets 1-7 by 1-8 = -6 by -7 from the same start.
             ASSERT_EQ(r.annos.size(), 3u);
             EXPECT_EQ(as<QVAnnoRect>(r.annos[1]).rect, Rect(7, 8, 10, 10));
             EXPECT_EQ(as<QVAnnoRect>(r.annos[2]).rect, Rect(7, 8, -6, -7));
         }},
        {"a fresh operation starts at the origin",
         "<c><command type=\"6\" color=\"#000000,1\"><p>1</p><ep>3,4</ep></command></c>",
         [](const ParseRun& r) {
             // A p with one number leaves a fresh operation's start at 0,0, so the size equals ep:
             // 3 by 4.
             ASSERT_EQ(r.annos.size(), 1u);
             EXPECT_EQ(as<QVAnnoRect>(r.annos[0]).rect, Rect(0, 0, 3, 4));
         }},
        {"point texts read as C numbers",
         "<c><command type=\"2\" color=\"#000000,1\"><p> 12.5 , "
         "7</p><p>abc,7</p><p>-1e1,+2x</p></command></c>",
         [](const ParseRun& r) {
             // " 12.5 " reads 12.5, "abc" reads 0, "-1e1" reads -10, and "+2x" stops at x to give
             // 2.
             ASSERT_EQ(r.annos.size(), 1u);
             EXPECT_EQ(as<QVAnnoFreePen>(r.annos[0]).points,
                       (std::vector<Point>{{12.5, 7}, {0, 7}, {-10, 2}}));
         }},
        {"unknown and untyped commands are skipped",
         "<c><command type=\"11\" id=\"1\"><p>1,1</p></command><command><p>1,1</p></command>"
         "<command type=\"9\" style=\"1\" id=\"2\"><p>4,5</p></command></c>",
         [](const ParseRun& r) {
             // Type 11 and a command without a type make no record. Type 9 makes a pointer, with
             // the style attribute as pointType.
             ASSERT_EQ(r.annos.size(), 1u);
             auto& pointer = as<QVAnnoPointEx>(r.annos[0]);
             EXPECT_EQ(pointer.pointType, 1);
             EXPECT_EQ(pointer.point, (Point{4, 5}));
         }},
        {"a document broken in its third command yields two",
         "<c><command type=\"3\" id=\"1\" removed=\"12\"/><command type=\"8\" style=\"2\" "
         "color=\"#000000,1\">"
         "<p>0,0</p><ep>5,5</ep></command><command type=\"2\"><p>1,1</p",
         [](const ParseRun& r) {
             // The unterminated third command raises one error, but the two finished records are
             // still returned.
             EXPECT_EQ(r.errors, 1);
             ASSERT_EQ(r.annos.size(), 2u);
             EXPECT_EQ(as<QVAnnoCleaner>(r.annos[0]).removedAnnoID, 12);
             auto& line = as<QVAnnoLineEx>(r.annos[1]);
             EXPECT_EQ(line.type, 8);
             EXPECT_EQ(line.lineType, 2);
             EXPECT_EQ(line.endPoint, (Point{5, 5}));
         }},
        {"characters between commands prefix the next p",
         "<c><command type=\"5\" color=\"#000000,1\"><p>1,1</p><ep>2,2</ep></command>9"
         "<command type=\"5\" color=\"#000000,1\"><p>1,1</p><ep>3,3</ep></command></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 2u);
             // The stray "9" after the first command is prepended to the next p's text, so "1,1"
             // reads as 91,1.
             EXPECT_EQ(as<QVAnnoCircle>(r.annos[1]).rect.origin, (Point{91, 1}));
         }},
        {"missing or empty colour is opaque black with the kind's message",
         "<c><command type=\"2\" id=\"1\"><p>1,1</p></command><command type=\"5\" color=\"\"/></c>",
         [](const ParseRun& r) {
             ASSERT_EQ(r.annos.size(), 2u);
             EXPECT_EQ(as<QVAnnoFreePen>(r.annos[0]).lineColor, os::Color::black());
             EXPECT_EQ(as<QVAnnoCircle>(r.annos[1]).lineColor, os::Color::black());
             // Each colourless record logs once, tagged with its kind: PEN for type 2 and CIRCLE
             // for type 5.
             ASSERT_EQ(r.logs.size(), 2u);
             EXPECT_NE(r.logs[0].find("[PEN] color xml"), std::string::npos);
             EXPECT_NE(r.logs[1].find("[CIRCLE] color xml"), std::string::npos);
         }},
        {"a pen piece never joins another kind with its id",
         "<c><command type=\"4\" id=\"6\" color=\"#000000,1\"><p>1,1</p>t</command>"
         "<command type=\"16\" id=\"6\" flag=\"add\" color=\"#000000,1\"><p>2,2</p></command>"
         "<command type=\"16\" id=\"6\" flag=\"end\" color=\"#000000,1\"><p>3,3</p></command></c>",
         [](const ParseRun& r) {
             // The text with id 6 is not a pen, so the add piece starts a new incremental pen and
             // the end piece joins it: two points and stepType 3.
             ASSERT_EQ(r.annos.size(), 2u);
             EXPECT_EQ(r.annos[0]->type, 4);
             auto& pen = as<QVAnnoFreePenEx>(r.annos[1]);
             EXPECT_EQ(pen.points, (std::vector<Point>{{2, 2}, {3, 3}}));
             EXPECT_EQ(pen.stepType, 3);
         }},
    };
    // Every case must produce a result, the broken document included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParseRun run = parseXml(c.xml);
        EXPECT_TRUE(run.hasResult);
        c.check(run);
    }

    // xmllint agrees on which fixtures are well formed.
    if (qvtest::FindProgram("xmllint").empty())
        return;
    std::string dir = qvtest::MakeTempDir("qv-anno-xml");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string path = dir + "/f" + std::to_string(i) + ".xml";
        std::ofstream(path) << cases[i].xml;
        std::string out;
        int rc = qvtest::RunProgram({"xmllint", "--noout", path}, &out);
        // A nonzero xmllint exit must coincide with at least one errorHandler call. On a mismatch,
        // xmllint's output is printed.
        EXPECT_EQ(rc != 0, parseXml(cases[i].xml).errors > 0) << cases[i].name << "\n" << out;
    }
    qvtest::RemoveTree(dir);
}

TEST(QVAnnoXMLParse, CancelledBeforeTheEndHasNoResult) {
    // cancel() before main() leaves no result and releases the input bytes.
    QVAnnoXMLParseOperation op(std::vector<uint8_t>(kParsePen, kParsePen + strlen(kParsePen)), 2);
    op.cancel();
    op.main();
    EXPECT_FALSE(op.resultAnnoArray.has_value());
    EXPECT_TRUE(op.dataToParse.empty());
}

TEST(QVAnnoXMLParse, TruncationsAndMutationsNeverCrash) {
    const std::string seeds[] = {
        kParsePen,
        "<c><command type=\"4\" fontsize=\"12\" color=\"#112233,1\"><p>1,2</p>hi</command>"
        "<command type=\"24\" url=\"u\"><p>0,0</p><ep>5,5</ep></command>"
        "<command type=\"16\" id=\"1\" flag=\"begin\"><p>1,1</p></command>"
        "<command type=\"16\" id=\"1\" flag=\"end\"><p>2,2</p></command></c>",
    };
    // A fixed seed makes each run mutate the same way.
    std::mt19937 rng(20261214);
    // Replacement characters come from XML punctuation, digits and letters of the names used, so
    // the mutants stay close to valid documents.
    const char alphabet[] = "<>/=\"#,.-0123456789 pecommandtypeflag&;";
    auto old = os::setLogSink([](const std::string&) {});
    size_t runs = 0;
    for (const auto& seed : seeds) {
        // Every prefix is parsed, from the empty string to the whole seed.
        for (size_t cut = 0; cut <= seed.size(); ++cut) {
            parseXml(seed.substr(0, cut));
            ++runs;
        }
        for (int i = 0; i < 400; ++i) {
            std::string s = seed;
            // Each mutant replaces 1 to 4 characters. The "- 1" keeps the array's terminating zero
            // out of the draw.
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits && !s.empty(); ++e)
                s[rng() % s.size()] = alphabet[rng() % (sizeof alphabet - 1)];
            parseXml(s);
            ++runs;
        }
    }
    os::setLogSink(old);
    // The mutated runs alone make exactly 800, so this holds once any prefix run has happened.
    EXPECT_GT(runs, 800u);
}

TEST(QVAnnoXMLParse, ColourHelpers) {
    // 0x80 is 128, so green is 128/255; not opaque gives alpha 0.5.
    EXPECT_EQ(QVAnnoXMLParseOperation::colorFromHexString("#FF8000", false),
              os::Color::rgba(1, 128 / 255.0, 0, 0.5));
    // An empty string gives black with the requested alpha.
    EXPECT_EQ(QVAnnoXMLParseOperation::colorFromHexString("", true), os::Color::rgba(0, 0, 0, 1));
    // 0x0000ff sets bits 0-7, which are red.
    EXPECT_EQ(QVAnnoXMLParseOperation::convertFromColor(0x0000ff), os::Color::rgba(1, 0, 0, 1));
    EXPECT_EQ(QVAnnoReadInteger("  -12abc"), -12);
    EXPECT_EQ(QVAnnoReadInteger("x"), 0);
    // Twenty-three nines overflow int64_t and saturate.
    EXPECT_EQ(QVAnnoReadInteger("99999999999999999999999"), INT64_MAX);
    // "nan" does not read as a number and gives 0; 1e99 is beyond float range and is held at
    // FLT_MAX.
    EXPECT_EQ(QVAnnoReadFloat("nan"), 0);
    EXPECT_EQ(QVAnnoReadFloat("1e99"), FLT_MAX);
}

} // namespace qv_anno_xml_parse_test
