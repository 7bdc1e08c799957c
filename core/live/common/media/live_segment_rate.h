// The keep-or-abandon test of a media segment download that is running (or
// just ran) when the viewer moves to another CDN line: a download that will
// not finish well within the segment's own length is fetched again over the
// new line. Shared by the HLS and WebSocket players. Pure; any thread.
#pragma once

#include "core/base/base_types.h"

struct CLiveSegmentRate {
    bool keep = true;
    float rate = 0; // the measured pace against the needed one; 0 when not measured
};

// elapsedMs since the download started, received bytes so far, the announced
// length (0 or all ones: none), the playlist's target duration in ms.
// Abandons with 100 bytes or fewer received or after more than the target
// duration; keeps under 2001 ms or without a length; else keeps at a pace of
// at least 0.8 of what the segment needs.
CLiveSegmentRate LiveSegmentRateTest(DWORD elapsedMs, DWORD received, DWORD total, DWORD targetMs);
