// The animation XML as the player reads it (both root forms, every field,
// the lengths of effects and transitions, first visibility, malformed
// documents) and the steps, groups and clock built from it: the five-effect
// page, navigation, autoPlay, the one-frame transition and out-of-range
// groups.
#include <gtest/gtest.h>

#include "kit/slides/player/player_test_util.h"

namespace swf_player_anim_test {

using namespace slidestest;

// Adds OnlyClip to the player fixture for tests that look at one parsed effect.
class PlayerAnim : public PlayerFixture {
protected:
    SwfPlayerClip* OnlyClip() {
        // Exactly one clip is expected. Null is returned when there is none, so the caller's
        // ASSERT_TRUE stops the case.
        EXPECT_EQ(m_player->m_vecClip.size(), 1u);
        return m_player->m_vecClip.empty() ? nullptr : m_player->m_vecClip[0];
    }
};

TEST_F(PlayerAnim, EffectFieldsAndLengths) {
    // In the expectations, -1 means the field was not set: opacity, all three fore colours and an
    // empty path.
    struct Case {
        const char* what;
        std::string effect;
        int frames;
        float opacity;
        float fore[3];
        std::vector<PathPoint> path;
    };
    // The expected values are what the player stores, not what the XML wrote. A two-number colour
    // is ignored entirely, and of the three points only "12.5,7" survives; the single-number point
    // and the empty one are dropped.
    const Case cases[] = {
        {"fade very slow", Effect("mc_1", "Fade", "", "<Speed>VerySlow</Speed>"), 32, -1, {-1, -1, -1}, {}},
        {"path up very fast",
         Effect("mc_1", "PathUp", "", "<Speed>VeryFast</Speed>"),
         16,
         -1,
         {-1, -1, -1},
         {}},
        {"spin slow", Effect("mc_1", "Spin", "", "<Speed>Slow</Speed>"), 8, -1, {-1, -1, -1}, {}},
        {"boomerang", Effect("mc_1", "Boomerang"), 4, -1, {-1, -1, -1}, {}},
        {"opacity 0.5",
         Effect("mc_1", "Transparency", "", "<Set><Type>Opacity</Type><To>0.5</To></Set>"),
         8,
         0.7f,
         {-1, -1, -1},
         {}},
        {"opacity 0.2",
         Effect("mc_1", "Transparency", "", "<Set><Type>Opacity</Type><To>0.2</To></Set>"),
         8,
         0,
         {-1, -1, -1},
         {}},
        {"opacity 1.5",
         Effect("mc_1", "Transparency", "", "<Set><Type>Opacity</Type><To>1.5</To></Set>"),
         8,
         1.0f,
         {-1, -1, -1},
         {}},
        {"set without to",
         Effect("mc_1", "Transparency", "", "<Set><Type>Opacity</Type></Set>"),
         8,
         -1,
         {-1, -1, -1},
         {}},
        {"two-number colour",
         Effect("mc_1", "Darken", "", "<ForeColor>10,20</ForeColor>"),
         8,
         -1,
         {-1, -1, -1},
         {}},
        {"colour",
         Effect("mc_1", "Darken", "", "<ForeColor> 10, 20.5,30</ForeColor>"),
         8,
         -1,
         {10, 20.5f, 30},
         {}},
        {"points",
         Effect("mc_1", "PathUp", "", "<path><point>12.5,7</point><point>12</point><point/></path>"),
         16,
         -1,
         {-1, -1, -1},
         {{12.5f, 7}}},
    };
    // Each case reopens the page. SCOPED_TRACE names the case in any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty transition type and no Speed, so only the effect varies between cases.
        ASSERT_TRUE(Open(MakeClipPage(), SlideXml("", false, c.effect)));
        SwfPlayerClip* clip = OnlyClip();
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->m_nStepSum, c.frames);
        EXPECT_FLOAT_EQ(clip->m_fOpacityTo, c.opacity);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(clip->m_fForeColor[i], c.fore[i]);
        }
        ASSERT_EQ(clip->m_vecPath.size(), c.path.size());
        for (size_t i = 0; i < c.path.size(); ++i) {
            EXPECT_FLOAT_EQ(clip->m_vecPath[i].x, c.path[i].x);
            EXPECT_FLOAT_EQ(clip->m_vecPath[i].y, c.path[i].y);
        }
    }
    // One open covers the remaining fields, on mc_2 with a WithPrevious trigger.
    ASSERT_TRUE(
        Open(MakeClipPage(),
             SlideXml("", false,
                      Effect("mc_2", "GrowShrink", "WithPrevious",
                             "<Amount>3x</Amount><scaleto>150,50</scaleto><rotationto>90</"
                             "rotationto><Forever>true</Forever>"
                             "<IsExit>yes</IsExit><Direction>In</Direction><BoundTop>1</BoundTop>"))));
    SwfPlayerClip* clip = OnlyClip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->m_nIndex, 1);
    EXPECT_EQ(clip->m_strTrigger, "WithPrevious");
    EXPECT_EQ(clip->m_strDirection, "In");
    // The amount "3x" is read as its leading number, 3.
    EXPECT_EQ(clip->m_nAmount, 3);
    EXPECT_FLOAT_EQ(clip->m_fScaleToX, 150);
    EXPECT_FLOAT_EQ(clip->m_fScaleToY, 50);
    EXPECT_FLOAT_EQ(clip->m_fRotationTo, 90);
    EXPECT_TRUE(clip->m_bForever);
    // IsExit "yes" is not taken as true; only "true" marks an exit, as in the next test.
    EXPECT_FALSE(clip->m_bIsExit);
    // The effect is bound to its layer: region and placed matrix.
    EXPECT_FLOAT_EQ(clip->m_fRgn[0], 3000);
    EXPECT_FLOAT_EQ(clip->m_fRgn[3], 2800);
    EXPECT_FLOAT_EQ(clip->m_info.m_matrix.m_[0][2], 3000);
}

