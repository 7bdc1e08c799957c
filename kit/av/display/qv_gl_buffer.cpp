/*
 * Copies the caller's bytes into a new frame's own vector and points plane 0 at that copy; null
 * bytes or a zero length give an empty frame.
 */
#include "kit/av/display/qv_gl_buffer.h"

#include <cstring>

std::shared_ptr<QVGLBuffer> QVGLBuffer::initWithBytes(const void* bytes, uint64_t length) {
    auto buffer = std::make_shared<QVGLBuffer>();
    if (bytes && length > 0) {
        buffer->privateBytes.resize(static_cast<size_t>(length));
        std::memcpy(buffer->privateBytes.data(), bytes, static_cast<size_t>(length));
        buffer->pixels[0] = buffer->privateBytes.data();
    }
    return buffer;
}
