#include "os/view/screen.h"

namespace os {

Screen& Screen::main() {
    static Screen* screen = new Screen; // never freed: views may ask during exit
    return *screen;
}

void Screen::setScale(double scale) {
    if (scale > 0)
        m_scale = scale;
}

Rect Screen::bounds() const { return Rect(0, 0, m_width.load(), m_height.load()); }

void Screen::setBounds(const Rect& bounds) {
    m_width = bounds.size.width;
    m_height = bounds.size.height;
}

} // namespace os
