/*
 * Implements the slide player around one SWF movie: it holds the page and effect XML bytes, builds
 * a movie definition and root from them, and draws each frame with transition covers on top.
 * OpenFile, from memory or from a path, copies the bytes into m_strSwfData and m_strXmlData, then
 * DelayBufferOpen parses the XML tables, recognises image pages that are shown through g_BlankSwf,
 * creates m_pMovieDef and m_pMovieRoot and moves to group 0. DelayBufferClose undoes all of that
 * and empties the held bytes, so ReOpenFile parks them before calling it. Draw runs CallDraw,
 * which clears the frame, draws the movie and lays m_vecRootMask over it through DrawCovers. Draw
 * then does the texture logging and freeing that opening and CloseFile request through
 * m_bPrintTexture and m_bFreeTexture.
 */
#include "kit/slides/player/swf_player_impl.h"

#include <GLES/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"

// DelayBufferOpen passes this layer name to hide_my_layer right after the movie root runs its
// first advance.
const char* const g_MarkerLayerName = "__kit_slides_marker__";

namespace {

// Counts InitRender calls across every player in the process; the count is only written to the
// log.
int s_init_render_calls = 0;

// The two process-wide log buffers: the whole line and the message.
char s_log_line[2048];
// vsnprintf cuts a message at 1023 characters, and the sink is handed this shared buffer, so it
// gets the cut text.
char s_log_message[1024];

// Which lines reach standard output (SetSwfPlayerLogLevel); set from any
// thread.
std::atomic<int> s_log_level{3};

// The whole of a regular file; false for anything else (a folder opens
// for reading too, and its size from a seek can be any number).
bool ReadWholeFile(const char* path, std::string* out) {
    // Opened in binary mode so the bytes are appended exactly as stored.
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        return false;
    }
    struct stat info;
    // fstat runs on the handle already opened, so the type check and the read see the same file; a
    // folder or device is refused here.
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(f);
        return false;
    }
    // The output is cleared only once the file has passed the check, so a refused path leaves the
    // caller's string as it was.
    out->clear();
    char buffer[1 << 16];
    size_t got;
    // A read that returns zero ends the loop, whether at end of file or on a read error, and the
    // function then returns true with whatever was appended.
    while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        out->append(buffer, got);
    }
    std::fclose(f);
    return true;
}

} // namespace

// Builds one line of a UTC time stamp, a fixed bracketed prefix and the formatted message; the
// sink receives every message, and standard output receives it only when the level allows.
void log_str(SwfPlayerImpl* player, bool isError, const char* format, ...) {
    char when[512];
    time_t now = std::time(nullptr);
    struct tm gmt;
    gmtime_r(&now, &gmt);
    // strftime returns 0 when the text does not fit, and the buffer contents are then undefined,
    // so the stamp is set to empty instead.
    if (std::strftime(when, sizeof(when), "%a, %d %b %Y %H:%M:%S %Z", &gmt) == 0) {
        when[0] = '\0';
    }
    // snprintf returns the length the prefix would have had, which can exceed the buffer; the
    // clamp further down relies on this.
    int prefix = std::snprintf(s_log_line, sizeof(s_log_line), "[%s][%s][%d][%s]", when,
                               "swfplayer/SwfView/SwfView/SwfPlayerImpl", 50, "log_str");
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_log_message, sizeof(s_log_message), format, args);
    va_end(args);
    // The sink gets the message alone, without the time stamp, prefix or newline.
    if (player && player->m_pSink) {
        player->m_pSink->OnOutputLog(isError, s_log_message);
    }
    // Below level 2 only errors are printed; the sink has every line.
    if (!isError && s_log_level.load(std::memory_order_relaxed) < 2) {
        return;
    }
    // A negative return means the prefix could not be formatted; the message is then written from
    // the start of the buffer.
    if (prefix < 0) {
        prefix = 0;
    }
    // If the prefix filled the buffer, the write position is the last byte, so the message write
    // below has room for only the terminator.
    size_t at = static_cast<size_t>(prefix) < sizeof(s_log_line) ? static_cast<size_t>(prefix)
                                                                 : sizeof(s_log_line) - 1;
    std::snprintf(s_log_line + at, sizeof(s_log_line) - at, "%s\n", s_log_message);
    // A cut line still ends its output line.
    size_t len = std::strlen(s_log_line);
    // A full buffer means the newline was cut off. For example, a line that would be 2100
    // characters stops at 2047, and its last character becomes the newline so the next output
    // starts on a new line.
    if (len == sizeof(s_log_line) - 1) {
        s_log_line[len - 1] = '\n';
    }
    std::fputs(s_log_line, stdout);
    std::fflush(stdout);
}

