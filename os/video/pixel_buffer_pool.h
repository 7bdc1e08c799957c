// Pictures handed out for writing and taken back when their last holder
// drops them, as a capture's buffer pool does: a producer of one picture per
// frame then writes into memory it already has instead of touching fresh
// pages for every frame.
//
// Threads: take() on any thread; pictures may be dropped on any thread and
// after the pool itself is gone (they are freed then).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "os/video/pixel_buffer.h"

namespace os {

class PixelBufferPool {
public:
    // Keeps the `keep` pictures given back last; older ones are freed.
    explicit PixelBufferPool(size_t keep = 4);
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A picture of that size and format with undefined bytes and no
    // attachments: one given back earlier when there is one, else a new one
    // (null as PixelBuffer::createForWriting answers).
    std::shared_ptr<PixelBuffer> take(int width, int height, FourCC format);

private:
    struct Shelf {
        std::mutex mutex;
        size_t keep = 0;
        std::vector<std::unique_ptr<PixelBuffer>> free; // guarded by mutex
    };
    std::shared_ptr<Shelf> m_shelf;
};

} // namespace os
