// Whether this build has AddressSanitizer's leak checker (QV_HAS_LEAK_CHECK),
// and then its interface.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QV_HAS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HAS_LEAK_CHECK 1
#endif
#endif

#ifdef QV_HAS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif
