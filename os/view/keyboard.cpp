/*
 * Builds and reads the user info of keyboard frame notifications: the end frame as a four-number
 * array, the duration and the curve. Each reader tolerates malformed info and returns a null
 * rectangle or 0 instead of throwing.
 */
#include "os/view/keyboard.h"

namespace os {

nlohmann::json keyboardUserInfo(const Rect& endFrame, double duration, int curve) {
    nlohmann::json info;
    info[kKeyboardFrameEndUserInfoKey] = {endFrame.origin.x, endFrame.origin.y, endFrame.size.width,
                                          endFrame.size.height};
    info[kKeyboardAnimationDurationUserInfoKey] = duration;
    info[kKeyboardAnimationCurveUserInfoKey] = curve;
    return info;
}

Rect keyboardEndFrame(const nlohmann::json& info) {
    if (!info.is_object())
        return Rect::null();
    auto it = info.find(kKeyboardFrameEndUserInfoKey);
    // Any shape other than exactly four numbers yields the null rectangle rather than a partial
    // frame.
    if (it == info.end() || !it->is_array() || it->size() != 4)
        return Rect::null();
    for (const auto& v : *it)
        if (!v.is_number())
            return Rect::null();
    return Rect((*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(),
                (*it)[3].get<double>());
}

double keyboardAnimationDuration(const nlohmann::json& info) {
    if (!info.is_object())
        return 0;
    auto it = info.find(kKeyboardAnimationDurationUserInfoKey);
    return it != info.end() && it->is_number() ? it->get<double>() : 0;
}

int keyboardAnimationCurve(const nlohmann::json& info) {
    if (!info.is_object())
        return 0;
    auto it = info.find(kKeyboardAnimationCurveUserInfoKey);
    // Only integer curves are accepted, so 7.5 reads as 0.
    return it != info.end() && it->is_number_integer() ? it->get<int>() : 0;
}

} // namespace os
