/*
 * Keeps one shared screen whose scale, size and orientation sit in atomics, so each value is read
 * and written whole from any thread; native bounds are worked out from the stored size and scale
 * on each call.
 */
#include "os/view/screen.h"

#include "os/notification_center.h"

namespace os {

Screen& Screen::main() {
    static Screen* screen = new Screen; // never freed: views may ask during exit
    return *screen;
}

void Screen::setScale(double scale) {
    if (scale > 0)
        m_scale = scale;
}

Rect Screen::bounds() const {
    return Rect(0, 0, m_width.load(), m_height.load());
}

void Screen::setBounds(const Rect& bounds) {
    m_width = bounds.size.width;
    m_height = bounds.size.height;
}

Rect Screen::nativeBounds() const {
    const double scale = nativeScale();
    return Rect(0, 0, m_width.load() * scale, m_height.load() * scale);
}

void Screen::setStatusBarOrientation(int orientation) {
    // exchange stores the new value and returns the old one in one step, so only a real change
    // posts: setting Portrait while already Portrait posts nothing.
    if (m_orientation.exchange(orientation) != orientation)
        NotificationCenter::defaultCenter().postNotification(kStatusBarOrientationDidChangeNotification,
                                                             this);
}

} // namespace os
