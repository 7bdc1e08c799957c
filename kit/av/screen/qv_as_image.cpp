/*
 * Turns a BGRA screen frame upright by its orientation value and shrinks it into the relay's box.
 * qvAsOutputSize picks the final size from the frame's size and orientation, and render uses that
 * size. render first scales the frame with a cached swscale context to the size before the turn,
 * with the output's sides swapped for a quarter turn. It then copies the pixels, turned, into a
 * new buffer with qvAsTurnPixels. The scaler is the only state kept between calls, and nothing
 * here guards it.
 */
#include "kit/av/screen/qv_as_image.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "os/log.h"

namespace {

enum class QVAsTurn { None, Half, Left, Right };

// Only values 3, 6 and 8 pick a turn. Every other value, including 1, 0 and 5, leaves the picture
// as it is.
QVAsTurn qvAsTurnFor(uint32_t orientation) {
    switch (orientation) {
    case 3:
        return QVAsTurn::Half;
    case 6:
        return QVAsTurn::Left;
    case 8:
        return QVAsTurn::Right;
    default:
        return QVAsTurn::None;
    }
}

bool qvAsQuarterTurn(QVAsTurn turn) {
    return turn == QVAsTurn::Left || turn == QVAsTurn::Right;
}

// Copies src (w x h) into dst turned; dst is h x w for a quarter turn.
void qvAsTurnPixels(const os::PixelBuffer& src, os::PixelBuffer& dst, QVAsTurn turn) {
    // Each pixel is moved as one 32-bit word and rows are reached through bytesPerRow, so padded
    // rows on either side are handled. dst must already have the turned size, because it is never
    // checked.
    const int w = src.width(), h = src.height();
    const os::PixelBuffer::Plane& s = src.plane(0);
    const os::PixelBuffer::Plane& d = dst.plane(0);
    auto srcRow = [&](int y) {
        return reinterpret_cast<const uint32_t*>(s.base + static_cast<size_t>(y) * s.bytesPerRow);
    };
    auto dstRow = [&](int y) {
        return reinterpret_cast<uint32_t*>(d.base + static_cast<size_t>(y) * d.bytesPerRow);
    };
    switch (turn) {
    // With no turn, each row is copied as w * 4 bytes and any row padding is left untouched.
    case QVAsTurn::None:
        for (int y = 0; y < h; ++y)
            std::memcpy(dstRow(y), srcRow(y), static_cast<size_t>(w) * 4);
        break;
    // For a half turn, pixel (x, y) lands at (w-1-x, h-1-y). In a 4 x 2 frame the top-left pixel
    // ends at (3, 1), the bottom right.
    case QVAsTurn::Half:
        for (int y = 0; y < h; ++y) {
            const uint32_t* in = srcRow(y);
            uint32_t* out = dstRow(h - 1 - y);
            for (int x = 0; x < w; ++x)
                out[w - 1 - x] = in[x];
        }
        break;
    case QVAsTurn::Left:
        // Source column x becomes output row w-1-x; blocks of rows keep the
        // reads and writes within a few cache lines.
        for (int y0 = 0; y0 < h; y0 += 32) {
            // The last block is shorter when h is not a multiple of 32: h = 1080 leaves a final
            // block of rows 1056 to 1079.
            const int y1 = std::min(h, y0 + 32);
            for (int x = 0; x < w; ++x) {
                uint32_t* out = dstRow(w - 1 - x);
                // Output row w-1-x takes source column x, with source row y as its column, so the
                // output is h wide and w tall.
                for (int y = y0; y < y1; ++y)
                    out[y] = srcRow(y)[x];
            }
        }
        break;
    case QVAsTurn::Right:
        // Source column x becomes output row x, read bottom up.
        for (int y0 = 0; y0 < h; y0 += 32) {
            const int y1 = std::min(h, y0 + 32);
            for (int x = 0; x < w; ++x) {
                uint32_t* out = dstRow(x);
                // Column h-1-y means the source's bottom row becomes the output's left column.
                for (int y = y0; y < y1; ++y)
                    out[h - 1 - y] = srcRow(y)[x];
            }
        }
        break;
    }
}

} // namespace

