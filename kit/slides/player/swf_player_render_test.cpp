// The player drawing on Mesa: background, page and transition covers in
// their colours, picture pages against djpeg and ImageMagick reading the
// same files, and a page of three named clips played end to end by the test
// host (frames kept as PNG files under $QV_BINARY_DIR/test-artifacts/).
#include <gtest/gtest.h>

#include <sstream>

#include "kit/slides/player/player_test_util.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"

namespace swf_player_render_test {

using namespace slidestest;

// The pixels of a binary PPM (P6, maxval 255), row by row from the top.
struct RenderPpm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<int> At(int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

RenderPpm ParsePpm(const std::string& bytes) {
    RenderPpm out;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> out.width >> out.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || out.width <= 0 || out.height <= 0) {
        return {};
    }
    out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
    in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
    return out;
}

// A 400 x 300 picture of four flat blocks.
void WriteBlocksPpm(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P6\n400 300\n255\n");
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const int block = (y / 150) * 2 + (x / 200);
            static const uint8_t colours[4][3] = {
                {220, 40, 40}, {40, 200, 60}, {30, 60, 210}, {240, 230, 90}};
            std::fwrite(colours[block], 1, 3, f);
        }
    }
    std::fclose(f);
}

class PlayerRender : public PlayerFixture {
protected:
    // Ticks until the current frame is `frame` (the clock must be running).
    void TickTo(int frame) {
        for (int i = 0; i < 200 && m_player->m_nStepCur < frame && m_sink.clock_running; ++i) {
            m_player->CallOnTimer();
        }
        ASSERT_EQ(m_player->m_nStepCur, frame);
    }
};

TEST_F(PlayerRender, BackgroundPageAndCoversInTheirColours) {
    m_player->SetBkColor(255, 255, 255);
    ASSERT_TRUE(Open(MakeClipPage(0, 0, 0), SlideXml("CheckerboardAcross", true, "")));
    ASSERT_EQ(m_player->m_nStepCur, -1);
    DrawAndRead();
    KeepPng("player_checkerboard_cover");
    EXPECT_TRUE(Near(60, 15, {255, 255, 255})); // cell (0, 1): covered
    EXPECT_TRUE(Near(20, 15, {0, 0, 0}));       // cell (0, 0): the page's own black
    EXPECT_TRUE(Near(60, 100, {255, 0, 0}));    // cell (1, 1) holds mc_1, never covered
    RunClock(m_player.get(), m_sink);
    DrawAndRead();
    EXPECT_TRUE(Near(60, 15, {0, 0, 0}));
    // Outside the page's viewport the clear colour shows.
    m_player->SetViewPort(0, 0, 400, 150);
    DrawAndRead();
    EXPECT_TRUE(Near(200, 20, {255, 255, 255}));
    EXPECT_TRUE(Near(200, 290, {0, 0, 0}));
    // The wedge's two full fans, drawn in the one strip with the joins, cover every corner.
    m_player->SetViewPort(0, 0, 400, 300);
    ASSERT_TRUE(Open(MakeClipPage(0, 0, 0), SlideXml("Wedge", true, "")));
    DrawAndRead();
    for (const auto& at :
         std::vector<std::pair<int, int>>{{3, 3}, {396, 3}, {3, 296}, {396, 296}, {70, 90}, {200, 150}}) {
        EXPECT_TRUE(Near(at.first, at.second, {255, 255, 255})) << at.first << "," << at.second;
    }
}

