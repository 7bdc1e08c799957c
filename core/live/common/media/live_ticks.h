// Tick comparisons of the live players. Ticks are 32-bit milliseconds that
// wrap after about 49.7 days, so they are compared by their unsigned 32-bit
// difference, never by value. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"

// now is at or past deadline (within half the tick range).
inline bool LiveTickReached(DWORD now, DWORD deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}
// later is strictly after earlier.
inline bool LiveTickAfter(DWORD later, DWORD earlier) {
    return static_cast<int32_t>(later - earlier) > 0;
}
