/*
 * Table-driven check of SafeJoinPath. Each case gives a root, a name, the expected return code and
 * the expected path. "kept" is the expected path wherever the call must leave its output string at
 * its starting value.
 */
#include "core/record/safe_join_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/result_codes.h"

namespace safe_join_path_test {

TEST(SafeJoinPath, KeepsEveryNameBelowTheRoot) {
    struct Case {
        const char* root;
        std::string name;
        int rv;
        const char* path;
    };
    // Dots inside a step pass ("a..b", "..c", "x.."), and so does a "." step. Only a whole ".."
    // step, a leading "/", an empty name or a control byte (NUL, newline, 0x7F) is refused. An
    // empty root gets no "/" added, so "x" stays "x".
    const Case cases[] = {
        {"/save/", "p1.png", RV_OK, "/save/p1.png"},
        {"/save", "hls/seg-1.ts", RV_OK, "/save/hls/seg-1.ts"},
        {"/save/", "a..b/..c/x..", RV_OK, "/save/a..b/..c/x.."},
        {"/save/", "./x", RV_OK, "/save/./x"},
        {"", "x", RV_OK, "x"},
        {"/save/", "", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "/etc/passwd", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "..", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "../x", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "a/../../x", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "a/..", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", std::string("a\0b", 3), RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "a\nb", RV_ERROR_INVALID_ARG, "kept"},
        {"/save/", "a\x7f", RV_ERROR_INVALID_ARG, "kept"},
    };
    for (const Case& c : cases) {
        // Every case starts path at "kept", so a refused name also proves that aPath was left
        // untouched.
        std::string path = "kept";
        EXPECT_EQ(c.rv, qv_record::SafeJoinPath(c.root, c.name, path)) << c.name;
        EXPECT_EQ(c.path, path) << c.name;
    }
}

} // namespace safe_join_path_test
