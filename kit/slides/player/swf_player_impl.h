// The slide player behind SwfPlayerBase: one page at a time (a SWF page, or
// a JFIF JPEG or BMP picture shown through the built-in page), its animation
// read from the XML beside it (slide transition and clip effects), played in
// steps and groups on the host's clock, and drawn into the current GL
// context with the transition covers over it.
//
// The sources are split by concern: swf_player_impl.cpp (interface, open,
// close, draw, log), swf_player_xml.cpp (animation XML and effect
// catalogue), swf_player_steps.cpp (steps, groups, clock),
// swf_player_display.cpp (per-frame display), swf_player_transitions.cpp
// (slide covers), swf_player_clip_mask.cpp (effect dispatch),
// swf_player_effects.cpp (effect looks) and swf_player_paths.cpp (motion
// paths). Main thread only; one player per process (the render handler,
// the log buffers and the page registries are process-wide).
#pragma once

#include <array>
#include <cstdarg>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/slides/player/swf_player.h"
#include "kit/slides/swf/character.h"

// Only pointers to these engine types are held (m_pMovieDef, m_pMovieRoot, m_pRender), so forward
// declarations are enough and the engine headers stay out of every file that includes this one.
class movie_def_impl;
class movie_root;
class render_handler;

// One motion-path point: pixels from the clip's placed position.
struct PathPoint {
    // Both offsets default to zero, so a default-built point sits exactly on the clip's placed
    // position.
    float x = 0;
    float y = 0;
};

// One cover or mask shape: a triangle strip of points (kind 0) or a box
// between two corners in either order (kind 1); twips.
struct SwfMaskShape {
    // m_nKind selects which members hold the shape: kStrip uses m_vecPoints, with m_nComponents
    // floats per point and m_nCount points, and kBox uses the two corners in m_fBox.
    enum { kStrip = 0, kBox = 1 };

    // A default shape is an empty strip: kind kStrip, no points, a count of 0 and all four box
    // values zero.
    SwfMaskShape() = default;
    // src supplies count points of components floats each, the same (points, components, count)
    // triple that DrawMaskVector takes.
    SwfMaskShape(const float* src, int components, int count);
    // Corners may come in either order, so Box(100, 80, 20, 10) and Box(20, 10, 100, 80) describe
    // the same rectangle and callers need not sort them first.
    static SwfMaskShape Box(float xa, float ya, float xb, float yb);

    std::vector<float> m_vecPoints;
    // Two floats per point unless the constructor is told otherwise: an x and a y.
    int m_nComponents = 2;
    int m_nCount = 0;
    // Four floats for the two corners of a kBox shape.
    float m_fBox[4] = {0, 0, 0, 0};
    int m_nKind = kStrip;
};

// One animation effect of the page.
struct SwfPlayerClip {
    // Defined out of line; the in-class defaults below still apply unless its initializer list
    // overrides them.
    SwfPlayerClip();

    int m_nIndex = 0;
    std::string m_strMovieClip;
    std::string m_strTrigger;
    std::string m_strType;
    std::string m_strDirection;
    std::string m_strSpeed;
    bool m_bForever = false;
    int m_nAmount = 0;
    bool m_bIsExit = false;
    float m_fScaleToX = 0;
    float m_fScaleToY = 0;
    float m_fRotationTo = 0;
    // Starts at -1 rather than 0, as do both colour triples below, so the value an untouched field
    // holds differs from a real target of 0.
    float m_fOpacityTo = -1;
    float m_fForeColor[3] = {-1, -1, -1};
    float m_fFontColor[3] = {-1, -1, -1};
    display_info m_info;
    float m_fRgn[4] = {0, 0, 0, 0};
    // Both lists hold raw pointers, so copying a SwfPlayerClip copies the pointers and not the
    // clips they point to.
    std::vector<SwfPlayerClip*> m_vecItem;
    std::vector<SwfPlayerClip*> m_vecRow;
    std::vector<PathPoint> m_vecPath;
    int m_nGroupSum = 0;
    int m_nRowSum = 0;
    int m_nStepSum = 0;
    int m_nFrom = 0;
    int m_nTo = 0;
};

