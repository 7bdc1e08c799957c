// A small GPU image-filter pipeline (the role of the platform's image-filter
// package), as far as the camera capture and its preview use it: one
// OpenGL ES 2.0 context of the ES 2.0 share group, current on a small surface
// of its own on one serial processing queue; stages connected output to
// input, each one framebuffer pass with a fragment shader; a crop stage, a
// two-input alpha blend, a view source and a camera input.
//
// Threads: frames move and stages draw on the processing queue only. Stages
// are built, connected and disconnected on any thread (the capture's main
// thread); their target lists and settings are guarded by a mutex and read
// by the queue at each frame. Work may wait for the processing queue
// (runSync); the processing queue never waits for another thread. GL objects
// of a stage are deleted on the processing queue, whichever thread drops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/dispatch_queue.h"
#include "os/gl/gl_context.h"
#include "os/graphics/geometry.h"
#include "os/graphics/image.h"
#include "os/video/camera_source.h"
#include "os/video/pixel_buffer.h"
#include "os/video/pixel_buffer_pool.h"
#include "os/view/view.h"

namespace os {

// The processing queue and its context. One per process, never freed.
class FilterContext {
public:
    static FilterContext& shared();
    // Runs fn on the processing queue with the context current on the
    // queue's own surface, and waits; inline when already on the queue.
    void runSync(const std::function<void()>& fn);
    void runAsync(std::function<void()> fn);
    bool isProcessingQueue() const { return m_queue->isCurrent(); }
    const std::shared_ptr<DispatchQueue>& queue() const { return m_queue; }
    // Processing queue only: the context (null when no ES 2.0 context could
    // be made: every stage then passes nothing), and making it current on
    // another surface or back on the queue's own.
    GLContext* context() { return m_context.get(); }
    bool makeCurrent(GLSurface& surface);
    void useProcessingSurface();
    // Processing queue only: GL_EXT_texture_format_BGRA8888 and
    // GL_EXT_read_format_bgra, so BGRA bytes go in and out unswizzled.
    bool uploadsBGRA() const { return m_uploadBGRA; }
    bool readsBGRA() const { return m_readBGRA; }
    // The pictures frames are read back into, written again once their
    // holders (the capture's delegate, an encoder) let go of them.
    PixelBufferPool& readBackPool() { return m_readBackPool; }

private:
    FilterContext();
    void setUp();

    std::shared_ptr<DispatchQueue> m_queue;
    std::unique_ptr<GLContext> m_context; // processing queue only
    std::unique_ptr<GLSurface> m_surface; // processing queue only
    bool m_uploadBGRA = false;
    bool m_readBGRA = false;
    PixelBufferPool m_readBackPool{3};
};

// One stage output: a texture with its framebuffer. Made, drawn and read on
// the processing queue; its GL names are deleted there.
class FilterFrame {
public:
    static std::shared_ptr<FilterFrame> create(int width, int height);
    ~FilterFrame();
    FilterFrame(const FilterFrame&) = delete;
    FilterFrame& operator=(const FilterFrame&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t texture() const { return m_texture; }
    uint32_t framebuffer() const { return m_framebuffer; }
    // Uploads top-row-first BGRA bytes.
    void uploadBGRA(const uint8_t* bytes, size_t bytesPerRow);
    // The frame as a new BGRA pixel buffer, top row first.
    std::shared_ptr<PixelBuffer> readPixelBuffer() const;

private:
    FilterFrame(int width, int height) : m_width(width), m_height(height) {}
    int m_width;
    int m_height;
    uint32_t m_texture = 0;
    uint32_t m_framebuffer = 0;
    bool m_bgra = false; // storage in BGRA order
};

class FilterTarget {
public:
    virtual ~FilterTarget() = default;
    // Processing queue: a new frame on input `index`.
    virtual void newFrameReady(const std::shared_ptr<FilterFrame>& frame, int index) = 0;
    // Any thread, when connected: the input the new source feeds (a
    // two-input stage answers 0, then 1).
    virtual int reserveInputIndex() { return 0; }
    // Any thread: the input is no longer fed.
    virtual void releaseInputIndex(int) {}
};

class FilterOutput {
public:
    using CompletionBlock = std::function<void(FilterOutput& stage)>;

    virtual ~FilterOutput() = default;
    // Connects a target to this output; the target's input index is taken
    // in the order of connection.
    void addTarget(const std::shared_ptr<FilterTarget>& target);
    void removeAllTargets();
    std::vector<std::shared_ptr<FilterTarget>> targets() const;
    // Run on the processing queue after each frame this stage finishes,
    // after its targets got it.
    void setFrameProcessingCompletionBlock(CompletionBlock block);
    // Processing queue (inside a completion): the last output frame.
    std::shared_ptr<FilterFrame> outputFrame() const;
    // Processing queue: the last output read back as a BGRA pixel buffer.
    std::shared_ptr<PixelBuffer> outputPixelBuffer() const;
    // Keeps the next frame of this stage as an image; imageFromCurrentFramebuffer
    // waits (off the processing queue, up to the time-out) for it.
    void useNextFrameForImageCapture();
    std::shared_ptr<Image>
    imageFromCurrentFramebuffer(std::chrono::milliseconds timeout = std::chrono::seconds(3));

protected:
    // Processing queue: hands the frame to every target and runs the block.
    void informTargets(const std::shared_ptr<FilterFrame>& frame);

private:
    struct Link {
        std::shared_ptr<FilterTarget> target;
        int index;
    };
    mutable std::mutex m_mutex;
    std::vector<Link> m_targets;         // guarded by m_mutex
    CompletionBlock m_completion;        // guarded by m_mutex
    std::shared_ptr<FilterFrame> m_last; // guarded by m_mutex
    bool m_captureNext = false;          // guarded by m_mutex
    std::shared_ptr<Image> m_captured;   // guarded by m_mutex
    std::condition_variable m_capturedCv;
};

// A stage that runs a fragment shader over its input texture(s) into a
// framebuffer of its processing size. The shader reads "inputImageTexture"
// (and "inputImageTexture2") at "textureCoordinate" (and "textureCoordinate2").
class ShaderFilter : public FilterOutput, public FilterTarget {
public:
    explicit ShaderFilter(std::string fragmentShader, int inputs = 1);
    ~ShaderFilter() override;