// The first loop expects one frame for a WipeLeft with Speed, and zero without Speed or for the
// type "Wipe". m_strRootSpeed holds "VeryFast" only when Speed was written.
TEST_F(PlayerAnim, SlideTransitionLengthsAndRootForms) {
    const struct {
        const char* type;
        bool speed;
        int frames;
    } transitions[] = {{"WipeLeft", true, 1}, {"WipeLeft", false, 0}, {"Wipe", true, 0}};
    for (const auto& t : transitions) {
        ASSERT_TRUE(Open(MakeClipPage(), SlideXml(t.type, t.speed, "")));
        EXPECT_EQ(m_player->m_nStepEnter, t.frames) << t.type;
        EXPECT_EQ(m_player->m_strRootSpeed, t.speed ? "VeryFast" : "");
    }
    // Two effects on mc_1 and one exit on mc_2.
    const std::string effects =
        Effect("mc_1", "Fade") + Effect("mc_1", "Spin") + Effect("mc_2", "Fade", "", "<IsExit>true</IsExit>");
    // The conf flag selects the second root form; both forms must give the same steps and maps.
    for (bool conf : {false, true}) {
        ASSERT_TRUE(Open(MakeClipPage(), SlideXml("", false, effects, conf)));
        // Three effects give four frames, the effect count plus one, just as five give six below.
        EXPECT_EQ(m_player->GetFrameCount(), 4);
        // An entering clip starts hidden and an exiting clip starts visible.
        EXPECT_FALSE(m_player->m_mapFirstVisible["mc_1"]);
        EXPECT_TRUE(m_player->m_mapFirstVisible["mc_2"]);
        ASSERT_EQ(m_player->m_mapClipByName["mc_1"].size(), 2u);
        EXPECT_EQ(m_player->m_mapClipByName.count("mc_2"), 0u);
    }
    // Documents without animation: other roots, a conf without its path, a slide without animations.
    for (const char* xml : {"<deck><slide/></deck>", "<conf><module/></conf>", "<slide type=\"BoxIn\"/>"}) {
        // Clearing before each open means Logged sees only this open's lines.
        m_sink.Clear();
        ASSERT_TRUE(Open(MakeClipPage(), xml));
        EXPECT_EQ(m_player->GetFrameCount(), 1);
        EXPECT_FALSE(m_sink.Logged("E "));
    }
}

