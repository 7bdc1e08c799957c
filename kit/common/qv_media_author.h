// Asks for camera and microphone access for the application. The callback
// gets the answer at once when it is known (authorised: true, denied: false)
// and is not called when access is restricted. Callable from any thread.
#pragma once

#include <functional>

class QVMediaAuthor {
public:
    static void authorCamera(const std::function<void(bool granted)>& callback);
    static void authorMicphone(const std::function<void(bool granted)>& callback);
};
