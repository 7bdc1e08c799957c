// The screen frame's turn and size for the relay's encoder: a BGRA picture
// turned upright by its orientation value and scaled down to fit the
// relay's box when it has more than 960 x 540 pixels. The context keeps the
// scaler between frames (the image-rendering context's role); one thread at
// a time uses a context.
#pragma once

#include <cstdint>
#include <memory>

#include "os/video/pixel_buffer.h"

// The attachment of a broadcast frame that holds its orientation value (the
// image orientation numbers: 1 up, 3 upside down, 6 and 8 turned a quarter)
// as decimal text.
inline constexpr const char* kQVAsSampleOrientationKey = "RPVideoSampleOrientationKey";

struct QVAsImageSize {
    int width = 0;
    int height = 0;
};

// The upright size before scaling and the bounding box for the orientation
// value, then the size the frame is drawn at: unchanged up to 518400 pixels,
// else scaled by the smaller of box / size on each side, truncated.
QVAsImageSize qvAsOutputSize(int width, int height, uint32_t orientation);

struct SwsContext;

class QVAsImageContext {
public:
    QVAsImageContext() = default;
    ~QVAsImageContext();
    QVAsImageContext(const QVAsImageContext&) = delete;
    QVAsImageContext& operator=(const QVAsImageContext&) = delete;

    // A new BGRA buffer holding the frame upright at qvAsOutputSize; null
    // (with a log line) for a frame that is not BGRA or an output without
    // pixels. Value 6 turns the picture a quarter to the left, 8 a quarter
    // to the right, 3 half a turn; any other value leaves it as it is.
    std::shared_ptr<os::PixelBuffer> render(const os::PixelBuffer& frame, uint32_t orientation);

private:
    SwsContext* m_scaler = nullptr; // remade when the sizes change
};

// The encoder's size for an upright frame: each side rounded down to a
// multiple of 16, plus 16.
inline int qvAsEncoderSide(int side) {
    return side / 16 * 16 + 16;
}
