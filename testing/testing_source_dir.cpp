/*
 * Returns the compiled-in testing folder, or the relative "testing" without one.
 */
#include "testing/testing_source_dir.h"

#ifndef QV_TESTING_SOURCE_DIR
#define QV_TESTING_SOURCE_DIR "testing"
#endif

namespace qvtest {

const char* TestingSourceDir() {
    return QV_TESTING_SOURCE_DIR;
}

} // namespace qvtest
