// Motion paths: the open-time smoothing of curved paths, the per-frame
// resampling or thinning of a path to its effect's length, and the move of
// the clip by the point of the current frame.
#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "kit/slides/player/bspline.h"
#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/player/swf_player_math.h"

namespace {

using Points = std::vector<tagPosition>;

// Copying stops at the path's end, so a trailing window may hold fewer than four points and a
// start past the end gives none.
Points ToPositions(const std::vector<PathPoint>& path, size_t from, size_t count) {
    Points out;
    for (size_t i = from; i < from + count && i < path.size(); ++i) {
        out.push_back({path[i].x, path[i].y});
    }
    return out;
}

// Smoothed once, sampled with `samples` extra points per segment; returns
// every sample but the first.
Points SampleAfterFirst(Points pts, int samples) {
    // The points are smoothed in place before the size check. Fewer than two points give an empty
    // result, so a one-point trailing window adds nothing.
    CBSpline spline;
    spline.ThreeOrderBSplineSmooth(pts.data(), static_cast<int>(pts.size()));
    int n = static_cast<int>(pts.size());
    if (n < 2) {
        return {};
    }
    tagPosition* array = new tagPosition[pts.size()];
    std::copy(pts.begin(), pts.end(), array);
    // Every one of the n − 1 segments asks for the same number of samples. The result is the
    // array's entries after the first as the interpolation leaves them, so the joint shared with
    // the previous run is not repeated.
    std::vector<int> counts(static_cast<size_t>(n - 1), samples);
    spline.ThreeOrderBSplineInterpolatePt(array, n, counts.data());
    Points out(array + 1, array + n);
    delete[] array;
    return out;
}

Points WholeListSampling(const std::vector<PathPoint>& path, int G) {
    // Passing G − 1 extra samples asks for G steps per segment.
    return SampleAfterFirst(ToPositions(path, 0, path.size()), G - 1);
}

// Windows of four points starting at every third point.
Points WindowSampling(const std::vector<PathPoint>& path, int G) {
    // Windows start at 0, 3, 6 and so on, and each one shares its first point with the previous
    // window's last. The first point is pushed once here and every window drops its own, so N = 7
    // takes windows 0–3 and 3–6 without doubling point 3.
    Points out = {{path[0].x, path[0].y}};
    for (size_t s = 0; s + 1 < path.size(); s += 3) {
        Points window = SampleAfterFirst(ToPositions(path, s, 4), G - 1);
        out.insert(out.end(), window.begin(), window.end());
    }
    return out;
}

Points WindowSmoothing(const std::vector<PathPoint>& path) {
    // Each window is smoothed twice and keeps its size. With N = 7 the result is 1 + 3 + 3 = 7
    // points, so the count stays N.
    CBSpline spline;
    Points out = {{path[0].x, path[0].y}};
    for (size_t s = 0; s + 1 < path.size(); s += 3) {
        Points window = ToPositions(path, s, 4);
        spline.ThreeOrderBSplineSmooth(window.data(), static_cast<int>(window.size()));
        spline.ThreeOrderBSplineSmooth(window.data(), static_cast<int>(window.size()));
        out.insert(out.end(), window.begin() + 1, window.end());
    }
    return out;
}

Points WholeSmoothing(const std::vector<PathPoint>& path) {
    // Both passes smooth the whole list in place, and the point count stays N.
    CBSpline spline;
    Points pts = ToPositions(path, 0, path.size());
    spline.ThreeOrderBSplineSmooth(pts.data(), static_cast<int>(pts.size()));
    spline.ThreeOrderBSplineSmooth(pts.data(), static_cast<int>(pts.size()));
    return pts;
}

// A straight run, a smoothed curve through the middle four points, a straight run.
Points TurnTreatment(const std::vector<PathPoint>& path, int G) {
    // This path is used only for six points. The first line from point 0 to 1 has G + 1 points
    // with both ends. The curve through points 1 to 4 leaves out point 1, and the last line from 4
    // to 5 leaves out point 4, so G = 4 gives 5 + curve + 4 points.
    Points out;
    for (int j = 0; j <= G; ++j) {
        const double t = static_cast<double>(j) / G;
        out.push_back({path[0].x + (path[1].x - path[0].x) * t, path[0].y + (path[1].y - path[0].y) * t});
    }
    Points curve = SampleAfterFirst(ToPositions(path, 1, 4), G - 1);
    out.insert(out.end(), curve.begin(), curve.end());
    for (int l = 1; l <= G; ++l) {
        const double t = static_cast<double>(l) / G;
        out.push_back({path[4].x + (path[5].x - path[4].x) * t, path[4].y + (path[5].y - path[4].y) * t});
    }
    return out;
}

bool OneOf(const char* name, std::initializer_list<std::string_view> names) {
    // The name must match one entry exactly, including case.
    return std::find(names.begin(), names.end(), std::string_view(name)) != names.end();
}

} // namespace

