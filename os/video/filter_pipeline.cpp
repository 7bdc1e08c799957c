/*
 * Runs a chain of OpenGL ES 2.0 image stages on one serial dispatch queue that owns a single
 * shared context and a small offscreen surface. Sources such as the camera input and a rendered
 * view upload BGRA pixels into FilterFrames, each a texture with its own framebuffer, and hand
 * them to FilterOutput::informTargets. That call passes the frame to each linked target with the
 * input index the target reserved when the link was made. ShaderFilter stages keep their inputs,
 * draw a full-screen quad with their fragment shader into their own output frame and inform their
 * own targets, so one frame travels down the chain within a single call. Destructors that run off
 * the queue post their GL deletions to it, and an output can also give its next frame as an Image
 * or read its last frame back as BGRA pixels.
 */
#include "os/video/filter_pipeline.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "os/graphics/image.h"
#include "os/log.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

namespace os {

// Besides drawing, this text is compared by content to recognise pass-through stages in the
// ShaderFilter constructor.
const char* const kPassthroughFragmentShader = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main()
{
    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);
}
)";

namespace {

// Forwards two coordinate sets; ensureProgram binds the three attributes to locations 0, 1 and 2
// to match the pointers set in render.
const char* const kFilterVertexShader = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
attribute vec4 inputTextureCoordinate2;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
void main()
{
    gl_Position = position;
    textureCoordinate = inputTextureCoordinate.xy;
    textureCoordinate2 = inputTextureCoordinate2.xy;
}
)";

// Mixes the second colour over the first by the second's alpha times mixturePercent and keeps the
// first's alpha: with alpha 1 and a mix of 0.5 the result lies halfway between the two.
const char* const kAlphaBlendFragmentShader = R"(
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform lowp float mixturePercent;
void main()
{
    lowp vec4 textureColor = texture2D(inputImageTexture, textureCoordinate);
    lowp vec4 textureColor2 = texture2D(inputImageTexture2, textureCoordinate2);
    gl_FragColor = vec4(mix(textureColor.rgb, textureColor2.rgb, textureColor2.a * mixturePercent), textureColor.a);
}
)";

// Triangle-strip corners in clip space: bottom-left, bottom-right, top-left, top-right. The
// texture coordinates below use the same corner order.
const float kFilterQuad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
const float kFilterNoRotation[8] = {0, 0, 1, 0, 0, 1, 1, 1};

// The length includes the terminator; the buffer holds at least one byte so data() is valid for an
// empty log, and returning c_str() cuts the string at the first NUL.
std::string filterShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text.c_str();
}

// Returns 0 when compilation fails; the log is filled either way so the caller can print it.
GLuint filterCompile(GLenum type, const char* source, std::string& log) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    log = filterShaderLog(shader);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Copies rows into tight BGRA or RGBA order.
void filterCopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                    int height, bool swapRB) {
    // Source and destination strides may differ; swapping bytes 0 and 2 turns BGRA into RGBA and
    // back, while green and alpha stay in place.
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
        if (!swapRB) {
            std::memcpy(d, s, static_cast<size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            d[4 * x] = s[4 * x + 2];
            d[4 * x + 1] = s[4 * x + 1];
            d[4 * x + 2] = s[4 * x];
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
}

// Whether a pass of an output of w x h pixels samples an input of
// inW x inH texels exactly at texel centres through the texture corners
// (bottom-left, bottom-right, top-left, top-right): axis-aligned, one texel
// per pixel, starting on a texel edge. Nearest sampling then reads what
// linear filtering reads, without blending four texels.
bool filterTexelExact(const float c[8], int inW, int inH, int w, int h) {
    // Axis-aligned means both bottom corners share v, both top corners share v, and each side's
    // corners share u.
    if (c[1] != c[3] || c[5] != c[7] || c[0] != c[4] || c[2] != c[6])
        return false;
    // Example: u from 0.25 to 0.75 over 400 texels into 200 pixels gives scale 0.5*400=200, equal
    // to the output width, and start 0.25*400=100, a whole texel, so the axis is exact; an output
    // 201 wide would not be.
    auto axis = [](float a, float b, int in, int out) {
        const double scale = (static_cast<double>(b) - a) * in;
        const double start = static_cast<double>(a) * in;
        return std::fabs(scale - out) < 1e-3 && std::fabs(start - std::round(start)) < 1e-3;
    };
    return axis(c[0], c[2], inW, w) && axis(c[1], c[5], inH, h);
}

// Nearest or linear sampling of the texture bound to the active unit.
void filterSampleNearest(bool nearest) {
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

} // namespace

// ---- context ----

FilterContext& FilterContext::shared() {
    // Allocated once and never deleted, so its queue and context stay reachable from destructors
    // that run late.
    static FilterContext* context = new FilterContext;
    return *context;
}

FilterContext::FilterContext() : m_queue(DispatchQueue::create("com.quorvane.filterProcessing")) {
    // setUp runs on the queue's thread, where the context is made current, and sync makes the
    // result known before the constructor returns.
    m_queue->sync([this] { setUp(); });
}

void FilterContext::setUp() {
    m_context = GLContext::create(2);
    m_surface = GLSurface::create(16, 16);
    // Resetting the context makes context() report none, which FilterFrame::create, makeCurrent
    // and render check before any GL work.
    if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface)) {
        os::log("[FilterContext] no OpenGL ES 2.0 context: the filter pipeline passes nothing");
        m_context.reset();
        return;
    }
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string extensions = ext ? ext : "";
    // Plain substring searches of the extension list decide both the BGRA upload and the BGRA
    // read-back paths.
    m_uploadBGRA = extensions.find("GL_EXT_texture_format_BGRA8888") != std::string::npos;
    m_readBGRA = extensions.find("GL_EXT_read_format_bgra") != std::string::npos;
}

