/*
 * Runs the animation block at once and then the completion with true. Duration, delay and options
 * are ignored, and either callback may be empty.
 */
#include "os/view/view_animation.h"

namespace os {

void animateWithDuration(double, const std::function<void()>& animations,
                         const std::function<void(bool)>& completion) {
    if (animations)
        animations();
    if (completion)
        completion(true);
}

void animateWithDuration(double duration, double, unsigned long, const std::function<void()>& animations,
                         const std::function<void(bool)>& completion) {
    animateWithDuration(duration, animations, completion);
}

} // namespace os
