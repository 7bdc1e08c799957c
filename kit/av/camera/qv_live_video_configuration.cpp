/*
 * Turns a requested video size into what the camera and the encoder use. A request is first cut to
 * the size limit by setVideoSize and setVideoSizeMax. operationVideoSize then asks which presets
 * the camera accepts; dpis gets that list by stepping down in supportSessionPreset. From that list
 * it picks the preset that best holds the request and stores the preset's index and size.
 * videoSize, cropRect and videoBitRate are read afterwards. The crop-ratio size is fitted into the
 * cut request, the crop rectangle into the chosen preset's picture, and the bit rate comes from
 * the table row nearest the reported size.
 */
#include "kit/av/camera/qv_live_video_configuration.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "os/log.h"
#include "os/video/camera_source.h"

namespace {

// One capture preset: its platform name and its upright picture size, with the short side as
// width. Its index in kQVVideoPresets is the number stored in sessionPreset.
struct QVVideoPresetRow {
    const char* name;
    os::Size upright; // width the short side
};

const QVVideoPresetRow kQVVideoPresets[] = {
    {os::AVCaptureSessionPreset352x288, {288, 352}},       {os::AVCaptureSessionPreset640x480, {480, 640}},
    {os::AVCaptureSessionPresetiFrame960x540, {540, 960}}, {os::AVCaptureSessionPreset1280x720, {720, 1280}},
    {os::AVCaptureSessionPreset1920x1080, {1080, 1920}},
};
// Five presets. An index past the end falls back to index 1 (640x480) in captureSessionPreset and
// videoSizeFromPreset.
constexpr uint64_t kQVVideoPresetCount = sizeof kQVVideoPresets / sizeof kQVVideoPresets[0];

// Bit rate per picture size, sides given as (long, short). videoBitRate takes the nearest row in
// both sides, which can be a row smaller than the size.
struct QVVideoBitRateRow {
    uint32_t longSide;
    uint32_t shortSide;
    uint32_t bitsPerSecond;
};

const QVVideoBitRateRow kQVVideoBitRates[] = {
    {352, 288, 550000}, {640, 480, 700000}, {960, 540, 760000}, {1280, 720, 790000}, {1920, 1080, 1000000},
};

// Prints with %g, so whole sides show without decimals (640) and halves keep them (404.5).
std::string qvSizeText(os::Size s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height);
    return buf;
}

// The largest rectangle of the ratio inside the bounds, centred (the
// platform's aspect-fit rule).
os::Rect qvAspectFit(os::Size ratio, os::Rect bounds) {
    // A zero or negative ratio has no fit, so the result is an empty rectangle at the centre of
    // the bounds.
    if (ratio.width <= 0 || ratio.height <= 0)
        return os::Rect(bounds.midX(), bounds.midY(), 0, 0);
    // The smaller scale keeps both sides inside. For example, 16:9 into 720x1280 gives min(45,
    // 142.2) = 45, a 720x405 rectangle at y = 437.5.
    const double scale = std::min(bounds.size.width / ratio.width, bounds.size.height / ratio.height);
    const double w = ratio.width * scale, h = ratio.height * scale;
    return os::Rect(bounds.origin.x + (bounds.size.width - w) / 2,
                    bounds.origin.y + (bounds.size.height - h) / 2, w, h);
}

bool qvIsLandscape(os::Size s) {
    return s.width > s.height;
}

} // namespace

// Each call starts again from the new request, so a cut made under an earlier limit is undone
// here.
void QVLiveVideoConfiguration::setVideoSize(os::Size size) {
    m_userInputSize = size;
    m_inputSize = size;
    compareUserInputSizeAndMaxSize();
}

void QVLiveVideoConfiguration::setVideoSizeMax(os::Size size) {
    os::log("[QVLiveVideoConfiguration] setVideoSizeMax : %s", qvSizeText(size).c_str());
    m_videoSizeMax = size;
    m_aspectRatioVideoSize = os::Size();
    // The clamp only ever lowers m_inputSize from its current value. A raised limit therefore does
    // not bring back a side cut earlier; only setVideoSize does.
    compareUserInputSizeAndMaxSize();
}

