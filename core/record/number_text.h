// Numbers in index and playlist texts, read the way the C library's atof and
// atoll read them (leading blanks, the longest valid prefix, 0 when there is
// none) but always in the C locale: an embedding application may have set
// LC_NUMERIC to a locale with a decimal comma, and recordings never use one.
// Also the conversions of seconds to the 32-bit millisecond times of the
// recorded timeline, which must not overflow on negative, huge or NaN input.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"

namespace qv_record {

// atof's rule in the C locale: "12.5abc" is 12.5, "abc" and "" are 0.
double ParseDouble(const std::string& aText);
// strtoll's rule: leading blanks and a sign, then decimal digits; a value out
// of range saturates at the 64-bit limits; no digits is 0.
int64_t ParseInt64(const std::string& aText);

// A double truncated toward zero through a saturating 64-bit step (NaN is 0);
// its low 32 bits. Seconds become ms as SecondsToMs: 1.001 s is 1000 ms.
DWORD TruncToLow32(double aValue);
DWORD SecondsToMs(double aSeconds);
// Seconds rounded to single precision and multiplied in single precision:
// 1.001 s is 1001 ms (the key-frame and FLV start times).
DWORD SecondsToMsSingle(double aSeconds);
// A duration: single precision, then x1000 + 0.5 in double (12.3456 s is 12346 ms).
DWORD DurationToMs(double aSeconds);
// Rounds to single precision, out-of-range values to the infinities.
float ToSingle(double aValue);

} // namespace qv_record
