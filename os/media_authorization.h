// Capture permission (the platform's camera and microphone authorisation).
// Linux has no prompt: access is authorised when the device node can be
// opened for reading and writing, denied otherwise; an application or a test
// may set a status instead. Thread-safe.
#pragma once

#include <functional>
#include <optional>

namespace os {

enum class MediaType { Video, Audio };
enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

AuthorizationStatus authorizationStatus(MediaType type);
// Fixes the status of a media type; nullopt returns to probing the device.
void setAuthorizationStatus(MediaType type, std::optional<AuthorizationStatus> status);
// Asks for access: the handler gets the answer on the calling thread (there is
// no prompt to wait for). Restricted or already known states are not asked.
void requestAccess(MediaType type, const std::function<void(bool granted)>& handler);

} // namespace os