void QVLiveVideoConfiguration::setCropMode(int64_t mode) {
    m_cropMode = mode;
    m_aspectRatioVideoSize = os::Size();
}

// Each side is limited on its own, reading the limit as (long, short) for a
// landscape request and (short, long) otherwise; the aspect ratio is not kept.
void QVLiveVideoConfiguration::compareUserInputSizeAndMaxSize() {
    const os::Size u = m_userInputSize;
    const os::Size m = m_videoSizeMax;
    // Equal sides count as not wide. Example: limit {640, 480} with request {1000, 1000} holds the
    // width to 480 and the height to 640, giving {480, 640}.
    const bool wide = u.width > u.height;
    // A zero limit side means that side has no limit.
    if (m.width > 0) {
        const double limit = wide ? m.width : m.height;
        if (u.width > limit) {
            m_inputSize.width = limit;
            os::log("[QVLiveVideoConfiguration] use _videoSizeMax.width : %f", limit);
        }
    }
    if (m.height > 0) {
        const double limit = wide ? m.height : m.width;
        if (u.height > limit) {
            m_inputSize.height = limit;
            os::log("[QVLiveVideoConfiguration] use _videoSizeMax.height : %f", limit);
        }
    }
    m_videoSize = m_inputSize;
}

void QVLiveVideoConfiguration::operationVideoSize() {
    // Dropping the cache makes dpis() ask the camera again. That query may move m_sessionPreset,
    // which the last line overwrites anyway.
    m_dpis.reset();
    os::Size optimal = optimalSizeFromVideoSize(m_inputSize);
    // dpis lists presets as landscape, so the optimum is turned back to the request's orientation.
    // A 480x640 request gets {640, 480} and settles as {480, 640}.
    if (qvIsLandscape(optimal) != qvIsLandscape(m_inputSize))
        optimal = os::Size{optimal.height, optimal.width};
    m_videoSize = optimal;
    m_aspectRatioVideoSize = os::Size();
    m_sessionPreset = presetFromVideoSize(m_videoSize);
}

os::Size QVLiveVideoConfiguration::videoSize() {
    // With the aspect ratio respected (the default), this reports the crop-ratio size fitted into
    // the request, not the preset size. For example, 800x600 at 4:3 reports {800, 608} while the
    // preset is 1280x720.
    return m_videoSizeRespectingAspectRatio ? aspectRatioVideoSize() : m_videoSize;
}

os::Size QVLiveVideoConfiguration::aspectRatioVideoSize() {
    const os::Rect fit =
        qvAspectFit(captureOutCropRatio(), os::Rect(0, 0, m_inputSize.width, m_inputSize.height));
    // Rounds a side up, clears the low bit, then raises it to a multiple of 16. So 360 becomes
    // 368, 405 becomes 404 and then 416, and 480 stays 480.
    auto side = [](double v) {
        long n = static_cast<long>(std::ceil(v));
        n &= ~1L;
        if (n % 16 != 0)
            n = (n / 16 + 1) * 16;
        return static_cast<double>(n);
    };
    m_aspectRatioVideoSize = os::Size{side(fit.size.width), side(fit.size.height)};
    return m_aspectRatioVideoSize;
}

uint32_t QVLiveVideoConfiguration::videoBitRate() {
    const os::Size size = videoSize();
    const uint32_t l = static_cast<uint32_t>(static_cast<int32_t>(std::max(size.width, size.height)));
    const uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(std::min(size.width, size.height)));
    uint32_t best = 0;
    uint32_t bestDistance = 0;
    bool first = true;
    for (const QVVideoBitRateRow& row : kQVVideoBitRates) {
        // Unsigned 32-bit on purpose: the table is small and the sizes are
        // picture sizes, so the squares stay in range for real requests.
        const uint32_t dl = l - row.longSide, ds = s - row.shortSide;
        // A wrapped difference squares to the same value modulo 2^32 as the true difference, so
        // the distance is exact while the sum stays below 2^32. Example: {480, 368} is 22784 from
        // 352x288 and 38144 from 640x480, so it gets 550000.
        const uint32_t distance = dl * dl + ds * ds;
        // The strict < keeps the earlier, smaller row on a tie.
        if (first || distance < bestDistance) {
            best = row.bitsPerSecond;
            bestDistance = distance;
            first = false;
        }
    }
    os::log("[QVLiveVideoConfiguration] videoBitRate : %u", best);
    return best;
}

