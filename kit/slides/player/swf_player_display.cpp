// The per-frame display of the page's named clips: visibility, resting
// records and running effects, recomputed from the current frame alone so
// that any frame shows the same forwards or backwards.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/player/swf_player_math.h"
#include "kit/slides/swf/movie_root.h"

using namespace swfplayer;

namespace {

// Colour components run 0 to 255, and these tests compare all three exactly, so (0, 0, 1) counts
// as neither black nor white.
bool IsBlack(const float c[3]) {
    return c[0] == 0 && c[1] == 0 && c[2] == 0;
}
bool IsWhite(const float c[3]) {
    return c[0] == 255 && c[1] == 255 && c[2] == 255;
}
// All three components at -1 mark a colour that is not set; EffectColor treats an unset fore
// colour as having no effect colour.
bool IsNone(const float c[3]) {
    return c[0] == -1 && c[1] == -1 && c[2] == -1;
}

// Turns the clip's target rotation in degrees into radians with the sign flipped, e.g. 90 becomes
// -π/2; this equals BuildClip_Spin's angle at p = 1 when its start is 0.
double EffectAngle(const SwfPlayerClip* c) {
    return ((0 - c->m_fRotationTo) / 360.0) * 2 * M_PI;
}

// Midpoint of m_fRgn read as (x0, y0, x1, y1); e.g. (0, 0, 200, 100) gives (100, 50).
void RegionCentre(const SwfPlayerClip* c, float* px, float* py) {
    *px = (c->m_fRgn[0] + c->m_fRgn[2]) / 2;
    *py = (c->m_fRgn[1] + c->m_fRgn[3]) / 2;
}

// The lasting colour transform of a finished colour effect; false when the
// effect leaves the colour alone.
bool RestingColour(const SwfPlayerClip* c, swf_cxform* out) {
    // Each branch gives the add terms the matching BuildClip_* colour effect reaches at p = 1, so
    // a finished effect keeps its last look; e.g. Lighten on red 55 adds (255 - 55) * 0.5 = 100,
    // and ComplementaryColor2 ends at g - r, the same as 2 * (g - b) * 0.5 + (b - r). Only Darken
    // halves the multiply terms instead. Unlike ColourAdd, the record's m_color is not set.
    float rgb[3];
    // Black and white get no change, matching the BuildClip_* colour effects, which skip those
    // colours.
    if (!SwfPlayerImpl::EffectColor(c, rgb) || IsBlack(rgb) || IsWhite(rgb)) {
        return false;
    }
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const std::string& t = c->m_strType;
    swf_cxform cx;
    if (t == "Lighten") {
        cx.m_[0][1] = (255 - r) * 0.5f;
        cx.m_[1][1] = (255 - g) * 0.5f;
        cx.m_[2][1] = (255 - b) * 0.5f;
    } else if (t == "ComplementaryColor") {
        cx.m_[0][1] = b - r;
        cx.m_[1][1] = r - g;
        cx.m_[2][1] = g - b;
    } else if (t == "ComplementaryColor2") {
        cx.m_[0][1] = g - r;
        cx.m_[1][1] = b - g;
        cx.m_[2][1] = r - b;
    } else if (t == "Desaturate") {
        const float m = (g + b + r) / 3;
        cx.m_[0][1] = m - r;
        cx.m_[1][1] = m - g;
        cx.m_[2][1] = m - b;
    } else if (t == "ContrastingColor") {
        cx.m_[0][1] = 255 - 2 * r;
        cx.m_[1][1] = 255 - 2 * g;
        cx.m_[2][1] = 255 - 2 * b;
    } else if (t == "Darken") {
        cx.m_[0][0] = cx.m_[1][0] = cx.m_[2][0] = 0.5f;
    } else {
        return false;
    }
    *out = cx;
    return true;
}

} // namespace

