/*
 * Tests the chat converter from end to end: decoding received HTML, encoding typed text, the round
 * trip between them, attributed text with attachments, very long input, emoji detection, tables
 * and images read from a temporary bundle, the word filter against a local JSON service, and the
 * resources the repository's script makes. The tests share process-wide state: the resources
 * directory in os::paths, the image cache of the shared instance, the main screen scale and the
 * user defaults. A converter reads its tables on first use, so each fixture sets the resources
 * directory before calling make(), and its teardown puts the directory back.
 */
#include "kit/common/text/qv_chat_content_parse.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_html_unescape.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "os/view/screen.h"
#include "testing/peer_process.h"

namespace qv_chat_content_parse_test {

using namespace std::chrono_literals;
using Table = QVChatContentParse::Table;

// A converter with fixed tables and no resource bundle.
std::shared_ptr<QVChatContentParse> chatParser() {
    // With no folder to read from, any table not set below stays absent (text2file among them).
    os::paths::setResourcesDirectory("/nonexistent-chat-resources");
    auto parser = QVChatContentParse::make();
    // text2key maps a bracketed word to its key and key2file maps a key to a file name; clap_key
    // has no file, so 【鼓掌】 becomes an IMG tag when sent but has no image when received.
    parser->setText2key(Table{{"【你好】", "hello_key"}, {"【鼓掌】", "clap_key"}});
    parser->setKey2file(Table{{"hello_key", "你好"}});
    return parser;
}

TEST(QVChatContentParse, UnescapesAndKeepsTheLastSpan) {
    auto parser = chatParser();
    // Only lowercase and uppercase "<br>" become CRLF, so "<Br>" stays; an unclosed span is left
    // whole; and 【鼓掌】 and the five other bracketed words are among the removed feedback words.
    struct Case {
        const char* html;
        const char* want;
    } cases[] = {
        {"a&nbsp;b&lt;c&gt;&quot;&#39;&#47;&#92;", "a b<c>\"'/\\"},
        {"x<SPAN a=1>one</SPAN><span>two</span>y", "two"},
        {"<span>ok【鼓掌】</span>", "ok"},
        {"<span>【太快了】【太慢了】【赞同】【反对】【值得思考】!</span>", "!"},
        {"&amp;lt;", "<"}, // entities one after another, "&amp;" first
        {"a<br>b<BR>c<Br>d", "a\r\nb\r\nc<Br>d"},
        {"<span>unclosed", "<span>unclosed"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parser->escapeSPANString(std::string(c.html)), std::string(c.want)) << c.html;
    // A null input gives a null output from each of the three decoders.
    EXPECT_FALSE(parser->escapeSPANString(std::nullopt));
    EXPECT_FALSE(parser->attributeStringFromHtml(std::nullopt, nullptr));
    EXPECT_FALSE(parser->arrayFromHtml(std::nullopt));
}

TEST(QVChatContentParse, TypedTextBecomesHtml) {
    auto parser = chatParser();
    // Each of \r\n, \r and \n is one line break, so "\r\r\n\n\r" reads as \r, \r\n, \n and \r,
    // which makes four <br>. The ampersand is escaped before the other characters, so a typed
    // "&lt;" survives as text. A bracketed word missing from text2key, such as 【再见】, stays
    // literal, and spaces are escaped inside brackets too.
    struct Case {
        const char* typed;
        const char* want;
    } cases[] = {
        {"a b", "a&nbsp;b"},
        {"1\r\n2\r3\n4", "1<br>2<br>3<br>4"},
        {"\r\r\n\n\r", "<br><br><br><br>"},
        {"&lt;", "&amp;lt;"},
        {"<a href='/x'>\"\\", "&lt;a&nbsp;href=&#39;&#47;x&#39;&gt;&quot;&#92;"},
        {"hi【你好】!", "hi<IMG src=\"hello_key\" custom=\"false\">!"},
        {"【你好】【再见】【鼓掌】",
         "<IMG src=\"hello_key\" custom=\"false\">【再见】<IMG src=\"clap_key\" custom=\"false\">"},
        {"【你 好】", "【你&nbsp;好】"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parser->htmlFromEmotionText(c.typed), c.want) << c.typed;
    // Existing entities are left alone, and only emotion words are replaced.
    EXPECT_EQ(parser->htmlFromEmotionTextWithoutTrans("a&nbsp;【你好】"),
              "a&nbsp;<IMG src=\"hello_key\" custom=\"false\">");
}

// What this kit sends comes back through the one decoder: typed text round-
// trips except an entity the user typed, which decodes once more ("&lt;"
// arrives as "<"), as other clients of the service expect.
TEST(QVChatContentParse, SendAndReceiveRoundTrip) {
    // "&amp;" typed becomes "&amp;amp;", and decoding replaces "&amp;" in one pass, giving "&amp;"
    // back, which no later entity matches. "&lt;" typed becomes "&amp;lt;", and that decodes
    // twice, to "<".
    auto parser = chatParser();
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"a <b> & 'c' \"d\" /\\", "a <b> & 'c' \"d\" /\\"},
        {"line\r\nnext", "line\r\nnext"},
        {"&lt;", "<"},
        {"&amp;", "&amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser->escapeSPANString(parser->htmlFromEmotionText(c.typed)), std::string(c.shown))
            << c.typed;
        // With no span present, the plain decoder gives the same result as escapeSPANString.
        EXPECT_EQ(qv_unescapeChatHtml(parser->htmlFromEmotionText(c.typed)), c.shown) << c.typed;
    }
}

TEST(QVChatContentParse, AttributedTextPutsImagesForKnownKeys) {
    auto parser = chatParser();
    auto font = os::Font::systemFont(12);
    // Tag matching ignores letter case and accepts a newline before src, but only a key that
    // key2file knows becomes an image.
    auto text =
        parser->attributeStringFromHtml(std::string("a<img src=\"hello_key\">b<IMG\nsrc=\"zz\" x>c"), font);
    ASSERT_TRUE(text);
    // The unknown key stays as the literal tag; the known one is one attachment.
    EXPECT_EQ(text->string(),
              std::string("a") + os::AttributedString::kAttachmentCharacter + "b<IMG\nsrc=\"zz\" x>c");
    ASSERT_EQ(text->runs().size(), 3u);
    // The attachment keeps the word found by looking its key up in reverse in text2key, and it
    // takes both the file and the GIF name from key2file.
    auto attachment = std::dynamic_pointer_cast<QVEmotionAttachment>(text->runs()[1].attachment);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->imageText, "【你好】");
    EXPECT_EQ(attachment->imageFile, "你好");
    EXPECT_EQ(attachment->gifName, "你好");
    EXPECT_EQ(attachment->imageKey, "hello_key");
    // The attachment keeps the line height of the given font, and its bounds are a square 1.5
    // times that height.
    double h = os::fontLineHeight(*font);
    EXPECT_GT(h, 12.0);
    EXPECT_DOUBLE_EQ(attachment->fontHeight, h);
    EXPECT_EQ(attachment->bounds(), os::Rect(0, 0, 1.5 * h, 1.5 * h));
    // attachmentBounds ignores the bounds that were set: a line fragment 10 high gives a square of
    // 15 that starts 5 below the baseline.
    EXPECT_EQ(attachment->attachmentBounds(os::Rect(0, 0, 100, 10)), os::Rect(0, -5, 15, 15));
    // Each run, the attachment included, carries the font that was passed in.
    for (const auto& run : text->runs())
        EXPECT_EQ(run.attributes.font, font);
    // Adjacent tags, walked last to first, each become one attachment.
    auto two = parser->attributeStringFromHtml(
        std::string("<IMG src=\"hello_key\"><img src=\"hello_key\" >."), font);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->runs().size(), 3u);
    EXPECT_TRUE(two->runs()[0].attachment && two->runs()[1].attachment);
    EXPECT_EQ(two->runs()[2].text, ".");
    // The attachment takes its square on the line.
    auto line = parser->attributeStringFromHtml(std::string("a<img src=\"hello_key\">b"), font);
    ASSERT_TRUE(line);
    // The attachment widens the line by 1.5h, within a point, and raises its height to at least
    // 1.5h, less rounding.
    os::Rect withImage = line->boundingRectWithSize({1e9, 1e9});
    os::Rect plain = os::AttributedString("ab", {font}).boundingRectWithSize({1e9, 1e9});
    EXPECT_GE(withImage.size.height, 1.5 * h - 0.5);
    EXPECT_NEAR(withImage.size.width, plain.size.width + 1.5 * h, 1.0);
}

// A long message (far more than the compiled patterns' machine stack holds
// in any backtracking) still gives its last span, its image and its words.
TEST(QVChatContentParse, LongMessagesMatchLikeShortOnes) {
    auto parser = chatParser();
    // Each filler of 300000 characters lies inside the last span, inside an IMG tag's attributes,
    // and between emotion words, so every pattern has to cross it.
    std::string filler(300000, 'x');
    std::string html = "<SPAN>old</SPAN><SPAN style=\"c\">" + filler + "<IMG a=\"" + filler +
                       "\" src=\"hello_key\" b>" + filler + "</SPAN>";
    auto text = parser->attributeStringFromHtml(html, os::Font::systemFont(12));
    ASSERT_TRUE(text);
    ASSERT_EQ(text->runs().size(), 3u);
    EXPECT_EQ(text->runs()[0].text, filler);
    EXPECT_TRUE(text->runs()[1].attachment);
    EXPECT_EQ(text->runs()[2].text, filler);
    // The span test also has to work across the long filler.
    EXPECT_TRUE(QVChatContentParse::containsSPANElement("<span>" + filler + "</span>"));
    std::string typed = filler + "【你好】" + filler + "【鼓掌】";
    EXPECT_EQ(parser->htmlFromEmotionText(typed), filler + "<IMG src=\"hello_key\" custom=\"false\">" +
                                                      filler + "<IMG src=\"clap_key\" custom=\"false\">");
}

