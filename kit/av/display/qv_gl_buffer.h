// One video frame for the OpenGL ES video view: plain public fields filled by
// the producer (any thread) and only read once the frame is handed to the
// view. Held through std::shared_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "os/video/pixel_buffer.h"

// Frame format codes: four characters, the first in the lowest byte.
constexpr uint32_t QVGLFormatCode(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}
inline constexpr uint32_t kQVGLFormatI420 = QVGLFormatCode("I420"); // Y, U, V planes
inline constexpr uint32_t kQVGLFormatNV12 = QVGLFormatCode("NV12"); // Y plane, interleaved U,V plane
inline constexpr uint32_t kQVGLFormatRV16 = QVGLFormatCode("RV16"); // packed RGB 5-6-5
inline constexpr uint32_t kQVGLFormatRV24 = QVGLFormatCode("RV24"); // packed RGB, 3 bytes
inline constexpr uint32_t kQVGLFormatRV32 = QVGLFormatCode("RV32"); // packed RGBA, 4 bytes
inline constexpr uint32_t kQVGLFormatVTB = QVGLFormatCode("_VTB");  // a decoder's bi-planar picture

struct QVGLBuffer {
    int32_t w = 0;
    int32_t h = 0;
    uint32_t format = 0;
    int32_t planes = 0;
    // Per plane: the stored row width (bytes per row for memory planes, the
    // plane's width in pixels for a decoder picture), first byte, byte length.
    uint32_t pitches[3] = {0, 0, 0};
    uint8_t* pixels[3] = {nullptr, nullptr, nullptr};
    uint32_t pixelLengths[3] = {0, 0, 0};
    int32_t is_private = 0;
    int32_t sar_num = 0; // 0: square samples
    int32_t sar_den = 0;
    std::shared_ptr<os::PixelBuffer> pixel_buffer; // the decoder picture of a "_VTB" frame
    std::vector<uint8_t> privateBytes;             // the copy made by initWithBytes

    static std::shared_ptr<QVGLBuffer> init() { return std::make_shared<QVGLBuffer>(); }
    // An empty frame owning a copy of the bytes, which becomes pixels[0].
    static std::shared_ptr<QVGLBuffer> initWithBytes(const void* bytes, uint64_t length);
    void cleanCVBuffer() {}
};
