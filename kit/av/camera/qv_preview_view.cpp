/*
 * Shows filter-chain frames in a view. It draws each frame with OpenGL ES into an offscreen
 * surface and hands the read-back image to the layer on the main run loop. The program, surface,
 * vertices, background and rotation are used on the shared filter context's processing queue, and
 * setters and layout reach them through runSync. Bounds, scale, fill mode and camera mode are
 * atomics. commonInit records scale and bounds, then builds the program and the surface. Each
 * frame then goes from newFrameReady to setInputSize for the geometry, then the optional delegate
 * pixel callback, then drawFrame.
 */
#include "kit/av/camera/qv_preview_view.h"

#include <GLES2/gl2.h>

#include <cmath>

#include "os/gl/gl_image.h"
#include "os/log.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

namespace {

const char* const kQVPreviewVertexShader = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
varying vec2 textureCoordinate;
void main()
{
    gl_Position = position;
    textureCoordinate = inputTextureCoordinate.xy;
}
)";

const char* const kQVPreviewFragmentShader = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main()
{
    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);
}
)";

// Returns a shader's compile log, or an empty string for shader 0. The buffer holds at least one
// byte, and the result is cut at the first NUL, dropping the terminator GL writes.
std::string qvPreviewShaderLog(GLuint shader) {
    if (!shader)
        return std::string();
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text.c_str();
}

// Compile status is not checked here. A failed shader shows up as a link failure in buildProgram,
// which logs both compile logs.
GLuint qvPreviewCompile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Rotations 1, 2, 5 and 6 are the table entries with a quarter turn, so they swap width and
// height.
bool qvRotationSwapsSides(uint64_t rotation) {
    return rotation == 1 || rotation == 2 || rotation == 5 || rotation == 6;
}

} // namespace

QVPreviewView::QVPreviewView(const os::Rect& frame) : os::View(frame) {}

QVPreviewView::~QVPreviewView() {
    // The display surface and the program belong to the processing queue.
    os::FilterContext::shared().runSync([this] { destroyDisplayFramebuffer(); });
    const GLuint program = m_displayProgram;
    if (program)
        os::FilterContext::shared().runAsync([program] { glDeleteProgram(program); });
}

std::array<float, 8> QVPreviewView::textureCoordinatesForRotation(uint64_t rotation) {
    // Four (x, y) texture corners, in the vertex order of m_imageVertices: bottom-left,
    // bottom-right, top-left, top-right. Any value past 7 uses the first entry.
    static const std::array<float, 8> table[8] = {
        {0, 1, 1, 1, 0, 0, 1, 0}, // none
        {0, 0, 0, 1, 1, 0, 1, 1}, // rotate left
        {1, 1, 1, 0, 0, 1, 0, 0}, // rotate right
        {0, 0, 1, 0, 0, 1, 1, 1}, // flip vertically
        {1, 1, 0, 1, 1, 0, 0, 0}, // flip left to right
        {1, 0, 1, 1, 0, 0, 0, 1}, // rotate right, flip vertically
        {0, 1, 0, 0, 1, 1, 1, 0}, // rotate right, flip left to right
        {1, 0, 0, 0, 1, 1, 0, 1}, // rotate 180
    };
    return rotation < 8 ? table[rotation] : table[0];
}

const char* QVPreviewView::displayFragmentShader() const {
    return kQVPreviewFragmentShader;
}

void QVPreviewView::commonInit() {
    // Scale and bounds are read on the calling thread and kept in atomics for the processing
    // queue.
    m_scale = os::Screen::main().scale();
    layer().setContentsScale(m_scale.load());
    layer().setContentsGravity(os::ContentsGravity::Resize);
    setHidden(false);
    m_boundsWidth = bounds().size.width;
    m_boundsHeight = bounds().size.height;
    // Program, opaque black background, fill mode 1 and surface are set up together on the
    // processing queue.
    os::FilterContext::shared().runSync([this] {
        buildProgram();
        m_background = {0, 0, 0, 1};
        m_fillMode = 1;
        createDisplayFramebuffer();
    });
}