// This runs once at open for arc paths not yet smoothed. A clip whose name is in none of the lists
// below gets an empty result and keeps its path.
void SwfPlayerImpl::BsplinePaths() {
    for (SwfPlayerClip* clip : m_vecClip) {
        const char* name = clip->m_strType.c_str();
        if (!IsPathAnimWithArc(name) || IsPathAnimAlreadyBSpline(name)) {
            continue;
        }
        std::vector<PathPoint>& path = clip->m_vecPath;
        const int N = static_cast<int>(path.size());
        const int D = clip->m_nStepSum;
        // A path of fewer than two points has no segment to divide D by.
        if (N < 2) {
            continue;
        }
        // G is the number of frames per segment, by integer division. N = 7 with D = 30 gives G =
        // 5 and resampling; D = 10 gives G = 1, so the path is only smoothed.
        const int G = D / (N - 1);
        Points result;
        if (N >= D || G < 2) {
            // N % 3 == 1 (4, 7, 10 …) means the points split into windows of four sharing their
            // ends, which is what the window variants need.
            result = N % 3 == 1 ? WindowSmoothing(path) : WholeSmoothing(path);
        } else if (OneOf(name,
                         {"PathArcUp", "PathArcDown", "PathArcLeft", "PathArcRight", "PathCurvedSquare"})) {
            result = WholeListSampling(path, G);
        } else if (OneOf(name, {"PathFootball", "PathCircle", "PathSCurve1", "PathSCurve2", "PathPointyStar",
                                "PathPlus", "PathCurvyStar"})) {
            result = N % 3 == 1 ? WindowSampling(path, G) : WholeListSampling(path, G);
        } else if (OneOf(name, {"PathTurnUpRight", "PathTurnRight", "PathTurnUp", "PathTurnDown"})) {
            // Only a turn of exactly six points gets the line–curve–line treatment.
            result = N == 6 ? TurnTreatment(path, G) : WholeListSampling(path, G);
        }
        // The path is replaced only when a result was produced, so an empty result leaves it as it
        // was.
        if (!result.empty()) {
            path.clear();
            for (const tagPosition& p : result) {
                path.push_back(PathPoint{static_cast<float>(p.x), static_cast<float>(p.y)});
            }
        }
    }
}

void SwfPlayerImpl::BuildClip_Path(display_info* record, std::vector<PathPoint>& path, int f, int D,
                                   const char* name) {
    // With no frames, no points or no name nothing happens, not even the move.
    if (D == 0 || path.empty() || !name) {
        return;
    }
    static const std::set<std::string_view> kStraight = {"PathRightTriangle",
                                                         "PathDiamond",
                                                         "PathHexagon",
                                                         "Path5PointStar",
                                                         "PathSquare",
                                                         "PathTrapezoid",
                                                         "PathOctagon",
                                                         "Path6PointStar",
                                                         "PathEqualTriangle",
                                                         "PathParallelogram",
                                                         "PathPentagon",
                                                         "Path4PointStar",
                                                         "Path8PointStar",
                                                         "PathLeft",
                                                         "PathZigzag",
                                                         "PathDown",
                                                         "PathDiagonalDownRight",
                                                         "PathDiagonalUpRight",
                                                         "PathStairsDown",
                                                         "PathUp",
                                                         "PathRight"};
    static const std::set<std::string_view> kArc = {"PathCircle",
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
                                                    "PathHorizontalFigure8",
                                                    "PathPeanut",
                                                    "PathFigure8Four",
                                                    "PathNeutron",
                                                    "PathSwoosh",
                                                    "PathBean",
                                                    "PathPlus",
                                                    "PathInvertedTriangle",
                                                    "PathInvertedSquare",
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
                                                    "PathBounceRight",
                                                    "PathSpiralLeft",
                                                    "PathTurnUpRight",
                                                    "PathArcRight",
                                                    "PathSCurve1",
                                                    "PathDecayingWave",
                                                    "PathCurvyRight",
                                                    "Custom"};
    // Straight and arc names get the same resampling and spring and heartbeat are thinned; any
    // other name keeps its points, and every name still gets the move below.
    if (kStraight.count(name)) {
        Calc_PathStraight(record, path, D);
    } else if (kArc.count(name)) {
        Calc_PathArc(record, path, D);
    } else if (std::strcmp(name, "PathSpring") == 0) {
        BuildClip_PathSpring(record, path, D);
    } else if (std::strcmp(name, "PathHeartbeat") == 0) {
        BuildClip_PathHeartbeat(record, path, D);
    }
    // The path passed in is rewritten in place before frame f's point is taken from it.
    BuildClip_PathCommon(record, path, f);
}