TEST(QVChatContentParse, EmojiTest) {
    // An invalid UTF-8 sequence gives false, as does the empty string.
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"\xC2\xA9", true},         // U+00A9
        {"1\xE2\x83\xA3", true},    // a digit with U+20E3
        {"\xF0\x9F\x98\x80", true}, // U+1F600
        {"x \xE2\x98\x80 y", true}, // U+2600 among letters
        {"a", false},
        {"\xE4\xBD\xA0", false},     // 你
        {"\xF0\x9F\xA4\x94", false}, // U+1F914 lies past the tested range
        {"", false},
        {"\xFF\xFE", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVChatContentParse::stringContainsEmoji(c.text), c.want) << c.text;
}

// A resources folder with a "Drovel.bundle": the tables as XML and binary
// property lists, a PNG at "@2x" and an animated GIF for "你好".
struct QVChatResources : ::testing::Test {
    void SetUp() override {
        // The fixture skips rather than fails when either external tool is missing.
        if (qvtest::FindProgram("plistutil").empty() || qvtest::FindProgram("gifsicle").empty())
            GTEST_SKIP() << "plistutil or gifsicle is not installed";
        dir = qvtest::MakeTempDir("qv-chat");
        bundle = dir + "/Drovel.bundle";
        std::filesystem::create_directories(bundle);
        // text2key is written as XML under its plain name, while key2file goes through plistutil
        // so that the binary reader is exercised too.
        writePlist("text2key.plist", {{"【你好】", "hello_key"}, {"【再见】", "bye_key"}}, false);
        writePlist("key2file.plist", {{"hello_key", "你好"}, {"bye_key", "再见"}}, true);
        // A 4 x 3 point context at scale 2 writes an 8 x 6 pixel PNG with the "@2x" suffix, which
        // the converter reads back as 4 x 3 points.
        os::ImageContext context({4, 3}, false, 2.0);
        cairo_set_source_rgb(context.context(), 0, 0, 1);
        cairo_paint(context.context());
        ASSERT_TRUE(context.image()->writePNG(bundle + "/你好@2x.png"));
        // gifsicle joins two one-frame GIFs into an animated GIF; frame 0 is red and frame 1 blue,
        // each held for 5 hundredths of a second.
        writeGifFrame(dir + "/red.gif", 0);
        writeGifFrame(dir + "/blue.gif", 1);
        std::string out;
        ASSERT_EQ(qvtest::RunProgram({"gifsicle", "--delay", "5", dir + "/red.gif", dir + "/blue.gif", "-o",
                                      bundle + "/你好.gif"},
                                     &out),
                  0)
            << out;
        // The directory is set only once the bundle is complete, so no converter reads a
        // half-built folder.
        os::paths::setResourcesDirectory(dir);
    }
    void TearDown() override {
        os::paths::setResourcesDirectory("");
        // dir stays empty when SetUp skipped before creating it.
        if (!dir.empty())
            qvtest::RemoveTree(dir);
    }
    void writePlist(const std::string& name, const Table& table, bool binary) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (const auto& [k, v] : table)
            xml += "<key>" + k + "</key><string>" + v + "</string>";
        xml += "</dict></plist>\n";
        // For a binary list, the XML goes to "<name>.xml" and plistutil writes the binary form
        // under the plain name.
        std::string path = bundle + "/" + name + (binary ? ".xml" : "");
        std::ofstream(path) << xml;
        if (binary) {
            std::string out;
            ASSERT_EQ(
                qvtest::RunProgram({"plistutil", "-i", path, "-o", bundle + "/" + name, "-f", "bin"}, &out),
                0)
                << out;
            // Checking the "bplist" magic proves that the file really is binary, so the XML reader
            // cannot have passed in its place.
            std::ifstream in(bundle + "/" + name, std::ios::binary);
            char magic[6] = {};
            in.read(magic, 6);
            ASSERT_EQ(std::string(magic, 6), "bplist");
        }
    }
    // One 3x2 frame of a single colour index (0 red, 1 blue).
    static void writeGifFrame(const std::string& path, int colour) {
        int error = 0;
        // Passing false as the existence test lets the GIF overwrite any file already at the path.
        GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
        ASSERT_TRUE(gif);
        GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
        ColorMapObject* map = GifMakeMapObject(2, colours);
        // The screen is 3 x 2 with a two-colour global map and background index 0; the image
        // covers the whole screen, is not interlaced and has no local map.
        EGifPutScreenDesc(gif, 3, 2, 1, 0, map);
        EGifPutImageDesc(gif, 0, 0, 3, 2, false, nullptr);
        GifPixelType row[3] = {GifPixelType(colour), GifPixelType(colour), GifPixelType(colour)};
        EGifPutLine(gif, row, 3);
        EGifPutLine(gif, row, 3);
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
    }
    std::string dir;
    std::string bundle;
};