    // Fixes the output size; an empty size follows the input.
    void forceProcessingAtSize(Size size);
    Size forcedSize() const;
    void setFloat(const std::string& uniform, float v);
    void setVec2(const std::string& uniform, float x, float y);
    void setVec4(const std::string& uniform, float x, float y, float z, float w);
    // Whether the shader program linked (checked at the first frame).
    bool programFailed() const { return m_failed.load(); }

    void newFrameReady(const std::shared_ptr<FilterFrame>& frame, int index) override;
    int reserveInputIndex() override;
    void releaseInputIndex(int index) override;

    // Two-input stages: blend with the latest second frame instead of
    // waiting for a new one.
    void disableSecondFrameCheck() { m_reuseSecond = true; }

protected:
    // Processing queue: told the size of each new input on input 0.
    virtual void setInputSize(Size size);
    // The output size for an input size, and the texture corners (x, y of
    // bottom-left, bottom-right, top-left, top-right; t = 0 is the top row).
    virtual Size outputSizeFor(Size input) const;
    virtual void textureCoordinates(float out[8]) const;

private:
    bool ensureProgram();
    void render();

    const std::string m_fragment;
    const int m_inputs;
    const bool m_passThrough;          // the pass-through shader on one input
    const bool m_samplesAtCoordinates; // a built-in shader reading its inputs at the given coordinates
    mutable std::mutex m_mutex;
    Size m_forced;                                        // guarded by m_mutex
    std::map<std::string, std::vector<float>> m_uniforms; // guarded by m_mutex
    int m_nextIndex = 0;                                  // guarded by m_mutex
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_reuseSecond{false};
    // Processing queue only.
    uint32_t m_program = 0;
    bool m_programTried = false;
    Size m_inputSize;
    std::shared_ptr<FilterFrame> m_first;
    std::shared_ptr<FilterFrame> m_second;
    bool m_haveNewSecond = false;
    std::shared_ptr<FilterFrame> m_output;
};

// The input colour unchanged.
extern const char* const kPassthroughFragmentShader;

// Cuts a region of the unit square (origin top left) out of its input.
class CropFilter : public ShaderFilter {
public:
    explicit CropFilter(Rect cropRegion);
    Rect cropRegion() const { return m_region; }

protected:
    Size outputSizeFor(Size input) const override;
    void textureCoordinates(float out[8]) const override;

private:
    const Rect m_region;
};

// Lays the second input over the first: mix(first, second, second.a × mix).
class AlphaBlendFilter : public ShaderFilter {
public:
    explicit AlphaBlendFilter(double mix = 0.5);
    void setMix(double mix);
    double mix() const { return m_mix.load(); }

private:
    std::atomic<double> m_mix;
};

// Renders a view tree into the pipeline. update() (any thread) posts the
// rendering to the main run loop, never waiting for it, and sends the newest
// image already rendered on at once from the processing queue.
class ViewSource : public FilterOutput {
public:
    explicit ViewSource(std::shared_ptr<View> view);
    ~ViewSource() override;
    void update();
    // The rendering size in pixels; empty: the view's size at screen scale.
    void forceProcessingAtSize(Size size);
    const std::shared_ptr<View>& view() const { return m_view; }

private:
    void renderOnMain();
    void sendNewest();

    const std::shared_ptr<View> m_view;
    std::shared_ptr<std::atomic<bool>> m_alive;
    mutable std::mutex m_mutex;
    Size m_forced;                   // guarded by m_mutex
    std::shared_ptr<Image> m_newest; // guarded by m_mutex
    uint64_t m_newestGeneration = 0; // guarded by m_mutex
    bool m_renderPosted = false;     // guarded by m_mutex
    // Processing queue only.
    uint64_t m_uploadedGeneration = 0;
    std::shared_ptr<FilterFrame> m_frame;
};

// The camera as the pipeline's source: frames of an os::CameraSource
// uploaded on the processing queue. When the queue is behind, the camera
// thread replaces the waiting picture instead of queueing more.
class CameraInput : public FilterOutput, public std::enable_shared_from_this<CameraInput> {
public:
    // Null when no camera of that position exists.
    static std::shared_ptr<CameraInput> create(const std::string& sessionPreset,
                                               CaptureDevicePosition position);
    ~CameraInput() override;
    CameraSource& source() { return *m_source; }

private:
    explicit CameraInput(std::unique_ptr<CameraSource> source);
    void take(const CameraFrame& frame);
    void upload();

    std::unique_ptr<CameraSource> m_source;
    std::mutex m_mutex;
    std::vector<uint8_t> m_pending;       // guarded by m_mutex
    int m_pendingWidth = 0;               // guarded by m_mutex
    int m_pendingHeight = 0;              // guarded by m_mutex
    bool m_uploadQueued = false;          // guarded by m_mutex
    std::shared_ptr<FilterFrame> m_frame; // processing queue only
};

} // namespace os