void FilterContext::runSync(const std::function<void()>& fn) {
    m_queue->sync(fn);
}

void FilterContext::runAsync(std::function<void()> fn) {
    m_queue->async(std::move(fn));
}

bool FilterContext::makeCurrent(GLSurface& surface) {
    return m_context && m_context->makeCurrent(surface);
}

void FilterContext::useProcessingSurface() {
    // Puts the offscreen surface back after the context was made current on another surface.
    if (m_context && m_surface)
        m_context->makeCurrent(*m_surface);
}

// ---- frames ----

std::shared_ptr<FilterFrame> FilterFrame::create(int width, int height) {
    // A frame needs a positive size and the shared context; otherwise null.
    if (width <= 0 || height <= 0 || !FilterContext::shared().context())
        return nullptr;
    std::shared_ptr<FilterFrame> frame(new FilterFrame(width, height));
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // BGRA storage where the context has it: the camera's bytes go in and
    // the delegate's come out without reordering, and a software renderer
    // takes its fast paths for straight copies in that order.
    const bool bgra = FilterContext::shared().uploadsBGRA();
    const GLenum format = bgra ? GL_BGRA_EXT : GL_RGBA;
    // Null data only allocates the storage; its pixels come later from uploadBGRA or a draw.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    frame->m_texture = texture;
    frame->m_framebuffer = framebuffer;
    frame->m_bgra = bgra;
    if (bgra && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Not renderable here: RGBA storage, reordered on the way in and out.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        frame->m_bgra = false;
    }
    // The ids were already stored, so the destructor of the discarded frame deletes the texture
    // and framebuffer.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        os::log("[FilterFrame] incomplete framebuffer for %d x %d", width, height);
        return nullptr;
    }
    return frame;
}

FilterFrame::~FilterFrame() {
    // The ids are copied so the posted deletion does not touch this object after it is gone.
    const GLuint texture = m_texture, framebuffer = m_framebuffer;
    if (!texture && !framebuffer)
        return;
    auto erase = [texture, framebuffer] {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    };
    FilterContext& context = FilterContext::shared();
    // On the queue the objects are deleted at once; elsewhere the deletion is posted, so the
    // destructor never blocks its thread.
    if (context.isProcessingQueue())
        erase();
    else
        context.runAsync(erase);
}

