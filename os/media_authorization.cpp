/*
 * Answers camera and microphone authorisation from a fixed status when one is set, or else from
 * whether the device node can be read and written. g_fixed holds one optional status per media
 * type under g_mutex, and requestAccess answers at once from the same query.
 */
#include "os/media_authorization.h"

#include <mutex>
#include <unistd.h>

namespace os {
namespace {
std::mutex g_mutex;
std::optional<AuthorizationStatus> g_fixed[2]; // guarded by g_mutex

// Video takes slot 0, and every other type (Audio) takes slot 1.
int slot(MediaType type) {
    return type == MediaType::Video ? 0 : 1;
}
} // namespace

AuthorizationStatus authorizationStatus(MediaType type) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_fixed[slot(type)]) {
            return *g_fixed[slot(type)];
        }
    }
    // The lock is already released here; the probe can only give Authorized or Denied.
    const char* node = type == MediaType::Video ? "/dev/video0" : "/dev/snd/controlC0";
    return access(node, R_OK | W_OK) == 0 ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
}

void setAuthorizationStatus(MediaType type, std::optional<AuthorizationStatus> status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fixed[slot(type)] = status;
}

void requestAccess(MediaType type, const std::function<void(bool granted)>& handler) {
    AuthorizationStatus status = authorizationStatus(type);
    // Only a fixed NotDetermined gets here. Clearing it lasts, so later queries probe the device
    // too.
    if (status == AuthorizationStatus::NotDetermined) {
        // No prompt exists here: probe the device as the answer.
        setAuthorizationStatus(type, std::nullopt);
        status = authorizationStatus(type);
    }
    // Restricted and Denied both answer false, and the handler runs before requestAccess returns.
    if (handler) {
        handler(status == AuthorizationStatus::Authorized);
    }
}

} // namespace os