// For example, 1080 x 1920 with value 6 swaps to 1920 x 1080 and takes the 960 x 540 box; s =
// min(960/1920, 540/1080) = 0.5 gives 960 x 540. 1920 x 1080 with value 1 keeps the 540 x 960 box;
// s = min(0.28125, 0.889) gives 540 x 303 after truncation.
QVAsImageSize qvAsOutputSize(int width, int height, uint32_t orientation) {
    const bool quarter = qvAsQuarterTurn(qvAsTurnFor(orientation));
    QVAsImageSize out{quarter ? height : width, quarter ? width : height};
    const double boxWidth = quarter ? 960 : 540, boxHeight = quarter ? 540 : 960;
    // 518400 is 960 x 540 pixels, so a 720 x 720 frame, exactly 518400, comes back unchanged. The
    // 64-bit product keeps the multiplication from overflowing int, and zero or negative sides
    // return before any division.
    if (static_cast<int64_t>(width) * height <= 518400 || out.width <= 0 || out.height <= 0)
        return out;
    // A frame that fit its box on both sides would have at most 518400 pixels, so any frame
    // reaching here has a ratio below 1, and s shrinks it while keeping its aspect ratio.
    const double s = std::min(boxWidth / out.width, boxHeight / out.height);
    out.width = static_cast<int>(out.width * s);
    out.height = static_cast<int>(out.height * s);
    return out;
}

QVAsImageContext::~QVAsImageContext() {
    // sws_freeContext does nothing for null, so a context that never scaled is destroyed without a
    // check.
    sws_freeContext(m_scaler);
}

std::shared_ptr<os::PixelBuffer> QVAsImageContext::render(const os::PixelBuffer& frame,
                                                          uint32_t orientation) {
    // Only BGRA is handled, because both the scaler call and the turn treat a pixel as four bytes
    // in a single plane.
    if (frame.pixelFormat() != os::kPixelFormatBGRA) {
        os::log("[QVAsRecord] frame format %s is not BGRA; skipped",
                os::fourCCString(frame.pixelFormat()).c_str());
        return nullptr;
    }
    const QVAsTurn turn = qvAsTurnFor(orientation);
    const QVAsImageSize out = qvAsOutputSize(frame.width(), frame.height(), orientation);
    if (out.width < 1 || out.height < 1) {
        os::log("[QVAsRecord] frame %dx%d leaves no pixels at the relay's size; skipped", frame.width(),
                frame.height());
        return nullptr;
    }
    // Scaled first, turned after: the turn then moves the fewer pixels.
    const bool quarter = qvAsQuarterTurn(turn);
    // For a quarter turn, the scale target is the output with its sides swapped. 1080 x 1920 with
    // value 6 scales to 540 x 960, and the turn then makes that 960 x 540.
    const int scaledWidth = quarter ? out.height : out.width, scaledHeight = quarter ? out.width : out.height;
    std::shared_ptr<os::PixelBuffer> scaled;
    const os::PixelBuffer* upright = &frame;
    // A frame already at the target size skips the scaler, and the turn below reads straight from
    // the caller's frame.
    if (scaledWidth != frame.width() || scaledHeight != frame.height()) {
        scaled = os::PixelBuffer::create(scaledWidth, scaledHeight, os::kPixelFormatBGRA);
        // sws_getCachedContext returns the same context when sizes and formats match the previous
        // call. Otherwise it frees that context and makes a new one, so each change of frame size
        // costs one rebuild.
        if (scaled)
            m_scaler =
                sws_getCachedContext(m_scaler, frame.width(), frame.height(), AV_PIX_FMT_BGRA, scaledWidth,
                                     scaledHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaled || !m_scaler) {
            os::log("[QVAsRecord] cannot scale %dx%d to %dx%d", frame.width(), frame.height(), scaledWidth,
                    scaledHeight);
            return nullptr;
        }
        const uint8_t* srcPlanes[4] = {frame.plane(0).base, nullptr, nullptr, nullptr};
        const int srcStrides[4] = {frame.plane(0).bytesPerRow, 0, 0, 0};
        uint8_t* dstPlanes[4] = {scaled->plane(0).base, nullptr, nullptr, nullptr};
        const int dstStrides[4] = {scaled->plane(0).bytesPerRow, 0, 0, 0};
        // The whole source height is scaled in one call into plane 0 of the new buffer.
        sws_scale(m_scaler, srcPlanes, srcStrides, 0, frame.height(), dstPlanes, dstStrides);
        upright = scaled.get();
        // A scaled frame that needs no turn is already the result, which saves a second copy.
        if (turn == QVAsTurn::None)
            return scaled;
    }
    // This point is reached for any turn, and also for an unturned frame that needed no scaling;
    // that frame is copied so the caller gets a buffer of its own.
    auto result = os::PixelBuffer::create(out.width, out.height, os::kPixelFormatBGRA);
    if (!result)
        return nullptr;
    qvAsTurnPixels(*upright, *result, turn);
    return result;
}