void FilterFrame::uploadBGRA(const uint8_t* bytes, size_t bytesPerRow) {
    const bool native = m_bgra;
    const size_t tight = static_cast<size_t>(m_width) * 4;
    std::vector<uint8_t> copy;
    const uint8_t* pixels = bytes;
    // A copy is needed for RGBA storage, which needs the swap, or for padded rows; for example a
    // width of 100 makes rows of 400 bytes, so a stride of 416 forces the copy.
    if (!native || bytesPerRow != tight) {
        copy.resize(tight * static_cast<size_t>(m_height));
        filterCopyRows(bytes, bytesPerRow, copy.data(), tight, m_width, m_height, !native);
        pixels = copy.data();
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Alignment 4 matches rows of 4-byte pixels, which are always tight here.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row 0 of the texture is the picture's top row throughout the pipeline.
    // The storage stays; only its pixels are replaced.
    const GLenum format = m_bgra ? GL_BGRA_EXT : GL_RGBA;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, format, GL_UNSIGNED_BYTE, pixels);
}

std::shared_ptr<PixelBuffer> FilterFrame::readPixelBuffer() const {
    // Every byte is written below.
    std::shared_ptr<PixelBuffer> buffer =
        FilterContext::shared().readBackPool().take(m_width, m_height, kPixelFormatBGRA);
    if (!buffer)
        return nullptr;
    const PixelBuffer::Plane& plane = buffer->plane(0);
    const size_t tight = static_cast<size_t>(m_width) * 4;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The direct BGRA read is used only when the buffer rows are tight, since glReadPixels writes
    // tight rows.
    if (FilterContext::shared().readsBGRA() && static_cast<size_t>(plane.bytesPerRow) == tight) {
        glReadPixels(0, 0, m_width, m_height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, plane.base);
        return buffer;
    }
    // Otherwise RGBA is read into tight rows and swapped into BGRA while being copied into the
    // buffer's own stride.
    std::vector<uint8_t> rgba(tight * static_cast<size_t>(m_height));
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    filterCopyRows(rgba.data(), tight, plane.base, static_cast<size_t>(plane.bytesPerRow), m_width, m_height,
                   true);
    return buffer;
}

// ---- outputs ----

void FilterOutput::addTarget(const std::shared_ptr<FilterTarget>& target) {
    if (!target)
        return;
    // The index is reserved before m_mutex is taken, so the target's own lock is never taken while
    // this one is held.
    const int index = target->reserveInputIndex();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets.push_back(Link{target, index});
}

void FilterOutput::removeAllTargets() {
    std::vector<Link> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The links are moved out under the lock and released outside it, for the same reason as
        // in addTarget.
        old.swap(m_targets);
    }
    for (const Link& link : old)
        link.target->releaseInputIndex(link.index);
}

std::vector<std::shared_ptr<FilterTarget>> FilterOutput::targets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<FilterTarget>> out;
    for (const Link& link : m_targets)
        out.push_back(link.target);
    return out;
}

void FilterOutput::setFrameProcessingCompletionBlock(CompletionBlock block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completion = std::move(block);
}

std::shared_ptr<FilterFrame> FilterOutput::outputFrame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

std::shared_ptr<PixelBuffer> FilterOutput::outputPixelBuffer() const {
    std::shared_ptr<FilterFrame> frame = outputFrame();
    return frame ? frame->readPixelBuffer() : nullptr;
}

void FilterOutput::useNextFrameForImageCapture() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captureNext = true;
    // Dropping an older capture makes imageFromCurrentFramebuffer wait for an image of a newer
    // frame.
    m_captured.reset();
}

std::shared_ptr<Image> FilterOutput::imageFromCurrentFramebuffer(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The processing queue cannot wait for its own next frame.
    if (!FilterContext::shared().isProcessingQueue())
        m_capturedCv.wait_for(lock, timeout, [&] { return m_captured != nullptr; });
    // The request ends whether or not an image arrived; after a timeout the result is null.
    m_captureNext = false;
    std::shared_ptr<Image> image = std::move(m_captured);
    m_captured.reset();
    return image;
}