uint64_t QVLiveVideoConfiguration::videoFrameRate() const {
    // The cap applies only when it is positive and below the frame rate. It is truncated, so 14.9
    // gives 14.
    if (m_videoFpsMax > 0 && m_videoFpsMax < static_cast<double>(m_videoFrameRate))
        return static_cast<uint64_t>(m_videoFpsMax);
    return m_videoFrameRate;
}

std::string QVLiveVideoConfiguration::captureSessionPreset(uint64_t index) {
    return index < kQVVideoPresetCount ? kQVVideoPresets[index].name : os::AVCaptureSessionPreset640x480;
}

uint64_t QVLiveVideoConfiguration::supportSessionPreset(uint64_t index) {
    const auto position = static_cast<os::CaptureDevicePosition>(m_cameraPostion);
    uint64_t asked = index;
    // Each refusal writes the lower index into m_sessionPreset; an index accepted at once leaves
    // it untouched. Index 0 is returned even when refused, because the loop stops there.
    while (!os::captureSessionCanSetPreset(position, captureSessionPreset(asked)) && asked > 0) {
        os::log("[QVLiveVideoConfiguration] not suport sessionPreset %s ",
                captureSessionPreset(asked).c_str());
        --asked;
        m_sessionPreset = asked;
    }
    return asked;
}

const std::vector<os::Size>& QVLiveVideoConfiguration::dpis() {
    if (!m_dpis) {
        // Asks from the largest preset down. The list then holds presets 0 through the accepted
        // one, each turned to landscape.
        const uint64_t top = supportSessionPreset(kQVVideoPresetCount - 1);
        std::vector<os::Size> list;
        for (uint64_t i = 0; i <= top && i < kQVVideoPresetCount; ++i)
            list.push_back(os::Size{kQVVideoPresets[i].upright.height, kQVVideoPresets[i].upright.width});
        m_dpis = std::move(list);
    }
    return *m_dpis;
}

os::Size QVLiveVideoConfiguration::optimalSizeFromVideoSize(os::Size size) {
    const double s = std::min(size.width, size.height);
    const double l = std::max(size.width, size.height);
    // 0 / 0 for a zero request: no ratio, and every preset belongs to the
    // first step (written as "not above" so that no NaN comparison decides).
    const double ratio = l / s;
    const std::vector<os::Size>& list = dpis();
    const os::Size* first = nullptr;
    double firstGap = 0;
    const os::Size* second = nullptr;
    double secondD = 0;
    // A candidate must hold the request in both sides. Step 0 takes ratios within 0.05 and prefers
    // the closest short side. Step 1 takes the nearest ratio, if it is under 10 off. Step 2, used
    // when nothing holds the request, takes the closest short side over the whole list.
    for (const os::Size& p : list) {
        const double pl = p.width, ps = p.height;
        if (!(l <= pl && s <= ps))
            continue;
        const double d = std::fabs(pl / ps - ratio);
        // For 800x600 (ratio 1.333), only 1280x720 and 1920x1080 hold it, both 0.444 off. Step 1
        // keeps the first of these, 1280x720.
        if (!(d > 0.05)) {
            const double gap = std::fabs(ps - s);
            if (!first || gap < firstGap) {
                first = &p;
                firstGap = gap;
            }
        } else if (d < 10.0 && (!second || d < secondD)) {
            second = &p;
            secondD = d;
        }
    }
    os::Size result;
    int type = 0;
    if (first) {
        result = *first;
    } else if (second) {
        result = *second;
        type = 1;
    } else {
        type = 2;
        const os::Size* nearest = nullptr;
        double gap = 0;
        for (const os::Size& p : list) {
            const double g = std::fabs(p.height - s);
            if (!nearest || g < gap) {
                nearest = &p;
                gap = g;
            }
        }
        // An empty list, which setDpis allows, leaves the result {0, 0}. Otherwise 4000x3000 gets
        // 1920x1080, whose short side 1080 is closest to 3000.
        if (nearest)
            result = *nearest;
    }
    os::log("[QVLiveVideoConfiguration] optimalSize:%s calType:%d", qvSizeText(result).c_str(), type);
    return result;
}

