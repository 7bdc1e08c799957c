/*
 * Checks camera or microphone permission and reports it through a callback. It asks the system
 * when the status is undecided and answers at once when it is denied or authorized. A restricted
 * status or a null callback gets no answer.
 */
#include "kit/common/qv_media_author.h"

#include "os/media_authorization.h"

namespace {
void author(os::MediaType type, const std::function<void(bool)>& callback) {
    if (!callback) {
        return;
    }
    switch (os::authorizationStatus(type)) {
    case os::AuthorizationStatus::NotDetermined:
        os::requestAccess(type, callback);
        break;
    case os::AuthorizationStatus::Denied:
        callback(false);
        break;
    case os::AuthorizationStatus::Authorized:
        callback(true);
        break;
    case os::AuthorizationStatus::Restricted:
        break; // policy forbids asking: no answer
    }
}
} // namespace

void QVMediaAuthor::authorCamera(const std::function<void(bool)>& callback) {
    author(os::MediaType::Video, callback);
}

void QVMediaAuthor::authorMicphone(const std::function<void(bool)>& callback) {
    author(os::MediaType::Audio, callback);
}
