// The amount rules of the reward views: how a preset amount is shown, what
// the typing panel lets the viewer type and pay, and the amount in
// hundredths that a shown or typed amount pays. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// A preset amount as the grid shows it: "¥" and the amount with two
// decimals, a longer fraction cut (not rounded): "5" -> "¥5.00", "5.555" ->
// "¥5.55".
std::string rewardAmountTitle(const std::string& amount);

// Whether the typing panel takes a change to its text `current`: deleting
// always; with a point, up to 6 characters and two decimals; without, up to
// 5 characters.
bool rewardTypingAllowed(const std::string& current, const std::string& replacement);

// Whether a typed amount may be paid: only digits and points, and a
// single-precision value above 0.009999 and below 2000.000001.
bool rewardTypedAmountPayable(const std::string& text);

// Whether a preset amount may be paid: its title without the first
// character (the currency sign), read as a number a, satisfies
// a >= 0.009999 and a - 2000 <= 0.000001.
bool rewardPresetPayable(const std::string& title);

// The hundredths a typed amount pays: its leading single-precision number
// (0 when none) times 100, rounded to a whole number ("6.66" -> 666,
// "1..5" -> 100).
uint32_t rewardHundredths(const std::string& text);

// The hundredths a shown amount pays: its title without the first character
// (the currency sign), as rewardHundredths.
uint32_t rewardTitleHundredths(const std::string& title);