TEST_F(PlayerAnim, MalformedXmlLogsWhereAndOpensWithoutAnimation) {
    m_sink.Clear();
    // The open <animations> is never closed, so the error row is 3, where </slide> stands. The
    // page still opens and reports completion once.
    ASSERT_TRUE(Open(MakeClipPage(), "<slide>\n  <animations>\n  </slide>"));
    EXPECT_TRUE(m_sink.Logged("I (7)zarvo Parse XML"));
    bool found = false;
    for (const std::string& line : m_sink.logs) {
        int code = 0, row = 0, col = 0;
        // A line counts only when all three numbers are read.
        if (std::sscanf(line.c_str(), "E (7)zarvo Parse XML errorCode(%d) row(%d) col(%d)", &code, &row,
                        &col) == 3) {
            found = true;
            EXPECT_GT(code, 0);
            EXPECT_EQ(row, 3);
            EXPECT_GT(col, 0);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(m_player->GetFrameCount(), 1);
    EXPECT_EQ(m_sink.Count("open_complete 7"), 1);
}

// A slide XML nested too deep for TinyXML's recursive parser is refused
// before TinyXML reads it: logged, and the page opens without animation.
TEST_F(PlayerAnim, DeepXmlIsRefusedAndOpensWithoutAnimation) {
    m_sink.Clear();
    // 200000 unclosed <a> levels, far beyond the 64-level limit named in the log line.
    std::string deep = "<slide>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    ASSERT_TRUE(Open(MakeClipPage(), deep));
    EXPECT_TRUE(m_sink.Logged("E (7)zarvo XML nested deeper than 64 levels"));
    EXPECT_EQ(m_player->GetFrameCount(), 1);
    EXPECT_EQ(m_sink.Count("open_complete 7"), 1);
}

// Broken UTF-8 is repaired before the depth is measured: a cut sequence in
// a text costs the slide nothing.
TEST_F(PlayerAnim, BrokenUtf8IsRepairedBeforeTheDepthCheck) {
    // The baseline frame count comes from a valid note.
    ASSERT_TRUE(Open(MakeClipPage(), SlideXml("", false, Effect("mc_1", "Fade", "", "<Note>a</Note>"))));
    const int frames = m_player->GetFrameCount();
    EXPECT_GT(frames, 1);
    m_sink.Clear();
    // "\xC3" is a UTF-8 lead byte with no continuation byte. An equal frame count and no XML error
    // line show the slide was parsed, not refused.
    ASSERT_TRUE(Open(MakeClipPage(), SlideXml("", false, Effect("mc_1", "Fade", "", "<Note>a\xC3</Note>"))));
    EXPECT_FALSE(m_sink.Logged("E (7)zarvo XML"));
    EXPECT_EQ(m_player->GetFrameCount(), frames);
}

// Five fades of 16 frames: A (click), B (with A), C (after A), D (click), E (after D).
std::string FiveEffects(const std::string& first_trigger = "") {
    const std::string speed = "<Speed>Normal</Speed>";
    return SlideXml("", false,
                    Effect("mc_1", "Fade", first_trigger, speed) +
                        Effect("mc_2", "Fade", "WithPrevious", speed) +
                        Effect("mc_3", "Fade", "AfterPrevious", speed) + Effect("mc_4", "Fade", "", speed) +
                        Effect("mc_5", "Fade", "AfterPrevious", speed));
}

TEST_F(PlayerAnim, FiveEffectsFormTwoGroups) {
    ASSERT_TRUE(Open(MakeClipPage(), FiveEffects()));
    SwfPlayerImpl& p = *m_player;
    ASSERT_EQ(p.m_vecGroupHead.size(), 2u);
    // B runs with A on 0-16, and C after A on 16-32; D starts a new group on 32-48, and E runs
    // after D on 48-64.
    const int ranges[5][2] = {{0, 16}, {0, 16}, {16, 32}, {32, 48}, {48, 64}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.m_vecClip[i]->m_nFrom, ranges[i][0]) << i;
        EXPECT_EQ(p.m_vecClip[i]->m_nTo, ranges[i][1]) << i;
    }
    EXPECT_EQ(p.m_vecGroupHead[0]->m_nGroupSum, 32);
    EXPECT_EQ(p.m_vecGroupHead[1]->m_nGroupSum, 32);
    EXPECT_EQ(p.m_nStepMovie, 64);
    // Keys 0 to 5 match the six frames. Group 1 spans keys 1 to 3 and group 2 spans keys 4 and 5,
    // and m_mapClipByGroup gives each group's last key.
    EXPECT_EQ(p.m_mapGroupByClip, (std::map<int, int>{{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
    EXPECT_EQ(p.m_mapClipByGroup, (std::map<int, int>{{0, 0}, {1, 3}, {2, 5}}));
    EXPECT_EQ(p.GetFrameCount(), 6);
    EXPECT_EQ(p.GetGroupCount(), 3);
    // The first effect waits for a click, so nothing starts and the clock stays off.
    EXPECT_FALSE(p.GetAutoTrigger());
    EXPECT_EQ(p.m_nStepCur, 0);
    EXPECT_FALSE(m_sink.clock_running);

    // shown is m_nStepCur right after the call, end is m_nStepCur after RunClock, and clock is
    // whether the timer runs after the call.
    struct Move {
        const char* what;
        std::function<int()> call;
        int result;
        int shown, end;
        bool clock;
    };
    // Next returns the reached key (3, then 5) and animates its group; at 64 it returns -1 and
    // stays. Prev jumps without animation. GotoAnimation(2, true) replays group 1 from 0, (4,
    // false) jumps to 64, and (9, false) resets to 0.
    const Move moves[] = {
        {"next from 0", [&] { return p.NextAnimation(); }, 3, 0, 32, true},
        {"next from 32", [&] { return p.NextAnimation(); }, 5, 32, 64, true},
        {"next at 64", [&] { return p.NextAnimation(); }, -1, 64, 64, false},
        {"prev from 64", [&] { return p.PrevAnimation(); }, 3, 32, 32, false},
        {"goto 2 animated",
         [&] {
             p.GotoAnimation(2, true);
             return 0;
         },
         0, 0, 32, true},
        {"goto 4 direct",
         [&] {
             p.GotoAnimation(4, false);
             return 0;
         },
         0, 64, 64, false},
        {"goto 9 direct",
         [&] {
             p.GotoAnimation(9, false);
             return 0;
         },
         0, 0, 0, false},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(m.call(), m.result);
        // The frame shown at once; an animated span then runs to its end.
        EXPECT_EQ(p.m_nStepCur, m.shown);
        EXPECT_EQ(m_sink.clock_running, m.clock);
        // Every move must leave the timer off once RunClock returns.
        RunClock(m_player.get(), m_sink);
        EXPECT_EQ(p.m_nStepCur, m.end);
        EXPECT_FALSE(m_sink.clock_running);
    }
    m_sink.Clear();
    // Out-of-range groups are logged with their mode and position. -2 animated lands at 0 with end
    // 32 and no clock, and 3 direct lands at 64.
    p.GotoGroup(-2, true);
    EXPECT_EQ(p.m_nStepCur, 0);
    EXPECT_EQ(p.m_nStepEnd, 32);
    EXPECT_FALSE(m_sink.clock_running);
    EXPECT_TRUE(m_sink.Logged("I (7)zarvo GotoGroup (-2, Animated) [Out_Of_Range] step(0)/(0)-(32)"));
    p.GotoGroup(3, false);
    EXPECT_EQ(p.m_nStepCur, 64);
    EXPECT_TRUE(m_sink.Logged("I (7)zarvo GotoGroup (3, Direct) [Out_Of_Range] step(64)/(64)-(64)"));
}

TEST_F(PlayerAnim, AutoPlayAndTheOneFrameTransition) {
    // The first effect after the (empty) previous one starts by itself.
    ASSERT_TRUE(Open(MakeClipPage(), FiveEffects("AfterPrevious")));
    EXPECT_TRUE(m_player->GetAutoTrigger());
    EXPECT_TRUE(m_sink.clock_running);
    EXPECT_EQ(m_player->m_nStepEnd, 32);
    RunClock(m_player.get(), m_sink);
    EXPECT_EQ(m_player->m_nStepCur, 32);

    // A registered transition with a Speed attribute: one tick from -1 to 0.
    m_sink.Clear();
    // The registered transition starts at step -1 and takes one tick to reach 0, with exactly one
    // timer start and stop.
    ASSERT_TRUE(Open(MakeClipPage(), SlideXml("WipeLeft", true, Effect("mc_1", "Fade"))));
    EXPECT_EQ(m_player->m_nStepCur, -1);
    EXPECT_TRUE(m_sink.clock_running);
    EXPECT_EQ(RunClock(m_player.get(), m_sink), 1);
    EXPECT_EQ(m_player->m_nStepCur, 0);
    EXPECT_EQ(m_sink.Count("set_timer"), 1);
    EXPECT_EQ(m_sink.Count("kill_timer"), 1);

    // With autoPlay the first group follows the transition.
    m_sink.Clear();
    ASSERT_TRUE(Open(MakeClipPage(), SlideXml("WipeLeft", true, Effect("mc_1", "Fade", "WithPrevious"))));
    // One transition tick plus the 16 frames of the WithPrevious fade, with one timer start for
    // each.
    EXPECT_EQ(RunClock(m_player.get(), m_sink), 1 + 16);
    EXPECT_EQ(m_player->m_nStepCur, 16);
    EXPECT_EQ(m_sink.Count("set_timer"), 2);
}

TEST_F(PlayerAnim, PositionAndVisibilityText) {
    ASSERT_TRUE(Open(MakeClipPage()));
    // With the visibility map empty the text has no clip part.
    m_player->m_mapVisible.clear();
    EXPECT_EQ(m_player->PosAndVisibleStr(), "step(0)/(0)-(0)");
    for (int i = 1; i <= 10; ++i) {
        // mc_1 to mc_5 are visible and mc_6 to mc_10 hidden; the expected text lists them in that
        // order, five digits on each side of the dash.
        m_player->m_mapVisible["mc_" + std::to_string(i)] = i <= 5;
        m_player->m_vecClip.push_back(new SwfPlayerClip());
    }
    // The step values are set directly so the text shows 16 without running the clock.
    m_player->m_nStepCur = 16;
    m_player->m_nStepEnd = 16;
    EXPECT_EQ(m_player->PosAndVisibleStr(), "step(16)/(0)-(16) clip_visible(11111-00000)");
}

} // namespace swf_player_anim_test
