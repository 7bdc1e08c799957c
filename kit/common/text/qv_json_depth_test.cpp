#include "kit/common/text/qv_json_depth.h"

#include <gtest/gtest.h>

namespace json_depth_test {

TEST(QVJsonDepthTest, OnlyListsAndObjectsOutsideStringsCount) {
    struct Case {
        std::string text;
        size_t limit;
        bool deeper;
    };
    const Case cases[] = {
        {"{}", 0, true},
        {"{}", 1, false},
        {R"({"a":[{"b":[]}]})", 4, false},
        {R"({"a":[{"b":[]}]})", 3, true},
        {R"(["[[[[{{{{"])", 1, false},   // brackets inside a string
        {R"(["a\"[[[[", 1])", 1, false}, // an escaped quote does not end the string
        {R"(["a\\", [[1]]])", 2, true},  // an escaped backslash does
        {"]]]][[", 2, false},            // stray closers do not go below zero
        {std::string(300, '[') + std::string(300, ']'), kQVMaxJsonDepth, true},
        {std::string(256, '[') + std::string(256, ']'), kQVMaxJsonDepth, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVJsonNestedDeeperThan(c.text, c.limit), c.deeper)
            << c.text.substr(0, 40) << " / " << c.limit;
    }
}

} // namespace json_depth_test