TEST_F(PlayerRender, PicturePagesMatchDjpegAndImageMagick) {
    const std::string dir = PlayerTempDir();
    ASSERT_FALSE(dir.empty());
    WriteBlocksPpm(dir + "/render_blocks.ppm");
    ASSERT_TRUE(Shell("cjpeg -baseline -quality 92 -outfile " + dir + "/render_blocks.jpg " + dir +
                      "/render_blocks.ppm"));
    ASSERT_TRUE(
        Shell("convert " + dir + "/render_blocks.ppm -type TrueColor bmp3:" + dir + "/render_blocks.bmp"));
    struct Case {
        const char* file;
        std::string reference;
    };
    const Case cases[] = {
        {"render_blocks.jpg", "djpeg -ppm " + dir + "/render_blocks.jpg"},
        {"render_blocks.bmp", "convert " + dir + "/render_blocks.bmp ppm:-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RenderPpm reference = ParsePpm(RunOutput(c.reference));
        ASSERT_EQ(reference.width, 400);
        std::vector<unsigned char> bytes = ReadFile(dir + "/" + c.file);
        ASSERT_TRUE(m_player->OpenFile(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 11));
        EXPECT_EQ(m_player->GetVersion(), 9);
        // A picture page is the picture's size over 2.5; the viewport shows it 1:1 again.
        EXPECT_EQ(m_player->GetOrgWidth(), 160);
        EXPECT_EQ(m_player->GetOrgHeight(), 120);
        DrawAndRead();
        KeepPng(std::string("player_picture_") + (c.file[14] == 'j' ? "jpeg" : "bmp"));
        for (const auto& s :
             std::vector<std::pair<int, int>>{{100, 75}, {300, 75}, {100, 225}, {300, 225}, {50, 280}}) {
            EXPECT_TRUE(Near(s.first, s.second, reference.At(s.first, s.second), 8))
                << s.first << "," << s.second;
        }
    }
}

TEST_F(PlayerRender, ThreeClipsPlayedEndToEnd) {
    m_player->SetBkColor(255, 255, 255);
    const std::string xml = SlideXml(
        "WipeLeft", true,
        Effect("mc_1", "Fade") + Effect("mc_2", "Fly", "AfterPrevious", "<Direction>Up</Direction>") +
            Effect("mc_3", "PathUp", "", "<path><point>0,0</point><point>0,-30</point></path>"));
    ASSERT_TRUE(Open(MakeClipPage(0, 0, 0), xml));
    // The one-frame transition: the whole page under the white cover.
    DrawAndRead();
    KeepPng("player_e2e_transition");
    EXPECT_TRUE(Near(330, 90, {255, 255, 255}));
    EXPECT_TRUE(Near(10, 10, {255, 255, 255}));
    RunClock(m_player.get(), m_sink);
    DrawAndRead();
    EXPECT_TRUE(Near(70, 90, {0, 0, 0}));    // mc_1 waits for its fade
    EXPECT_TRUE(Near(200, 90, {0, 0, 0}));   // mc_2 waits to fly in
    EXPECT_TRUE(Near(330, 90, {0, 0, 255})); // mc_3 is shown from the start

    EXPECT_EQ(m_player->NextAnimation(), 2);
    TickTo(8);
    DrawAndRead();
    KeepPng("player_e2e_fade_half");
    EXPECT_TRUE(Near(70, 90, {128, 0, 0}, 6));
    TickTo(24);
    DrawAndRead();
    KeepPng("player_e2e_fly_half");
    EXPECT_TRUE(Near(70, 90, {255, 0, 0}));
    EXPECT_TRUE(Near(200, 90, {0, 0, 0}));
    EXPECT_TRUE(Near(200, 220, {0, 255, 0})); // halfway up from the bottom edge
    RunClock(m_player.get(), m_sink);
    DrawAndRead();
    EXPECT_TRUE(Near(200, 90, {0, 255, 0}));

    EXPECT_EQ(m_player->NextAnimation(), 3);
    RunClock(m_player.get(), m_sink);
    EXPECT_EQ(m_player->m_nStepCur, 48);
    DrawAndRead();
    KeepPng("player_e2e_path_end");
    EXPECT_TRUE(Near(330, 20, {0, 0, 255}));
    EXPECT_TRUE(Near(330, 125, {0, 0, 0}));
    // Back one group: shown at once as it was before the path.
    EXPECT_EQ(m_player->PrevAnimation(), 2);
    DrawAndRead();
    EXPECT_TRUE(Near(330, 125, {0, 0, 255}));
}

} // namespace swf_player_render_test
