/*
 * Abandon cases are checked first, then unmeasured keeps, so the pace division never runs on a
 * zero time, length or target.
 */
#include "core/live/common/media/live_segment_rate.h"

CLiveSegmentRate LiveSegmentRateTest(DWORD elapsedMs, DWORD received, DWORD total, DWORD targetMs) {
    CLiveSegmentRate out;
    if (received <= 100 || elapsedMs > targetMs) {
        out.keep = false;
        return out;
    }
    if (elapsedMs < 2001 || total == 0 || total == 0xFFFFFFFF || targetMs == 0)
        return out;
    const float got = static_cast<float>(static_cast<double>(received) / elapsedMs);
    const float need = static_cast<float>(static_cast<double>(total) / targetMs);
    // For example, 40000 bytes in 5000 ms against 100000 in 10000 gives 8/10 = 0.8, which is kept.
    out.rate = got / need;
    out.keep = out.rate >= 0.8f;
    return out;
}
