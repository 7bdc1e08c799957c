// The keep-or-abandon test of a running segment download at a CDN line change.
#include "core/live/common/media/live_segment_rate.h"

#include <gtest/gtest.h>

namespace live_segment_rate_test {

// The first matching early return decides each row, so 80 bytes after 1500 ms is abandoned before
// the under-2001-ms rule could keep it.
TEST(LiveSegmentRateTest, KeepOrAbandon) {
    struct Case {
        const char* name;
        DWORD elapsed, received, total, target;
        bool keep;
    };
    const Case cases[] = {
        {"200 bytes after 1500 ms", 1500, 200, 100000, 10000, true},
        {"80 bytes after 1500 ms", 1500, 80, 100000, 10000, false},
        {"100 bytes is too few", 100, 100, 0, 10000, false},
        {"past the target duration", 10001, 50000, 100000, 10000, false},
        {"no length announced", 5000, 1000, 0xFFFFFFFF, 10000, true},
        {"length 0", 5000, 1000, 0, 10000, true},
        {"on pace", 5000, 50000, 100000, 10000, true},     // rate 1.0
        {"just at 0.8", 5000, 40000, 100000, 10000, true}, // rate 0.8
        {"too slow", 5000, 30000, 100000, 10000, false},   // rate 0.6
        {"2001 ms is measured", 2001, 1000, 100000, 10000, false},
    };
    // A mismatch prints the row's name.
    for (const Case& c : cases)
        EXPECT_EQ(c.keep, LiveSegmentRateTest(c.elapsed, c.received, c.total, c.target).keep) << c.name;
    // 30000 bytes in 5000 ms is 6 per ms against the 10 needed, a rate of 0.6, compared within
    // float tolerance.
    EXPECT_FLOAT_EQ(0.6f, LiveSegmentRateTest(5000, 30000, 100000, 10000).rate);
}

} // namespace live_segment_rate_test
