#include "kit/common/qv_dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Numbers a peer sends as text, integers or floating point all read as
// integers; one past the 64-bit range saturates instead of overflowing.
TEST(QVDictionaryTest, IntegersFromEveryJsonFormSaturateAtTheRange) {
    struct Case {
        const char* json;
        int64_t want;
    };
    const Case cases[] = {
        {R"({"n":42})", 42},
        {R"({"n":"42"})", 42},
        {R"({"n":42.9})", 42},
        {R"({"n":true})", 1},
        {R"({"n":36666666666622222222})", std::numeric_limits<int64_t>::max()},
        {R"({"n":-36666666666622222222})", std::numeric_limits<int64_t>::min()},
        {R"({"n":1e300})", std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        int64_t n = 0;
        ASSERT_TRUE(QVTakeValue(nlohmann::json::parse(c.json), "n", n)) << c.json;
        EXPECT_EQ(c.want, n) << c.json;
    }
    int64_t untouched = 7;
    EXPECT_FALSE(QVTakeValue(nlohmann::json::parse(R"({"n":null})"), "n", untouched));
    EXPECT_EQ(7, untouched);
}
