// Test support (header only, tests and fuzz targets): a recording sink and
// the test host's clock loop for the slide player, a page of three named
// clips (sprites holding one solid square each) built from its records, and
// animation XML builders. Used on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/slides/player/swf_player.h"
#include "kit/slides/swf/pages_test_util.h"

namespace slidestest {

class RecordingSink : public SwfPlayerSink {
public:
    void OnBeginDraw(SwfPlayerBase*) override { events.push_back("begin"); }
    void OnEndDraw(SwfPlayerBase*) override { events.push_back("end"); }
    void OnSetTimer(SwfPlayerBase*) override {
        events.push_back("set_timer");
        clock_running = true;
    }
    void OnKillTimer(SwfPlayerBase*) override {
        events.push_back("kill_timer");
        clock_running = false;
    }
    void NeedDraw(SwfPlayerBase*) override { ++need_draw; }
    void OnOpenComplete(SwfPlayerBase*, int id) override {
        events.push_back("open_complete " + std::to_string(id));
    }
    void OnOutputLog(bool isError, const char* text) override {
        logs.push_back((isError ? "E " : "I ") + std::string(text));
    }

    bool Logged(const std::string& text) const {
        for (const std::string& line : logs) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) {
            n += e == event;
        }
        return n;
    }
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
    while (sink.clock_running && ticks < limit) {
        player->CallOnTimer();
        ++ticks;
    }
    return ticks;
}

// A solid square of `side` twips in that colour (DefineShape3).
inline void ClipPageSquare(std::vector<uint8_t>& tags, int id, int side, uint8_t r, uint8_t g, uint8_t b) {
    BitWriter w;
    w.U16(static_cast<uint16_t>(id));
    PageRect(w, 0, side, 0, side);
    w.Byte(1).Byte(0x00).Byte(r).Byte(g).Byte(b).Byte(255).Byte(0);
    PageSquareRecords(w, side);
    PageTag(tags, 32, w.Bytes());
}

inline std::vector<uint8_t> ClipPagePlaceNamed(int depth, int id, int tx, int ty, const char* name) {
    BitWriter w;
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
    int x, y; // pixels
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
        const int shape = id++;
        const int sprite = id++;
        ClipPageSquare(tags, shape, 2000, c.r, c.g, c.b);
        std::vector<uint8_t> inner;
        PageTag(inner, 26, PagePlace(1, shape, 0, 0));
        PageTag(inner, 1, {});
        PageTag(inner, 0, {});
        std::vector<uint8_t> body = {static_cast<uint8_t>(sprite), 0, 1, 0};
        body.insert(body.end(), inner.begin(), inner.end());
        PageTag(tags, 39, body);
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
inline std::string SlideXml(const std::string& type, bool speed, const std::string& effects,
                            bool conf = false) {
    std::string slide = "<slide" + (type.empty() ? std::string() : " type=\"" + type + "\"") +
                        (speed ? " Speed=\"Slow\"" : "") + "><animations>" + effects +
                        "</animations></slide>";
    return conf ? "<conf><module><docpage>" + slide + "</docpage></module></conf>" : slide;
}

inline std::string Effect(const std::string& clip, const std::string& type, const std::string& trigger = "",
                          const std::string& extra = "") {
    return "<Effect><MovieClip>" + clip + "</MovieClip><Type>" + type + "</Type>" +
           (trigger.empty() ? "" : "<Trigger>" + trigger + "</Trigger>") + extra + "</Effect>";
}

} // namespace slidestest
