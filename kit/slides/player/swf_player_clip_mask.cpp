// The clip-effect dispatcher: for an effect running at the current frame,
// its progress (backwards for an exit), the exit's swapped direction, the
// look chosen by the effect name, and the masks and record installed on
// the effect's layer.
#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/player/swf_player_math.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"

using namespace swfplayer;

namespace {

// Exchanges a and b and leaves any other direction as it is; for example "Left" becomes "Right".
void Swap(std::string& direction, const char* a, const char* b) {
    if (direction == a) {
        direction = b;
    } else if (direction == b) {
        direction = a;
    }
}

// Invisible for the first half of the effect, plain for the second.
void MidpointCut(display_info& record, float p) {
    // The cut is exact at the half: p 0.49 gives alpha 0 and p 0.5 gives 1.
    record.m_color_transform = AlphaOnly(p < 0.5f ? 0.0f : 1.0f);
}

} // namespace

// Rebuilds the named layer's masks and display record for this clip at m_nStepCur.
void SwfPlayerImpl::BuildClipMask(SwfPlayerClip* clip) {
    // Without a movie root nothing is cleared or installed.
    if (!m_pMovieRoot) {
        return;
    }
    // An entrance counts from m_nFrom and an exit counts back from m_nTo. For a span of 16 to 32
    // at step 20, an entrance has 4 and an exit 12, so p is 0.25 against 0.75.
    const int elapsed = clip->m_bIsExit ? clip->m_nTo - m_nStepCur : m_nStepCur - clip->m_nFrom;
    const std::string type = clip->m_strType;
    std::string direction = clip->m_strDirection;
    const std::string name = clip->m_strMovieClip;
    const float x0 = clip->m_fRgn[0], y0 = clip->m_fRgn[1], x1 = clip->m_fRgn[2], y1 = clip->m_fRgn[3];
    // Movie size in twips (20 per pixel), or 0 when there is no definition.
    const float W = m_pMovieDef ? static_cast<float>(m_pMovieDef->get_width()) * 20 : 0;
    const float H = m_pMovieDef ? static_cast<float>(m_pMovieDef->get_height()) * 20 : 0;

    // Old masks are removed on every call, so a clip outside its span is left with none.
    m_vecClipMask.clear();
    m_pMovieRoot->clear_my_layer_mask(name.c_str());
    // Only steps strictly inside (from, to) draw an effect. A zero or negative length returns
    // here, before the division by m_nStepSum.
    if (m_nStepCur <= clip->m_nFrom || m_nStepCur >= clip->m_nTo || clip->m_nStepSum <= 0) {
        return;
    }
    // The builders change this copy, so clip->m_info keeps the layer's resting record.
    display_info record = clip->m_info;
    // An exit plays the entrance look backwards, so its direction is mirrored, for example Wipe
    // "Up" becomes "Down". Types not listed keep their direction.
    if (clip->m_bIsExit) {
        if (type == "Wipe") {
            Swap(direction, "Left", "Right");
            Swap(direction, "Up", "Down");
        } else if (type == "Box" || type == "Circle" || type == "Diamond" || type == "Plus") {
            Swap(direction, "In", "Out");
        } else if (type == "Split") {
            Swap(direction, "HorizontalIn", "HorizontalOut");
            Swap(direction, "VerticalIn", "VerticalOut");
        } else if (type == "Zoom" || type == "FadedZoom") {
            Swap(direction, "In", "Out");
            Swap(direction, "InCenter", "OutCenter");
            Swap(direction, "InSlightly", "OutSlightly");
            Swap(direction, "InBottom", "OutBottom");
        }
    }
    // Because of the span check, p lies strictly between 0 and 1.
    const float p = static_cast<float>(static_cast<double>(elapsed) / clip->m_nStepSum);
    float rgb[3] = {0, 0, 0};
    const bool has_colour = EffectColor(clip, rgb);
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    // A colour counts as plain unless it is pure black or pure white; Darken uses this.
    const bool plain_colour =
        has_colour && !((r == 0 && g == 0 && b == 0) || (r == 255 && g == 255 && b == 255));

    // Names are matched exactly. Wedge and Wheel have no builder because their calls take extra
    // arguments, which are passed by name below.
    static const struct {
        const char* type;
        MaskBuilder builder;
    } kLooks[] = {
        {"RandomBars", &SwfPlayerImpl::BuildClip_RandomBars},
        {"Plus", &SwfPlayerImpl::BuildClip_Plus},
        {"Wedge", nullptr},
        {"Dissolve", &SwfPlayerImpl::BuildClip_Dissolve},
        {"Strips", &SwfPlayerImpl::BuildClip_Strips},
        {"Checkerboard", &SwfPlayerImpl::BuildClip_Checkerboard},
        {"Box", &SwfPlayerImpl::BuildClip_Box},
        {"Blinds", &SwfPlayerImpl::BuildClip_Blinds},
        {"Split", &SwfPlayerImpl::BuildClip_Split},
        {"Fly", &SwfPlayerImpl::BuildClip_Fly},
        {"Fade", &SwfPlayerImpl::BuildClip_Fade},
        {"Wipe", &SwfPlayerImpl::BuildClip_Wipe},
        {"Diamond", &SwfPlayerImpl::BuildClip_Diamond},
        {"Circle", &SwfPlayerImpl::BuildClip_Circle},
        {"Wheel", nullptr},
        {"Peek", &SwfPlayerImpl::BuildClip_Peek},
        {"FadedZoom", &SwfPlayerImpl::BuildClip_FadedZoom},
        {"Zoom", &SwfPlayerImpl::BuildClip_Zoom},
        {"Swivel", &SwfPlayerImpl::BuildClip_Swivel},
        {"FadedSwivel", &SwfPlayerImpl::BuildClip_FadedSwivel},
        {"Ascend", &SwfPlayerImpl::BuildClip_Ascend},
        {"Descend", &SwfPlayerImpl::BuildClip_Descend},
        {"Spinner", &SwfPlayerImpl::BuildClip_Spinner},
        {"Expand", &SwfPlayerImpl::BuildClip_Expand},
        {"GrowAndTurn", &SwfPlayerImpl::BuildClip_GrowAndTurn},
        {"Stretch", &SwfPlayerImpl::BuildClip_Stretch},
        {"RiseUp", &SwfPlayerImpl::BuildClip_RiseUp},
        {"Stretchy", &SwfPlayerImpl::BuildClip_Stretchy},
        {"CenterRevolve", &SwfPlayerImpl::BuildClip_CenterRevolve},
        {"ArcUp", &SwfPlayerImpl::BuildClip_ArcUp},
        {"Pinwheel", &SwfPlayerImpl::BuildClip_Pinwheel},
    };
    // done marks a hit in the table; otherwise the name falls through the chain below.
    bool done = false;
    for (const auto& look : kLooks) {
        if (type != look.type) {
            continue;
        }
        done = true;
        if (type == "Wedge") {
            BuildClip_Wedge(&record, x0, y0, x1, y1, W, H, direction, clip->m_bIsExit, p);
        } else if (type == "Wheel") {
            BuildClip_Wheel(&record, x0, y0, x1, y1, W, H, direction, clip->m_nAmount, clip->m_bIsExit, p);
        } else {
            (this->*look.builder)(&record, x0, y0, x1, y1, W, H, direction, p);
        }
        break;
    }
    if (!done) {
        // Colour effects without a colour fall back to the midpoint cut.
        if (type == "Lighten") {
            if (!has_colour) {
                MidpointCut(record, p);
            } else {
                BuildClip_Lighten(&record, r, g, b, p);
            }
        } else if (type == "Darken") {
            if (!has_colour) {
                MidpointCut(record, p);
            } else if (plain_colour) {
                // Sets m_[0..2][0] to 1 - 0.5p, for example 0.75 at p 0.5. For black or white no
                // branch runs and the record is left as copied.
                swf_cxform cx;
                cx.m_[0][0] = cx.m_[1][0] = cx.m_[2][0] = 1 - 0.5f * p;
                record.m_color_transform = cx;
            }
        } else if (IsPathAnim(type.c_str())) {
            // Paths use raw steps from m_nFrom, not the exit-reversed p, and need at least two
            // points.
            if (clip->m_vecPath.size() >= 2) {
                BuildClip_Path(&record, clip->m_vecPath, m_nStepCur - clip->m_nFrom, clip->m_nStepSum,
                               type.c_str());
            } else {
                MidpointCut(record, p);
            }
        } else if (IsEmphasisAnim(type.c_str())) {
            if (type == "GrowShrink") {
                // A zero scale means none was given, so the effect falls back to the cut.
                if (clip->m_fScaleToX != 0 && clip->m_fScaleToY != 0) {
                    BuildClip_GrowShrink(&record, x0, y0, x1, y1, W, H, 100, 100, clip->m_fScaleToX,
                                         clip->m_fScaleToY, p);
                } else {
                    MidpointCut(record, p);
                }
            } else if (type == "Spin") {
                if (clip->m_fRotationTo != 0) {
                    BuildClip_Spin(&record, x0, y0, x1, y1, 0, 0, clip->m_fRotationTo, p);
                } else {
                    MidpointCut(record, p);
                }
            } else if (type == "Transparency") {
                // -1 is the unset opacity. This builder is given no progress.
                if (clip->m_fOpacityTo != -1) {
                    BuildClip_Transparency(&record, clip->m_fOpacityTo, 0, 0, 0, 0);
                } else {
                    MidpointCut(record, p);
                }
            } else if (type == "ComplementaryColor" || type == "ComplementaryColor2" ||
                       type == "Desaturate" || type == "ContrastingColor") {
                if (!has_colour) {
                    MidpointCut(record, p);
                } else if (type == "ComplementaryColor") {
                    BuildClip_ComplementaryColor(&record, r, g, b, p);
                } else if (type == "ComplementaryColor2") {
                    BuildClip_ComplementaryColor2(&record, r, g, b, p);
                } else if (type == "Desaturate") {
                    BuildClip_Desaturate(&record, r, g, b, p);
                } else {
                    BuildClip_ContrastingColor(&record, r, g, b, p);
                }
            } else if (type == "FlashBulb") {
                if (clip->m_fScaleToX == 0 || clip->m_fScaleToY == 0 || !has_colour) {
                    MidpointCut(record, p);
                } else {
                    BuildClip_FlashBulb(&record, x0, y0, x1, y1, W, H, 100, 100, clip->m_fScaleToX,
                                        clip->m_fScaleToY, r, g, b, p);
                }
            } else {
                MidpointCut(record, p);
            }
        } else if (IsEntranceAnim(type.c_str())) {
            // Entrance types not in the table appear with zeroed geometry.
            BuildClip_Appear(&record, 0, 0, 0, 0, 0, 0, direction, p);
        } else {
            MidpointCut(record, p);
        }
    }
    // The builders above fill m_vecClipMask; each shape is installed on the clip's layer by name.
    for (SwfMaskShape& shape : m_vecClipMask) {
        m_pMovieRoot->add_my_layer_mask(name.c_str(), shape.m_vecPoints.data(), shape.m_nCount);
    }
    // The fore colour is set on the record after any builder ran, with alpha fixed at 255, just
    // before the record is installed.
    record.m_color.set(LowByte(clip->m_fForeColor[0]), LowByte(clip->m_fForeColor[1]),
                       LowByte(clip->m_fForeColor[2]), 255);
    m_pMovieRoot->set_my_layer_info(name.c_str(), &record);
}
