/*
 * Checks the amount rules against worked cases: title formatting, the typing limits judged on the
 * current text, the payable range, and the hundredths a text or a title pays.
 */
#include "kit/addons/reward/qv_reward_amount.h"

#include <gtest/gtest.h>

namespace qv_reward_amount_test {

TEST(QVRewardAmount, PresetAmountsShowTwoDecimalsCutNotRounded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5", "¥5.00"},    {"5.", "¥5.00"},    {"5.5", "¥5.50"},
        {"5.55", "¥5.55"}, {"5.555", "¥5.55"}, {"5.559", "¥5.55"},
    };
    // Each failure prints the input that caused it.
    for (const auto& [amount, title] : cases) {
        EXPECT_EQ(rewardAmountTitle(amount), title) << amount;
    }
}

TEST(QVRewardAmount, TypingRulesJudgeTheWholeCurrentText) {
    struct Case {
        std::string current;
        std::string replacement;
        bool allowed;
    };
    // Without a point, "12345" may take one more character, but "123456" takes nothing, not even a
    // point. With a point, the text may grow to seven characters only while fewer than two
    // decimals are typed.
    const std::vector<Case> cases = {
        {"12.34", "5", false},                           // two decimals typed
        {"12.34", "", true},                             // deleting always
        {"123456", "5", false},                          // six digits without a point
        {"123456", ".", false},                          // not even by a point
        {"12345", "6", true},   {"1234.5", "6", true},   // 6 characters with a point
        {"123.45", "6", false},                          // two decimals
        {"1234.56", "", true},  {"12345.6", "7", false}, // 7 characters
        {"1.", "5", true},      {"", "1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewardTypingAllowed(c.current, c.replacement), c.allowed)
            << c.current << " + " << c.replacement;
    }
}

TEST(QVRewardAmount, PayableRangeAndHundredths) {
    // "1..5" is payable because only its leading 1 is read, and "0.009" falls below the lower
    // bound.
    const std::vector<std::pair<std::string, bool>> payable = {
        {"0.01", true}, {"2000", true}, {"6.66", true}, {"0", false},     {"2000.01", false},
        {"12a", false}, {"", false},    {"1..5", true}, {"0.009", false},
    };
    for (const auto& [text, ok] : payable) {
        EXPECT_EQ(rewardTypedAmountPayable(text), ok) << text;
    }
    const std::vector<std::pair<std::string, uint32_t>> hundredths = {
        {"6.66", 666u}, {"0.01", 1u}, {"1..5", 100u}, {"2000", 200000u}, {"", 0u}, {"5.5", 550u},
    };
    for (const auto& [text, value] : hundredths) {
        EXPECT_EQ(rewardHundredths(text), value) << text;
    }
    // A round trip through a preset title checks that the sign's two bytes are stepped over.
    EXPECT_EQ(rewardTitleHundredths(rewardAmountTitle("6.66")), 666u);
    EXPECT_EQ(rewardTitleHundredths("¥0.01"), 1u);
    EXPECT_EQ(rewardTitleHundredths(""), 0u);
}

} // namespace qv_reward_amount_test