// Picks the colour a colour effect works on: the fore colour, or the font colour when the fore
// colour is black or white and the font colour is set and neither black nor white. Returns false
// only when the fore colour is unset, and writes rgb only on true.
bool SwfPlayerImpl::EffectColor(const SwfPlayerClip* c, float rgb[3]) {
    if (IsNone(c->m_fForeColor)) {
        return false;
    }
    const float* from = c->m_fForeColor;
    if ((IsBlack(from) || IsWhite(from)) && !IsNone(c->m_fFontColor) && !IsBlack(c->m_fFontColor) &&
        !IsWhite(c->m_fFontColor)) {
        from = c->m_fFontColor;
    }
    rgb[0] = from[0];
    rgb[1] = from[1];
    rgb[2] = from[2];
    return true;
}

// Record a clip shows once its effect is over: before m_nTo the stored record comes back
// unchanged; from m_nTo on, the effect's final change is laid over it. A zero target, a path of
// fewer than two points or a Transparency that is not forever leaves the stored record.
display_info SwfPlayerImpl::RestingDisplay(const SwfPlayerClip* c) const {
    display_info info = c->m_info;
    if (m_nStepCur < c->m_nTo) {
        return info;
    }
    const std::string& t = c->m_strType;
    float px, py;
    RegionCentre(c, &px, &py);
    if (IsPathAnim(t.c_str())) {
        if (c->m_vecPath.size() >= 2) {
            const PathPoint& last = c->m_vecPath.back();
            // Moves by the last path point times 20 on each axis.
            info.m_matrix.concatenate(Translation(20 * last.x, 20 * last.y));
        }
    } else if (t == "Spin") {
        if (c->m_fRotationTo != 0) {
            PivotTransform(info.m_matrix, px, py, Rotation(EffectAngle(c)));
        }
    } else if (t == "GrowShrink") {
        if (c->m_fScaleToX != 0 && c->m_fScaleToY != 0) {
            // Targets are percents: 150 gives a factor of 1.5, applied about the region centre.
            PivotTransform(info.m_matrix, px, py, Scale(c->m_fScaleToX / 100, c->m_fScaleToY / 100));
        }
    } else if (t == "Transparency") {
        if (c->m_bForever) {
            info.m_color_transform = AlphaOnly(c->m_fOpacityTo);
        }
    } else if (t == "FlashBulb") {
        // BuildClip_FlashBulb returns to q = 0 at p = 1, so the resting record gets a default
        // colour transform.
        info.m_color_transform = swf_cxform();
    } else {
        swf_cxform cx;
        if (RestingColour(c, &cx)) {
            info.m_color_transform = cx;
        }
    }
    return info;
}

// Rebuilds the display for m_nStepCur in order: root mask, visibility, clip masks, resting
// records, then a draw request to the sink. Does nothing without a movie root.
void SwfPlayerImpl::ProcessChangeForDraw() {
    if (!m_pMovieRoot) {
        return;
    }
    m_vecRootMask.clear();
    if (m_nStepEnter > 0) {
        BuildRootMask();
    }
    // Starting from the first-frame map on every call keeps visibility a function of the current
    // step alone.
    m_mapVisible = m_mapFirstVisible;
    if (m_nStepCur >= 0) {
        for (const SwfPlayerClip* c : m_vecClip) {
            // The test is strict: with m_nFrom 3 the clip turns visible from step 4. Clips are
            // walked in m_vecClip order, so a later clip of the same name overrides an earlier
            // one's setting.
            if (m_nStepCur > c->m_nFrom) {
                m_mapVisible[c->m_strMovieClip] = true;
            }
            if (c->m_bIsExit && m_nStepCur >= c->m_nTo) {
                m_mapVisible[c->m_strMovieClip] = false;
            }
        }
    }
    for (const SwfPlayerClip* c : m_vecClip) {
        // operator[] reads a name found in neither map as false and adds it.
        m_pMovieRoot->hide_my_layer(c->m_strMovieClip.c_str(), m_mapVisible[c->m_strMovieClip]);
    }
    // Clip masks are built only while the step lies in a non-empty begin-to-end range; otherwise
    // every clip's mask is cleared, also when begin equals end.
    if (m_nStepBegin < m_nStepEnd && m_nStepBegin <= m_nStepCur && m_nStepCur <= m_nStepEnd) {
        for (SwfPlayerClip* head : m_vecGroupHead) {
            BuildClipMask(head);
            for (SwfPlayerClip* item : head->m_vecItem) {
                BuildClipMask(item);
            }
            for (SwfPlayerClip* row : head->m_vecRow) {
                BuildClipMask(row);
                for (SwfPlayerClip* item : row->m_vecItem) {
                    BuildClipMask(item);
                }
            }
        }
    } else {
        m_vecClipMask.clear();
        for (const SwfPlayerClip* c : m_vecClip) {
            m_pMovieRoot->clear_my_layer_mask(c->m_strMovieClip.c_str());
        }
    }
    for (const SwfPlayerClip* c : m_vecClip) {
        // A clip strictly inside its own effect is left to the effect builders; at exactly m_nFrom
        // or m_nTo its resting record is written here.
        if (c->m_nFrom < m_nStepCur && m_nStepCur < c->m_nTo) {
            continue;
        }
        auto list = m_mapClipByName.find(c->m_strMovieClip);
        if (list != m_mapClipByName.end()) {
            bool skip = false;
            bool before = true;
            for (const SwfPlayerClip* other : list->second) {
                if (other->m_nIndex == c->m_nIndex) {
                    before = false;
                    continue;
                }
                // Entries listed before this clip block it while they have not ended (step at or
                // before their m_nTo); entries after it block it once they have begun. Only an
                // unblocked clip writes the resting record for the shared name.
                if (before ? m_nStepCur <= other->m_nTo : other->m_nFrom <= m_nStepCur) {
                    skip = true;
                    break;
                }
            }
            if (skip) {
                continue;
            }
        }
        display_info info = RestingDisplay(c);
        m_pMovieRoot->set_my_layer_info(c->m_strMovieClip.c_str(), &info);
    }
    // Without a sink no draw is requested and m_bDrawRequested is left as it was.
    if (m_pSink) {
        m_bDrawRequested = true;
        m_pSink->NeedDraw(this);
    }
}