bool QVPreviewView::buildProgram() {
    if (m_displayProgram)
        return true;
    // With no GL context yet this returns false, and drawFrame tries again on the next frame.
    if (!os::FilterContext::shared().context())
        return false;
    const GLuint vertex = qvPreviewCompile(GL_VERTEX_SHADER, kQVPreviewVertexShader);
    const GLuint fragment = qvPreviewCompile(GL_FRAGMENT_SHADER, displayFragmentShader());
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute slots are bound before linking, because a binding takes effect at link time.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "inputTextureCoordinate");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string programLog(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, programLog.data());
        os::log("[QVPreviewView] Program link log: %s", programLog.c_str());
        os::log("[QVPreviewView] Fragment shader compile log: %s", qvPreviewShaderLog(fragment).c_str());
        os::log("[QVPreviewView] Vertex shader compile log: %s", qvPreviewShaderLog(vertex).c_str());
        os::log("[QVPreviewView] Filter shader link failed");
        // The view stays without drawing; the next frame tries again.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        glDeleteProgram(program);
        return false;
    }
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    m_displayProgram = program;
    m_displayPositionAttribute = glGetAttribLocation(program, "position");
    m_displayTextureCoordinateAttribute = glGetAttribLocation(program, "inputTextureCoordinate");
    m_displayInputTextureUniform = glGetUniformLocation(program, "inputImageTexture");
    return true;
}

void QVPreviewView::createDisplayFramebuffer() {
    const double w = m_boundsWidth.load(), h = m_boundsHeight.load();
    // Pixel size is bounds times screen scale, rounded: 375 at scale 2 gives 750.
    const int pw = static_cast<int>(std::lround(w * m_scale.load()));
    const int ph = static_cast<int>(std::lround(h * m_scale.load()));
    // The old surface goes first, so a failure below leaves none and the next draw tries again.
    m_surface.reset();
    if (pw <= 0 || ph <= 0)
        return; // no size: the next draw tries again
    m_surface = os::GLSurface::create(pw, ph);
    if (!m_surface) {
        os::log("[QVPreviewView] Failure with display framebuffer generation for display of size: %f, %f", w,
                h);
        return;
    }
    // Records the bounds the surface was made for. layoutSubviews compares against these to decide
    // whether to rebuild.
    m_boundsSizeAtFrameBufferEpoch = os::Size{w, h};
    recalculateViewGeometry();
}

void QVPreviewView::destroyDisplayFramebuffer() {
    m_surface.reset();
}

os::Size QVPreviewView::sizeInPixels() const {
    // The surface belongs to the processing queue; its size is derived from
    // the bounds it was made for.
    return os::Size{std::round(m_boundsWidth.load() * m_scale.load()),
                    std::round(m_boundsHeight.load() * m_scale.load())};
}

void QVPreviewView::layoutSubviews() {
    const os::Size b = bounds().size;
    // Stored even for a zero size, so sizeInPixels follows the latest bounds.
    m_boundsWidth = b.width;
    m_boundsHeight = b.height;
    if (b.width == 0 || b.height == 0)
        return;
    os::FilterContext::shared().runSync([this, b] {
        // Makes a new surface only when the size changed or none exists; otherwise it only refits
        // the vertices.
        if (!(b == m_boundsSizeAtFrameBufferEpoch) || !m_surface)
            createDisplayFramebuffer();
        else
            recalculateViewGeometry();
    });
}

void QVPreviewView::setFillMode(uint64_t mode) {
    m_fillMode = mode;
    os::FilterContext::shared().runSync([this] { recalculateViewGeometry(); });
}

void QVPreviewView::setBackgroundColorRed(float red, float green, float blue, float alpha) {
    // Written on the processing queue, where drawFrame reads it.
    os::FilterContext::shared().runSync([=, this] { m_background = {red, green, blue, alpha}; });
}

void QVPreviewView::setInputRotation(uint64_t rotation) {
    os::FilterContext::shared().runSync([this, rotation] {
        // m_inputRotation decides whether the input's sides are swapped; m_originalRotationMode
        // picks the texture coordinates at draw time.
        m_inputRotation = rotation;
        m_originalRotationMode = rotation;
    });
}

std::array<float, 8> QVPreviewView::imageVertices() const {
    std::array<float, 8> out{};
    // Copied on the processing queue, where recalculateViewGeometry writes it.
    os::FilterContext::shared().runSync([&] { out = m_imageVertices; });
    return out;
}