// log_str needs only a pointer to the player, so a forward declaration of the class is enough
// here.
class SwfPlayerImpl;
// The format attribute tells GCC and Clang that parameter 3 is a printf format and that the
// arguments from 4 on fill it, so a call with mismatched arguments warns at compile time.
void log_str(SwfPlayerImpl* player, bool isError, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Only ClearAnimation and DrawCovers are private; every field below is public, so free functions
// such as log_str can reach any of them without friendship.
class SwfPlayerImpl : public SwfPlayerBase {
public:
    SwfPlayerImpl();
    // Marked override, so the base destructor is virtual and deleting the player through a
    // SwfPlayerBase pointer runs this destructor.
    ~SwfPlayerImpl() override;

    // SwfPlayerBase
    void SetSink(SwfPlayerSink* sink) override { m_pSink = sink; }
    bool InitRender(void* context) override;
    void FreeRender() override;
    // Reports m_bFileLoad as it stands; the field starts false.
    bool IsFileLoad() override { return m_bFileLoad; }
    // Buffer form: the page bytes and the animation XML each arrive as a pointer and a size,
    // whereas the overload below takes two paths instead.
    bool OpenFile(void* data, int size, void* xmlData, int xmlSize, int id) override;
    bool OpenFile(const char* szSwfUrl, const char* szXmlUrl, int id) override;
    void CloseFile() override;
    bool ReOpenFile() override;
    void Draw(void* context) override;
    // Always returns 0 and draws nothing, whatever buffer and sizes are passed.
    int Draw2Buffer(void*, int, int, int, int) override { return 0; }
    void SetViewPort(float x, float y, float width, float height) override;
    void GetViewPort(float* x, float* y, float* width, float* height) override;
    void SetBkColor(int r, int g, int b) override;
    int GetFrameCount() override;
    // The frame number is ignored; movement through a page goes by steps and groups through
    // GotoAnimation, NextAnimation and PrevAnimation.
    void GotoFrame(float) override {}
    bool IsBitmapFontEnable() override;
    void EnableBitmapFont(bool enable) override;
    void CallOnTimer() override;
    void GotoAnimation(int step, bool animated) override;
    int NextAnimation() override;
    int PrevAnimation() override;
    // Returns m_nVersion, which starts at 0.
    int GetVersion() override { return m_nVersion; }
    void SetOrgSize(int width, int height) override;
    int GetOrgWidth() override;
    int GetOrgHeight() override;
    // Aspect locking has no effect here: a lock request is ignored, and the query below always
    // answers false.
    void LockAspectRatio(bool) override {}
    bool IsAspectRatioLocked() override { return false; }
    // Stores the count as given, with no range check in this body; the field starts at 0.
    void SetLimitTextureCount(int count) override { m_nLimitTextureCount = count; }
    int PreReadTextureCount(void* data, int size) override;
    int PreReadTextureCount(const char* path) override;
    // These coordinate conversions and every drawing call down to DrawPicture have empty bodies,
    // so their pointer arguments are left unchanged and nothing is drawn.
    void ClientToPage(double*, double*) override {}
    void PageToClient(double*, double*) override {}
    void DrawLine(unsigned long, double, double, double, double, int) override {}
    void DrawRect(unsigned long, double, double, double, double, int) override {}
    void DrawSolidRect(unsigned long, double, double, double, double) override {}
    void DrawPolyline(unsigned long, double*, int, int) override {}
    void DrawText(unsigned long, double, double, const char*, const char*, int) override {}
    void DrawPointer(double, double) override {}
    void DrawPen(double, double) override {}
    void DrawNurbc(unsigned long, double*, int, int) override {}
    void DrawDashLine(unsigned long, double, double, double, double, int) override {}
    void DrawArrowLine(unsigned long, double, double, double, double, int) override {}
    void DrawEllipse(unsigned long, double, double, double, double, int) override {}
    void DrawArrow(double, double) override {}
    void DrawPicture(double, double, double, double, char*, double, double) override {}
    // This setter and the getter below read and write m_bAnniSave directly; the flag starts false.
    void SetAnniSaveFlg(bool save) override { m_bAnniSave = save; }
    bool GetAnniSaveFlg() override { return m_bAnniSave; }
    // Answers with m_bAutoPlay, which starts false.
    bool GetAutoTrigger() override { return m_bAutoPlay; }

    // Open, close and draw.
    bool DelayBufferOpen();
    void DelayBufferClose();
    void CallDraw(void* context, int, int, int, int);
    void PrintAllTexture();
    void PrintAllCharcter();

    // Animation XML and catalogue.
    bool ParseMovieXml(std::string& xml);
    void ParseClipFirstVisible();
    void ParseMovieClipInfo();
    void CalcRootSpeed();
    void CalcClipSpeed(SwfPlayerClip* clip);
    // These catalogue tests are static, so they judge an effect by its name alone and need no
    // player instance or open page.
    static bool IsEntranceAnim(const char* name);
    static bool IsEmphasisAnim(const char* name);
    static bool IsPathAnim(const char* name);
    static bool IsPathAnimWithArc(const char* name);
    static bool IsPathAnimAlreadyBSpline(const char* name);
    // Both registries are std::set, so registering a name twice keeps a single entry, and a lookup
    // matches only the whole string, case included.
    bool IsRegisteredRootType(const std::string& name) const { return m_setRootType.count(name) != 0; }
    bool IsRegisteredClipType(const std::string& name) const { return m_setClipType.count(name) != 0; }
    void RegisteredRootType(const std::string& name) { m_setRootType.insert(name); }
    void RegisteredClipType(const std::string& name) { m_setClipType.insert(name); }

    // Steps, groups and clock.
    void CalcClipStep();
    void CalcGroupClipMap();
    void GotoGroup(int group, bool animated);
    int GetGroupCount();
    int GetGroupByStep(int frame);
    int GetStepBeginByGroup(int head);
    int GetStepEndByGroup(int head);
    int NextGroup();
    int PrevGroup();
    void CallSetTimer();
    void CallKillTimer();
    // Reports m_bTimerRunning, which starts false.
    bool IsTimerRunning() const { return m_bTimerRunning; }
    void TestAutoTrigger();

    // Per-frame display.
    void ProcessChangeForDraw();
    // The name is taken by value, so the callee works on its own copy of the string.
    void Calc_DisplayInfo(int index, std::string name, display_info* info);
    std::string PosAndVisibleStr();
    // Declared const, so working out the resting display changes neither the player nor the clip
    // passed in.
    display_info RestingDisplay(const SwfPlayerClip* clip) const;

    // Slide transitions.
    void BuildRootMask();
    // The two draw calls mirror the two SwfMaskShape kinds: one takes a box by two corners, the
    // other a strip of count points with components floats each.
    void DrawMaskBox(void* context, float xa, float ya, float xb, float yb);
    void DrawMaskVector(void* context, const float* points, int components, int count);
    void BuildMask_BlindsVertical(float x0, float y0, float x1, float y1, float p);
    void BuildMask_BlindsHorizontal(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CheckerboardAcross(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CheckerboardDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverUp(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverLeft(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverRight(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverLeftUp(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverLeftDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverRightUp(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CoverRightDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_BoxOut(float x0, float y0, float x1, float y1, float p);
    void BuildMask_BoxIn(float x0, float y0, float x1, float y1, float p);
    void BuildMask_SplitHorizontalIn(float x0, float y0, float x1, float y1, float p);
    void BuildMask_SplitHorizontalOut(float x0, float y0, float x1, float y1, float p);
    void BuildMask_SplitVerticalIn(float x0, float y0, float x1, float y1, float p);
    void BuildMask_SplitVerticalOut(float x0, float y0, float x1, float y1, float p);
    void BuildMask_Wedge(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CombHorizontal(float x0, float y0, float x1, float y1, float p);
    void BuildMask_CombVertical(float x0, float y0, float x1, float y1, float p);
    void BuildMask_Dissolve(float x0, float y0, float x1, float y1, float p);
    void BuildMask_RandomBarsHorizontal(float x0, float y0, float x1, float y1, float p);
    void BuildMask_RandomBarsVertical(float x0, float y0, float x1, float y1, float p);
    void BuildMask_StripsLeftDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_StripsLeftUp(float x0, float y0, float x1, float y1, float p);
    void BuildMask_StripsRightDown(float x0, float y0, float x1, float y1, float p);
    void BuildMask_StripsRightUp(float x0, float y0, float x1, float y1, float p);
    void BuildMask_Wheel1Spoke(float x0, float y0, float x1, float y1, float p);
    void BuildMask_Wheel2Spokes(float x0, float y0, float x1, float y1, float p);

    // Clip effects: the dispatcher and the looks.
    void BuildClipMask(SwfPlayerClip* clip);
    using MaskBuilder = void (SwfPlayerImpl::*)(display_info*, float, float, float, float, float, float,
                                                const std::string&, float);
    // These looks share the MaskBuilder member-pointer signature (record, four corner floats, two
    // further floats, a direction string and p), so any of them can be held in one MaskBuilder
    // value; the looks from Wedge onward have other parameter lists and cannot be stored as a
    // MaskBuilder directly.
    void BuildClip_RandomBars(display_info*, float x0, float y0, float x1, float y1, float, float,
                              const std::string& direction, float p);
    void BuildClip_Plus(display_info*, float x0, float y0, float x1, float y1, float, float,
                        const std::string& direction, float p);
    void BuildClip_Dissolve(display_info*, float x0, float y0, float x1, float y1, float, float,
                            const std::string&, float p);
    void BuildClip_Strips(display_info*, float x0, float y0, float x1, float y1, float, float,
                          const std::string& direction, float p);
    void BuildClip_Checkerboard(display_info*, float x0, float y0, float x1, float y1, float, float,
                                const std::string& direction, float p);
    void BuildClip_Box(display_info*, float x0, float y0, float x1, float y1, float, float,
                       const std::string& direction, float p);
    void BuildClip_Blinds(display_info*, float x0, float y0, float x1, float y1, float, float,
                          const std::string& direction, float p);
    void BuildClip_Split(display_info*, float x0, float y0, float x1, float y1, float, float,
                         const std::string& direction, float p);
    void BuildClip_Wipe(display_info*, float x0, float y0, float x1, float y1, float, float,
                        const std::string& direction, float p);
    void BuildClip_Diamond(display_info*, float x0, float y0, float x1, float y1, float, float,
                           const std::string& direction, float p);
    void BuildClip_Circle(display_info*, float x0, float y0, float x1, float y1, float, float,
                          const std::string& direction, float p);
    // The extra bool exit sits before p, so this signature differs from MaskBuilder.
    void BuildClip_Wedge(display_info*, float x0, float y0, float x1, float y1, float, float,
                         const std::string&, bool exit, float p);
    // Adds an int spokes ahead of exit; the slide covers instead have separate
    // BuildMask_Wheel1Spoke and BuildMask_Wheel2Spokes builders.
    void BuildClip_Wheel(display_info*, float x0, float y0, float x1, float y1, float, float,
                         const std::string&, int spokes, bool exit, float p);
    void BuildClip_Peek(display_info* record, float x0, float y0, float x1, float y1, float, float,
                        const std::string& direction, float p);
    // Fly, Zoom and FadedZoom name both extra floats W and H; RiseUp, CenterRevolve and ArcUp name
    // only H; the other MaskBuilder looks leave both unnamed.
    void BuildClip_Fly(display_info* record, float x0, float y0, float x1, float y1, float W, float H,
                       const std::string& direction, float p);
    void BuildClip_Zoom(display_info* record, float x0, float y0, float x1, float y1, float W, float H,
                        const std::string& direction, float p);
    void BuildClip_FadedZoom(display_info* record, float x0, float y0, float x1, float y1, float W, float H,
                             const std::string& direction, float p);
    void BuildClip_Swivel(display_info* record, float x0, float y0, float x1, float y1, float, float,
                          const std::string& direction, float p);
    void BuildClip_FadedSwivel(display_info* record, float x0, float y0, float x1, float y1, float, float,
                               const std::string&, float p);
    // Ascend and Descend name only the two y coordinates and leave the x ones unnamed.
    void BuildClip_Ascend(display_info* record, float, float y0, float, float y1, float, float,
                          const std::string&, float p);
    void BuildClip_Descend(display_info* record, float, float y0, float, float y1, float, float,
                           const std::string&, float p);
    void BuildClip_Spinner(display_info* record, float x0, float y0, float x1, float y1, float, float,
                           const std::string&, float p);
    void BuildClip_Expand(display_info* record, float x0, float y0, float x1, float y1, float, float,
                          const std::string&, float p);
    void BuildClip_GrowAndTurn(display_info* record, float x0, float y0, float x1, float y1, float, float,
                               const std::string&, float p);
    void BuildClip_Stretch(display_info* record, float x0, float y0, float x1, float y1, float, float,
                           const std::string& direction, float p);
    void BuildClip_RiseUp(display_info* record, float, float y0, float, float, float, float H,
                          const std::string&, float p);
    void BuildClip_Stretchy(display_info* record, float x0, float y0, float x1, float y1, float, float,
                            const std::string&, float p);
    void BuildClip_CenterRevolve(display_info* record, float, float, float, float, float, float H,
                                 const std::string&, float p);
    void BuildClip_ArcUp(display_info* record, float, float y0, float, float y1, float, float H,
                         const std::string&, float p);
    void BuildClip_Pinwheel(display_info* record, float x0, float y0, float x1, float y1, float, float,
                            const std::string&, float p);
    // GrowShrink, Spin and FlashBulb take numeric values in place of the direction string.
    void BuildClip_GrowShrink(display_info* record, float x0, float y0, float x1, float y1, float, float,
                              float fx, float fy, float X, float Y, float p);
    void BuildClip_Spin(display_info* record, float x0, float y0, float x1, float y1, float start, float,
                        float angle, float p);
    void BuildClip_FlashBulb(display_info* record, float x0, float y0, float x1, float y1, float, float,
                             float fx, float fy, float X, float Y, float r, float g, float b, float p);
    // The colour looks take only the record, a colour triple and p, with no geometry.
    void BuildClip_Lighten(display_info* record, float r, float g, float b, float p);
    void BuildClip_Darken(display_info* record, float r, float g, float b, float p);
    void BuildClip_ComplementaryColor(display_info* record, float r, float g, float b, float p);
    void BuildClip_ComplementaryColor2(display_info* record, float r, float g, float b, float p);
    void BuildClip_Desaturate(display_info* record, float r, float g, float b, float p);
    void BuildClip_ContrastingColor(display_info* record, float r, float g, float b, float p);
    void BuildClip_Fade(display_info* record, float, float, float, float, float, float, const std::string&,
                        float p);
    void BuildClip_Appear(display_info* record, float, float, float, float, float, float, const std::string&,
                          float p);
    void BuildClip_Flash(display_info* record, float, float, float, float, float, float, const std::string&,
                         float p);
    void BuildClip_Transparency(display_info* record, float value, float, float, float, float);
    // Empty body: a call leaves the record exactly as it was.
    void BuildClip_BrushOnUnderline(display_info*, float, float, float, float, float, float, float, float,
                                    float, float, float, float) {}

    // Motion paths.
    void BsplinePaths();
    // The path is passed by non-const reference, so these path routines are allowed to change the
    // caller's points.
    void BuildClip_Path(display_info* record, std::vector<PathPoint>& path, int f, int D, const char* name);
    void Calc_PathStraight(display_info* record, std::vector<PathPoint>& path, int D);
    void Calc_PathArc(display_info* record, std::vector<PathPoint>& path, int D);
    void BuildClip_PathSpring(display_info* record, std::vector<PathPoint>& path, int D);
    void BuildClip_PathHeartbeat(display_info* record, std::vector<PathPoint>& path, int D);
    void BuildClip_PathCommon(display_info* record, std::vector<PathPoint>& path, int index);

    // Effect colour of an emphasis colour effect: false when there is none.
    static bool EffectColor(const SwfPlayerClip* clip, float rgb[3]);

    // Registered names.
    std::set<std::string> m_setRootType;
    // Clip-effect names added by RegisteredClipType and tested by IsRegisteredClipType, kept apart
    // from the slide names in m_setRootType.
    std::set<std::string> m_setClipType;
    // The slide and its effects.
    std::string m_strRootType;
    std::string m_strRootSpeed;
    std::vector<SwfPlayerClip*> m_vecClip;
    std::vector<SwfPlayerClip*> m_vecGroupHead;
    // One name maps to a vector, so several effects that share a movie clip name are kept together
    // under that name.
    std::map<std::string, std::vector<SwfPlayerClip*>> m_mapClipByName;
    bool m_bAutoPlay = false;
    int m_nStepMovie = 0;
    int m_nStepEnter = 0;
    int m_nStepBegin = 0;
    int m_nStepEnd = 0;
    int m_nStepCur = 0;
    // Two int-to-int maps, one for each direction of lookup between clip and group numbers.
    std::map<int, int> m_mapClipByGroup;
    std::map<int, int> m_mapGroupByClip;
    // Slide-cover shapes and clip-effect shapes are kept in separate lists, each entry a
    // SwfMaskShape box or strip.
    std::vector<SwfMaskShape> m_vecRootMask;
    std::vector<SwfMaskShape> m_vecClipMask;
    std::map<std::string, bool> m_mapFirstVisible;
    std::map<std::string, bool> m_mapVisible;
    bool m_bDrawRequested = false;
    bool m_bPrintTexture = false;
    bool m_bFreeTexture = false;
    bool m_bAnniSave = false;
    bool m_bTimerRunning = false;
    SwfPlayerSink* m_pSink = nullptr;
    int m_nBkRed = 0;
    int m_nBkGreen = 0;
    int m_nBkBlue = 0;
    float m_fViewX = 0;
    float m_fViewY = 0;
    // Until SetViewPort is called, the view is 400 by 300 with its corner at the origin.
    float m_fViewWidth = 400;
    float m_fViewHeight = 300;
    // Raw engine pointers that start null.
    movie_def_impl* m_pMovieDef = nullptr;
    movie_root* m_pMovieRoot = nullptr;
    render_handler* m_pRender = nullptr;
    // Both flags start false; according to the notes at the head of this header, a picture page is
    // shown through the built-in page g_BlankSwf.
    bool m_bJpegPage = false;
    bool m_bBmpPage = false;
    // A std::string can hold bytes of any value, zeros included, and it keeps its own length.
    std::string m_strSwfData;
    std::string m_strXmlData;
    bool m_bFileLoad = false;
    int m_nId = 0;
    std::string m_strBuildStamp;
    int m_nVersion = 0;
    int m_nOrgWidth = 0;
    int m_nOrgHeight = 0;
    int m_nLimitTextureCount = 0;

private:
    // The only private members of the class.
    void ClearAnimation();
    void DrawCovers();
};

// The dissolve order: each of 0 .. 1023 once, read as 32 rows of 32 cells.
extern const std::array<int, 1024> g_RandomTab;
// The built-in page that shows a picture (generated at build time).
extern const unsigned char g_BlankSwf[];
// g_BlankSwf is declared with no bound, so sizeof cannot give its length; this count is the only
// size this header offers for it.
extern const int g_BlankSwfSize;
// The layer an open page hides once its movie exists (none of ours has it).
extern const char* const g_MarkerLayerName;