void FilterOutput::informTargets(const std::shared_ptr<FilterFrame>& frame) {
    // Links, completion and capture flag are copied under the lock and used without it, so targets
    // may change links or the completion while being informed.
    std::vector<Link> targets;
    CompletionBlock completion;
    bool capture = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        targets = m_targets;
        completion = m_completion;
        m_last = frame;
        capture = m_captureNext;
    }
    for (const Link& link : targets)
        link.target->newFrameReady(frame, link.index);
    if (capture && frame) {
        std::shared_ptr<Image> image;
        if (auto buffer = frame->readPixelBuffer()) {
            const PixelBuffer::Plane& plane = buffer->plane(0);
            // The no-op deleter holds the pool buffer, so the buffer lives as long as the image's
            // bytes.
            std::shared_ptr<const uint8_t> bytes(plane.base, [buffer](const uint8_t*) {});
            image = Image::wrapPixels(bytes, plane.width, plane.height, plane.bytesPerRow,
                                      Image::PixelOrder::BGRA);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because imageFromCurrentFramebuffer may have timed out and cleared the
        // request while the pixels were read.
        if (m_captureNext) {
            m_captureNext = false;
            m_captured = image;
            m_capturedCv.notify_all();
        }
    }
    // The completion runs after every target has been given the frame.
    if (completion)
        completion(*this);
}

// ---- shader stages ----

ShaderFilter::ShaderFilter(std::string fragmentShader, int inputs)
    : m_fragment(std::move(fragmentShader)), m_inputs(std::clamp(inputs, 1, 2)),
      m_passThrough(m_inputs == 1 && m_fragment == kPassthroughFragmentShader),
      m_samplesAtCoordinates(m_fragment == kPassthroughFragmentShader ||
                             m_fragment == kAlphaBlendFragmentShader) {}

// Deletes the program on the queue, posting the deletion when called elsewhere.
ShaderFilter::~ShaderFilter() {
    const GLuint program = m_program;
    if (!program)
        return;
    FilterContext& context = FilterContext::shared();
    if (context.isProcessingQueue())
        glDeleteProgram(program);
    else
        context.runAsync([program] { glDeleteProgram(program); });
}

void ShaderFilter::forceProcessingAtSize(Size size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forced = size;
}

Size ShaderFilter::forcedSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forced;
}

void ShaderFilter::setFloat(const std::string& uniform, float v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uniforms[uniform] = {v};
}

void ShaderFilter::setVec2(const std::string& uniform, float x, float y) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uniforms[uniform] = {x, y};
}

void ShaderFilter::setVec4(const std::string& uniform, float x, float y, float z, float w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uniforms[uniform] = {x, y, z, w};
}

int ShaderFilter::reserveInputIndex() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With two inputs the calls return 0, then 1, then 1 again, with m_nextIndex capped at 2; a
    // one-input stage always gets 0.
    const int index = std::min(m_nextIndex, m_inputs - 1);
    m_nextIndex = std::min(m_nextIndex + 1, m_inputs);
    return index;
}

void ShaderFilter::releaseInputIndex(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Disconnecting the sources of a stage starts its input order again.
    if (index < m_nextIndex)
        m_nextIndex = index;
}

// Hook for stages that depend on the input size; the base stage ignores it.
void ShaderFilter::setInputSize(Size) {}

Size ShaderFilter::outputSizeFor(Size input) const {
    return input;
}

void ShaderFilter::textureCoordinates(float out[8]) const {
    std::memcpy(out, kFilterNoRotation, sizeof kFilterNoRotation);
}

bool ShaderFilter::ensureProgram() {
    if (m_program)
        return true;
    // Compilation is tried once; after a failure the stage stays without a program.
    if (m_programTried)
        return false;
    m_programTried = true;
    std::string vertexLog, fragmentLog;
    const GLuint vertex = filterCompile(GL_VERTEX_SHADER, kFilterVertexShader, vertexLog);
    const GLuint fragment = filterCompile(GL_FRAGMENT_SHADER, m_fragment.c_str(), fragmentLog);
    GLuint program = glCreateProgram();
    if (vertex)
        glAttachShader(program, vertex);
    if (fragment)
        glAttachShader(program, fragment);
    // Locations are bound before linking so they match the attribute indices 0, 1 and 2 used in
    // render.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "inputTextureCoordinate");
    glBindAttribLocation(program, 2, "inputTextureCoordinate2");
    GLint linked = 0;
    if (vertex && fragment) {
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
    }
    // The shaders can be deleted once linked; the program keeps what it needs.
    if (vertex)
        glDeleteShader(vertex);
    if (fragment)
        glDeleteShader(fragment);
    if (!linked) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string programLog(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, programLog.data());
        os::log("[ShaderFilter] Program link log: %s", programLog.c_str());
        os::log("[ShaderFilter] Fragment shader compile log: %s", fragmentLog.c_str());
        os::log("[ShaderFilter] Vertex shader compile log: %s", vertexLog.c_str());
        // A stage without a program passes nothing on; nothing aborts.
        glDeleteProgram(program);
        m_failed = true;
        return false;
    }
    m_program = program;
    return true;
}