// m_nCount counts floats, not points; a zero or negative count gives an empty shape instead of a
// reversed range.
SwfMaskShape::SwfMaskShape(const float* src, int components, int count)
    : m_vecPoints(src, src + (count > 0 ? count : 0)), m_nComponents(components),
      m_nCount(count > 0 ? count : 0) {}

// The corners are kept in the order given; DrawCovers expands them into four points, and the strip
// fills the same rectangle even when xa > xb or ya > yb.
SwfMaskShape SwfMaskShape::Box(float xa, float ya, float xb, float yb) {
    SwfMaskShape s;
    s.m_fBox[0] = xa;
    s.m_fBox[1] = ya;
    s.m_fBox[2] = xb;
    s.m_fBox[3] = yb;
    s.m_nKind = kBox;
    return s;
}

SwfPlayerClip::SwfPlayerClip() = default;

// The caller owns the returned player and releases it through DestorySwfPlayer.
extern "C" SwfPlayerBase* CreateSwfPlayer() {
    return new SwfPlayerImpl();
}

extern "C" void DestorySwfPlayer(SwfPlayerBase* player) {
    delete player;
}

// Levels outside 0 to 3 are ignored and the previous level stays.
extern "C" void SetSwfPlayerLogLevel(int level) {
    if (level >= 0 && level <= 3) {
        s_log_level.store(level, std::memory_order_relaxed);
    }
}

