/*
 * Checks CTimeValueWrapper normalisation, arithmetic and ordering, then the tick functions,
 * driving the monotonic source by hand through SetMonotonicSourceForTest wherever exact values are
 * needed.
 */
#include "core/base/time_value.h"

#include <gtest/gtest.h>

#include <ctime>

namespace time_value_test {

TEST(TimeValueTest, NormalizeCarriesAndAlignsSigns) {
    struct Case {
        int64_t sec, usec, wantSec, wantUsec;
    };
    // Trace of the last case: Set carries -2500000 microseconds into -2 s, giving -4 s and -500000
    // microseconds, whose signs already agree.
    const Case cases[] = {
        {1, 1500000, 2, 500000},
        {2, -300000, 1, 700000},
        {-1, 300000, 0, -700000},
        {0, 1500000, 1, 500000},
        {0, -1500000, -1, -500000},
        {3, -1, 2, 999999},
        {0, 0, 0, 0},
        {0, -5, 0, -5},
        {-2, -2500000, -4, -500000},
    };
    for (const Case& c : cases) {
        CTimeValueWrapper tv(c.sec, c.usec);
        EXPECT_EQ(tv.GetSec(), c.wantSec) << c.sec << "," << c.usec;
        EXPECT_EQ(tv.GetUsec(), c.wantUsec) << c.sec << "," << c.usec;
    }
}

TEST(TimeValueTest, ArithmeticAndOrder) {
    CTimeValueWrapper a(1, 700000), b(0, 400000);
    EXPECT_EQ(a + b, CTimeValueWrapper(2, 100000));
    EXPECT_EQ(a - b, CTimeValueWrapper(1, 300000));
    // 0 - 1 s and 400000 - 700000 microseconds give -1 s and -300000 microseconds; the signs
    // match, so Normalize leaves them.
    EXPECT_EQ(b - a, CTimeValueWrapper(-1, -300000));
    EXPECT_LT(b, a);
    EXPECT_LT(CTimeValueWrapper::s_zero, b);
    EXPECT_LT(a, CTimeValueWrapper::s_max);
    EXPECT_EQ(a.GetTotalInMsec(), 1700);
    CTimeValueWrapper m;
    m.SetByTotalMsec(2500);
    EXPECT_EQ(m, CTimeValueWrapper(2, 500000));
}

int64_t g_fakeUsec = 0;
int64_t FakeMonotonic() {
    return g_fakeUsec;
}

class TickTest : public ::testing::Test {
protected:
    // Puts the real clock back so that a failing test cannot leave later tests on the fake source.
    void TearDown() override { SetMonotonicSourceForTest(nullptr); }
};

// The 64-bit tick goes on where the 32-bit one wraps.
TEST_F(TickTest, SixtyFourBitTickBesideWrappingThirtyTwoBitTick) {
    SetMonotonicSourceForTest(&FakeMonotonic);
    g_fakeUsec = 5000000;
    ResetTickCountBase();
    EXPECT_EQ(get_tick_count64(), 0);
    // Advances the fake clock by 2^32+7 milliseconds, expressed in microseconds.
    g_fakeUsec += ((int64_t(1) << 32) + 7) * 1000;
    EXPECT_EQ(get_tick_count64(), (int64_t(1) << 32) + 7);
    EXPECT_EQ(get_tick_count(), 7u);
    // GetMonotonicTime reads the source directly, without the tick base.
    EXPECT_EQ(CTimeValueWrapper::GetMonotonicTime().GetTotalInUsec(), g_fakeUsec);
}

// Ticks follow CLOCK_MONOTONIC, not the wall clock.
TEST_F(TickTest, TickFollowsTheMonotonicClock) {
    auto monoMsec = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    ResetTickCountBase();
    int64_t first = get_tick_count64();
    EXPECT_GE(first, 0);
    // With a base of 0 the tick is the monotonic clock itself.
    SetMonotonicSourceForTest(&FakeMonotonic);
    g_fakeUsec = 0;
    ResetTickCountBase();
    // Only the base came from the fake source; readings from here on use CLOCK_MONOTONIC.
    SetMonotonicSourceForTest(nullptr);
    int64_t before = monoMsec();
    int64_t tick = get_tick_count64();
    int64_t after = monoMsec();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);

    CTimeValueWrapper wall = CTimeValueWrapper::GetTimeOfDay();
    EXPECT_GT(wall.GetSec(), 1600000000); // the wall clock is a calendar time
}

TEST_F(TickTest, SleepReturns) {
    int64_t before = get_tick_count64();
    Sleep(20);
    // Checks only that Sleep returns and that the tick does not go backwards.
    EXPECT_GE(get_tick_count64(), before);
}

} // namespace time_value_test
