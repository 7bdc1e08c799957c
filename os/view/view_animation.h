// View animations (the platform's animateWithDuration: family). Nothing is
// played here: the changes are applied at once, then the completion runs
// with finished = true. Main thread only.
#pragma once

#include <functional>

namespace os {

void animateWithDuration(double duration, const std::function<void()>& animations,
                         const std::function<void(bool finished)>& completion = {});
// The same with a delay and the platform's option bits (curve), both ignored.
void animateWithDuration(double duration, double delay, unsigned long options,
                         const std::function<void()>& animations,
                         const std::function<void(bool finished)>& completion = {});

} // namespace os