void QVPreviewView::recalculateViewGeometry() {
    const os::Size b = m_boundsSizeAtFrameBufferEpoch;
    const os::Size in = m_inputImageSize;
    float w = 1, h = 1;
    // Uses the bounds the surface was made for, not the live bounds. w and h are the quad's
    // half-extents in clip space, and any zero size leaves the full quad.
    if (b.width > 0 && b.height > 0 && in.width > 0 && in.height > 0) {
        // The input fitted into the bounds, keeping its aspect ratio.
        const double scale = std::min(b.width / in.width, b.height / in.height);
        const os::Size inset{in.width * scale, in.height * scale};
        // Mode 0 stretches to the full quad. Mode 1 fits the whole image inside, with one axis
        // below 1. Mode 2 covers the bounds, with one axis past 1 and the excess outside the
        // viewport. Example: bounds 320x480 and input 720x1280 give scale 0.375 and inset 270x480.
        // Mode 1 then gives w = 0.84375, h = 1, and mode 2 gives w = 1, h = 1.185.
        switch (m_fillMode.load()) {
        case 0:
            break;
        case 1:
            w = static_cast<float>(inset.width / b.width);
            h = static_cast<float>(inset.height / b.height);
            break;
        case 2:
            w = static_cast<float>(b.height / inset.height);
            h = static_cast<float>(b.width / inset.width);
            break;
        default:
            break;
        }
    }
    m_imageVertices = {-w, -h, w, -h, -w, h, w, h};
}

void QVPreviewView::setInputSize(os::Size size) {
    os::Size turned = size;
    if (qvRotationSwapsSides(m_inputRotation))
        turned = os::Size{size.height, size.width};
    // Geometry is recomputed only when the size changes, not on every frame.
    if (!(turned == m_inputImageSize)) {
        m_inputImageSize = turned;
        recalculateViewGeometry();
    }
}

void QVPreviewView::newFrameReady(const std::shared_ptr<os::FilterFrame>& frame, int) {
    if (!frame)
        return;
    setInputSize(os::Size{static_cast<double>(frame->width()), static_cast<double>(frame->height())});
    auto delegate = m_delegate.lock();
    if (delegate && delegate->previewViewVideoData) {
        // The pixel buffer is read back only for a delegate with a callback. The length passed is
        // width times height in pixels, not bytes, and the buffer itself goes along with its
        // plane.
        if (auto buffer = frame->readPixelBuffer()) {
            const os::PixelBuffer::Plane& plane = buffer->plane(0);
            delegate->previewViewVideoData(
                plane.base, static_cast<int32_t>(buffer->width() * buffer->height()),
                static_cast<int32_t>(buffer->width()), static_cast<int32_t>(buffer->height()),
                static_cast<uint64_t>(plane.bytesPerRow), buffer);
        }
    }
    drawFrame(frame);
}

void QVPreviewView::drawFrame(const std::shared_ptr<os::FilterFrame>& frame) {
    os::FilterContext& context = os::FilterContext::shared();
    // A failed build is retried on every frame; nothing is drawn until it succeeds.
    if (!buildProgram())
        return;
    if (!m_surface)
        createDisplayFramebuffer();
    // When the surface cannot be made current, the context is switched back to the processing
    // surface before returning, as it is after a draw.
    if (!m_surface || !context.makeCurrent(*m_surface)) {
        context.useProcessingSurface();
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_surface->width(), m_surface->height());
    glClearColor(m_background[0], m_background[1], m_background[2], m_background[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(m_displayProgram);
    // The frame texture goes on unit 4, and the sampler uniform names the same unit.
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, frame->texture());
    glUniform1i(m_displayInputTextureUniform, 4);
    const int32_t mode = m_cameraMode.load();
    // Camera modes 0 and 1 always use entry 4 (flip left to right). Other modes use the rotation
    // set through setInputRotation.
    const uint64_t rotation = (mode == 0 || mode == 1) ? 4 : m_originalRotationMode;
    const std::array<float, 8> coords = textureCoordinatesForRotation(rotation);
    glEnableVertexAttribArray(static_cast<GLuint>(m_displayPositionAttribute));
    glVertexAttribPointer(static_cast<GLuint>(m_displayPositionAttribute), 2, GL_FLOAT, GL_FALSE, 0,
                          m_imageVertices.data());
    glEnableVertexAttribArray(static_cast<GLuint>(m_displayTextureCoordinateAttribute));
    glVertexAttribPointer(static_cast<GLuint>(m_displayTextureCoordinateAttribute), 2, GL_FLOAT, GL_FALSE, 0,
                          coords.data());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Present: read back and show as the layer's contents on the main thread.
    std::shared_ptr<os::Image> image =
        os::imageFromGLSurface(*m_surface, m_scale.load(), m_readBuffer, std::move(m_presented));
    context.useProcessingSurface();
    if (!image)
        return;
    // Uses a weak pointer: if the view is gone when the main loop runs the task, the image is
    // dropped.
    std::weak_ptr<os::View> weak = weak_from_this();
    os::RunLoop::main().post([weak, image] {
        if (auto view = weak.lock())
            view->layer().setContents(image);
    });
    // Kept to be overwritten in place next time once the layer lets go of it.
    m_presented = image;
}
