// Test support (header only, tests only): a recording sink and small test
// host for the slide player (it runs the player's clock while asked and
// counts redraw requests), an OpenGL ES 1.1 context the player draws into,
// and a page of three named clips (sprites holding one solid square each)
// built from its records. Used on the test's thread.
#pragma once

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/swf_player_impl.h"
#include "kit/slides/testing/test_pages.h"
#include "os/gl/gl_context.h"

namespace slidestest {

// Records sink callbacks as strings in call order, mirrors the timer calls in clock_running and
// counts NeedDraw calls apart from the events.
class RecordingSink : public SwfPlayerSink {
public:
    void OnBeginDraw(SwfPlayerBase*) override { events.push_back("begin"); }
    void OnEndDraw(SwfPlayerBase*) override { events.push_back("end"); }
    // RunClock ticks only while this flag is set, so a player that kills its timer ends the loop.
    void OnSetTimer(SwfPlayerBase*) override {
        events.push_back("set_timer");
        clock_running = true;
    }
    void OnKillTimer(SwfPlayerBase*) override {
        events.push_back("kill_timer");
        clock_running = false;
    }
    void NeedDraw(SwfPlayerBase*) override { ++need_draw; }
    void OnOpenComplete(SwfPlayerBase*, int id) override { events.push_back("open_complete " + std::to_string(id)); }
    void OnOutputLog(bool isError, const char* text) override { logs.push_back((isError ? "E " : "I ") + std::string(text)); }

    // Substring match over the logs, which carry an "E " or "I " prefix for errors and info.
    bool Logged(const std::string& text) const {
        for (const std::string& line : logs) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Exact match, so "open_complete 7" must be counted with its id.
    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) {
            n += e == event;
        }
        return n;
    }
    // Leaves clock_running as it is, so a running clock stays visible to RunClock after a clear.
    void Clear() {
        events.clear();
        logs.clear();
        need_draw = 0;
    }

    std::vector<std::string> events;
    std::vector<std::string> logs;
    int need_draw = 0;
    bool clock_running = false;
};

// Ticks the player while its clock runs, at most `limit` ticks; returns the count.
inline int RunClock(SwfPlayerBase* player, RecordingSink& sink, int limit = 1000) {
    int ticks = 0;
    // Returns 0 when the clock is not running and returns limit when the player never kills its
    // timer, which keeps such a player from looping forever.
    while (sink.clock_running && ticks < limit) {
        player->CallOnTimer();
        ++ticks;
    }
    return ticks;
}

// A solid square of `side` twips in that colour (DefineShape3).
inline void ClipPageSquare(std::vector<uint8_t>& tags, int id, int side, uint8_t r, uint8_t g, uint8_t b) {
    BitWriter w;
    // Same layout as the render test's red shape; side is in twips and must fit a signed 16-bit
    // value.
    w.U16(static_cast<uint16_t>(id));
    PageRect(w, 0, side, 0, side);
    w.Byte(1).Byte(0x00).Byte(r).Byte(g).Byte(b).Byte(255).Byte(0);
    PageSquareRecords(w, side);
    PageTag(tags, 32, w.Bytes());
}

inline std::vector<uint8_t> ClipPagePlaceNamed(int depth, int id, int tx, int ty, const char* name) {
    BitWriter w;
    // Flag byte 0x26 differs from PagePlace's 0x06 by one bit, and the body gains the name after
    // the matrix with a terminating zero, so name must not be null.
    w.Byte(0x26).U16(static_cast<uint16_t>(depth)).U16(static_cast<uint16_t>(id));
    PageMatrix(w, 0, tx, ty);
    std::vector<uint8_t> out = w.Bytes();
    for (const char* c = name; *c; ++c) {
        out.push_back(static_cast<uint8_t>(*c));
    }
    out.push_back(0);
    return out;
}

struct ClipSpec {
    const char* name;
    int x, y;  // pixels
    uint8_t r, g, b;
};

// The default clips: red "mc_1", green "mc_2", blue "mc_3", 100 px squares.
inline std::vector<ClipSpec> DefaultClips() {
    return {{"mc_1", 20, 40, 255, 0, 0}, {"mc_2", 150, 40, 0, 255, 0}, {"mc_3", 280, 40, 0, 0, 255}};
}

// A 400 x 300 pixel page with that background and one sprite per clip, each
// holding a 100 px solid square, placed under the clip's name.
inline std::vector<uint8_t> MakeClipPage(uint8_t bg_r = 0, uint8_t bg_g = 0, uint8_t bg_b = 0,
                                         const std::vector<ClipSpec>& clips = DefaultClips()) {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {bg_r, bg_g, bg_b});
    int id = 1;
    int depth = 1;
    std::vector<uint8_t> places;
    for (const ClipSpec& c : clips) {
        // Ids come in pairs per clip: mc_1 gets shape 1 and sprite 2, mc_3 shape 5 and sprite 6.
        const int shape = id++;
        const int sprite = id++;
        // 2000 twips makes each clip a 100 pixel square; mc_1 at (20, 40) covers pixels 20..120 by
        // 40..140.
        ClipPageSquare(tags, shape, 2000, c.r, c.g, c.b);
        std::vector<uint8_t> inner;
        PageTag(inner, 26, PagePlace(1, shape, 0, 0));
        PageTag(inner, 1, {});
        PageTag(inner, 0, {});
        // Sprite id in one byte with a zero high byte, so ids must stay below 256; then a frame
        // count of 1 and the sprite's own place, show and end tags.
        std::vector<uint8_t> body = {static_cast<uint8_t>(sprite), 0, 1, 0};
        body.insert(body.end(), inner.begin(), inner.end());
        PageTag(tags, 39, body);
        // Placements are collected apart and appended after every definition; depths rise from 1
        // in clip order.
        PageTag(places, 26, ClipPagePlaceNamed(depth++, sprite, c.x * 20, c.y * 20, c.name));
    }
    tags.insert(tags.end(), places.begin(), places.end());
    PageTag(tags, 1, {});
    PageTag(tags, 0, {});
    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, 8000, 0, 6000);
    header.U16(12 << 8).U16(1);
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), tags.begin(), tags.end());
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

