// The main of every test binary: gtest's own, with the leak check of an
// AddressSanitizer build made at the end of main instead of at exit.
// At exit, exit handlers and static destructors stop the core's threads and
// the libraries' own (llvmpipe, resolvers) while LeakSanitizer's tracer
// suspends and scans every thread, and the tracer can crash on a thread that
// is half gone ("Tracer caught signal 11"), failing a binary whose tests all
// passed. At the end of main every thread is still parked. The check runs
// once per process, so the one at exit then does nothing.
#include <gmock/gmock.h>

#include "testing/leak_checker.h"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int rc = RUN_ALL_TESTS();
#ifdef QV_HAS_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    return rc;
}