void ShaderFilter::newFrameReady(const std::shared_ptr<FilterFrame>& frame, int index) {
    if (!frame)
        return;
    // Input 0 drives rendering; input 1 only stores its frame and marks it new.
    if (index == 0) {
        m_first = frame;
        const Size size{static_cast<double>(frame->width()), static_cast<double>(frame->height())};
        if (!(size == m_inputSize)) {
            m_inputSize = size;
        }
        setInputSize(size);
        // A two-input stage draws on a first frame only after a new second frame arrived since its
        // last draw, unless m_reuseSecond lets it reuse the old one.
        if (m_inputs == 1 || m_reuseSecond || m_haveNewSecond) {
            m_haveNewSecond = false;
            // Last: a completion further down may release this stage.
            render();
        }
        return;
    }
    m_second = frame;
    m_haveNewSecond = true;
}

void ShaderFilter::render() {
    if (!m_first || !FilterContext::shared().context() || !ensureProgram())
        return;
    // A forced size is used only when both sides are positive; otherwise the stage derives its
    // size from the input.
    Size size = forcedSize();
    if (size.width <= 0 || size.height <= 0)
        size = outputSizeFor(m_inputSize);
    const int w = static_cast<int>(std::lround(size.width)), h = static_cast<int>(std::lround(size.height));
    if (w <= 0 || h <= 0)
        return;
    float coords[8];
    textureCoordinates(coords);
    bool firstExact = filterTexelExact(coords, m_first->width(), m_first->height(), w, h);
    // A pass-through stage whose input already has the output size sends the input frame on
    // untouched.
    if (m_passThrough && firstExact && m_first->width() == w && m_first->height() == h) {
        // Drawing would copy the input texel for texel: the input is handed on.
        informTargets(m_first);
        return;
    }
    // The built-in shaders sample at the interpolated coordinates only, so a
    // texel-exact input may be sampled nearest. The filter belongs to the
    // texture: one frame on both inputs is sampled nearest only when both are
    // exact.
    bool secondExact = m_inputs == 2 && m_second &&
                       filterTexelExact(kFilterNoRotation, m_second->width(), m_second->height(), w, h);
    // The sampling filter belongs to the texture, so when one frame feeds both inputs both must be
    // exact for it to be sampled nearest.
    if (m_inputs == 2 && m_second == m_first)
        firstExact = secondExact = firstExact && secondExact;
    firstExact = firstExact && m_samplesAtCoordinates;
    secondExact = secondExact && m_samplesAtCoordinates;
    // The output frame is reused while the size holds and remade when it changes, so targets
    // receive the same frame object each time.
    if (!m_output || m_output->width() != w || m_output->height() != h)
        m_output = FilterFrame::create(w, h);
    if (!m_output)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_output->framebuffer());
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(m_program);

    // The inputs sit on texture units 2 and 3.
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, m_first->texture());
    if (firstExact)
        filterSampleNearest(true);
    glUniform1i(glGetUniformLocation(m_program, "inputImageTexture"), 2);
    if (m_inputs == 2) {
        static const uint8_t kClear[4] = {0, 0, 0, 0};
        glActiveTexture(GL_TEXTURE3);
        if (m_second) {
            glBindTexture(GL_TEXTURE_2D, m_second->texture());
            if (secondExact)
                filterSampleNearest(true);
        } else {
            // No second frame yet: a transparent one, so the first shows.
            static GLuint empty = 0;
            if (!empty) {
                glGenTextures(1, &empty);
                glBindTexture(GL_TEXTURE_2D, empty);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kClear);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            }
            glBindTexture(GL_TEXTURE_2D, empty);
        }
        glUniform1i(glGetUniformLocation(m_program, "inputImageTexture2"), 3);
    }
    std::map<std::string, std::vector<float>> uniforms;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The uniforms are copied under the lock so the GL calls run without holding it.
        uniforms = m_uniforms;
    }
    for (const auto& [name, v] : uniforms) {
        const GLint at = glGetUniformLocation(m_program, name.c_str());
        if (at < 0)
            continue;
        // Only values of one, two or four floats are set; other sizes are skipped.
        if (v.size() == 1)
            glUniform1f(at, v[0]);
        else if (v.size() == 2)
            glUniform2f(at, v[0], v[1]);
        else if (v.size() == 4)
            glUniform4f(at, v[0], v[1], v[2], v[3]);
    }
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kFilterQuad);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coords);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, kFilterNoRotation);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(2);
    // Other stages and the preview sample these textures scaled.
    if (secondExact)
        filterSampleNearest(false);
    if (firstExact) {
        glActiveTexture(GL_TEXTURE2);
        filterSampleNearest(false);
    }
    informTargets(m_output);
}