// An animation XML: a slide of that transition (Speed attribute when
// `speed`) holding the given Effect elements.
inline std::string SlideXml(const std::string& type, bool speed, const std::string& effects, bool conf = false) {
    // Arguments go in as they are, without escaping, and an empty type leaves the attribute out:
    // SlideXml("fade", true, "") gives <slide type="fade"
    // Speed="Slow"><animations></animations></slide>.
    std::string slide = "<slide" + (type.empty() ? std::string() : " type=\"" + type + "\"") +
                        (speed ? " Speed=\"Slow\"" : "") + "><animations>" + effects + "</animations></slide>";
    return conf ? "<conf><module><docpage>" + slide + "</docpage></module></conf>" : slide;
}

inline std::string Effect(const std::string& clip, const std::string& type, const std::string& trigger = "",
                          const std::string& extra = "") {
    // The Trigger element appears only for a non-empty trigger; extra is appended raw before the
    // closing tag.
    return "<Effect><MovieClip>" + clip + "</MovieClip><Type>" + type + "</Type>" +
           (trigger.empty() ? "" : "<Trigger>" + trigger + "</Trigger>") + extra + "</Effect>";
}

// A player drawing into a 400 x 300 offscreen surface (skips without EGL).
class PlayerFixture : public ::testing::Test {
protected:
    static constexpr int kPlayerWidth = 400;
    static constexpr int kPlayerHeight = 300;

    void SetUp() override {
        m_context = os::GLContext::create(1);
        m_surface = os::GLSurface::create(kPlayerWidth, kPlayerHeight);
        // GTEST_SKIP in SetUp skips the test body, but TearDown still runs with m_player null.
        if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface)) {
            GTEST_SKIP() << "no OpenGL ES 1.1 context on a surfaceless EGL display";
        }
        m_player.reset(static_cast<SwfPlayerImpl*>(CreateSwfPlayer()));
        m_player->SetSink(&m_sink);
        m_player->SetViewPort(0, 0, kPlayerWidth, kPlayerHeight);
    }
    void TearDown() override {
        // The player goes before the context is released, so its destruction runs with the context
        // still current and glGetError covers it too.
        m_player.reset();
        if (m_context) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            os::GLContext::releaseCurrent();
        }
    }

    // OpenFile takes non-const pointers, hence the casts; an empty xml passes a size of 0, and the
    // id comes back in the sink's "open_complete" event.
    bool Open(const std::vector<uint8_t>& page, const std::string& xml = "", int id = 7) {
        return m_player->OpenFile(const_cast<uint8_t*>(page.data()), static_cast<int>(page.size()),
                                  const_cast<char*>(xml.data()), static_cast<int>(xml.size()), id);
    }

    void DrawAndRead() {
        m_player->Draw(nullptr);
        m_pixels = m_surface->readRGBA();
    }
    std::vector<int> Pixel(int x, int y) const {
        // Four bytes per pixel, row by row: (20, 280) starts at (280 * 400 + 20) * 4 = 448080.
        // Only RGB is returned, and nothing before any read or past the buffer.
        const size_t at = (static_cast<size_t>(y) * kPlayerWidth + static_cast<size_t>(x)) * 4;
        if (at + 4 > m_pixels.size()) {
            return {};
        }
        return {m_pixels[at], m_pixels[at + 1], m_pixels[at + 2]};
    }
    ::testing::AssertionResult Near(int x, int y, std::vector<int> rgb, int tolerance = 4) const {
        // Each of the three channels may differ by at most tolerance; rgb needs at least three
        // entries.
        std::vector<int> p = Pixel(x, y);
        if (p.size() != 3) {
            return ::testing::AssertionFailure() << "no pixel at " << x << "," << y;
        }
        for (int c = 0; c < 3; ++c) {
            if (std::abs(p[c] - rgb[static_cast<size_t>(c)]) > tolerance) {
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << p[0] << " " << p[1]
                                                     << " " << p[2] << ", expected " << rgb[0] << " " << rgb[1] << " "
                                                     << rgb[2];
            }
        }
        return ::testing::AssertionSuccess();
    }
    void KeepPng(const std::string& name) {
        const char* binary_dir = std::getenv("QV_BINARY_DIR");
        // Writes under QV_BINARY_DIR, or the working directory when unset; a directory that cannot
        // be made does not throw, since the error code is taken.
        std::filesystem::path dir = std::filesystem::path(binary_dir ? binary_dir : ".") / "test-artifacts";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        m_surface->writePNG((dir / (name + ".png")).string());
    }

    std::unique_ptr<os::GLContext> m_context;
    std::unique_ptr<os::GLSurface> m_surface;
    RecordingSink m_sink;
    // Declared after m_sink, so it is destroyed first and never outlives the sink it points to.
    std::unique_ptr<SwfPlayerImpl> m_player;
    std::vector<uint8_t> m_pixels;
};

}  // namespace slidestest
