// The main screen (the platform's UIScreen role): its scale and native scale
// (one setting, default 2.0) and its bounds in points. Callable from any thread.
#pragma once

#include <atomic>

#include "os/graphics/geometry.h"

namespace os {

class Screen {
public:
    static Screen& main();

    double scale() const { return m_scale.load(); }
    double nativeScale() const { return m_scale.load(); }
    // Values not above 0 are ignored.
    void setScale(double scale);

    Rect bounds() const;
    void setBounds(const Rect& bounds);

private:
    Screen() = default;
    std::atomic<double> m_scale{2.0};
    std::atomic<double> m_width{1024};
    std::atomic<double> m_height{768};
};

} // namespace os
