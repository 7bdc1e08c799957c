/*
 * Implements the amount rules with plain string handling. Titles are formatted by padding or
 * cutting the fraction, and the typing limits count UTF-8 characters. Values are read with
 * from_chars or strtod and turned into hundredths by rounding.
 */
#include "kit/addons/reward/qv_reward_amount.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

size_t rewardCharacters(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "¥5" counts as 2.
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// The platform's floatValue: leading blanks skipped, the longest number at
// the start read, 0 when there is none.
float rewardFloatValue(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) {
        return 0;
    }
    const char* first = text.data() + start;
    // from_chars refuses a leading plus sign, so it is stepped over. from_chars reads the longest
    // number it can, so "1..5" gives 1 and "12a" gives 12.
    if (*first == '+') {
        ++first;
    }
    float value = 0;
    auto result = std::from_chars(first, text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

} // namespace

std::string rewardAmountTitle(const std::string& amount) {
    std::string text = amount;
    const size_t point = text.find('.');
    if (point == std::string::npos) {
        text += ".00";
    } else {
        // For "5.555" the fraction is 4, so the text is cut to "5.55"; a fraction of exactly 3 is
        // kept as it is.
        const size_t fraction = text.size() - point; // the point included
        if (fraction == 1) {
            text += "00";
        } else if (fraction == 2) {
            text += "0";
        } else if (fraction > 3) {
            text.resize(point + 3);
        }
    }
    return "¥" + text;
}

bool rewardTypingAllowed(const std::string& current, const std::string& replacement) {
    if (replacement.empty()) {
        return true;
    }
    const size_t point = current.find('.');
    if (point != std::string::npos) {
        // For "123.45" the point is at 3 and the size is 6, so two decimals are typed and no more
        // typing is taken. The replacement's own text is not looked at.
        return rewardCharacters(current) < 7 && current.size() - point != 3;
    }
    return rewardCharacters(current) < 6;
}

bool rewardTypedAmountPayable(const std::string& text) {
    // Empty text passes this check but reads as 0, so it is not payable.
    if (text.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    const float v = rewardFloatValue(text);
    return v > 0.009999 && v < 2000.000001;
}

bool rewardPresetPayable(const std::string& title) {
    if (title.empty()) {
        return false;
    }
    // Steps over the first character whatever its byte length, since "¥" is two bytes in UTF-8.
    size_t first = 1;
    while (first < title.size() && (static_cast<unsigned char>(title[first]) & 0xC0) == 0x80) {
        ++first;
    }
    // The platform's doubleValue: the leading number, 0 without one.
    const std::string amount = title.substr(first);
    const double a = std::strtod(amount.c_str(), nullptr);
    return a >= 0.009999 && a - 2000 <= 0.000001;
}

uint32_t rewardHundredths(const std::string& text) {
    // The float product for "6.66" may land just below 666; "%.0f" rounds to the nearest whole
    // number, so the result is 666 either way.
    const float hundredths = rewardFloatValue(text) * 100;
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.0f", static_cast<double>(hundredths));
    return static_cast<uint32_t>(std::strtoll(rounded, nullptr, 10));
}

uint32_t rewardTitleHundredths(const std::string& title) {
    if (title.empty()) {
        return 0;
    }
    size_t first = 1;
    while (first < title.size() && (static_cast<unsigned char>(title[first]) & 0xC0) == 0x80) {
        ++first;
    }
    return rewardHundredths(title.substr(first));
}
