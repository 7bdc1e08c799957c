// The player's interface and page lifecycle: opens from memory and files
// (SWF pages, JFIF pictures through the built-in page, refused bytes), the
// texture budget, reopening, closing, the render handler's end, the log
// line format, and drawing with no page or a broken viewport.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "kit/slides/player/player_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"

namespace swf_player_open_test {

using namespace slidestest;

// A plain page of `tags` tags in all (ShowFrame tags and the End tag).
std::vector<uint8_t> TagCountPage(int tags) {
    // The body holds tags − 1 payload-free tags of code 1 and then one tag of code 0 that ends the
    // list, so TagCountPage(60) writes 59 frame tags plus the closing one.
    std::vector<uint8_t> body;
    for (int i = 0; i < tags - 1; ++i) {
        PageTag(body, 1, {});
    }
    PageTag(body, 0, {});
    // The header starts with the signature bytes and version 8, with two zero U16s as a 32-bit
    // length placeholder that is patched once the body is appended. The frame rectangle spans 0 to
    // 8000 by 0 to 6000, and 12 << 8 is a frame rate of 12.0 in the 8.8 fixed-point form.
    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, 8000, 0, 6000);
    header.U16(12 << 8).U16(static_cast<uint16_t>(tags - 1));
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), body.begin(), body.end());
    // The length covers header and body and is written little-endian into bytes 4 to 7; shifts of
    // 0, 8, 16 and 24 give the four bytes low first.
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

// A small JFIF JPEG made by cjpeg; empty when the tool is missing.
std::vector<uint8_t> JfifPicture(int width, int height) {
    // With no temporary directory the picture is empty, so the calling test's ASSERT_FALSE stops
    // it instead of opening nothing.
    const std::string dir = PlayerTempDir();
    if (dir.empty()) {
        return {};
    }
    const std::string ppm = dir + "/open_pic.ppm";
    // A binary PPM of width × height pixels, all of the colour 200, 100, 50, is the input that
    // cjpeg turns into a baseline JFIF file.
    FILE* f = std::fopen(ppm.c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int i = 0; i < width * height; ++i) {
        std::fputc(200, f);
        std::fputc(100, f);
        std::fputc(50, f);
    }
    std::fclose(f);
    // A failed conversion, such as the tool being absent, also yields an empty vector.
    if (!Shell("cjpeg -baseline -quality 95 -outfile " + dir + "/open_pic.jpg " + ppm)) {
        return {};
    }
    return ReadFile(dir + "/open_pic.jpg");
}

class PlayerOpen : public PlayerFixture {};

