/*
 * Runs the decoding layer. enqueue feeds samples to a decode session, made on first use and remade
 * when the format changes. The session's callback wraps each BGRA picture as an Image and posts it
 * to the main queue. flush and flushAndRemoveImage drop the session under the same mutex, and a
 * generation counter lets flushAndRemoveImage discard pictures already queued to the main thread.
 */
#include "os/video/sample_display_layer.h"

#include "os/dispatch_queue.h"
#include "os/graphics/image.h"
#include "os/log.h"

namespace os {

SampleDisplayLayer::SampleDisplayLayer() {
    // Matches the default m_gravity of ResizeAspect.
    setContentsGravity(ContentsGravity::ResizeAspect);
}

SampleDisplayLayer::~SampleDisplayLayer() = default;

void SampleDisplayLayer::setVideoGravity(VideoGravity gravity) {
    m_gravity = gravity;
    switch (gravity) {
    case VideoGravity::Resize:
        setContentsGravity(ContentsGravity::Resize);
        break;
    case VideoGravity::ResizeAspect:
        setContentsGravity(ContentsGravity::ResizeAspect);
        break;
    case VideoGravity::ResizeAspectFill:
        setContentsGravity(ContentsGravity::ResizeAspectFill);
        break;
    }
}

void SampleDisplayLayer::enqueue(const SampleBuffer& sample) {
    std::lock_guard<std::mutex> lock(m_decodeMutex);
    if (m_status.load() == Status::Failed || !sample.format || sample.numSamples() == 0)
        return;
    // A session is reused only while it accepts the sample's description; otherwise the old one is
    // dropped before a new one opens.
    if (!m_session || !m_session->canAcceptFormatDescription(*sample.format)) {
        m_session.reset();
        VideoDecodeSession::DestinationAttributes attributes;
        attributes.pixelFormat = kPixelFormatBGRA;
        int status = 0;
        // The callback runs inside decodeFrame, under m_decodeMutex.
        m_session = VideoDecodeSession::create(
            sample.format, attributes,
            [this](int st, uint32_t, std::shared_ptr<PixelBuffer> picture, double) {
                if (st != 0 || !picture)
                    return;
                ++m_decoded;
                m_status = Status::Rendering;
                // m_generation is read under m_decodeMutex, which enqueue holds while decodeFrame
                // runs; it is captured so the main-thread step can compare it.
                showOnMain(std::move(picture), m_generation);
            },
            &status);
        if (!m_session) {
            os::log("[SampleDisplayLayer] decoder not opened: %d", status);
            m_status = Status::Failed;
            return;
        }
    }
    if (m_session->decodeFrame(sample) != 0)
        m_status = Status::Failed;
}

void SampleDisplayLayer::showOnMain(std::shared_ptr<PixelBuffer> picture, uint64_t generation) {
    const PixelBuffer::Plane plane = picture->plane(0);
    // The image keeps the picture alive through an aliasing pointer.
    std::shared_ptr<const uint8_t> bytes(picture, plane.base);
    // Only plane 0 is used, matching the BGRA destination that enqueue asks for.
    auto image = Image::wrapPixels(std::move(bytes), plane.width, plane.height, plane.bytesPerRow,
                                   Image::PixelOrder::BGRA, 1.0);
    if (!image)
        return;
    std::weak_ptr<Layer> weak = weak_from_this();
    // Both weak handles let a block queued before the layer is destroyed find that out and return
    // without touching it.
    std::weak_ptr<char> alive = m_alive;
    DispatchQueue::main()->async([weak, alive, image = std::move(image), generation] {
        auto self = std::static_pointer_cast<SampleDisplayLayer>(weak.lock());
        if (!self || alive.expired())
            return;
        {
            std::lock_guard<std::mutex> lock(self->m_decodeMutex);
            if (generation != self->m_generation)
                return; // removed by flushAndRemoveImage after it was decoded
        }
        self->setContents(image);
    });
}

void SampleDisplayLayer::flush() {
    std::lock_guard<std::mutex> lock(m_decodeMutex);
    // A new session starts from the next key frame with no state left over.
    m_session.reset();
    // Returning to Unknown clears Failed, so enqueue decodes again; m_generation stays, so
    // pictures already queued are still shown.
    m_status = Status::Unknown;
}

void SampleDisplayLayer::flushAndRemoveImage() {
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        m_session.reset();
        m_status = Status::Unknown;
        ++m_generation;
    }
    std::weak_ptr<Layer> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            self->setContents(nullptr);
    });
}

} // namespace os