CropFilter::CropFilter(Rect cropRegion) : ShaderFilter(kPassthroughFragmentShader), m_region(cropRegion) {}

Size CropFilter::outputSizeFor(Size input) const {
    // Example: a region 0.5 wide on a 640-pixel input gives 320 pixels.
    return Size{std::round(input.width * m_region.size.width),
                std::round(input.height * m_region.size.height)};
}

void CropFilter::textureCoordinates(float out[8]) const {
    const float x0 = static_cast<float>(m_region.origin.x);
    const float y0 = static_cast<float>(m_region.origin.y);
    const float x1 = static_cast<float>(m_region.origin.x + m_region.size.width);
    const float y1 = static_cast<float>(m_region.origin.y + m_region.size.height);
    // The region is in normalised texture coordinates, corners in quad order; y0 counts from
    // texture row 0, which is the picture's top.
    const float c[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
    std::memcpy(out, c, sizeof c);
}

AlphaBlendFilter::AlphaBlendFilter(double mix) : ShaderFilter(kAlphaBlendFragmentShader, 2), m_mix(mix) {
    setFloat("mixturePercent", static_cast<float>(mix));
}

void AlphaBlendFilter::setMix(double mix) {
    // Kept in m_mix and passed to the shader as mixturePercent.
    m_mix = mix;
    setFloat("mixturePercent", static_cast<float>(mix));
}

// ---- view source ----

ViewSource::ViewSource(std::shared_ptr<View> view)
    : m_view(std::move(view)), m_alive(std::make_shared<std::atomic<bool>>(true)) {}

// Posted renders still queued on the main loop see the flag false and skip.
ViewSource::~ViewSource() {
    *m_alive = false;
}

void ViewSource::forceProcessingAtSize(Size size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forced = size;
}

void ViewSource::update() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At most one render is posted at a time; renderOnMain clears the flag.
        if (!m_renderPosted) {
            m_renderPosted = true;
            // The view tree is the main thread's: rendered there, never
            // waited for. The alive flag and the view keep the post safe
            // after this source is gone.
            std::shared_ptr<std::atomic<bool>> alive = m_alive;
            RunLoop::main().post([this, alive] {
                if (*alive)
                    renderOnMain();
            });
        }
    }
    FilterContext& context = FilterContext::shared();
    // The send runs on the processing queue, waiting for it from other threads; it sends the
    // newest image already rendered, not the one just posted.
    if (context.isProcessingQueue()) {
        sendNewest();
    } else {
        context.runSync([this] { sendNewest(); });
    }
}

