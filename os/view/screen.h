// The main screen (the platform's UIScreen role): its scale and native scale
// (one setting, default 2.0), its bounds in points and its native bounds in
// pixels, and the status bar's orientation (the platform's
// UIApplication statusBarOrientation). Callable from any thread.
#pragma once

#include <atomic>
#include <string>

#include "os/graphics/geometry.h"

namespace os {

// The platform's interface orientations, by their numbers.
enum InterfaceOrientation : int {
    InterfaceOrientationUnknown = 0,
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeLeft = 4,
    InterfaceOrientationLandscapeRight = 3,
};

// Posted through os::NotificationCenter's default center, on the thread that
// changed the orientation, after the change.
inline constexpr const char* kStatusBarOrientationDidChangeNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

class Screen {
public:
    static Screen& main();

    double scale() const { return m_scale.load(); }
    double nativeScale() const { return m_scale.load(); }
    // Values not above 0 are ignored.
    void setScale(double scale);

    Rect bounds() const;
    void setBounds(const Rect& bounds);
    // The bounds in pixels: the bounds' size times the native scale.
    Rect nativeBounds() const;

    // Portrait until set.
    int statusBarOrientation() const { return m_orientation.load(); }
    // Posts the change notification when the orientation changes.
    void setStatusBarOrientation(int orientation);

private:
    Screen() = default;
    std::atomic<double> m_scale{2.0};
    std::atomic<double> m_width{1024};
    std::atomic<double> m_height{768};
    std::atomic<int> m_orientation{InterfaceOrientationPortrait};
};

} // namespace os
