// A layer that decodes and shows compressed video samples (the platform's
// AVSampleBufferDisplayLayer role): samples enqueued from any thread go
// through the layer's own decode session, and the last picture becomes the
// layer's contents (BGRA) on the main thread, placed by the video gravity.
// A sample the decoder refuses turns the status to failed until a flush.
// Made with layer(); enqueue and flush may be called from any thread (one
// at a time), the rest of the layer is main-thread only like every layer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "os/video/video_decode_session.h"
#include "os/video/video_format.h"
#include "os/view/layer.h"

namespace os {

class SampleDisplayLayer : public Layer {
public:
    enum class Status { Unknown, Rendering, Failed };
    // AVLayerVideoGravityResize, ...ResizeAspect, ...ResizeAspectFill.
    enum class VideoGravity { Resize, ResizeAspect, ResizeAspectFill };

    static std::shared_ptr<SampleDisplayLayer> layer() { return std::make_shared<SampleDisplayLayer>(); }
    SampleDisplayLayer();
    ~SampleDisplayLayer() override;

    Status status() const { return m_status.load(); }
    // Decodes the sample now; its picture reaches the contents in a later
    // turn of the main run loop. Nothing is decoded while failed.
    void enqueue(const SampleBuffer& sample);
    // Drops the decoder's state (the next sample should be a key frame) and
    // clears a failed status; the picture stays.
    void flush();
    // flush, and the picture goes too.
    void flushAndRemoveImage();

    VideoGravity videoGravity() const { return m_gravity; }
    void setVideoGravity(VideoGravity gravity);

    // Pictures decoded so far (tests wait on it).
    uint64_t decodedCount() const { return m_decoded.load(); }
    // Test hook: the status a decode error leaves.
    void forceFailedStatusForTesting() { m_status = Status::Failed; }

private:
    void showOnMain(std::shared_ptr<PixelBuffer> picture, uint64_t generation);

    std::mutex m_decodeMutex; // guards m_session and m_generation
    std::unique_ptr<VideoDecodeSession> m_session;
    uint64_t m_generation = 0; // bumped by flushAndRemoveImage: older pictures are not shown
    std::atomic<Status> m_status{Status::Unknown};
    std::atomic<uint64_t> m_decoded{0};
    VideoGravity m_gravity = VideoGravity::ResizeAspect;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace os
