/*
 * Compares the text readers with the results atof and strtoll give. Checks the millisecond
 * conversions on ordinary, negative, huge, NaN and infinite input. Checks that parsing keeps the
 * decimal point under a decimal-comma LC_NUMERIC; that locale is built with localedef, and the
 * test is skipped when it cannot be built.
 */
#include "core/record/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace number_text_test {

TEST(RecordNumberText, ReadsLikeAtofAndStrtoll) {
    struct Case {
        const char* text;
        double real;
        int64_t integer;
    };
    // "1e3" shows the two readers differ: the double reads the exponent and gives 1000, while the
    // integer stops at 'e' and gives 1. "4294967297" shows that integers are not cut to 32 bits.
    const Case cases[] = {
        {"12.5abc", 12.5, 12},
        {"  \t-3.25", -3.25, -3},
        {"+7", 7.0, 7},
        {"abc", 0.0, 0},
        {"", 0.0, 0},
        {"1e3", 1000.0, 1},
        {"99999999999999999999", 1e20, std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", -1e20, std::numeric_limits<int64_t>::min()},
        {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {"4294967297", 4294967297.0, 4294967297ll},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.real, qv_record::ParseDouble(c.text)) << c.text;
        EXPECT_EQ(c.integer, qv_record::ParseInt64(c.text)) << c.text;
    }
}

TEST(RecordNumberText, SecondsToMillisecondsSaturateInsteadOfOverflowing) {
    struct Case {
        double seconds;
        DWORD ms;
        DWORD single;
    };
    // -0.001 s is -1 ms, whose low 32 bits are 0xFFFFFFFF. 4294967.296 s comes to 2^32 ms in both
    // paths, whose low 32 bits are 0.
    const Case cases[] = {
        {1.001, 1000, 1001},
        {20.0, 20000, 20000},
        {-0.001, 0xFFFFFFFF, 0xFFFFFFFF},
        {4294967.296, 0, 0},
        {1e300, 0xFFFFFFFF, 0xFFFFFFFF},
        {-1e300, 0, 0},
        {std::nan(""), 0, 0},
        {std::numeric_limits<double>::infinity(), 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ms, qv_record::SecondsToMs(c.seconds)) << c.seconds;
        EXPECT_EQ(c.single, qv_record::SecondsToMsSingle(c.seconds)) << c.seconds;
    }
    // 12.3456 as a float is slightly above 12.3456, so x1000 + 0.5 is about 12346.1, which
    // truncates to 12346.
    EXPECT_EQ(12346u, qv_record::DurationToMs(12.3456));
    EXPECT_EQ(19999u, qv_record::TruncToLow32(20.0 * 1000.0 - 1.0));
    EXPECT_EQ(0xFFFFFFFFu, qv_record::TruncToLow32(0.0 * 1000.0 - 1.0));
}

// An application may run with a decimal-comma LC_NUMERIC; recordings still use points.
TEST(RecordNumberText, DecimalPointWhateverTheProcessLocale) {
    const std::string dir = qvtest::MakeTempDir("qv_locale_");
    const auto made =
        qvtest::RunCommand("localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1");
    // LOCPATH must be set before setlocale, so that the C library finds the locale just built in
    // the temporary directory.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (made.status != 0 || !set) {
        unsetenv("LOCPATH");
        qvtest::RemoveTree(dir);
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    }
    // This proves the decimal-comma locale is really in force, so the next two checks test
    // ParseDouble against it.
    EXPECT_DOUBLE_EQ(0.5, std::atof("0,5")); // the locale is in force
    EXPECT_DOUBLE_EQ(12.5, qv_record::ParseDouble("12.5"));
    EXPECT_EQ(12500u, qv_record::SecondsToMs(qv_record::ParseDouble("12.5")));
    // Restores the C locale and the environment, so later tests in the same process parse as
    // before.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    qvtest::RemoveTree(dir);
}

} // namespace number_text_test
