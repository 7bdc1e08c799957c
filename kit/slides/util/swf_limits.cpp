/*
 * Keeps the process-wide limits in one function-local static and checks an image size against its
 * side and pixel caps.
 */
#include "kit/slides/util/swf_limits.h"

swf_limits& get_swf_limits() {
    static swf_limits limits;
    return limits;
}

bool image_size_allowed(long long width, long long height) {
    const swf_limits& limits = get_swf_limits();
    if (width <= 0 || height <= 0 || width > limits.max_image_side || height > limits.max_image_side) {
        return false;
    }
    // Sides fitting is not enough: with the defaults 8192 by 8192 is 67,108,864 pixels, above
    // 32,000,000, so it is refused.
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) <=
           limits.max_image_pixels;
}
