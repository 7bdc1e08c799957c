#include "kit/addons/reward/qv_reward_answer.h"

#include <gtest/gtest.h>

#include "kit/common/qv_dictionary.h"

namespace qv_reward_answer_test {

TEST(QVRewardAnswer, LoadBalancerAddressKeepsItsHostAndGetsHttp) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://alb.example:8080", "http://alb.example:8080"}, // begins with http: and keeps its port
        {"http:alb", "http:alb"},
        {"https://alb.example:443", "http://alb.example"}, // another scheme: port dropped
        {"https://alb.example:443/x", "http://alb.example"},
        {"https://alb.example", "http://alb.example"},
        {"rtmp://https.example:1935", "http://https.example"}, // the host holds a scheme's text
        {"alb.example:8080", "http://alb.example:8080"},       // no scheme
        {"https-alb.example:8080", "http://https-alb.example:8080"},
        {"alb.example", "http://alb.example"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(rewardNormaliseAlb(in), out) << in;
    }
}

TEST(QVRewardAnswer, BodiesParseAsTheyAreAndLoseLineBreaksInTheirTexts) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<nlohmann::json> expected;
    };
    const std::vector<Case> cases = {
        {"CR/LF between tokens", "{\r\n\t\"rc\": 0,\r\n \"response\": {\"orderinfo\": \"a\"}\n}",
         nlohmann::json{{"rc", 0}, {"response", {{"orderinfo", "a"}}}}},
        {"escaped line break in a string", R"({"msg":"two\nlines\r\n","t":"a\tb"})",
         nlohmann::json{{"msg", "twolines"}, {"t", "ab"}}},
        {"escaped backslash before n", R"({"path":"C:\\new"})", nlohmann::json{{"path", "C:\\new"}}},
        {"order info with a backslash and a quote", R"({"response":{"orderinfo":"k=\"v\"&s=a\\b"}})",
         nlohmann::json{{"response", {{"orderinfo", "k=\"v\"&s=a\\b"}}}}},
        {"raw line break inside a string (old services)", "{\"msg\":\"two\nlines\"}",
         nlohmann::json{{"msg", "twolines"}}},
        {"the non-JSON escape \\v", R"({"msg":"a\vb"})", nlohmann::json{{"msg", "ab"}}},
        {"a list", "[1,2]", nlohmann::json{1, 2}},
        {"a bare number", "5", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewardParseAnswer(c.body), c.expected) << c.what;
    }
}

// The value read is measured, whichever text it came from: the clean-up can
// turn a quote into an escape, and brackets that the body held inside a
// string then nest.
TEST(QVRewardAnswer, AnswersNestedPastTheBoundAreRefused) {
    const auto freedByCleaning = [](size_t levels) {
        return "{\"rc\":0,\"m\":\"\\\n\"\",\"x\":" + std::string(levels, '[') + std::string(levels, ']') +
               "}";
    };
    const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // has_value() only: a failure must not print (and so copy) a deep value.
    EXPECT_FALSE(rewardParseAnswer(freedByCleaning(301)).has_value()) << "302 levels once cleaned";
    EXPECT_FALSE(rewardParseAnswer(freedByCleaning(100000)).has_value());
    EXPECT_FALSE(rewardParseAnswer(nested(257)).has_value());
    const std::optional<nlohmann::json> within = rewardParseAnswer(freedByCleaning(255));
    ASSERT_TRUE(within.has_value());
    EXPECT_EQ((*within)["m"], "\"");
    EXPECT_TRUE(rewardParseAnswer(nested(256)).has_value());
}

// The add-on reads the room dictionary with its own few lines; they must
// give what kit/common's reading gives.
TEST(QVRewardAnswer, RoomValuesReadAsTheKitReadsThem) {
    const nlohmann::json room = {
        {"int", 42},         {"big", 8000000000LL}, {"float", 7.9},    {"text", "123abc"},
        {"neg", "-5"},       {"yes", true},         {"null", nullptr}, {"list", {1}},
        {"obj", {{"a", 1}}}, {"word", "Ann"},       {"empty", ""},     {"huge", 4294967301LL},
    };
    for (const auto& [key, value] : room.items()) {
        SCOPED_TRACE(key);
        int64_t kit64 = 0;
        QVTakeValue(room, key.c_str(), kit64);
        EXPECT_EQ(rewardRoomInt64(room, key.c_str()), kit64);
        int32_t kit32 = 0;
        QVTakeValue(room, key.c_str(), kit32);
        EXPECT_EQ(rewardRoomInt32(room, key.c_str()), kit32);
        std::optional<std::string> kitText;
        QVTakeValue(room, key.c_str(), kitText);
        EXPECT_EQ(rewardRoomText(room, key.c_str()), kitText);
    }
    EXPECT_EQ(rewardRoomInt64(room, "absent"), 0);
    EXPECT_EQ(rewardRoomText(nlohmann::json::array(), "int"), std::nullopt);
}

} // namespace qv_reward_answer_test
