// Keyboard frame notifications (the platform's names and user-info keys).
// There is no keyboard here: the application or a test posts these through
// os::NotificationCenter with the frame the keyboard ends at, the animation
// duration and curve. Callable from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "os/graphics/geometry.h"

namespace os {

inline constexpr const char* kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

// The user info of a keyboard frame change: the end frame as [x, y, width,
// height], the duration in seconds and the curve number.
nlohmann::json keyboardUserInfo(const Rect& endFrame, double duration = 0.25, int curve = 7);
// The end frame of such user info; the null rectangle when absent or malformed.
Rect keyboardEndFrame(const nlohmann::json& userInfo);
double keyboardAnimationDuration(const nlohmann::json& userInfo);
int keyboardAnimationCurve(const nlohmann::json& userInfo);

} // namespace os