TEST_F(PlayerOpen, OpenResultsTable) {
    std::vector<uint8_t> jfif = JfifPicture(64, 48);
    ASSERT_FALSE(jfif.empty());
    // The copy keeps every other byte of the picture, so the refusal expected below rests on the
    // marker byte alone.
    std::vector<uint8_t> exif = jfif;
    exif[3] = 0xE1; // APP0 becomes APP1, as an Exif header starts
    // Nine leading bytes of a valid picture are expected to be refused just as a header-less
    // buffer is.
    std::vector<uint8_t> nine(jfif.begin(), jfif.begin() + 9);
    std::vector<uint8_t> garbage(40, 0x5A);
    struct Case {
        const char* what;
        std::vector<uint8_t> page;
        bool opened;
        int version;
        const char* log;
    };
    // Only the SWF page and the JFIF picture open; the picture reports version 9, and the refused
    // inputs leave version 0 with the same error line.
    const Case cases[] = {
        {"clip page", MakeClipPage(), true, 8, "(7)zarvo version=(8)"},
        {"jfif picture", jfif, true, 9, "(7)zarvo version=(9)"},
        {"exif picture", exif, false, 0, "E (7)zarvo SWF version null"},
        {"nine bytes", nine, false, 0, "E (7)zarvo SWF version null"},
        {"not a page", garbage, false, 0, "E (7)zarvo SWF version null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the sink per case keeps Logged and Count from seeing earlier opens.
        m_sink.Clear();
        EXPECT_EQ(Open(c.page), c.opened);
        EXPECT_EQ(m_player->GetVersion(), c.version);
        EXPECT_TRUE(m_sink.Logged(c.log));
        EXPECT_EQ(m_sink.Count("open_complete 7"), c.opened ? 1 : 0);
        // IsFileLoad is expected true after every attempt, failed ones included, while the movie
        // root exists only after a successful open and the frame count stays 1 either way.
        EXPECT_TRUE(m_player->IsFileLoad());
        EXPECT_EQ(m_player->m_pMovieRoot != nullptr, c.opened);
        EXPECT_EQ(m_player->GetFrameCount(), 1);
    }
    // Without page bytes nothing is held.
    m_sink.Clear();
    // The size-taking overload with size 0 is refused before any bytes are read, under id 3.
    EXPECT_FALSE(m_player->OpenFile(jfif.data(), 0, nullptr, 0, 3));
    EXPECT_TRUE(m_sink.Logged("E (3)zarvo SWF file size is 0"));
}

TEST_F(PlayerOpen, FilesAndTheirFailures) {
    const std::string dir = PlayerTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string page = dir + "/open_clip.swf";
    const std::string empty = dir + "/open_empty.swf";
    std::vector<uint8_t> bytes = MakeClipPage();
    WriteFile(page, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    WriteFile(empty, {});
    // An empty file name is refused and logged before any file is touched.
    EXPECT_FALSE(m_player->OpenFile("", nullptr, 1));
    EXPECT_TRUE(m_sink.Logged("E (1)zarvo SWF filename empty"));
    // A missing path and a directory both fail at the open step with the same message.
    for (const std::string& path : {dir + "/missing.swf", dir}) {
        m_sink.Clear();
        EXPECT_FALSE(m_player->OpenFile(path.c_str(), nullptr, 2));
        EXPECT_TRUE(m_sink.Logged("E (2)zarvo SWF fail to open file"));
    }
    EXPECT_EQ(m_player->PreReadTextureCount(dir.c_str()), 0);
    // An empty file reaches the version check and fails there, so no open_complete is sent for id
    // 3.
    EXPECT_FALSE(m_player->OpenFile(empty.c_str(), nullptr, 3));
    EXPECT_TRUE(m_sink.Logged("E (3)zarvo SWF version null"));
    EXPECT_EQ(m_sink.Count("open_complete 3"), 0);
    // A missing XML is only an info line: the page still opens and open_complete follows once.
    EXPECT_TRUE(m_player->OpenFile(page.c_str(), (dir + "/missing.xml").c_str(), 4));
    EXPECT_TRUE(m_sink.Logged("I (4)zarvo XML fail to open file"));
    EXPECT_EQ(m_sink.Count("open_complete 4"), 1);
    EXPECT_EQ(m_player->GetOrgWidth(), 400);
    // Counting a file's textures gives the same number as counting its bytes in memory; an empty
    // path gives 0.
    EXPECT_EQ(m_player->PreReadTextureCount(page.c_str()),
              movie_def_impl::count_movie_mem_tag(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(m_player->PreReadTextureCount(""), 0);
}

// TagCountPage(60) counts 3 textures, which meets the limit of 3 and is refused; 40 tags count 2
// and open with an info line, and bytes that are not a page count −1 and are refused.
TEST_F(PlayerOpen, TextureBudgetKeepsTheBytesForReopen) {
    ASSERT_EQ(movie_def_impl::count_movie_mem_tag(TagCountPage(60).data(),
                                                  static_cast<int>(TagCountPage(60).size())),
              3);
    m_player->SetLimitTextureCount(3);
    const std::string xml = SlideXml("", false, Effect("mc_1", "Fade"));
    struct Case {
        std::vector<uint8_t> page;
        const char* log;
        bool opened;
    };
    const Case cases[] = {
        {TagCountPage(60), "E (7)zarvo swf textrue count out limit [ERROR] (current = 3 / limit = 3)", false},
        {std::vector<uint8_t>(40, 0x5A),
         "E (7)zarvo swf textrue count out limit [ERROR] (current = -1 / limit = 3)", false},
        {TagCountPage(40), "I (7)zarvo swf textrue count out limit (current = 2 / limit = 3)", true},
    };
    for (const Case& c : cases) {
        m_sink.Clear();
        EXPECT_EQ(Open(c.page, xml), c.opened);
        EXPECT_TRUE(m_sink.Logged(c.log)) << c.log;
        EXPECT_TRUE(m_player->IsFileLoad());
    }
    // After a budget failure the effects stay parsed; a reopen under a larger
    // budget runs the open once more without doubling them.
    EXPECT_FALSE(Open(TagCountPage(60), xml));
    EXPECT_EQ(m_player->GetFrameCount(), 2);
    EXPECT_FALSE(m_player->ReOpenFile());
    EXPECT_EQ(m_player->GetFrameCount(), 2);
    m_player->SetLimitTextureCount(10);
    EXPECT_TRUE(m_player->ReOpenFile());
    EXPECT_EQ(m_player->GetFrameCount(), 2);
    EXPECT_TRUE(m_player->ReOpenFile());
    EXPECT_EQ(m_player->GetFrameCount(), 2);
    EXPECT_EQ(m_player->m_vecGroupHead.size(), 1u);
    // A move after a failed open does nothing.
    EXPECT_FALSE(Open(std::vector<uint8_t>(40, 0x5A), xml));
    m_sink.Clear();
    m_player->GotoAnimation(1, true);
    m_player->GotoGroup(1, false);
    EXPECT_TRUE(m_sink.Logged("E (7)zarvo GotoGroup SWF Not Ready"));
    EXPECT_EQ(m_sink.need_draw, 0);
    EXPECT_EQ(m_sink.Count("set_timer"), 0);
    EXPECT_EQ(m_player->NextAnimation(), -1);
}

TEST_F(PlayerOpen, LifecycleAccessorsAndClose) {
    // Before any open SetOrgSize has no effect, GotoGroup logs under id 0, and ReOpenFile fails
    // because nothing was opened.
    m_player->SetOrgSize(10, 20);
    EXPECT_EQ(m_player->GetOrgWidth(), 0);
    EXPECT_EQ(m_player->GetFrameCount(), 1);
    m_player->GotoGroup(0, false);
    EXPECT_TRUE(m_sink.Logged("E (0)zarvo GotoGroup SWF Not Ready"));
    EXPECT_FALSE(m_player->ReOpenFile());
    EXPECT_TRUE(m_sink.Logged("E (0)zarvo file have never been opened"));

    ASSERT_TRUE(Open(MakeClipPage()));
    m_player->SetOrgSize(10, 20);
    EXPECT_EQ(m_player->GetOrgWidth(), 10);
    EXPECT_EQ(m_player->GetOrgHeight(), 20);
    // Opening while the clock runs stops it first.
    ASSERT_TRUE(Open(MakeClipPage(), SlideXml("WipeLeft", false, Effect("mc_1", "Fade"))));
    m_player->GotoAnimation(1, true);
    ASSERT_TRUE(m_sink.clock_running);
    m_sink.Clear();
    ASSERT_TRUE(Open(MakeClipPage()));
    ASSERT_FALSE(m_sink.events.empty());
    EXPECT_EQ(m_sink.events.front(), "kill_timer");

    m_sink.Clear();
    // CloseFile clears the load flag, size and version, and asks for one redraw. It also sets
    // m_bFreeTexture, which the next draw clears after one begin and end pair.
    m_player->CloseFile();
    EXPECT_FALSE(m_player->IsFileLoad());
    EXPECT_EQ(m_player->GetOrgWidth(), 0);
    EXPECT_EQ(m_player->GetVersion(), 0);
    EXPECT_EQ(m_sink.need_draw, 1);
    EXPECT_TRUE(m_player->m_bFreeTexture);
    DrawAndRead();
    EXPECT_FALSE(m_player->m_bFreeTexture);
    EXPECT_EQ(m_sink.Count("begin"), 1);
    EXPECT_EQ(m_sink.Count("end"), 1);

    // Once the render is freed, Draw logs and never calls begin; InitRender with no argument still
    // succeeds and logs.
    m_player->FreeRender();
    m_sink.Clear();
    m_player->Draw(nullptr);
    EXPECT_TRUE(m_sink.Logged("E (7)zarvo Render not ready"));
    EXPECT_EQ(m_sink.Count("begin"), 0);
    EXPECT_TRUE(m_player->InitRender(nullptr));
    EXPECT_TRUE(m_sink.Logged("zarvo InitRender ("));
}

TEST_F(PlayerOpen, LogLinesGoToStandardOutputWithTheGmtPrefix) {
    ::testing::internal::CaptureStdout();
    // An error line on standard output starts with "[" and carries the GMT time and fixed tags
    // before the message. The 3000-character message reaches the sink cut to 1023 characters
    // behind a two-character "E " prefix.
    log_str(m_player.get(), true, "(%d)zarvo %s", 5, std::string(3000, 'x').c_str());
    log_str(nullptr, false, "(%d)zarvo plain", 6);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const size_t second = out.find("(6)zarvo plain\n");
    ASSERT_NE(second, std::string::npos);
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(first.rfind("[", 0), 0u);
    EXPECT_NE(first.find(" GMT][swfplayer/SwfView/SwfView/SwfPlayerImpl][50][log_str](5)zarvo xxx"),
              std::string::npos);
    // The message is cut to 1023 characters; the sink gets the message alone.
    ASSERT_FALSE(m_sink.logs.empty());
    EXPECT_EQ(m_sink.logs.back().size(), 2u + 1023u);
    EXPECT_EQ(m_sink.logs.back().rfind("E (5)zarvo xx", 0), 0u);
}

TEST_F(PlayerOpen, LogLevelKeepsAllButErrorsOffStandardOutput) {
    struct Case {
        int level;
        bool infoPrinted;
    } const cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        // Levels 0 and 1 keep info lines off standard output, levels 2 and 3 print them, and
        // errors always print. Level 7 is ignored, leaving the level just set, and the sink
        // receives both lines whatever the level.
        SetSwfPlayerLogLevel(c.level);
        SetSwfPlayerLogLevel(7); // ignored
        m_sink.Clear();
        ::testing::internal::CaptureStdout();
        log_str(m_player.get(), false, "(%d)zarvo info", c.level);
        log_str(m_player.get(), true, "(%d)zarvo failed", c.level);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("zarvo info") != std::string::npos, c.infoPrinted) << c.level << ": " << out;
        EXPECT_NE(out.find("zarvo failed"), std::string::npos) << c.level;
        EXPECT_EQ(m_sink.logs.size(), 2u) << c.level; // the sink has every line
    }
    // Level 3 is restored so later tests print as before.
    SetSwfPlayerLogLevel(3);
}

// NaN, infinite, negative and zero viewport sizes must each still give one begin and end pair, a
// frame cleared to the blue background, and no GL error. A valid 400 by 300 viewport then shows
// the page again, red at (70, 90) and blue at the corner.
TEST_F(PlayerOpen, BrokenViewportClearsWithoutThePage) {
    ASSERT_TRUE(Open(MakeClipPage(255, 255, 0)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float viewports[][4] = {{0, 0, nan, 300}, {0, 0, 400, inf}, {0, 0, -400, 300}, {0, 0, 0, 0}};
    m_player->SetBkColor(0, 0, 255);
    for (const auto& v : viewports) {
        m_sink.Clear();
        m_player->SetViewPort(v[0], v[1], v[2], v[3]);
        DrawAndRead();
        EXPECT_TRUE(Near(200, 150, {0, 0, 255}));
        EXPECT_EQ(m_sink.Count("begin"), 1);
        EXPECT_EQ(m_sink.Count("end"), 1);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    m_player->SetViewPort(0, 0, 400, 300);
    DrawAndRead();
    EXPECT_TRUE(Near(5, 5, {0, 0, 255}));
    EXPECT_TRUE(Near(70, 90, {255, 0, 0}));
}

// The built-in page is written out and read by the yaswfp parser. The summary checks a compressed
// version 9 header with a 0–256 by 0–192 frame and a rate of 64, the six tag names in order, and
// fill type 64 on bitmap 1. It also checks a closed rectangle of edges 256 and 192, and character
// 2 placed at depth 1.
TEST(PlayerBlankPage, DebianSwfParserReadsTheBuiltInPage) {
    const std::string dir = PlayerTempDir();
    ASSERT_FALSE(dir.empty());
    WriteFile(dir + "/blank.swf", std::vector<unsigned char>(g_BlankSwf, g_BlankSwf + g_BlankSwfSize));
    const std::string summary = RunOutput(
        "/usr/bin/python3 -c \"import sys; from yaswfp import swfparser as s; p = s.parsefile(sys.argv[1]); "
        "h = p.header; sh = p.tags[3].Shapes; f = sh.FillStyles.FillStyles[0]; "
        "print(h.Signature, h.Version, h.FrameSize, h.FrameRate, h.FrameCount, [t.name for t in p.tags], "
        "f.FillStyleType, f.BitmapId, f.BitmapMatrix.ScaleX, f.BitmapMatrix.ScaleY, "
        "[(getattr(r, 'DeltaX', 0), getattr(r, 'DeltaY', 0)) for r in sh.ShapeRecords[1:]], "
        "p.tags[4].CharacterId, p.tags[4].Depth)\" " +
        dir + "/blank.swf");
    EXPECT_EQ(summary,
              "CWS 9 (0, 256, 0, 192) 64 1 ['FileAttributes', 'SetBackgroundColor', 'DefineBitsJPEG2', "
              "'DefineShape3', 'PlaceObject2', 'ShowFrame'] 64 1 524288 524288 "
              "[(256, 0), (0, 192), (-256, 0), (0, -192)] 2 1\n");
}

} // namespace swf_player_open_test
