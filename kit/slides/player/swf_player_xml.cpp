// The animation XML beside a page, the effect catalogue and the effects'
// lengths, the clips' first visibility, and the binding of effects to the
// page's named layers.
#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "core/base/util/xml_depth.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/swf/display_list.h"
#include "kit/slides/swf/movie_root.h"

namespace {

using NameSet = std::set<std::string_view>;

// A null name counts as absent. The null check comes first because a string_view cannot be built
// from a null pointer.
bool InSet(const NameSet& set, const char* name) {
    return name && set.count(name) != 0;
}

// Text of the first child element of that name, or null.
const char* ChildText(const TiXmlElement* parent, const char* name) {
    // The parent must not be null. Only the first child of that name is read, so later duplicates
    // are ignored. An element with no text child also gives null.
    const TiXmlElement* e = parent->FirstChildElement(name);
    return e ? e->GetText() : nullptr;
}

// Missing text reads as 0, and so does text that strtod cannot parse. Trailing characters are
// ignored, so "1.5s" reads as 1.5.
float Number(const char* text) {
    return text ? static_cast<float>(std::strtod(text, nullptr)) : 0.0f;
}

// Null text gives 0. Values outside int range are clamped rather than truncated, so "3000000000"
// gives INT_MAX wherever long is wider than int.
int Integer(const char* text) {
    if (!text) {
        return 0;
    }
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Up to `count` numbers separated by commas in the first 127 characters;
// returns how many commas were seen (at most count - 1 matter).
int CommaNumbers(const char* text, float* out, int count) {
    // The text must not be null. The copy bounds the scan to 127 characters. Entries after the
    // last number read keep the caller's values: "5" with count 3 writes out[0] = 5, leaves out[1]
    // and out[2] alone, and returns 0. "1,2,3" with count 2 writes 1 and 2 and returns 2.
    char buf[128];
    std::strncpy(buf, text, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    int commas = 0;
    char* at = buf;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(std::strtod(at, nullptr));
        char* comma = std::strchr(at, ',');
        if (!comma) {
            break;
        }
        ++commas;
        at = comma + 1;
    }
    return commas;
}

float QuantiseOpacity(float v) {
    if (v < 0.25f) {
        return 0.0f;
    }
    if (v < 0.5f) {
        return 0.6f;
    }
    if (v < 0.75f) {
        return 0.7f;
    }
    if (v < 1.0f) {
        return 0.8f;
    }
    return 1.0f;
}

// Returns a clip made with new; ParseMovieXml stores it in m_vecClip. Absent elements leave the
// clip's defaults, except m_nAmount and m_fRotationTo, which are always written and read 0 when
// missing. Forever and IsExit become true only on the exact text "true".
SwfPlayerClip* ReadEffect(const TiXmlElement* e) {
    SwfPlayerClip* clip = new SwfPlayerClip();
    if (const char* t = ChildText(e, "MovieClip")) {
        clip->m_strMovieClip = t;
    }
    if (const char* t = ChildText(e, "Trigger")) {
        clip->m_strTrigger = t;
    }
    if (const char* t = ChildText(e, "Type")) {
        clip->m_strType = t;
    }
    if (const char* t = ChildText(e, "Direction")) {
        clip->m_strDirection = t;
    }
    if (const char* t = ChildText(e, "Speed")) {
        clip->m_strSpeed = t;
    }
    if (const char* t = ChildText(e, "Forever")) {
        clip->m_bForever = std::strcmp(t, "true") == 0;
    }
    if (const char* t = ChildText(e, "IsExit")) {
        clip->m_bIsExit = std::strcmp(t, "true") == 0;
    }
    clip->m_nAmount = Integer(ChildText(e, "Amount"));
    if (const TiXmlElement* path = e->FirstChildElement("path")) {
        for (const TiXmlElement* pt = path->FirstChildElement("point"); pt;
             pt = pt->NextSiblingElement("point")) {
            const char* t = pt->GetText();
            // A point with no comma is skipped rather than added as (n, 0).
            if (!t || !std::strchr(t, ',')) {
                continue;
            }
            float xy[2] = {0, 0};
            CommaNumbers(t, xy, 2);
            clip->m_vecPath.push_back(PathPoint{xy[0], xy[1]});
        }
    }
    if (const char* t = ChildText(e, "scaleto")) {
        float xy[2] = {0, 0};
        // At least one comma is needed, so "1.5" alone is ignored while "1.5,2" sets both scales.
        if (CommaNumbers(t, xy, 2) >= 1) {
            clip->m_fScaleToX = xy[0];
            clip->m_fScaleToY = xy[1];
        }
    }
    clip->m_fRotationTo = Number(ChildText(e, "rotationto"));
    // Both colour names share one parser. Each needs at least two commas, so three components:
    // "255,0" is rejected and leaves the clip's colour unchanged.
    for (const char* name : {"ForeColor", "FontColor"}) {
        const char* t = ChildText(e, name);
        float rgb[3] = {0, 0, 0};
        if (t && CommaNumbers(t, rgb, 3) >= 2) {
            float* dst = std::strcmp(name, "ForeColor") == 0 ? clip->m_fForeColor : clip->m_fFontColor;
            dst[0] = rgb[0];
            dst[1] = rgb[1];
            dst[2] = rgb[2];
        }
    }
    if (const TiXmlElement* set = e->FirstChildElement("Set")) {
        const char* type = ChildText(set, "Type");
        const char* to = ChildText(set, "To");
        // Only an Opacity Set is used, and only its first Set element. The To value is snapped to
        // the five levels of QuantiseOpacity.
        if (type && std::strcmp(type, "Opacity") == 0 && to) {
            clip->m_fOpacityTo = QuantiseOpacity(Number(to));
        }
    }
    return clip;
}

} // namespace

// Names come from a set built once, on the first call. A name is compared by its characters, so
// the test is exact and case-sensitive. ParseClipFirstVisible uses this test to decide which clips
// start hidden.
bool SwfPlayerImpl::IsEntranceAnim(const char* name) {
    static const NameSet kNames = {
        "Appear",   "Fly",      "Blinds",        "Box",        "Checkerboard",  "Circle",      "Crawl",
        "Diamond",  "Dissolve", "Fade",          "FlashOnce",  "Peek",          "Plus",        "RandomBars",
        "Spiral",   "Split",    "Stretch",       "Strips",     "Swivel",        "Wedge",       "Wheel",
        "Wipe",     "Zoom",     "RandomEffects", "Boomerang",  "Bounce",        "ColorReveal", "Credits",
        "EaseIn",   "Float",    "GrowAndTurn",   "LightSpeed", "Pinwheel",      "RiseUp",      "Swish",
        "ThinLine", "Unfold",   "Whip",          "Ascend",     "CenterRevolve", "FadedSwivel", "Descend",
        "Sling",    "Spinner",  "Stretchy",      "Zip",        "ArcUp",         "FadedZoom",   "Glide",
        "Expand",   "Flip"};
    return InSet(kNames, name);
}

// CalcClipSpeed checks this set before the path set, so a name found here always gets the emphasis
// step count.
bool SwfPlayerImpl::IsEmphasisAnim(const char* name) {
    static const NameSet kNames = {"Shimmer",
                                   "Fold",
                                   "ChangeFillColor",
                                   "ChangeFont",
                                   "ChangeFontColor",
                                   "ChangeFontSize",
                                   "ChangeFontStyle",
                                   "GrowShrink",
                                   "ChangeLineColor",
                                   "Spin",
                                   "Transparency",
                                   "BoldFlash",
                                   "Blast",
                                   "BoldReveal",
                                   "BrushOnColor",
                                   "BrushOnUnderline",
                                   "ColorBlend",
                                   "ColorWave",
                                   "ComplementaryColor",
                                   "ComplementaryColor2",
                                   "ContrastingColor",
                                   "Darken",
                                   "Desaturate",
                                   "FlashBulb",
                                   "Flicker",
                                   "GrowWithColor",
                                   "Lighten",
                                   "StyleEmphasis",
                                   "Teeter",
                                   "VerticalGrow",
                                   "Wave",
                                   "MediaPlay",
                                   "MediaPause",
                                   "MediaStop",
                                   "Flash"};
    return InSet(kNames, name);
}

// "Custom" counts as a path effect alongside the named path shapes.
bool SwfPlayerImpl::IsPathAnim(const char* name) {
    static const NameSet kNames = {"PathCircle",
                                   "PathRightTriangle",
                                   "PathDiamond",
                                   "PathHexagon",
                                   "Path5PointStar",
                                   "PathCrescentMoon",
                                   "PathSquare",
                                   "PathTrapezoid",
                                   "PathHeart",
                                   "PathOctagon",
                                   "Path6PointStar",
                                   "PathFootball",
                                   "PathEqualTriangle",
                                   "PathParallelogram",
                                   "PathPentagon",
                                   "Path4PointStar",
                                   "Path8PointStar",
                                   "PathTeardrop",
                                   "PathPointyStar",
                                   "PathCurvedSquare",
                                   "PathCurvedX",
                                   "PathVerticalFigure8",
                                   "PathCurvyStar",
                                   "PathLoopdeLoop",
                                   "PathBuzzsaw",
                                   "PathHorizontalFigure8",
                                   "PathPeanut",
                                   "PathFigure8Four",
                                   "PathNeutron",
                                   "PathSwoosh",
                                   "PathBean",
                                   "PathPlus",
                                   "PathInvertedTriangle",
                                   "PathInvertedSquare",
                                   "PathLeft",
                                   "PathTurnRight",
                                   "PathArcDown",
                                   "PathZigzag",
                                   "PathSCurve2",
                                   "PathSineWave",
                                   "PathBounceLeft",
                                   "PathDown",
                                   "PathTurnUp",
                                   "PathArcUp",
                                   "PathHeartbeat",
                                   "PathSpiralRight",
                                   "PathWave",
                                   "PathCurvyLeft",
                                   "PathDiagonalDownRight",
                                   "PathTurnDown",
                                   "PathArcLeft",
                                   "PathFunnel",
                                   "PathSpring",
                                   "PathBounceRight",
                                   "PathSpiralLeft",
                                   "PathDiagonalUpRight",
                                   "PathTurnUpRight",
                                   "PathArcRight",
                                   "PathSCurve1",
                                   "PathDecayingWave",
                                   "PathCurvyRight",
                                   "PathStairsDown",
                                   "PathUp",
                                   "PathRight",
                                   "Custom"};
    return InSet(kNames, name);
}

// Every name here also appears in IsPathAnim's set.
bool SwfPlayerImpl::IsPathAnimWithArc(const char* name) {
    static const NameSet kNames = {"PathCircle",
                                   "PathCrescentMoon",
                                   "PathHeart",
                                   "PathFootball",
                                   "PathTeardrop",
                                   "PathPointyStar",
                                   "PathCurvedSquare",
                                   "PathCurvedX",
                                   "PathVerticalFigure8",
                                   "PathCurvyStar",
                                   "PathLoopdeLoop",
                                   "PathBuzzsaw",
                                   "PathHorizontalFigure8",
                                   "PathPeanut",
                                   "PathFigure8Four",
                                   "PathNeutron",
                                   "PathSwoosh",
                                   "PathBean",
                                   "PathPlus",
                                   "PathTurnRight",
                                   "PathArcDown",
                                   "PathSCurve2",
                                   "PathSineWave",
                                   "PathBounceLeft",
                                   "PathTurnUp",
                                   "PathArcUp",
                                   "PathSpiralRight",
                                   "PathWave",
                                   "PathCurvyLeft",
                                   "PathTurnDown",
                                   "PathArcLeft",
                                   "PathFunnel",
                                   "PathSpring",
                                   "PathBounceRight",
                                   "PathSpiralLeft",
                                   "PathTurnUpRight",
                                   "PathArcRight",
                                   "PathSCurve1",
                                   "PathDecayingWave",
                                   "PathCurvyRight",
                                   "Custom"};
    return InSet(kNames, name);
}

// A plain membership test against its own name list; names such as PathInvertedTriangle are here
// but not in the arc set.
bool SwfPlayerImpl::IsPathAnimAlreadyBSpline(const char* name) {
    static const NameSet kNames = {
        "PathInvertedTriangle", "PathInvertedSquare", "PathCurvedX",    "PathLoopdeLoop",  "PathPeanut",
        "PathFigure8Four",      "PathNeutron",        "PathSwoosh",     "PathSineWave",    "PathWave",
        "PathFunnel",           "PathSpring",         "PathBounceLeft", "PathBounceRight", "PathSpiralLeft",
        "PathSpiralRight",      "PathCurvyLeft",      "PathCurvyRight", "Custom"};
    return InSet(kNames, name);
}

// Returns false only when the depth check or TinyXML parsing fails. A document with no slide, or a
// slide with no animations, is accepted and adds no clips.
bool SwfPlayerImpl::ParseMovieXml(std::string& xml) {
    log_str(this, false, "(%d)zarvo Parse XML", m_nId);
    // Broken UTF-8 is repaired and deep nesting refused before TinyXML
    // reads the text: it reads past the end of some invalid sequences, and
    // takes one stack frame per level. The depth is measured on the
    // repaired text, the one TinyXML reads.
    std::string wholeText;
    // `whole` is read until after doc.Parse, so wholeText stays in scope that long, since the
    // returned text may be stored there.
    const char* whole = qvWholeUTF8(xml, wholeText);
    if (!XmlDepthWithin(whole)) {
        log_str(this, true, "(%d)zarvo XML nested deeper than %d levels or unreadable", m_nId, kXmlMaxDepth);
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(whole);
    if (doc.Error()) {
        log_str(this, true, "(%d)zarvo Parse XML errorCode(%d) row(%d) col(%d)", m_nId, doc.ErrorId(),
                doc.ErrorRow(), doc.ErrorCol());
        return false;
    }
    // The slide is taken either as the root element or from conf, then module, then docpage, then
    // slide. Only the first element at each level is followed.
    const TiXmlElement* first = doc.FirstChildElement();
    const TiXmlElement* slide = nullptr;
    if (first && first->ValueStr() == "conf") {
        const TiXmlElement* module = first->FirstChildElement("module");
        const TiXmlElement* docpage = module ? module->FirstChildElement("docpage") : nullptr;
        slide = docpage ? docpage->FirstChildElement("slide") : nullptr;
    } else if (first && first->ValueStr() == "slide") {
        slide = first;
    }
    if (!slide) {
        return true;
    }
    // The type is stored before the speed is handled, so that CalcRootSpeed sees it when it checks
    // registration.
    if (const char* type = slide->Attribute("type")) {
        m_strRootType = type;
    }
    // Without a Speed attribute CalcRootSpeed is not called here, and m_nStepEnter keeps its
    // earlier value.
    if (slide->Attribute("Speed")) {
        // Whatever the word, the slide's own speed is played as the fastest.
        m_strRootSpeed = "VeryFast";
        CalcRootSpeed();
    }
    const TiXmlElement* animations = slide->FirstChildElement("animations");
    if (!animations) {
        return true;
    }
    // Effects are numbered from 1 in document order; the third Effect gets 3. The logs and
    // Calc_DisplayInfo identify clips by this index.
    int index = 0;
    for (const TiXmlElement* e = animations->FirstChildElement("Effect"); e;
         e = e->NextSiblingElement("Effect")) {
        SwfPlayerClip* clip = ReadEffect(e);
        clip->m_nIndex = ++index;
        m_vecClip.push_back(clip);
    }
    return true;
}

// An unregistered root type gives 0 steps. Otherwise the speed word picks the step count, and any
// other word gives 8. Since ParseMovieXml always sets "VeryFast", a registered type gets 1 there.
void SwfPlayerImpl::CalcRootSpeed() {
    if (!IsRegisteredRootType(m_strRootType)) {
        m_nStepEnter = 0;
        return;
    }
    const std::string& s = m_strRootSpeed;
    m_nStepEnter = s == "VeryFast" ? 1 : s == "Fast" ? 8 : s == "Normal" ? 16 : s == "Slow" ? 24 : 8;
}

// The order of the checks decides the result. An unregistered type always gives 4, and emphasis
// always gives 8 whatever the speed. Path effects give 24 for Slow, 32 for VerySlow and 16 for
// anything else, so a VeryFast path still takes 16. Other registered types use the full table with
// 16 as the default. For example, a registered "Fly" at "Fast" gets 8, while "Spin" at "Slow" gets
// 8.
void SwfPlayerImpl::CalcClipSpeed(SwfPlayerClip* clip) {
    const std::string& s = clip->m_strSpeed;
    if (!IsRegisteredClipType(clip->m_strType)) {
        clip->m_nStepSum = 4;
    } else if (IsEmphasisAnim(clip->m_strType.c_str())) {
        clip->m_nStepSum = 8;
    } else if (IsPathAnim(clip->m_strType.c_str())) {
        clip->m_nStepSum = s == "Slow" ? 24 : s == "VerySlow" ? 32 : 16;
    } else {
        clip->m_nStepSum = s == "VeryFast"   ? 4
                           : s == "Fast"     ? 8
                           : s == "Normal"   ? 16
                           : s == "Slow"     ? 24
                           : s == "VerySlow" ? 32
                                             : 16;
    }
}

// Must run after ParseMovieXml has filled m_vecClip. Every named clip starts visible. Then only
// the first effect of each name decides. If that effect is an entrance, the clip starts hidden
// unless the effect is marked IsExit. A clip whose effects are Spin then Fly stays visible, while
// one that starts with a non-exit Fly starts hidden.
void SwfPlayerImpl::ParseClipFirstVisible() {
    for (SwfPlayerClip* clip : m_vecClip) {
        m_mapFirstVisible[clip->m_strMovieClip] = true;
    }
    std::set<std::string> seen;
    for (SwfPlayerClip* clip : m_vecClip) {
        if (!seen.insert(clip->m_strMovieClip).second) {
            continue;
        }
        if (IsEntranceAnim(clip->m_strType.c_str())) {
            m_mapFirstVisible[clip->m_strMovieClip] = clip->m_bIsExit;
        }
    }
    // The current visibility starts as a copy of the first visibility.
    m_mapVisible = m_mapFirstVisible;
    log_str(this, false, "(%d)zarvo ParseClipFirstVisible %s", m_nId, PosAndVisibleStr().c_str());
}

namespace {

// Region and translation values are divided by 20, the SWF twips-per-pixel factor. The matrix's
// scale and rotation terms are printed as they are. The third and fourth region values are logged
// as width and height.
void LogClipLines(SwfPlayerImpl* player, const SwfPlayerClip* c) {
    const int id = player->m_nId;
    log_str(player, false,
            "(%d)zarvo \t Clip[%d] range (%0.3f, %0.3f) - (%0.3f, %0.3f) (%s) - (%s)/(%s)/(%s)/(%s)", id,
            c->m_nIndex, c->m_fRgn[0] / 20, c->m_fRgn[1] / 20, (c->m_fRgn[2] - c->m_fRgn[0]) / 20,
            (c->m_fRgn[3] - c->m_fRgn[1]) / 20, c->m_strMovieClip.c_str(), c->m_strType.c_str(),
            c->m_strDirection.c_str(), c->m_strSpeed.c_str(), c->m_strTrigger.c_str());
    const swf_matrix& m = c->m_info.m_matrix;
    log_str(player, false, "(%d)zarvo \t\t matrix [%0.3f   %0.3f   %0.3f]   ", id, m.m_[0][0], m.m_[0][1],
            m.m_[0][2] / 20);
    log_str(player, false, "(%d)zarvo \t\t        [%0.3f   %0.3f   %0.3f]   ", id, m.m_[1][0], m.m_[1][1],
            m.m_[1][2] / 20);
    const swf_cxform& cx = c->m_info.m_color_transform;
    log_str(player, false, "(%d)zarvo \t\t cxform [%0.3f   %0.3f   %0.3f   %0.3f]   ", id, cx.m_[0][0],
            cx.m_[1][0], cx.m_[2][0], cx.m_[3][0]);
    log_str(player, false, "(%d)zarvo \t\t        [%0.3f   %0.3f   %0.3f   %0.3f]   ", id, cx.m_[0][1],
            cx.m_[1][1], cx.m_[2][1], cx.m_[3][1]);
}

// Only reads the grouping: each group head and its items, then each of its rows and that row's
// items.
void LogGroupListing(SwfPlayerImpl* player) {
    const int id = player->m_nId;
    auto items = [&](const SwfPlayerClip* row) {
        for (const SwfPlayerClip* item : row->m_vecItem) {
            log_str(player, false, "(%d)zarvo \t\t\tItem_[%d]\t stepSum(%2d)            \tfrom_to(%d - %d)",
                    id, item->m_nIndex, item->m_nStepSum, item->m_nFrom, item->m_nTo);
        }
    };
    for (const SwfPlayerClip* head : player->m_vecGroupHead) {
        log_str(player, false, "(%d)zarvo \tGroupHead____[%d]\t stepSum(%2d)-(%2d)-(%2d)  \tfrom_to(%d - %d)",
                id, head->m_nIndex, head->m_nStepSum, head->m_nRowSum, head->m_nGroupSum, head->m_nFrom,
                head->m_nTo);
        items(head);
        for (const SwfPlayerClip* row : head->m_vecRow) {
            log_str(player, false,
                    "(%d)zarvo \t\tRowHead__[%d]\t stepSum(%2d)-(%2d)        \tfrom_to(%d - %d)", id,
                    row->m_nIndex, row->m_nStepSum, row->m_nRowSum, row->m_nFrom, row->m_nTo);
            items(row);
        }
    }
}

} // namespace

// Does nothing without a movie root. The display-list log stops after the first 21 entries.
void SwfPlayerImpl::ParseMovieClipInfo() {
    if (!m_pMovieRoot) {
        return;
    }
    if (display_list* dl = m_pMovieRoot->get_my_layer_dlist()) {
        const int count = dl->get_character_count();
        log_str(this, false, "(%d)zarvo display_object_info sum = (%d)", m_nId, count);
        for (int i = 0; i < count && i <= 20; ++i) {
            display_object_info* info = dl->get_display_object(i);
            character* ch = info ? info->m_character : nullptr;
            if (ch) {
                log_str(this, false,
                        "(%d)zarvo \t display_object_info[%d] character(%s) depth(%d) clip_depth(%d)", m_nId,
                        i + 1, ch->get_name(), ch->get_depth(), ch->get_clip_depth());
            }
        }
    }
    log_str(this, false, "(%d)zarvo rootType = (%s)", m_nId, m_strRootType.c_str());
    log_str(this, false, "(%d)zarvo rootSpeed = (%s)", m_nId, m_strRootSpeed.c_str());
    // The map is rebuilt from scratch. It holds only names with two or more effects, in index
    // order. Clips A, B, A give A mapped to the first and third clips, and B left out.
    m_mapClipByName.clear();
    for (size_t i = 0; i < m_vecClip.size(); ++i) {
        SwfPlayerClip* first = m_vecClip[i];
        // A name that is already grouped was fully collected when it first appeared, so its later
        // occurrences are skipped.
        if (m_mapClipByName.count(first->m_strMovieClip)) {
            continue;
        }
        for (size_t j = i + 1; j < m_vecClip.size(); ++j) {
            if (m_vecClip[j]->m_strMovieClip != first->m_strMovieClip) {
                continue;
            }
            std::vector<SwfPlayerClip*>& list = m_mapClipByName[first->m_strMovieClip];
            if (list.empty()) {
                list.push_back(first);
            }
            list.push_back(m_vecClip[j]);
        }
    }
    // Clips with no layer of their name keep their display info and region unchanged.
    for (SwfPlayerClip* clip : m_vecClip) {
        const char* name = clip->m_strMovieClip.c_str();
        const display_info* layer = m_pMovieRoot->get_my_layer_info(name);
        if (!layer) {
            continue;
        }
        // The layer's display info is concatenated into the clip's own, so the clip's info
        // reflects the layer it animates.
        clip->m_info.concatenate(*layer);
        // The clip is logged before and after these steps, so the two listings show what the
        // region and Calc_DisplayInfo changed.
        LogClipLines(this, clip);
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        m_pMovieRoot->get_my_layer_rgn(name, x0, y0, x1, y1);
        clip->m_fRgn[0] = x0;
        clip->m_fRgn[1] = y0;
        clip->m_fRgn[2] = x1;
        clip->m_fRgn[3] = y1;
        // Only names with more than one effect go through Calc_DisplayInfo.
        if (m_mapClipByName.count(clip->m_strMovieClip)) {
            Calc_DisplayInfo(clip->m_nIndex, clip->m_strMovieClip, &clip->m_info);
        }
        LogClipLines(this, clip);
    }
    log_str(this, false, "(%d)zarvo autoPlay = (%s)", m_nId, m_bAutoPlay ? "true" : "false");
    LogGroupListing(this);
    // The movie length becomes the latest m_nTo among the clips, starting from 0, so negative ends
    // are ignored. With no clips the earlier m_nStepMovie is kept.
    if (!m_vecClip.empty()) {
        m_nStepMovie = 0;
        for (const SwfPlayerClip* clip : m_vecClip) {
            if (clip->m_nTo > m_nStepMovie) {
                m_nStepMovie = clip->m_nTo;
            }
        }
    }
    log_str(this, false, "(%d)zarvo stepEnter = (%d)", m_nId, m_nStepEnter);
    log_str(this, false, "(%d)zarvo stepMovie = (%d)", m_nId, m_nStepMovie);
}