// Enables bitmap fonts and creates a render handler that this player owns and installs through
// set_render_handler; FreeRender uninstalls and destroys it.
SwfPlayerImpl::SwfPlayerImpl() : m_strBuildStamp("kit_slides player 1.0") {
    enable_bitmap_font(true);
    m_pRender = render::create_render_handler();
    render::set_render_handler(m_pRender);
    // Transition names accepted for the page; DelayBufferOpen asks IsRegisteredRootType whether
    // m_strRootType is one of these before the first GotoGroup.
    static const char* const kRootTypes[] = {"Random",
                                             "BlindsHorizontal",
                                             "BlindsVertical",
                                             "CheckerboardAcross",
                                             "CheckerboardDown",
                                             "CoverDown",
                                             "CoverUp",
                                             "CoverLeft",
                                             "CoverRight",
                                             "CoverLeftUp",
                                             "CoverLeftDown",
                                             "CoverRightUp",
                                             "CoverRightDown",
                                             "BoxOut",
                                             "BoxIn",
                                             "SplitHorizontalIn",
                                             "SplitHorizontalOut",
                                             "SplitVerticalIn",
                                             "SplitVerticalOut",
                                             "Wedge",
                                             "CombHorizontal",
                                             "CombVertical",
                                             "Dissolve",
                                             "RandomBarsHorizontal",
                                             "RandomBarsVertical",
                                             "StripsLeftDown",
                                             "StripsLeftUp",
                                             "StripsRightDown",
                                             "StripsRightUp",
                                             "Wheel1Spoke",
                                             "Wheel2Spokes",
                                             "CrawlFromDown",
                                             "CrawlFromLeft",
                                             "CrawlFromRight",
                                             "CrawlFromUp",
                                             "FlyFromBottom",
                                             "FlyFromBottomLeft",
                                             "FlyFromBottomRight",
                                             "FlyFromLeft",
                                             "FlyFromRight",
                                             "FlyFromTop",
                                             "FlyFromTopLeft",
                                             "FlyFromTopRight",
                                             "PeekFromDown",
                                             "PeekFromLeft",
                                             "PeekFromRight",
                                             "PeekFromUp",
                                             "PushRight",
                                             "PushUp",
                                             "UncoverDown",
                                             "UncoverLeft",
                                             "UncoverLeftDown",
                                             "UncoverLeftUp",
                                             "UncoverRight",
                                             "UncoverRightDown",
                                             "UncoverRightUp",
                                             "UncoverUp",
                                             "WipeDown",
                                             "WipeLeft",
                                             "WipeRight",
                                             "WipeUp"};
    // Effect names accepted for clips, kept in m_setClipType.
    static const char* const kClipTypes[] = {"Appear",
                                             "Box",
                                             "Blinds",
                                             "Split",
                                             "Checkerboard",
                                             "Strips",
                                             "Dissolve",
                                             "Wedge",
                                             "Plus",
                                             "RandomBars",
                                             "Fly",
                                             "Fade",
                                             "Wipe",
                                             "Diamond",
                                             "Circle",
                                             "Wheel",
                                             "Peek",
                                             "FadedZoom",
                                             "Zoom",
                                             "Swivel",
                                             "FadedSwivel",
                                             "Ascend",
                                             "Descend",
                                             "Spinner",
                                             "Expand",
                                             "GrowAndTurn",
                                             "Stretch",
                                             "RiseUp",
                                             "Stretchy",
                                             "CenterRevolve",
                                             "ArcUp",
                                             "Pinwheel",
                                             "Flash",
                                             "Lighten",
                                             "Darken",
                                             "PathOctagon",
                                             "Path8PointStar",
                                             "PathEqualTriangle",
                                             "PathFootball",
                                             "PathTeardrop",
                                             "PathDiamond",
                                             "PathHexagon",
                                             "Path6PointStar",
                                             "PathParallelogram",
                                             "Path4PointStar",
                                             "PathTrapezoid",
                                             "PathPentagon",
                                             "Path5PointStar",
                                             "PathHeart",
                                             "PathCrescentMoon",
                                             "PathCircle",
                                             "PathSquare",
                                             "PathRightTriangle",
                                             "PathSCurve1",
                                             "PathSCurve2",
                                             "PathWave",
                                             "PathSpring",
                                             "PathDiagonalUpRight",
                                             "PathDiagonalDownRight",
                                             "PathFunnel",
                                             "PathSpiralRight",
                                             "PathSpiralLeft",
                                             "PathDecayingWave",
                                             "PathZigzag",
                                             "PathUp",
                                             "PathArcUp",
                                             "PathTurnUp",
                                             "PathArcDown",
                                             "PathStairsDown",
                                             "PathTurnDown",
                                             "PathRight",
                                             "PathBounceRight",
                                             "PathArcRight",
                                             "PathTurnUpRight",
                                             "PathCurvyRight",
                                             "PathTurnRight",
                                             "PathBounceLeft",
                                             "PathArcLeft",
                                             "PathCurvyLeft",
                                             "PathHeartbeat",
                                             "PathSineWave",
                                             "PathVerticalFigure8",
                                             "PathBean",
                                             "PathPeanut",
                                             "PathPointyStar",
                                             "PathLoopdeLoop",
                                             "PathSwoosh",
                                             "PathInvertedTriangle",
                                             "PathPlus",
                                             "PathFigure8Four",
                                             "PathHorizontalFigure8",
                                             "PathCurvedX",
                                             "PathCurvyStar",
                                             "PathCurvedSquare",
                                             "PathInvertedSquare",
                                             "PathNeutron",
                                             "Custom",
                                             "GrowShrink",
                                             "Spin",
                                             "Transparency",
                                             "Flicker",
                                             "ComplementaryColor",
                                             "ComplementaryColor2",
                                             "Desaturate",
                                             "ContrastingColor",
                                             "FlashBulb",
                                             "BrushOnUnderline"};
    // Both lists go into sets, so a name listed twice is stored once.
    for (const char* name : kRootTypes) {
        m_setRootType.insert(name);
    }
    for (const char* name : kClipTypes) {
        m_setClipType.insert(name);
    }
}

// The page is closed before the handler is released, so the movie and its resources are dropped
// while the render handler is still installed.
SwfPlayerImpl::~SwfPlayerImpl() {
    DelayBufferClose();
    FreeRender();
}

// Does no GL work: it counts and logs the call and returns true every time.
bool SwfPlayerImpl::InitRender(void*) {
    ++s_init_render_calls;
    log_str(this, false, "(%d)zarvo InitRender (%d)", m_nId, s_init_render_calls);
    return true;
}

// If CloseFile asked for textures to be freed and no Draw ran afterwards, they are freed here. A
// second call finds m_pRender null and only logs.
void SwfPlayerImpl::FreeRender() {
    log_str(this, false, "(%d)zarvo FreeRender", m_nId);
    if (m_bFreeTexture) {
        m_bFreeTexture = false;
        if (m_pRender) {
            m_pRender->reset_all_texture();
            m_pRender->free_all_texture();
        }
    }
    if (m_pRender) {
        render::set_render_handler(nullptr);
        render::destroy_render_handler(m_pRender);
        m_pRender = nullptr;
    }
}

// The bytes are copied into m_strSwfData and m_strXmlData, so the caller's buffers may be released
// once this returns.
bool SwfPlayerImpl::OpenFile(void* data, int size, void* xmlData, int xmlSize, int id) {
    m_nId = id;
    log_str(this, false, "(%d)zarvo OpenFile Memory - %s", m_nId, m_strBuildStamp.c_str());
    // Any earlier page is torn down first, so its movie and clips are not left under the new one.
    if (m_bFileLoad) {
        DelayBufferClose();
    }
    if (size <= 0 || !data) {
        DelayBufferClose();
        log_str(this, true, "(%d)zarvo SWF file size is 0", m_nId);
        return false;
    }
    m_strSwfData.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    // Missing XML is not an error: the page opens without effects, because DelayBufferOpen skips
    // every XML step on an empty string.
    if (xmlSize <= 0 || !xmlData) {
        log_str(this, false, "(%d)zarvo XML file size is 0", m_nId);
        m_strXmlData.clear();
    } else {
        m_strXmlData.assign(static_cast<const char*>(xmlData), static_cast<size_t>(xmlSize));
    }
    m_bFileLoad = true;
    bool opened = DelayBufferOpen();
    // Set whether or not the open succeeded, so the next Draw logs the bitmap list.
    m_bPrintTexture = true;
    return opened;
}

// Same as the memory overload, but it reads the files itself; the page is read into a local string
// so a failed read leaves nothing half assigned.
bool SwfPlayerImpl::OpenFile(const char* szSwfUrl, const char* szXmlUrl, int id) {
    m_nId = id;
    log_str(this, false, "(%d)zarvo OpenFile - %s, szSwfUrl = %s, szXmlUrl = %s", m_nId,
            m_strBuildStamp.c_str(), szSwfUrl ? szSwfUrl : "(null)", szXmlUrl ? szXmlUrl : "(null)");
    if (m_bFileLoad) {
        DelayBufferClose();
    }
    if (!szSwfUrl || !*szSwfUrl) {
        DelayBufferClose();
        log_str(this, true, "(%d)zarvo SWF filename empty", m_nId);
        return false;
    }
    std::string page;
    if (!ReadWholeFile(szSwfUrl, &page)) {
        DelayBufferClose();
        log_str(this, true, "(%d)zarvo SWF fail to open file", m_nId);
        return false;
    }
    // swap hands the read bytes over without copying them.
    m_strSwfData.swap(page);
    m_strXmlData.clear();
    if (!szXmlUrl || !*szXmlUrl) {
        log_str(this, false, "(%d)zarvo XML filename empty", m_nId);
    } else if (!ReadWholeFile(szXmlUrl, &m_strXmlData)) {
        log_str(this, false, "(%d)zarvo XML fail to open file", m_nId);
        m_strXmlData.clear();
    }
    m_bFileLoad = true;
    bool opened = DelayBufferOpen();
    m_bPrintTexture = true;
    return opened;
}

