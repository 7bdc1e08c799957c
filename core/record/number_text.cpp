/*
 * Reads numbers from text the way atof and strtoll do, but always in the C locale, and turns
 * seconds into 32-bit millisecond times. ParseDouble uses one C locale object kept for the whole
 * process, and ParseInt64 scans the digits itself. Every millisecond conversion ends in
 * TruncToLow32, which saturates at the 64-bit limits before keeping the low 32 bits.
 */
#include "core/record/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

namespace qv_record {

namespace {

locale_t CNumericLocale() {
    // Made once and kept for the process: strtod_l needs a live locale object.
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_locale;
}

bool IsCBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

double ParseDouble(const std::string& aText) {
    const locale_t loc = CNumericLocale();
    if (loc == static_cast<locale_t>(0))
        return std::strtod(aText.c_str(), nullptr);
    return strtod_l(aText.c_str(), nullptr, loc);
}

int64_t ParseInt64(const std::string& aText) {
    size_t i = 0;
    const size_t n = aText.size();
    while (i < n && IsCBlank(aText[i]))
        ++i;
    bool negative = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) {
        negative = aText[i] == '-';
        ++i;
    }
    // Accumulate as a negative number: its range holds INT64_MIN.
    int64_t value = 0;
    bool saturated = false;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < n && aText[i] >= '0' && aText[i] <= '9'; ++i) {
        const int digit = aText[i] - '0';
        if (saturated)
            continue;
        // This is true exactly when value * 10 - digit would fall below INT64_MIN. With value
        // -922337203685477580, digit 8 gives a bound of -922337203685477580, which is not smaller,
        // so value becomes INT64_MIN. Digit 9 gives -922337203685477579, so the value saturates.
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated)
        return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative)
        return value;
    // The text "9223372036854775808" reaches kMin, which has no positive negation, so it saturates
    // to INT64_MAX.
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

DWORD TruncToLow32(double aValue) {
    if (std::isnan(aValue))
        return 0;
    int64_t wide;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (aValue >= 9223372036854775808.0)
        wide = std::numeric_limits<int64_t>::max();
    else if (aValue <= -9223372036854775808.0)
        wide = std::numeric_limits<int64_t>::min();
    else
        wide = static_cast<int64_t>(aValue);
    // -1.0 becomes -1 and then 0xFFFFFFFF. 1e300 saturates to INT64_MAX, whose low bits are
    // 0xFFFFFFFF. 4294967296.0 gives 0.
    return static_cast<DWORD>(static_cast<uint64_t>(wide));
}

DWORD SecondsToMs(double aSeconds) {
    // In double, 1.001 * 1000 is just under 1001, so truncation gives 1000.
    return TruncToLow32(aSeconds * 1000.0);
}

// Rounds to single precision; values beyond float's range become its
// infinities instead of an undefined conversion.
float ToSingle(double aValue) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (aValue > kMax)
        return std::numeric_limits<float>::infinity();
    if (aValue < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(aValue);
}

DWORD SecondsToMsSingle(double aSeconds) {
    const float ms = ToSingle(aSeconds) * 1000.0f;
    return TruncToLow32(static_cast<double>(ms));
}

DWORD DurationToMs(double aSeconds) {
    return TruncToLow32(static_cast<double>(ToSingle(aSeconds)) * 1000.0 + 0.5);
}

} // namespace qv_record