void SwfPlayerImpl::Calc_PathStraight(display_info*, std::vector<PathPoint>& path, int D) {
    if (path.empty() || D <= 0) {
        return;
    }
    // n counts segments, so a single point gives n = 0 and is kept alone.
    const int n = static_cast<int>(path.size()) - 1;
    std::vector<PathPoint> out;
    if (n > D) {
        // With more segments than frames, every b-th point is kept with b = ceil(n / D), plus the
        // last one. For n = 10 and D = 4, b = 3 keeps points 0, 3, 6 and 9, then 10.
        const int b = n / D + (n % D ? 1 : 0);
        for (int i = 0; i < n; i += b) {
            out.push_back(path[static_cast<size_t>(i)]);
        }
        out.push_back(path.back());
    } else if (n == 0) {
        out.push_back(path[0]);
    } else {
        // Otherwise each segment gets k = D / n evenly spaced points from its start, its end
        // excluded, and the last point is added once after the loop. For n = 2 and D = 7, k = 3
        // gives 6 + 1 = 7 points, and the frame left by D % n is not given.
        const int k = D / n;
        for (int i = 0; i < n; ++i) {
            const PathPoint& a = path[static_cast<size_t>(i)];
            const PathPoint& c = path[static_cast<size_t>(i) + 1];
            for (int j = 0; j < k; ++j) {
                const float t = static_cast<float>(j) / static_cast<float>(k);
                out.push_back(PathPoint{a.x + (c.x - a.x) * t, a.y + (c.y - a.y) * t});
            }
        }
        out.push_back(path.back());
    }
    path.swap(out);
}

void SwfPlayerImpl::Calc_PathArc(display_info* record, std::vector<PathPoint>& path, int D) {
    Calc_PathStraight(record, path, D);
}

namespace {

void Thin(std::vector<PathPoint>& path, int D, bool (*keep)(int i, int N, int D)) {
    const int N = static_cast<int>(path.size());
    // A path that already has at most D + 1 points is left alone; otherwise the first and last
    // points are always kept and the inner indices 1 to N − 2 pass through the predicate.
    if (N <= D + 1) {
        return;
    }
    std::vector<PathPoint> out = {path.front()};
    for (int i = 1; i <= N - 2; ++i) {
        if (keep(i, N, D)) {
            out.push_back(path[static_cast<size_t>(i)]);
        }
    }
    out.push_back(path.back());
    path.swap(out);
}

bool InInts(int i, std::initializer_list<int> values) {
    return std::find(values.begin(), values.end(), i) != values.end();
}

bool SpringKeeps(int i, int N, int D) {
    // For D = 8 the kept indices are 1, 7, 13 …; N = 25 keeps 1, 7, 13 and 19, which is 6 points
    // with the ends. D = 16 keeps odd indices below N − 2, D = 24 drops indices 2 and 4 mod 6, and
    // any other D keeps every point.
    switch (D) {
    case 8:
        return i % 6 == 1;
    case 16:
        return i % 2 == 1 && i < N - 2;
    case 24:
        return i % 6 != 2 && i % 6 != 4;
    default:
        return true;
    }
}

bool HeartbeatKeeps(int i, int, int D) {
    // The inner points come from fixed index lists, and N is not used. A path of at least 29
    // points gives 9 points for D = 8, 17 for D = 16 and 23 for D = 24; for a shorter path, listed
    // indices past its end are simply not met.
    switch (D) {
    case 8:
        return InInts(i, {5, 8, 10, 11, 12, 19, 25});
    case 16:
        return InInts(i, {2, 5, 8, 10, 11, 12, 13, 14, 15, 17, 19, 21, 23, 25, 27});
    case 24:
        return (i >= 11 && i <= 21) || InInts(i, {1, 3, 5, 8, 10, 23, 24, 25, 26, 27});
    default:
        return true;
    }
}

} // namespace

void SwfPlayerImpl::BuildClip_PathSpring(display_info*, std::vector<PathPoint>& path, int D) {
    Thin(path, D, SpringKeeps);
}

void SwfPlayerImpl::BuildClip_PathHeartbeat(display_info*, std::vector<PathPoint>& path, int D) {
    Thin(path, D, HeartbeatKeeps);
}

void SwfPlayerImpl::BuildClip_PathCommon(display_info* record, std::vector<PathPoint>& path, int index) {
    if (path.empty()) {
        return;
    }
    // The index is read as unsigned, so a negative frame becomes huge and, like a frame past the
    // end, takes the last point.
    const PathPoint& p = static_cast<size_t>(static_cast<unsigned>(index)) < path.size()
                             ? path[static_cast<size_t>(index)]
                             : path.back();
    // The point is scaled by 20, the twips-per-pixel factor of SWF coordinates. Because it is
    // concatenated as M × T, the offset goes through the clip matrix's current rotation and scale.
    record->m_matrix.concatenate(swfplayer::Translation(20 * p.x, 20 * p.y));
}