// Folds into info the lasting results of the effects listed before the clip with this index under
// the same name, nearest first, and shifts the target's m_fRgn by each move; for a path target it
// also rescales and turns the target's m_vecPath in place, so every call changes the target again.
// An unknown name or index leaves everything unchanged.
void SwfPlayerImpl::Calc_DisplayInfo(int index, std::string name, display_info* info) {
    auto found = m_mapClipByName.find(name);
    if (found == m_mapClipByName.end()) {
        return;
    }
    std::vector<SwfPlayerClip*> list = found->second;
    int at = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->m_nIndex == index) {
            at = static_cast<int>(i);
            break;
        }
    }
    if (at < 0) {
        return;
    }
    SwfPlayerClip* target = list[static_cast<size_t>(at)];
    auto move_region = [target](float dx, float dy) {
        target->m_fRgn[0] += dx;
        target->m_fRgn[2] += dx;
        target->m_fRgn[1] += dy;
        target->m_fRgn[3] += dy;
    };
    const bool target_is_path = IsPathAnim(target->m_strType.c_str());
    bool path_applied = false;
    for (int j = at - 1; j >= 0; --j) {
        const SwfPlayerClip* e = list[static_cast<size_t>(j)];
        const std::string& t = e->m_strType;
        float px, py;
        RegionCentre(e, &px, &py);
        // For a non-path target only the nearest earlier path effect with two or more points moves
        // it; farther path effects are passed over.
        if (!target_is_path && IsPathAnim(t.c_str()) && !path_applied) {
            if (e->m_vecPath.size() >= 2) {
                const float dx = 20 * e->m_vecPath.back().x;
                const float dy = 20 * e->m_vecPath.back().y;
                info->m_matrix.m_[0][2] += dx;
                info->m_matrix.m_[1][2] += dy;
                move_region(dx, dy);
                path_applied = true;
            }
        } else if (t == "GrowShrink" && e->m_fScaleToX != 0 && e->m_fScaleToY != 0) {
            const float a = e->m_fScaleToX / 100, b = e->m_fScaleToY / 100;
            swf_point moved = PivotShift(e->m_info.m_matrix, px, py, Scale(a, b));
            // Only the diagonal is scaled; the translation and the target's region then move back
            // by the PivotShift result.
            info->m_matrix.m_[0][0] *= a;
            info->m_matrix.m_[1][1] *= b;
            info->m_matrix.m_[0][2] -= moved.m_x;
            info->m_matrix.m_[1][2] -= moved.m_y;
            move_region(-moved.m_x, -moved.m_y);
            if (target_is_path) {
                for (PathPoint& p : target->m_vecPath) {
                    // E.g. at 200% a path point at x 10 becomes 5.
                    p.x /= a;
                    p.y /= b;
                }
            }
        } else if (t == "Spin" && e->m_fRotationTo != 0) {
            const double theta = EffectAngle(e);
            swf_point moved = PivotShift(e->m_info.m_matrix, px, py, Rotation(theta));
            info->m_matrix.concatenate(Rotation(theta));
            info->m_matrix.m_[0][2] -= moved.m_x;
            info->m_matrix.m_[1][2] -= moved.m_y;
            move_region(-moved.m_x, -moved.m_y);
            if (target_is_path) {
                // Path points are turned by the same angle that was concatenated onto the record.
                const float cs = static_cast<float>(std::cos(theta)),
                            sn = static_cast<float>(std::sin(theta));
                for (PathPoint& p : target->m_vecPath) {
                    const float x = p.x, y = p.y;
                    p.x = x * cs - y * sn;
                    p.y = x * sn + y * cs;
                }
            }
        } else if (target_is_path && t == "Transparency" && e->m_bForever) {
            info->m_color_transform = AlphaOnly(e->m_fOpacityTo);
        } else if (target_is_path) {
            swf_cxform cx;
            if (RestingColour(e, &cx)) {
                info->m_color_transform = cx;
            }
        }
    }
}

// Debug text of the form step(cur)/(begin)-(end), followed, when any visibility is known, by one
// digit per clip number in ascending order.
std::string SwfPlayerImpl::PosAndVisibleStr() {
    char head[96];
    std::snprintf(head, sizeof(head), "step(%d)/(%d)-(%d)", m_nStepCur, m_nStepBegin, m_nStepEnd);
    std::string text = head;
    if (m_mapVisible.empty()) {
        return text;
    }
    // Names are keyed by the number after their first three characters, e.g. a five-character name
    // ending in 12 gives 12; names of three or fewer characters are read whole, names sharing a
    // number collapse to one entry, and a non-numeric tail gives 0.
    std::map<int, bool> by_number;
    for (const auto& [name, visible] : m_mapVisible) {
        // atoi's reading, without its overflow on long digit runs.
        long value = std::strtol(name.size() > 3 ? name.c_str() + 3 : name.c_str(), nullptr, 10);
        const int number = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
        by_number[number] = visible;
    }
    text += " clip_visible(";
    size_t written = 0;
    for (const auto& [number, visible] : by_number) {
        text += visible ? "1" : "0";
        ++written;
        // A dash follows every fifth digit unless the count so far equals m_vecClip's size; e.g.
        // seven digits with seven clips read 10110-11.
        if (written % 5 == 0 && written != m_vecClip.size()) {
            text += "-";
        }
    }
    text += ")";
    return text;
}