TEST_F(QVChatResources, TablesComeFromXmlAndBinaryPropertyLists) {
    auto parser = QVChatContentParse::make();
    ASSERT_TRUE(parser->text2key());
    EXPECT_EQ(*parser->text2key(), (Table{{"【你好】", "hello_key"}, {"【再见】", "bye_key"}}));
    ASSERT_TRUE(parser->key2file());
    EXPECT_EQ(parser->key2file()->at("bye_key"), "再见");
    // There is no text2file.plist, so that table stays absent. A GIF exists but is not a
    // property-list dictionary, so readTable gives nothing for it.
    EXPECT_FALSE(parser->text2file()); // no such file
    EXPECT_FALSE(QVChatContentParse::readTable(bundle + "/你好.gif"));

    // The list always has eighteen entries. Only words found in text2key get an id, and only those
    // with an "@2x" PNG get a local path. The picker gets just the two words that text2key holds,
    // even though 再见 has no PNG.
    auto all = parser->allEmotions();
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(all[0].emotionTitle(), "【你好】");
    EXPECT_EQ(all[0].emotionName(), "你好");
    EXPECT_EQ(all[0].emotionId(), std::string("hello_key"));
    EXPECT_EQ(all[0].emotionLocal(), bundle + "/你好@2x.png");
    EXPECT_FALSE(all[1].emotionLocal()); // 再见 has no PNG
    EXPECT_EQ(all[17].emotionTitle(), "【值得思考】");
    EXPECT_FALSE(all[17].emotionId());
    EXPECT_EQ(parser->all36Emotions().size(), 2u);

    // Items: text, image, text; a tag without an image stays in the text.
    auto items = parser->arrayFromHtml(
        std::string("<span>hi<IMG src=\"hello_key\">there<IMG src=\"bye_key\"></span>"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ(std::any_cast<std::string>((*items)[0].itemData), "hi");
    EXPECT_EQ((*items)[1].itemType, 1);
    auto image = std::any_cast<std::shared_ptr<os::Image>>((*items)[1].itemData);
    ASSERT_TRUE(image);
    // The item's image is the "@2x" PNG, measured in points.
    EXPECT_EQ(image->size(), os::Size(4, 3));
    EXPECT_EQ(std::any_cast<std::string>((*items)[2].itemData), "there<IMG src=\"bye_key\">");

    // A null font is accepted.
    auto text = parser->attributeStringFromHtml(std::string("<IMG src=\"hello_key\">"), nullptr);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->runs().size(), 1u);
    EXPECT_TRUE(text->runs()[0].attachment->image());
}

TEST_F(QVChatResources, MissingTablesGiveEmptyPickerAndEighteenEntries) {
    // This points at a folder that does not exist, before make(), so every table is absent.
    os::paths::setResourcesDirectory(dir + "/none");
    auto parser = QVChatContentParse::make();
    EXPECT_TRUE(parser->all36Emotions().empty());
    auto all = parser->allEmotions();
    ASSERT_EQ(all.size(), 18u);
    for (const auto& e : all) {
        EXPECT_FALSE(e.emotionId());
        EXPECT_FALSE(e.emotionLocal());
    }
    // With no table, emotion words pass through unchanged.
    EXPECT_EQ(parser->htmlFromEmotionText("【你好】"), "【你好】");
    // The table is read again once its file is there.
    os::paths::setResourcesDirectory(dir);
    EXPECT_EQ(parser->all36Emotions().size(), 2u);
}

TEST_F(QVChatResources, FirstImageIsFrameZeroAtTwiceItsSizeAndCached) {
    // Frames are compressed only above scale 1, so the scale is set first.
    os::Screen::main().setScale(2.0);
    // After the rename, 再见 has a GIF but no PNG, and 你好 has only its PNG.
    std::filesystem::rename(bundle + "/你好.gif", bundle + "/再见.gif"); // a GIF without a PNG
    QVBaseEmotion emotion("【再见】", "再见", std::string("bye_key"), std::nullopt);
    // The cache belongs to the process-wide shared instance, so it is cleared before the test and
    // again at its end.
    auto& cache = QVChatContentParse::sharedInstance()->emotionsData();
    cache.erase("再见");
    auto first = emotion.firstImage();
    ASSERT_TRUE(first);
    // The GIF's 3 x 2 pixels are 1.5 x 1 points at scale 2, drawn at twice that at scale 1.
    EXPECT_EQ(first->pixelWidth(), 3);
    EXPECT_EQ(first->pixelHeight(), 2);
    // The middle pixel shows that frame 0 (red) was taken, not frame 1.
    os::Color c = first->pixelAt(1, 1);
    EXPECT_NEAR(c.red, 1.0, 0.02);
    EXPECT_NEAR(c.blue, 0.0, 0.02);
    ASSERT_EQ(cache.count("再见"), 1u);
    auto cached = cache["再见"];
    // After the file is deleted, only the cache can answer, and it returns the same pointer.
    std::filesystem::remove(bundle + "/再见.gif");
    ASSERT_TRUE(emotion.firstImage()); // from the cache, the file is gone
    EXPECT_EQ(cache["再见"], cached);
    // A name with no file gives null and leaves no cache entry.
    QVBaseEmotion absent("【无聊】", "无聊", std::nullopt, std::nullopt);
    EXPECT_FALSE(absent.firstImage());
    EXPECT_EQ(cache.count("无聊"), 0u);
    // A still image (the PNG) has no frames and is answered itself.
    QVBaseEmotion still("【你好】", "你好", std::string("hello_key"), std::nullopt);
    // A still image has no frames, so firstImage returns it as it is, uncompressed, at 4 x 3
    // points.
    auto png = still.firstImage();
    ASSERT_TRUE(png);
    EXPECT_EQ(png->size(), os::Size(4, 3));
    // The entries are cleared so that later tests using the shared cache do not see these images.
    cache.erase("再见");
    cache.erase("你好");
}

// The word-filtered variants against the JSON test service, which masks "bad".
struct QVChatWordFilter : ::testing::Test {
    static void SetUpTestSuite() {
        // The script path comes from QV_SOURCE_DIR, or from the working directory when that
        // variable is unset.
        const char* source = getenv("QV_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/testing/json_server.py";
        s_port = qvtest::FreeLoopbackPort();
        s_server = new qvtest::PeerProcess();
        // s_ready is true only when the service started and its port accepts connections, and each
        // test checks it.
        s_ready = s_server->Start({"/usr/bin/python3", script, std::to_string(s_port)}) &&
                  qvtest::WaitForPort(s_port);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ready) << "the JSON test service did not start";
        os::UserDefaults& d = os::UserDefaults::standard();
        // The site ID and the filter service location in the user defaults direct the filter calls
        // to the local service; TearDown removes both keys.
        d.setString("1001", QVParamSiteID);
        d.setString("http://127.0.0.1:" + std::to_string(s_port), QVParamWordsFilterSvrLoc);
    }
    void TearDown() override {
        os::UserDefaults& d = os::UserDefaults::standard();
        d.removeObjectForKey(QVParamSiteID);
        d.removeObjectForKey(QVParamWordsFilterSvrLoc);
    }
    static int s_port;
    static qvtest::PeerProcess* s_server;
    static bool s_ready;
};
int QVChatWordFilter::s_port = 0;
qvtest::PeerProcess* QVChatWordFilter::s_server = nullptr;
bool QVChatWordFilter::s_ready = false;

TEST_F(QVChatWordFilter, AnswersTheFilteredTextAndItsHtml) {
    auto parser = chatParser();
    struct Answer {
        bool done = false;
        std::string text;
        std::optional<std::string> html;
    };
    // The answer lives in a shared_ptr held by the block, so it survives however late the block
    // runs. The main run loop turns until the block has run, or for at most 20 seconds.
    auto run = [](auto call) {
        auto answer = std::make_shared<Answer>();
        call([answer](const std::string& text, const std::optional<std::string>& html) {
            answer->done = true;
            answer->text = text;
            answer->html = html;
        });
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return answer->done; }, 20s));
        return *answer;
    };
    Answer a = run([&](auto block) { parser->htmlFromEmotionTextWordFilter("bad a【你好】", block); });
    // The block receives the typed text with "bad" masked, and the HTML built from that masked
    // text.
    EXPECT_EQ(a.text, "*** a【你好】");
    EXPECT_EQ(a.html, std::string("***&nbsp;a<IMG src=\"hello_key\" custom=\"false\">"));
    // This variant does not escape, so the space stays as it is.
    a = run([&](auto block) { parser->htmlFromEmotionTextWordFilterWithoutTrans("bad a", block); });
    EXPECT_EQ(a.html, std::string("*** a"));
    // The converter is gone by the time the filter answers: no HTML.
    a = run([&](auto block) {
        parser->htmlFromEmotionTextWordFilter("bad", block);
        parser.reset();
    });
    EXPECT_EQ(a.text, "***");
    EXPECT_FALSE(a.html);
}

