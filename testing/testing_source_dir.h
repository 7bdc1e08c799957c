#pragma once

namespace qvtest {

// The testing/ folder of the source tree this build was configured from, for
// test support that runs without ctest's QV_SOURCE_DIR. The path is compiled
// into one small file of its own, so the rest of the test support stays the
// same object in every clone and the compiler cache can share it.
const char* TestingSourceDir();

} // namespace qvtest
