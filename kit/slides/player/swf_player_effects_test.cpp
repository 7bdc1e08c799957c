// The animation's looks: slide-transition covers by name and progress, the
// clip-effect dispatcher and the effect builders, the per-frame display of
// named clips (visibility, resting records, two effects on one clip), and
// motion paths with their B-spline treatment.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "kit/slides/player/bspline.h"
#include "kit/slides/player/player_test_util.h"
#include "kit/slides/player/swf_player_math.h"
#include "kit/slides/swf/display_list.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/sprite_instance.h"

namespace swf_player_effects_test {

using namespace slidestest;

class PlayerLooks : public PlayerFixture {
protected:
    // Opens the clip page with these effects and shows frame 0 at once.
    void OpenEffects(const std::string& effects, const std::string& transition = "", bool speed = false) {
        ASSERT_TRUE(Open(MakeClipPage(), SlideXml(transition, speed, effects)));
        m_player->GotoGroup(0, false);
    }
    character* Layer(const char* name) {
        return m_player->m_pMovieRoot->get_my_layer_dlist()->get_character_by_name(name);
    }
    size_t Masks(const char* name) {
        return static_cast<sprite_instance*>(Layer(name))->get_my_layer_dlist()->get_mask_strip_count();
    }
    // Shows frame f as the clock would while the span [begin, end] plays.
    void ShowFrame(int f, int begin, int end) {
        m_player->m_nStepBegin = begin;
        m_player->m_nStepEnd = end;
        m_player->m_nStepCur = f;
        m_player->ProcessChangeForDraw();
    }
    std::vector<SwfMaskShape> Covers(const std::string& name, int N, int cur) {
        m_player->m_strRootType = name;
        m_player->m_nStepEnter = N;
        m_player->m_nStepCur = cur;
        m_player->m_vecRootMask.clear();
        m_player->BuildRootMask();
        return m_player->m_vecRootMask;
    }
};

bool SameShapes(const std::vector<SwfMaskShape>& a, const std::vector<SwfMaskShape>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].m_nKind != b[i].m_nKind || a[i].m_vecPoints != b[i].m_vecPoints) {
            return false;
        }
        for (int k = 0; k < 4 && a[i].m_nKind == SwfMaskShape::kBox; ++k) {
            if (a[i].m_fBox[k] != b[i].m_fBox[k]) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(PlayerLooks, TransitionCoversByNameAndProgress) {
    OpenEffects("");
    EXPECT_TRUE(SameShapes(Covers("Random", 8, -5), Covers("CoverLeft", 8, -5)));
    EXPECT_TRUE(SameShapes(Covers("UncoverLeftDown", 8, -5), Covers("CoverDown", 8, -5)));
    for (int cur = -8; cur < 0; ++cur) {
        EXPECT_TRUE(Covers("FlyFromBottom", 8, cur).empty());
    }
    EXPECT_TRUE(Covers("CoverLeft", 8, 0).empty());
    // One frame (N = 1) is p = 0: full covers, both wedge fans, one-cell staircases.
    std::vector<SwfMaskShape> left = Covers("CoverLeft", 1, -1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::vector<float>(left[0].m_fBox, left[0].m_fBox + 4), (std::vector<float>{0, 0, 8000, 6000}));
    std::vector<SwfMaskShape> wedge = Covers("Wedge", 1, -1);
    ASSERT_EQ(wedge.size(), 2u);
    EXPECT_EQ(wedge[0].m_nCount, 128);
    EXPECT_EQ(wedge[1].m_nCount, 128);
    for (const char* strips : {"StripsLeftUp", "StripsLeftDown", "StripsRightUp", "StripsRightDown"}) {
        EXPECT_EQ(Covers(strips, 1, -1).size(), 1u) << strips;
        // At p = 0 every cell is covered, whichever corner the cover retreats into.
        EXPECT_EQ(Covers(strips, 8, -8).size(), 64u) << strips;
        EXPECT_EQ(Covers(strips, 8, -1).size(), 1u) << strips;
    }
    // Checkerboards never cover the cells with i + j even.
    for (const char* board : {"CheckerboardAcross", "CheckerboardDown"}) {
        std::vector<SwfMaskShape> cells = Covers(board, 8, -8);
        ASSERT_EQ(cells.size(), 50u);
        for (const SwfMaskShape& s : cells) {
            const int i = static_cast<int>(std::lround(s.m_fBox[1] / 600)),
                      j = static_cast<int>(std::lround(s.m_fBox[0] / 800));
            EXPECT_EQ((i + j) % 2, 1);
        }
    }
    // Dissolve at N = 16 covers 512 distinct cells, then 480.
    std::vector<SwfMaskShape> dissolve = Covers("Dissolve", 16, -16);
    std::set<std::pair<float, float>> cells;
    for (const SwfMaskShape& s : dissolve) {
        cells.insert({s.m_fBox[0], s.m_fBox[1]});
    }
    EXPECT_EQ(dissolve.size(), 512u);
    EXPECT_EQ(cells.size(), 512u);
    EXPECT_EQ(Covers("Dissolve", 16, -15).size(), 480u);
    // Wedge below four floats adds nothing.
    m_player->m_vecRootMask.clear();
    m_player->BuildMask_Wedge(0, 0, 8000, 6000, 0.98f);
    EXPECT_TRUE(m_player->m_vecRootMask.empty());
    // A reversed rectangle still gives covers.
    m_player->BuildMask_CoverLeft(8000, 6000, 0, 0, 0.5f);
    EXPECT_EQ(m_player->m_vecRootMask.size(), 1u);
}

TEST_F(PlayerLooks, DispatcherRunsOnlyInsideTheEffect) {
    OpenEffects(
        Effect("mc_1", "Wipe", "", "<Direction>Left</Direction><IsExit>true</IsExit><Speed>Fast</Speed>") +
        Effect("mc_2", "Zoom", "", "<Direction>OutBottom</Direction><IsExit>true</IsExit>") +
        Effect("mc_3", "Appear"));
    SwfPlayerImpl& p = *m_player;
    SwfPlayerClip* wipe = p.m_vecClip[0];
    // First and last frame: no masks, the record left to the resting display.
    for (int f : {wipe->m_nFrom, wipe->m_nTo}) {
        p.m_nStepCur = f;
        p.BuildClipMask(wipe);
        EXPECT_EQ(Masks("mc_1"), 0u);
    }
    // The exit plays the "Right" look backwards.
    p.m_nStepCur = wipe->m_nFrom + 2;
    p.BuildClipMask(wipe);
    std::vector<SwfMaskShape> dispatched = p.m_vecClipMask;
    EXPECT_EQ(Masks("mc_1"), 1u);
    p.m_vecClipMask.clear();
    p.BuildClip_Wipe(nullptr, wipe->m_fRgn[0], wipe->m_fRgn[1], wipe->m_fRgn[2], wipe->m_fRgn[3], 0, 0,
                     "Right", 6.0f / 8);
    EXPECT_TRUE(SameShapes(dispatched, p.m_vecClipMask));
    // An exit "OutBottom" zoom is drawn as "InBottom", which no zoom look handles.
    SwfPlayerClip* zoom = p.m_vecClip[1];
    p.m_nStepCur = zoom->m_nFrom + 3;
    p.BuildClipMask(zoom);
    EXPECT_EQ(Layer("mc_2")->get_matrix().m_[0][0], 1.0f);
    // Appear fades from 90 %; a record's colour without ForeColor is opaque white.
    SwfPlayerClip* appear = p.m_vecClip[2];
    p.m_nStepCur = appear->m_nFrom + 8;
    p.BuildClipMask(appear);
    EXPECT_FLOAT_EQ(Layer("mc_3")->get_cxform().m_[3][0], 0.95f);
    EXPECT_EQ(Layer("mc_3")->get_color().m_r, 255);
    EXPECT_EQ(Layer("mc_3")->get_color().m_a, 255);
}

TEST_F(PlayerLooks, DispatcherAlphaAndColourLooks) {
    struct Case {
        const char* what;
        std::string effect;
        int frame; // frames after the start
        float alpha;
        float red_multiply;
    };
    const Case cases[] = {
        {"flash first half", Effect("mc_1", "Flash"), 3, 0, 1},
        {"flash second half", Effect("mc_1", "Flash"), 4, 1, 1},
        {"brush on underline", Effect("mc_1", "BrushOnUnderline"), 2, 0, 1},
        {"transparency 0.6",
         Effect("mc_1", "Transparency", "", "<Set><Type>Opacity</Type><To>0.3</To></Set>"), 1, 0.6f, 1},
        {"transparency none", Effect("mc_1", "Transparency"), 1, 0, 1},
        {"darken black", Effect("mc_1", "Darken", "", "<ForeColor>0,0,0</ForeColor>"), 4, 1, 1},
        {"darken colour", Effect("mc_1", "Darken", "", "<ForeColor>10,20,30</ForeColor>"), 4, 1, 0.75f},
        {"darken without colour", Effect("mc_1", "Darken"), 2, 0, 1},
        {"one-point path", Effect("mc_1", "PathUp", "", "<path><point>1,2</point></path>"), 9, 1, 1},
        {"fade", Effect("mc_1", "Fade", "", "<Speed>Fast</Speed>"), 2, 0.25f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenEffects(c.effect);
        SwfPlayerClip* clip = m_player->m_vecClip[0];
        m_player->m_nStepCur = clip->m_nFrom + c.frame;
        m_player->BuildClipMask(clip);
        EXPECT_FLOAT_EQ(Layer("mc_1")->get_cxform().m_[3][0], c.alpha);
        EXPECT_FLOAT_EQ(Layer("mc_1")->get_cxform().m_[0][0], c.red_multiply);
    }
}

TEST_F(PlayerLooks, EffectBuilders) {
    OpenEffects("");
    SwfPlayerImpl& p = *m_player;
    auto masks = [&](auto build) {
        p.m_vecClipMask.clear();
        build();
        return p.m_vecClipMask;
    };
    auto hiding = [](const std::vector<SwfMaskShape>& m) {
        return m.size() == 1 && m[0].m_vecPoints == std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0};
    };
    EXPECT_TRUE(hiding(masks([&] { p.BuildClip_Strips(nullptr, 0, 0, 160, 160, 0, 0, "DownLeft", 0.05f); })));
    EXPECT_TRUE(hiding(masks([&] { p.BuildClip_Dissolve(nullptr, 0, 0, 160, 160, 0, 0, "", 0.05f); })));
    EXPECT_TRUE(
        hiding(masks([&] { p.BuildClip_Wheel(nullptr, 0, 0, 160, 160, 0, 0, "", 1, false, 0.01f); })));
    EXPECT_TRUE(masks([&] { p.BuildClip_Wedge(nullptr, 0, 0, 160, 160, 0, 0, "", false, 0.02f); }).empty());
    EXPECT_TRUE(masks([&] { p.BuildClip_Box(nullptr, 0, 0, 160, 160, 0, 0, "Left", 0.5f); }).empty());
    // Spokes: below 1 is one spoke of 48 slices, above 8 is eight of 6, five have 9 slices of 8 degrees.
    EXPECT_EQ(masks([&] { p.BuildClip_Wheel(nullptr, 0, 0, 160, 160, 0, 0, "", 0, false, 0.5f); }).size(),
              24u);
    EXPECT_EQ(masks([&] { p.BuildClip_Wheel(nullptr, 0, 0, 160, 160, 0, 0, "", 12, false, 0.5f); }).size(),
              24u);
    std::vector<SwfMaskShape> five =
        masks([&] { p.BuildClip_Wheel(nullptr, -100, -100, 100, 100, 0, 0, "", 5, false, 0.5f); });
    ASSERT_EQ(five.size(), 20u);
    const double slice = std::atan2(five[0].m_vecPoints[7], five[0].m_vecPoints[6]) -
                         std::atan2(five[0].m_vecPoints[1], five[0].m_vecPoints[0]);
    EXPECT_NEAR(slice, 2 * M_PI / 45, 1e-4);
    for (float progress : {0.001f, 0.999f}) {
        for (const char* d : {"In", "Out"}) {
            std::vector<SwfMaskShape> circle =
                masks([&] { p.BuildClip_Circle(nullptr, 0, 0, 160, 160, 0, 0, d, progress); });
            ASSERT_EQ(circle.size(), 1u);
            EXPECT_EQ(circle[0].m_nCount, 148);
        }
    }
    // Dissolve rows: 15 just below p = 1, 16 at p = 1; only cells of equal column and row parity.
    auto parity_cells = [](int rows) {
        size_t n = 0;
        for (int r = 1; r <= rows; ++r) {
            for (int k = 0; k < 32; ++k) {
                const int v = g_RandomTab[static_cast<size_t>(r * 32 + k)];
                n += (v % 32) % 2 == (v / 32) % 2;
            }
        }
        return n;
    };
    EXPECT_EQ(masks([&] { p.BuildClip_Dissolve(nullptr, 0, 0, 160, 160, 0, 0, "", 0.999f); }).size(),
              parity_cells(15));
    EXPECT_EQ(masks([&] { p.BuildClip_Dissolve(nullptr, 0, 0, 160, 160, 0, 0, "", 1.0f); }).size(),
              parity_cells(16));
    // Colour builders leave black and white alone.
    display_info base;
    base.m_color_transform.m_[0][1] = 7;
    base.m_color.set(1, 2, 3, 4);
    for (float c : {0.0f, 255.0f}) {
        display_info record = base;
        p.BuildClip_Lighten(&record, c, c, c, 0.5f);
        p.BuildClip_Darken(&record, c, c, c, 0.5f);
        p.BuildClip_ComplementaryColor(&record, c, c, c, 0.5f);
        p.BuildClip_ComplementaryColor2(&record, c, c, c, 0.7f);
        p.BuildClip_Desaturate(&record, c, c, c, 0.5f);
        p.BuildClip_ContrastingColor(&record, c, c, c, 0.7f);
        p.BuildClip_BrushOnUnderline(&record, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
        EXPECT_EQ(record.m_color_transform.m_[0][1], 7);
        EXPECT_EQ(record.m_color.m_a, 4);
    }
    // Contrasting colour ends on the inverse.
    display_info contrast;
    p.BuildClip_ContrastingColor(&contrast, 10, 20, 30, 1.0f);
    EXPECT_FLOAT_EQ(contrast.m_color_transform.m_[0][1], 245 - 10);
    EXPECT_FLOAT_EQ(contrast.m_color_transform.m_[2][1], 225 - 30);
    // Zoom scales only the diagonal of a turned clip.
    display_info turned;
    turned.m_matrix = swfplayer::Rotation(0.5);
    const float m01 = turned.m_matrix.m_[0][1];
    p.BuildClip_Zoom(&turned, 0, 0, 100, 100, 8000, 6000, "In", 0.5f);
    EXPECT_FLOAT_EQ(turned.m_matrix.m_[0][1], m01);
    EXPECT_FLOAT_EQ(turned.m_matrix.m_[0][0], static_cast<float>(std::cos(0.5)) * 0.5f);
}

TEST_F(PlayerLooks, PerFrameDisplayOfNamedClips) {
    OpenEffects(Effect("mc_1", "Fade") + Effect("mc_1", "Spin", "", "<rotationto>90</rotationto>") +
                    Effect("mc_2", "Fade", "", "<IsExit>true</IsExit><Speed>Fast</Speed>") +
                    Effect("mc_3", "Transparency", "", "<Set><Type>Opacity</Type><To>0.5</To></Set>"),
                "BoxIn", true);
    SwfPlayerImpl& p = *m_player;
    // Fade 0-16, Spin 16-24, exit 24-32, Transparency 32-40.
    ShowFrame(-1, -1, 0);
    EXPECT_FALSE(Layer("mc_1")->get_visible());
    EXPECT_TRUE(Layer("mc_2")->get_visible());
    ShowFrame(31, 24, 32);
    EXPECT_TRUE(Layer("mc_2")->get_visible());
    EXPECT_EQ(Masks("mc_2"), 0u); // a fade has no masks, only alpha
    EXPECT_FLOAT_EQ(Layer("mc_2")->get_cxform().m_[3][0], 1.0f / 8);
    ShowFrame(32, 24, 32);
    EXPECT_FALSE(Layer("mc_2")->get_visible());
    // The spin's resting display: turned 90 degrees clockwise about its centre.
    ShowFrame(24, 24, 24);
    const swf_matrix& m = Layer("mc_1")->get_matrix();
    EXPECT_NEAR(m.m_[0][0], 0, 1e-5);
    EXPECT_NEAR(m.m_[0][1], -1, 1e-5);
    EXPECT_NEAR(m.m_[1][0], 1, 1e-5);
    swf_point centre;
    m.transform(&centre, swf_point(1000, 1000));
    EXPECT_NEAR(centre.m_x, 400 + 1000, 0.5);
    EXPECT_NEAR(centre.m_y, 800 + 1000, 0.5);
    // Where the fade ends and the spin begins neither effect installs a record.
    display_info marker = p.m_vecClip[0]->m_info;
    marker.m_matrix.m_[0][0] = 3;
    p.m_pMovieRoot->set_my_layer_info("mc_1", &marker);
    ShowFrame(16, 16, 16);
    EXPECT_FLOAT_EQ(Layer("mc_1")->get_matrix().m_[0][0], 3);
    // Back before both effects: the base record again.
    ShowFrame(0, 0, 0);
    EXPECT_FLOAT_EQ(Layer("mc_1")->get_matrix().m_[0][0], 1);
    // Transparency rests at its opacity only with Forever.
    ShowFrame(40, 40, 40);
    EXPECT_FLOAT_EQ(Layer("mc_3")->get_cxform().m_[3][0], 1);
    p.m_vecClip[3]->m_bForever = true;
    ShowFrame(40, 40, 40);
    EXPECT_FLOAT_EQ(Layer("mc_3")->get_cxform().m_[3][0], 0.7f);
    // FlashBulb rests on the identity colour transform.
    SwfPlayerClip bulb;
    bulb.m_strType = "FlashBulb";
    bulb.m_info.m_color_transform.m_[0][1] = 50;
    bulb.m_nTo = 0;
    EXPECT_TRUE(p.RestingDisplay(&bulb).m_color_transform.is_identity());
}

TEST_F(PlayerLooks, MotionPathsResampleThinAndSmooth) {
    OpenEffects("");
    SwfPlayerImpl& p = *m_player;
    auto line = [](int n) {
        std::vector<PathPoint> path;
        for (int i = 0; i < n; ++i) {
            path.push_back(PathPoint{static_cast<float>(i * 10), static_cast<float>((i % 2) * 5)});
        }
        return path;
    };
    std::vector<PathPoint> three = line(3);
    p.Calc_PathStraight(nullptr, three, 16);
    EXPECT_EQ(three.size(), 17u);
    std::vector<PathPoint> again = three;
    p.Calc_PathStraight(nullptr, again, 16);
    EXPECT_EQ(again.size(), 17u);
    three = line(3);
    p.Calc_PathStraight(nullptr, three, 1);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[1].x, 20);
    std::vector<PathPoint> beat = line(30);
    p.BuildClip_PathHeartbeat(nullptr, beat, 16);
    EXPECT_EQ(beat.size(), 17u);
    // A frame index past the end, or negative, uses the last point.
    for (int index : {5, -1}) {
        display_info record;
        std::vector<PathPoint> two = {{1, 2}, {3, 4}};
        p.BuildClip_PathCommon(&record, two, index);
        EXPECT_FLOAT_EQ(record.m_matrix.m_[0][2], 60);
        EXPECT_FLOAT_EQ(record.m_matrix.m_[1][2], 80);
    }
    // Open-time treatment of curved paths.
    struct Case {
        const char* type;
        const char* speed;
        int points;
        size_t expected;
    };
    const Case cases[] = {
        {"PathArcUp", "Normal", 5, 16},  // (N - 1) * floor(D / (N - 1))
        {"PathCircle", "Slow", 13, 25},  // windows: 1 + (N - 1) * G
        {"PathCircle", "Slow", 12, 22},  // whole list: (N - 1) * G
        {"PathTurnUp", "Normal", 6, 16}, // 5 * G + 1
        {"PathArcUp", "Normal", 1, 1},   // one point stays as it is
        {"PathBuzzsaw", "Normal", 5, 5}, // not resampled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.points));
        std::string points = "<path>";
        for (int i = 0; i < c.points; ++i) {
            points += "<point>" + std::to_string(i * 10) + "," + std::to_string((i % 3) * 7) + "</point>";
        }
        points += "</path><Speed>" + std::string(c.speed) + "</Speed>";
        OpenEffects(Effect("mc_1", c.type, "", points));
        SwfPlayerClip* clip = m_player->m_vecClip[0];
        EXPECT_EQ(clip->m_vecPath.size(), c.expected);
        if (std::string(c.type) == "PathCircle" && c.points == 13) {
            for (int k = 0; k <= 4; ++k) {
                EXPECT_FLOAT_EQ(clip->m_vecPath[static_cast<size_t>(k * 6)].x, static_cast<float>(k * 30));
            }
        }
    }
    // The B-spline keeps its end points.
    CBSpline spline;
    tagPosition pts[4] = {{0, 0}, {10, 30}, {20, -30}, {30, 0}};
    spline.ThreeOrderBSplineSmooth(pts, 4);
    EXPECT_DOUBLE_EQ(pts[0].x, 0);
    EXPECT_DOUBLE_EQ(pts[1].y, (0 + 4 * 30 - 30) / 6.0);
    EXPECT_DOUBLE_EQ(pts[3].x, 30);
    tagPosition* array = new tagPosition[3]{{0, 0}, {10, 10}, {20, 0}};
    int n = 3;
    int counts[2] = {2, 3};
    spline.TwoOrderBSplineInterpolatePt(array, n, counts);
    EXPECT_EQ(n, 3 + 5);
    EXPECT_DOUBLE_EQ(array[0].x, 0);
    EXPECT_DOUBLE_EQ(array[n - 1].x, 20);
    delete[] array;
}

} // namespace swf_player_effects_test