void ViewSource::renderOnMain() {
    Size pixels;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_renderPosted = false;
        pixels = m_forced;
    }
    const Rect bounds = m_view->bounds();
    if (bounds.size.width <= 0 || bounds.size.height <= 0)
        return;
    // Without a forced size the view's bounds are scaled by the screen scale: 100 x 50 points at
    // scale 2 give 200 x 100 pixels.
    if (pixels.width <= 0 || pixels.height <= 0) {
        const double scale = Screen::main().scale();
        pixels = Size{bounds.size.width * scale, bounds.size.height * scale};
    }
    // Points of the view onto the pixels asked for; the two axes may differ
    // when the size was fixed for the pipeline.
    const int w = static_cast<int>(std::lround(pixels.width)),
              h = static_cast<int>(std::lround(pixels.height));
    if (w <= 0 || h <= 0)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // Maps points to pixels; bounds 100 points wide drawn into 320 pixels scale by 3.2.
    cairo_scale(cr, w / bounds.size.width, h / bounds.size.height);
    m_view->layer().renderInContext(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::shared_ptr<Image> image = Image::withSurface(surface, 1.0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newest = std::move(image);
    // The generation lets sendNewest upload each rendered image only once.
    ++m_newestGeneration;
}

void ViewSource::sendNewest() {
    std::shared_ptr<Image> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        image = m_newest;
        generation = m_newestGeneration;
    }
    // An image already uploaded is not converted again; the frame is still sent below.
    if (image && generation != m_uploadedGeneration) {
        cairo_surface_t* surface = image->surface();
        const int w = image->pixelWidth(), h = image->pixelHeight();
        if (surface && w > 0 && h > 0) {
            // Cairo keeps premultiplied alpha; the blend wants it straight.
            const uint8_t* data = cairo_image_surface_get_data(surface);
            const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
            std::vector<uint8_t> straight(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = data + static_cast<size_t>(y) * stride;
                uint8_t* d = straight.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
                for (int x = 0; x < w; ++x) {
                    const uint8_t a = s[4 * x + 3];
                    for (int c = 0; c < 3; ++c)
                        d[4 * x + c] =
                            a ? static_cast<uint8_t>(std::min(255, (s[4 * x + c] * 255 + a / 2) / a)) : 0;
                    d[4 * x + 3] = a;
                }
            }
            if (!m_frame || m_frame->width() != w || m_frame->height() != h)
                m_frame = FilterFrame::create(w, h);
            if (m_frame)
                m_frame->uploadBGRA(straight.data(), static_cast<size_t>(w) * 4);
        }
        m_uploadedGeneration = generation;
    }
    // Targets get the last uploaded frame on every update, even when no new image came.
    if (m_frame)
        informTargets(m_frame);
}

// ---- camera input ----

std::shared_ptr<CameraInput> CameraInput::create(const std::string& sessionPreset,
                                                 CaptureDevicePosition position) {
    std::unique_ptr<CameraSource> source = CameraSource::create(sessionPreset, position);
    if (!source)
        return nullptr;
    std::shared_ptr<CameraInput> input(new CameraInput(std::move(source)));
    std::weak_ptr<CameraInput> weak = input;
    // The handler holds the input weakly, so the source does not keep it alive.
    input->m_source->setFrameHandler([weak](const CameraFrame& frame) {
        if (auto self = weak.lock())
            self->take(frame);
    });
    return input;
}

CameraInput::CameraInput(std::unique_ptr<CameraSource> source) : m_source(std::move(source)) {}

CameraInput::~CameraInput() {
    // Capture stops before the source is destroyed with this input.
    m_source->stopCameraCapture();
}

void CameraInput::take(const CameraFrame& frame) {
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each frame overwrites the pending pixels, packed into tight rows, so frames arriving
        // before an upload runs are replaced by the newest.
        m_pending.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4);
        filterCopyRows(frame.bgra, frame.bytesPerRow, m_pending.data(), static_cast<size_t>(frame.width) * 4,
                       frame.width, frame.height, false);
        m_pendingWidth = frame.width;
        m_pendingHeight = frame.height;
        // Only one upload is queued at a time; later frames just refresh the pending pixels.
        queue = !m_uploadQueued;
        m_uploadQueued = true;
    }
    if (queue) {
        std::weak_ptr<CameraInput> weak = weak_from_this();
        FilterContext::shared().runAsync([weak] {
            if (auto self = weak.lock())
                self->upload();
        });
    }
}

void CameraInput::upload() {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping leaves nothing pending, so an upload that finds no pixels returns at the empty
        // check.
        pixels.swap(m_pending);
        w = m_pendingWidth;
        h = m_pendingHeight;
        m_uploadQueued = false;
    }
    if (pixels.empty())
        return;
    // The frame is kept while the size holds and remade when it changes.
    if (!m_frame || m_frame->width() != w || m_frame->height() != h)
        m_frame = FilterFrame::create(w, h);
    if (!m_frame)
        return;
    m_frame->uploadBGRA(pixels.data(), static_cast<size_t>(w) * 4);
    informTargets(m_frame);
}

} // namespace os
