/*
 * Hands out writable pictures and takes them back through the shared pointer's deleter. take
 * searches the shared shelf under its mutex for a free picture of equal width, height and format
 * and clears its attachments; if none matches, it creates a new one. The deleter holds only a weak
 * reference to the shelf, so a picture dropped after the pool is gone is simply freed.
 */
#include "os/video/pixel_buffer_pool.h"

namespace os {

PixelBufferPool::PixelBufferPool(size_t keep) : m_shelf(std::make_shared<Shelf>()) {
    m_shelf->keep = keep;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(int width, int height, FourCC format) {
    std::unique_ptr<PixelBuffer> picture;
    {
        std::lock_guard<std::mutex> lock(m_shelf->mutex);
        auto& free = m_shelf->free;
        for (auto it = free.begin(); it != free.end(); ++it) {
            if ((*it)->width() == width && (*it)->height() == height && (*it)->pixelFormat() == format) {
                picture = std::move(*it);
                free.erase(it);
                break;
            }
        }
    }
    if (picture)
        picture->removeAllAttachments();
    else
        picture = PixelBuffer::createForWriting(width, height, format);
    if (!picture)
        return nullptr;
    std::weak_ptr<Shelf> shelf = m_shelf;
    return std::shared_ptr<PixelBuffer>(picture.release(), [shelf](PixelBuffer* p) {
        std::unique_ptr<PixelBuffer> owned(p);
        std::unique_ptr<PixelBuffer> oldest;
        if (auto live = shelf.lock()) {
            std::lock_guard<std::mutex> lock(live->mutex);
            if (live->keep == 0)
                return;
            // The newest stays: the oldest may be of a size no longer asked for.
            if (live->free.size() == live->keep) {
                // Example: with keep 2 and shelf [A, B], giving back C frees A and leaves [B, C].
                oldest = std::move(live->free.front());
                live->free.erase(live->free.begin());
            }
            live->free.push_back(std::move(owned));
        }
        // A picture not kept is freed here, after the lock.
    });
}

} // namespace os