// The kit's own emotion resources, made by the repository's script.
TEST(QVChatShippedResources, ScriptMadeBundleServesEveryEmotion) {
    // The test skips when python3 cannot import cairo or when gifsicle is missing.
    if (qvtest::RunProgram({"/usr/bin/python3", "-c", "import cairo"}) != 0 ||
        qvtest::FindProgram("gifsicle").empty())
        GTEST_SKIP() << "python3-cairo or gifsicle is not installed";
    const char* source = getenv("QV_SOURCE_DIR");
    std::string dir = qvtest::MakeTempDir("qv-emotions");
    std::string out;
    ASSERT_EQ(
        qvtest::RunProgram({"/usr/bin/python3",
                            std::string(source ? source : ".") + "/scripts/make-emotion-resources.py", dir},
                           &out),
        0)
        << out;
    os::paths::setResourcesDirectory(dir);
    os::Screen::main().setScale(2.0);
    auto parser = QVChatContentParse::make();
    auto picker = parser->all36Emotions();
    // Every one of the eighteen emotions made by the script appears in the picker, with an id and
    // an "@2x" PNG.
    EXPECT_EQ(picker.size(), 18u);
    for (const auto& e : parser->allEmotions()) {
        EXPECT_TRUE(e.emotionId()) << e.emotionTitle();
        ASSERT_TRUE(e.emotionLocal()) << e.emotionTitle();
        EXPECT_NE(e.emotionLocal()->find("@2x.png"), std::string::npos);
    }
    ASSERT_TRUE(parser->text2file());
    EXPECT_EQ(parser->text2file()->size(), 18u);
    // Encoding 【鼓掌】 and decoding the result gives two items: the text "hi" and an image of 24 x 24
    // points.
    std::string html = parser->htmlFromEmotionText("hi【鼓掌】");
    auto items = parser->arrayFromHtml(html);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(std::any_cast<std::shared_ptr<os::Image>>((*items)[1].itemData)->size(), os::Size(24, 24));
    auto& cache = QVChatContentParse::sharedInstance()->emotionsData();
    cache.erase("鼓掌");
    // For a name that has both files, the still PNG is found before the GIF, so firstImage returns
    // it as it is.
    auto first = QVBaseEmotion("【鼓掌】", "鼓掌", std::nullopt, std::nullopt).firstImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), os::Size(24, 24)); // the still PNG comes first
    cache.erase("鼓掌");
    // The directory is put back and the folder removed so that later tests see no resources.
    os::paths::setResourcesDirectory("");
    qvtest::RemoveTree(dir);
}

} // namespace qv_chat_content_parse_test
