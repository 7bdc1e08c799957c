// The camera preview: a view that the filter pipeline hands frames to, which
// it draws as a textured quad on the pipeline's processing queue into a GL
// surface of its own (bounds x screen scale) and shows as its layer's
// contents on the main thread. Camera modes 0 and 1 draw the picture
// mirrored left to right (the front camera); a delegate may take the pixels
// of every frame handed to the view, before it is drawn.
//
// Threads: made, laid out and shown on the main thread; frames, drawing,
// geometry and the delegate call run on the processing queue. The delegate
// is held weakly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kit/av/qv_weak_delegate.h"
#include "os/gl/gl_context.h"
#include "os/graphics/image.h"
#include "os/video/filter_pipeline.h"
#include "os/video/pixel_buffer.h"
#include "os/view/view.h"

struct QVPreviewViewDelegate {
    std::function<void(const uint8_t* data, int32_t size, int32_t width, int32_t height, uint64_t bytesPerRow,
                       const std::shared_ptr<os::PixelBuffer>& pixelBuffer)>
        previewViewVideoData;
};

class QVPreviewView : public os::View, public os::FilterTarget {
public:
    // Makes the view and runs the common set-up (the drawing program on the
    // processing queue). Main thread.
    static std::shared_ptr<QVPreviewView> initWithFrame(const os::Rect& frame) {
        return make<QVPreviewView>(frame);
    }
    template <typename T> static std::shared_ptr<T> make(const os::Rect& frame) {
        auto view = std::make_shared<T>(frame);
        view->commonInit();
        return view;
    }
    explicit QVPreviewView(const os::Rect& frame);
    ~QVPreviewView() override;

    // The corner texture coordinates (bottom-left, bottom-right, top-left,
    // top-right) of a rotation code; codes above 7 draw as 0.
    static std::array<float, 8> textureCoordinatesForRotation(uint64_t rotation);

    void setFillMode(uint64_t mode);
    uint64_t fillMode() const { return m_fillMode.load(); }
    void setCameraMode(int32_t mode) { m_cameraMode = mode; }
    int32_t cameraMode() const { return m_cameraMode.load(); }
    void setBackgroundColorRed(float red, float green, float blue, float alpha);
    void setDelegate(const std::shared_ptr<QVPreviewViewDelegate>& delegate) { m_delegate.store(delegate); }
    std::shared_ptr<QVPreviewViewDelegate> delegate() const { return m_delegate.lock(); }
    os::Size sizeInPixels() const;
    void setAspectRatio(uint64_t ratio) { m_aspectRatio = ratio; }
    uint64_t aspectRatio() const { return m_aspectRatio; }
    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled.load(); }
    // The pipeline's rotation for the next draw (processing queue or any
    // thread before frames flow).
    void setInputRotation(uint64_t rotation);
    // The quad corners in use (processing queue; tests read them through
    // the queue).
    std::array<float, 8> imageVertices() const;

    void layoutSubviews() override;
    // FilterTarget: one input; draws each frame at once.
    void newFrameReady(const std::shared_ptr<os::FilterFrame>& frame, int index) override;

protected:
    // The drawing program's fragment shader.
    virtual const char* displayFragmentShader() const;
    void commonInit();

private:
    bool buildProgram();
    void createDisplayFramebuffer();
    void destroyDisplayFramebuffer();
    void recalculateViewGeometry();
    void setInputSize(os::Size size);
    void drawFrame(const std::shared_ptr<os::FilterFrame>& frame);

    // Processing queue only.
    uint64_t m_inputRotation = 0;
    uint32_t m_displayProgram = 0;
    int32_t m_displayPositionAttribute = 0;
    int32_t m_displayTextureCoordinateAttribute = 1;
    int32_t m_displayInputTextureUniform = -1;
    os::Size m_inputImageSize;
    std::array<float, 8> m_imageVertices{-1, -1, 1, -1, -1, 1, 1, 1};
    std::array<float, 4> m_background{0, 0, 0, 1};
    os::Size m_boundsSizeAtFrameBufferEpoch;
    uint64_t m_originalRotationMode = 0;
    std::unique_ptr<os::GLSurface> m_surface; // the display framebuffer
    std::vector<uint8_t> m_readBuffer;
    std::shared_ptr<os::Image> m_presented;
    // Any thread.
    std::atomic<bool> m_enabled{true};
    std::atomic<int32_t> m_cameraMode{0};
    uint64_t m_aspectRatio = 0;
    std::atomic<uint64_t> m_fillMode{1};
    std::atomic<double> m_scale{2.0};     // screen scale at set-up
    std::atomic<double> m_boundsWidth{0}; // main thread writes
    std::atomic<double> m_boundsHeight{0};
    QVWeakDelegate<QVPreviewViewDelegate> m_delegate;
};
