// QV_CHECK_THREAD(est): the entry-point check of an object bound to one
// thread, whose CEnsureSingleThread `est` recorded that thread. A call from
// another thread is a programming fault: debug and test builds stop there, so
// the test that made the call fails at the call instead of racing silently;
// release builds log the assertion and go on.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/base/log/log_wrapper.h"
#include "core/base/thread_identity.h"

#ifdef NDEBUG
#define QV_CHECK_THREAD(est) QV_ASSERT((est).IsOnRecordedThread())
#else
#define QV_CHECK_THREAD(est)                                                                                 \
    do {                                                                                                     \
        if (!(est).IsOnRecordedThread()) {                                                                   \
            QV_ASSERT_LOG_(#est ".IsOnRecordedThread()");                                                    \
            std::fprintf(stderr, "%s:%d: %s called from a thread other than its own\n", __FILE__, __LINE__,  \
                         __PRETTY_FUNCTION__);                                                               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
#endif