// Runs the XML steps first, in this order, and only when XML is held; then it reads the header,
// creates the movie and root, tells the sink and shows group 0.
bool SwfPlayerImpl::DelayBufferOpen() {
    log_str(this, false, "(%d)zarvo DelayBufferOpen", m_nId);
    if (!m_strXmlData.empty()) {
        ParseMovieXml(m_strXmlData);
        ParseClipFirstVisible();
        CalcClipStep();
        BsplinePaths();
        CalcGroupClipMap();
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(m_strSwfData.data());
    const int size = static_cast<int>(m_strSwfData.size());
    // Pages shorter than 10 bytes skip both checks; the flags stay false from the last close, so
    // such a page is treated as a movie.
    if (size >= 10) {
        static const unsigned char kJfif[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
        // The page counts as JPEG only when its first ten bytes equal kJfif exactly.
        m_bJpegPage = std::memcmp(bytes, kJfif, sizeof(kJfif)) == 0;
        m_bBmpPage = bytes[0] == 'B' && bytes[1] == 'M';
    }
    const bool image = m_bJpegPage || m_bBmpPage;
    int version = 0, width = 0, height = 0, frames = 0;
    float rate = 0;
    // Image pages read their header from g_BlankSwf, and the image bytes are handed over later
    // through set_replace_img.
    if (image) {
        get_movie_info_mem(const_cast<unsigned char*>(g_BlankSwf), g_BlankSwfSize, &version, &width, &height,
                           &rate, &frames);
    } else {
        // The texture limit applies only to movie pages and only when it is positive. For example,
        // with a limit of 8, a count of 8 or a negative count is refused and a count of 7 is
        // logged and accepted.
        if (m_nLimitTextureCount > 0) {
            int count = movie_def_impl::count_movie_mem_tag(m_strSwfData.data(), size);
            if (count < 0 || count >= m_nLimitTextureCount) {
                log_str(this, true,
                        "(%d)zarvo swf textrue count out limit [ERROR] (current = %d / limit = %d)", m_nId,
                        count, m_nLimitTextureCount);
                return false;
            }
            log_str(this, false, "(%d)zarvo swf textrue count out limit (current = %d / limit = %d)", m_nId,
                    count, m_nLimitTextureCount);
        }
        get_movie_info_mem(m_strSwfData.data(), size, &version, &width, &height, &rate, &frames);
        log_str(this, false, "(%d)zarvo SWF size = %d", m_nId, size);
    }
    m_nVersion = version;
    // A version below 1 means no header could be read, so the half-opened page is closed.
    if (m_nVersion < 1) {
        DelayBufferClose();
        log_str(this, true, "(%d)zarvo SWF version null", m_nId);
        return false;
    }
    log_str(this, false, "(%d)zarvo version=(%d)", m_nId, m_nVersion);
    if (image) {
        set_replace_img(m_strSwfData.data(), size);
        m_pMovieDef = create_movie_mem(const_cast<unsigned char*>(g_BlankSwf), g_BlankSwfSize);
    } else {
        m_pMovieDef = create_movie_mem(m_strSwfData.data(), size);
        // Clears any replacement image that an earlier image page installed.
        set_replace_img(nullptr, 0);
    }
    if (!m_pMovieDef) {
        log_str(this, true, "(%d)zarvo fail to create movie", m_nId);
        DelayBufferClose();
        return false;
    }
    log_str(this, false, "(%d)zarvo SWF size = (%d, %d)", m_nId, m_pMovieDef->get_width(),
            m_pMovieDef->get_height());
    m_pMovieRoot = m_pMovieDef->create_instance();
    if (!m_pMovieRoot) {
        DelayBufferClose();
        return false;
    }
    // Runs the first frame with no elapsed time before layers are hidden or looked up by name.
    m_pMovieRoot->advance(0);
    m_pMovieRoot->hide_my_layer(g_MarkerLayerName, false);
    ParseMovieClipInfo();
    // The sink hears of the open after the movie root exists and before the first frame's display
    // is computed.
    if (m_pSink) {
        log_str(this, false, "(%d)zarvo OnOpenComplete id = (%d)", m_nId, m_nId);
        m_pSink->OnOpenComplete(this, m_nId);
    }
    PrintAllCharcter();
    ProcessChangeForDraw();
    // The second argument is true only when the root type names a registered transition; an empty
    // or unknown type passes false.
    GotoGroup(0, IsRegisteredRootType(m_strRootType));
    TestAutoTrigger();
    log_str(this, false, "(%d)zarvo -------------------------------->>>>", m_nId);
    return true;
}

// Returns the animation state to empty: the timer is stopped, the clips are freed and every step
// counter goes back to 0.
void SwfPlayerImpl::ClearAnimation() {
    CallKillTimer();
    m_strRootType.clear();
    m_strRootSpeed.clear();
    for (SwfPlayerClip* clip : m_vecClip) {
        // Clips are owned by m_vecClip and deleted here; the name map and group heads are cleared
        // right after, so no entries remain to reach them.
        delete clip;
    }
    m_vecClip.clear();
    m_vecGroupHead.clear();
    m_mapClipByName.clear();
    m_bAutoPlay = false;
    m_nStepMovie = m_nStepEnter = m_nStepBegin = m_nStepEnd = m_nStepCur = 0;
    m_vecRootMask.clear();
    m_vecClipMask.clear();
    m_mapFirstVisible.clear();
    m_mapVisible.clear();
}

void SwfPlayerImpl::DelayBufferClose() {
    log_str(this, false, "(%d)zarvo DelayBufferClose", m_nId);
    // OnKillTimer is sent only when a timer is running, and the flag is cleared first so a
    // repeated close sends it once.
    if (m_bTimerRunning) {
        m_bTimerRunning = false;
        if (m_pSink) {
            m_pSink->OnKillTimer(this);
        }
    }
    free_all_resource();
    ClearAnimation();
    m_nVersion = 0;
    m_bJpegPage = m_bBmpPage = false;
    set_replace_img(nullptr, 0);
    m_nOrgWidth = m_nOrgHeight = 0;
    // The root is deleted before the definition it was created from.
    delete m_pMovieRoot;
    m_pMovieRoot = nullptr;
    delete m_pMovieDef;
    m_pMovieDef = nullptr;
    // The held bytes go too, which is why ReOpenFile parks them in locals before calling this.
    m_strSwfData.clear();
    m_strXmlData.clear();
}

// m_bFileLoad is cleared so a later ReOpenFile refuses. With a sink, a draw is requested and the
// textures are freed at the end of that Draw; without one they wait for FreeRender.
void SwfPlayerImpl::CloseFile() {
    log_str(this, false, "(%d)zarvo CloseFile", m_nId);
    m_bFileLoad = false;
    DelayBufferClose();
    if (m_pSink) {
        m_bDrawRequested = true;
        m_bFreeTexture = true;
        m_pSink->NeedDraw(this);
    }
}

bool SwfPlayerImpl::ReOpenFile() {
    log_str(this, false, "(%d)zarvo ReOpenFile", m_nId);
    if (!m_bFileLoad) {
        log_str(this, true, "(%d)zarvo file have never been opened", m_nId);
        return false;
    }
    // A second run must not stack on the first: drop the movie and the
    // animation state, keep the held bytes.
    std::string page;
    std::string xml;
    page.swap(m_strSwfData);
    xml.swap(m_strXmlData);
    // DelayBufferClose empties the held strings, so they are swapped out before it runs and
    // swapped back after it.
    DelayBufferClose();
    m_strSwfData.swap(page);
    m_strXmlData.swap(xml);
    bool opened = DelayBufferOpen();
    m_bPrintTexture = true;
    return opened;
}

// Texture work waits until the frame is drawn: first the one-time bitmap log after an open, then
// the freeing that CloseFile requested.
void SwfPlayerImpl::Draw(void* context) {
    if (!m_pRender) {
        log_str(this, true, "(%d)zarvo Render not ready", m_nId);
        return;
    }
    CallDraw(context, 0, 0, 0, 0);
    m_bDrawRequested = false;
    if (m_bPrintTexture) {
        m_bPrintTexture = false;
        PrintAllTexture();
    }
    if (m_bFreeTexture) {
        m_bFreeTexture = false;
        m_pRender->reset_all_texture();
        m_pRender->free_all_texture();
    }
}

// The clear colour uses alpha 0, and the sink's begin and end calls wrap the frame even when no
// movie is drawn.
void SwfPlayerImpl::CallDraw(void*, int, int, int, int) {
    if (!m_pRender) {
        log_str(this, true, "(%d)zarvo CallDraw [ERROR] Render not ready", m_nId);
        return;
    }
    m_pRender->free_all_texture();
    glClearColor(static_cast<float>(m_nBkRed) / 255.0f, static_cast<float>(m_nBkGreen) / 255.0f,
                 static_cast<float>(m_nBkBlue) / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (m_pSink) {
        m_pSink->OnBeginDraw(this);
    }
    // A viewport that is not finite or has no area (a page of no size
    // upstream) would turn into a negative GL viewport: draw no page.
    const bool viewport_ok = std::isfinite(m_fViewX) && std::isfinite(m_fViewY) &&
                             std::isfinite(m_fViewWidth) && std::isfinite(m_fViewHeight) &&
                             m_fViewWidth >= 1 && m_fViewHeight >= 1 && std::fabs(m_fViewX) < 1e9f &&
                             std::fabs(m_fViewY) < 1e9f && m_fViewWidth < 1e9f && m_fViewHeight < 1e9f;
    if (m_pMovieRoot && viewport_ok) {
        m_pMovieRoot->set_display_viewport(static_cast<int>(m_fViewX), static_cast<int>(m_fViewY),
                                           static_cast<int>(m_fViewWidth), static_cast<int>(m_fViewHeight));
        m_pMovieRoot->display_begin();
        // The covers are drawn between display_begin and display_end, and only while the root is
        // visible.
        if (m_pMovieRoot->get_visible()) {
            DrawCovers();
        }
        m_pMovieRoot->display_end();
    }
    if (m_pSink) {
        m_pSink->OnEndDraw(this);
    }
}

// Paints every shape in m_vecRootMask in the opaque background colour. Boxes and two-component
// strips are joined into one strip drawn last, while shapes with other component counts get their
// own draw call in list order.
void SwfPlayerImpl::DrawCovers() {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4ub(static_cast<GLubyte>(m_nBkRed & 0xFF), static_cast<GLubyte>(m_nBkGreen & 0xFF),
               static_cast<GLubyte>(m_nBkBlue & 0xFF), 255);
    // One strip for the whole frame (a dissolve has hundreds of boxes):
    // shapes are joined by repeated points, which add no area.
    std::vector<float> strip;
    // Between shapes it repeats the last point and the first new point. For example, box A
    // followed by box B gives A0 A1 A2 A3 A3 B0 B0 B1 B2 B3, so each joining triangle has two
    // equal corners and no area.
    auto append = [&strip](const float* points, int floats) {
        // Fewer than two floats means not even one point, so nothing is added.
        if (floats < 2) {
            return;
        }
        if (!strip.empty()) {
            const float last_x = strip[strip.size() - 2], last_y = strip[strip.size() - 1];
            strip.push_back(last_x);
            strip.push_back(last_y);
            strip.push_back(points[0]);
            strip.push_back(points[1]);
        }
        strip.insert(strip.end(), points, points + floats);
    };
    for (const SwfMaskShape& shape : m_vecRootMask) {
        if (shape.m_nKind == SwfMaskShape::kBox) {
            const float box[8] = {shape.m_fBox[0], shape.m_fBox[1], shape.m_fBox[2], shape.m_fBox[1],
                                  shape.m_fBox[0], shape.m_fBox[3], shape.m_fBox[2], shape.m_fBox[3]};
            append(box, 8);
        } else if (shape.m_nKind == SwfMaskShape::kStrip) {
            if (shape.m_nComponents == 2) {
                // The float count is bounded by what is stored and rounded down to even. For
                // example, m_nCount 7 with 8 stored floats gives 6 floats, which is three points.
                const int floats = std::min(shape.m_nCount, static_cast<int>(shape.m_vecPoints.size())) & ~1;
                append(shape.m_vecPoints.data(), floats);
            } else {
                DrawMaskVector(nullptr, shape.m_vecPoints.data(), shape.m_nComponents, shape.m_nCount);
            }
        }
    }
    // At least three points, six floats, are needed for one triangle.
    if (strip.size() >= 6) {
        DrawMaskVector(nullptr, strip.data(), 2, static_cast<int>(strip.size()));
    }
}

void SwfPlayerImpl::DrawMaskBox(void*, float xa, float ya, float xb, float yb) {
    // Three components per point with z set to 0, in the corner order of a two-triangle strip.
    const GLfloat points[12] = {xa, ya, 0, xb, ya, 0, xa, yb, 0, xb, yb, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, points);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// count is in floats. For example, 128 floats of 2 components give 64 vertices, and a leftover
// float is dropped by the division. Sizes outside 2 to 4 are refused before glVertexPointer sees
// them.
void SwfPlayerImpl::DrawMaskVector(void*, const float* points, int components, int count) {
    if (!points || components < 2 || components > 4 || count < components) {
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(components, GL_FLOAT, 0, points);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count / components);
}

// Only stored here; CallDraw checks the values and applies them on the next frame.
void SwfPlayerImpl::SetViewPort(float x, float y, float width, float height) {
    m_fViewX = x;
    m_fViewY = y;
    m_fViewWidth = width;
    m_fViewHeight = height;
}

void SwfPlayerImpl::GetViewPort(float* x, float* y, float* width, float* height) {
    if (x) {
        *x = m_fViewX;
    }
    if (y) {
        *y = m_fViewY;
    }
    if (width) {
        *width = m_fViewWidth;
    }
    if (height) {
        *height = m_fViewHeight;
    }
}

void SwfPlayerImpl::SetBkColor(int r, int g, int b) {
    m_nBkRed = r;
    m_nBkGreen = g;
    m_nBkBlue = b;
    // With no movie open only the stored colour changes; it is still used for clearing and for the
    // covers.
    if (m_pMovieRoot) {
        m_pMovieRoot->set_background_color(swf_color(static_cast<uint8_t>(r & 0xFF),
                                                     static_cast<uint8_t>(g & 0xFF),
                                                     static_cast<uint8_t>(b & 0xFF), 255));
    }
}

bool SwfPlayerImpl::IsBitmapFontEnable() {
    return is_bitmap_font_enable();
}

void SwfPlayerImpl::EnableBitmapFont(bool enable) {
    enable_bitmap_font(enable);
}

void SwfPlayerImpl::SetOrgSize(int width, int height) {
    // Ignored while no movie is open; DelayBufferClose resets both values to 0, so a size does not
    // carry over to the next page.
    if (m_pMovieDef) {
        m_nOrgWidth = width;
        m_nOrgHeight = height;
    }
}

int SwfPlayerImpl::GetOrgWidth() {
    // A value of 0 means no size was set, and the movie's own width is used instead, or 0 with no
    // movie.
    if (m_nOrgWidth != 0) {
        return m_nOrgWidth;
    }
    return m_pMovieDef ? m_pMovieDef->get_width() : 0;
}

int SwfPlayerImpl::GetOrgHeight() {
    if (m_nOrgHeight != 0) {
        return m_nOrgHeight;
    }
    return m_pMovieDef ? m_pMovieDef->get_height() : 0;
}

int SwfPlayerImpl::PreReadTextureCount(void* data, int size) {
    // Buffers under 10 bytes return 0 without being parsed.
    if (!data || size < 10) {
        return 0;
    }
    return movie_def_impl::count_movie_mem_tag(data, size);
}

int SwfPlayerImpl::PreReadTextureCount(const char* path) {
    std::string bytes;
    // A missing, empty or unreadable path, or one that is not a regular file, gives 0.
    if (!path || !*path || !ReadWholeFile(path, &bytes)) {
        return 0;
    }
    return movie_def_impl::count_movie_mem_tag(bytes.data(), static_cast<int>(bytes.size()));
}

void SwfPlayerImpl::PrintAllTexture() {
    if (!m_pMovieDef) {
        return;
    }
    const int count = m_pMovieDef->get_bitmap_count();
    log_str(this, false, "(%d)zarvo \t  bitmap_count = (%d)", m_nId, count);
    // At most 21 bitmaps are logged (indices 0 to 20), whatever the count is.
    for (int i = 0; i < count && i <= 20; ++i) {
        bitmap_info* bi = m_pMovieDef->get_bitmap_info(i);
        if (!bi) {
            continue;
        }
        log_str(this, false, "(%d)zarvo \t\t  (%d).bitmap_info orgSize[%d, %d] size[%d, %d] texture_id(%d)",
                m_nId, i, bi->m_image_width, bi->m_image_height, bi->m_width, bi->m_height,
                static_cast<int>(bi->m_texture_id));
    }
}

void SwfPlayerImpl::PrintAllCharcter() {
    if (!m_pMovieDef) {
        return;
    }
    const auto& bitmaps = m_pMovieDef->get_bitmap_character_map();
    log_str(this, false, "(%d)zarvo \t  bitmap_character_count = (%d)", m_nId,
            static_cast<int>(bitmaps.size()));
    int i = 0;
    for (const auto& [id, ch] : bitmaps) {
        // Each list logs at most 21 entries; in the character list a null entry is skipped but
        // still uses up one of them.
        if (i > 20) {
            break;
        }
        bitmap_info* bi = ch ? ch->get_bitmap_info() : nullptr;
        log_str(this, false, "(%d)zarvo \t\t  (%d).bitmap_character size[%d, %d] id(%d)", m_nId, i,
                bi ? bi->m_image_width : 0, bi ? bi->m_image_height : 0, id);
        ++i;
    }
    const auto& characters = m_pMovieDef->get_character_map();
    log_str(this, false, "(%d)zarvo \t  character_count = (%d)", m_nId, static_cast<int>(characters.size()));
    i = 0;
    for (const auto& [id, ch] : characters) {
        if (i > 20) {
            break;
        }
        if (ch) {
            log_str(this, false, "(%d)zarvo \t\t  (%d).%s type(%d) id(%d) ", m_nId, i, ch->get_tag_name(),
                    ch->get_ch_type(), ch->get_ch_id());
        }
        ++i;
    }
    log_str(this, false, "(%d)zarvo \t  font_def_count = (%d)", m_nId, m_pMovieDef->get_font_count());
    const auto& frames = m_pMovieDef->get_playlists();
    log_str(this, false, "(%d)zarvo \t  frame_count = (%d)", m_nId, m_pMovieDef->get_frame_count());
    for (size_t f = 0; f < frames.size() && f <= 20; ++f) {
        log_str(this, false, "(%d)zarvo \t\t  (%d).frame tag_count = (%d)", m_nId, static_cast<int>(f),
                static_cast<int>(frames[f].size()));
    }
}