uint64_t QVLiveVideoConfiguration::presetFromVideoSize(os::Size size) {
    for (uint64_t i = 0; i < kQVVideoPresetCount; ++i) {
        const os::Size p = kQVVideoPresets[i].upright;
        if (p == size || os::Size{p.height, p.width} == size)
            return i;
    }
    // A size that matches no preset in either orientation maps to index 1.
    return 1;
}

os::Size QVLiveVideoConfiguration::videoSizeFromPreset(uint64_t index) {
    return index < kQVVideoPresetCount ? kQVVideoPresets[index].upright : kQVVideoPresets[1].upright;
}

os::Size QVLiveVideoConfiguration::captureOutVideoSize() const {
    const os::Size s = videoSizeFromPreset(m_sessionPreset);
    return landscape() ? os::Size{s.height, s.width} : s;
}

os::Size QVLiveVideoConfiguration::captureOutCropRatio() const {
    // Mode 0 is 4:3 and mode 2 is 9:16; any other value, 7 included, is 16:9.
    switch (m_cropMode) {
    case 0:
        return os::Size{4, 3};
    case 2:
        return os::Size{9, 16};
    default:
        return os::Size{16, 9};
    }
}

os::Rect QVLiveVideoConfiguration::cropRect() {
    const os::Size c = captureOutVideoSize();
    const os::Size ratio = captureOutCropRatio();
    os::Rect r = qvAspectFit(ratio, os::Rect(0, 0, c.width, c.height));
    // An odd ceiling loses one (405 becomes 404); otherwise the value is kept as it is. The origin
    // is not moved after this.
    auto side = [](double v) {
        const double up = std::ceil(v);
        return std::fmod(up, 2.0) != 0 ? up - 1 : v;
    };
    r.size.width = side(r.size.width);
    r.size.height = side(r.size.height);
    // Divides by the preset picture size. For 16:9 in 720x1280, the rectangle (0, 437.5, 720, 404)
    // becomes (0, 0.3418, 1, 0.3156).
    const os::Rect unit(r.origin.x / c.width, r.origin.y / c.height, r.size.width / c.width,
                        r.size.height / c.height);
    os::log(
        "[QVLiveVideoConfiguration] cropRatio %s , use CaptureSessionSize %s, user want inputsize %s , "
        "really "
        "inputSize %s, final result aspectRatioVideoSize (%s) CaptureSessionPreset Size %s , Crop Rect %s",
        qvSizeText(ratio).c_str(), qvSizeText(m_videoSize).c_str(), qvSizeText(m_userInputSize).c_str(),
        qvSizeText(m_inputSize).c_str(), qvSizeText(m_aspectRatioVideoSize).c_str(), qvSizeText(c).c_str(),
        r.description().c_str());
    return unit;
}

std::string QVLiveVideoConfiguration::description() {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<QVLiveVideoConfiguration: %p>", static_cast<const void*>(this));
    std::string out = buf;
    auto add = [&out](const char* format, auto value) {
        char part[160];
        std::snprintf(part, sizeof part, format, value);
        out += part;
    };
    // videoSize() and aspectRatioVideoSize() store the crop-ratio size, and videoBitRate() writes
    // a log line. Describing the object therefore changes both its state and the log.
    add(" videoSize:%s", qvSizeText(videoSize()).c_str());
    add(" aspectRatioVideoSize:%s", qvSizeText(aspectRatioVideoSize()).c_str());
    add(" videoSizeRespectingAspectRatio:%d", m_videoSizeRespectingAspectRatio ? 1 : 0);
    add(" videoFrameRate:%" PRIu64, videoFrameRate());
    add(" videoMaxKeyframeInterval:%" PRIu64, m_videoMaxKeyframeInterval);
    add(" videoBitRate:%u", videoBitRate());
    add(" avSessionPreset:%s", avSessionPreset().c_str());
    add(" sessionPreset:%" PRIu64, m_sessionPreset);
    add(" outputImageOrientation:%" PRId64, m_outputImageOrientation);
    add(" cropMode:%" PRId64, m_cropMode);
    return out;
}
