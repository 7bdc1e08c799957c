/*
 * Opens one surfaceless EGL display lazily under a process-wide mutex, picks one config for it,
 * and makes OpenGL ES contexts and pbuffer surfaces from them. Each context is created shared with
 * a per-version root context made on first use, which is what puts all contexts of one version in
 * one share group. Contexts and surfaces hold raw EGL handles and take the display from the same
 * shared state when made current or destroyed. Readback uses glReadPixels on the calling thread's
 * current context and surface, flips the rows top-down and can hand the bytes to Cairo to write a
 * PNG.
 */
#include "os/gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <cairo.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "os/log.h"

namespace os {

namespace {

// Bounds each side of a pbuffer and of an image written as PNG; create, resize and the static
// writePNG all reject larger sizes.
constexpr int kGLMaxSurfaceSide = 8192;

// The process's one display, its one config (shared by every context and
// pbuffer, so that any context can draw into any surface) and one context
// per client version that roots the version's share group and lives as long
// as the process.
struct GLDisplayState {
    std::mutex mutex;
    // Records that opening was tried, so a failure is remembered and never retried.
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    // Indexed by client version 1 or 2; slot 0 stays unused. Roots are never destroyed, so a share
    // group survives even after every GLContext of its version is gone.
    EGLContext shareRoot[3] = {EGL_NO_CONTEXT, EGL_NO_CONTEXT, EGL_NO_CONTEXT};
};

GLDisplayState& glState() {
    static GLDisplayState* state = new GLDisplayState(); // never destroyed: contexts may outlive statics
    return *state;
}

// Matches whole space-separated tokens only: searching "GL_EXT_foo" in "GL_EXT_foobar GL_EXT_foo"
// first hits inside GL_EXT_foobar, where the next character is 'b', so the loop moves on and
// matches the second token. A null list counts as absent.
bool hasExtension(const char* list, const char* name) {
    if (!list) {
        return false;
    }
    const size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[len] == '\0' || p[len] == ' ';
        if (startOk && endOk) {
            return true;
        }
    }
    return false;
}

EGLConfig chooseConfig(EGLDisplay display) {
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              EGL_PBUFFER_BIT,
                              EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_ALPHA_SIZE,
                              8,
                              EGL_DEPTH_SIZE,
                              24,
                              EGL_STENCIL_SIZE,
                              8,
                              EGL_NONE};
    EGLint count = 0;
    // The first call only counts matching configs; the second fills the vector.
    if (!eglChooseConfig(display, attribs, nullptr, 0, &count) || count <= 0) {
        return nullptr;
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, attribs, configs.data(), count, &count);
    // Prefer exactly RGBA8 with 8 stencil bits over deeper formats.
    for (EGLConfig config : configs) {
        EGLint r = 0, g = 0, b = 0, a = 0, s = 0;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &a);
        eglGetConfigAttrib(display, config, EGL_STENCIL_SIZE, &s);
        if (r == 8 && g == 8 && b == 8 && a == 8 && s == 8) {
            return config;
        }
    }
    return configs[0];
}

// Opens the display on first use; false when no surfaceless EGL is present.
bool ensureDisplayLocked(GLDisplayState& st) {
    // Caller holds st.mutex. After the first call the answer is fixed: any failure leaves display
    // at EGL_NO_DISPLAY.
    if (st.tried) {
        return st.display != EGL_NO_DISPLAY;
    }
    st.tried = true;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Queried with no display, so the list is the client extensions; the surfaceless platform must
    // be listed before a platform display can be asked for.
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        os::log("GL: EGL_MESA_platform_surfaceless is not available");
        return false;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        os::log("GL: cannot initialise the surfaceless EGL display (0x%x)", eglGetError());
        return false;
    }
    EGLConfig config = chooseConfig(display);
    if (!config) {
        os::log("GL: no RGBA8 config with depth and 8 stencil bits");
        // The display is not stored, so every later call reports no display.
        eglTerminate(display);
        return false;
    }
    st.display = display;
    st.config = config;
    return true;
}

EGLContext makeContextLocked(GLDisplayState& st, int clientVersion, EGLContext share) {
    const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, clientVersion, EGL_NONE};
    // EGL's bound API is per thread, so it is set before each creation rather than once.
    eglBindAPI(EGL_OPENGL_ES_API);
    return eglCreateContext(st.display, st.config, share, attribs);
}

// Atomic so any thread may change the cap; 0 or less disables it.
std::atomic<int> g_maxViewportCap{kGLDefaultMaxViewportCap};

} // namespace

void setGLMaxViewportCap(int pixels) {
    g_maxViewportCap.store(pixels);
}

int glMaxViewportCap() {
    return g_maxViewportCap.load();
}

void glGetMaxViewportDims(int dims[2]) {
    dims[0] = dims[1] = 0;
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        return;
    }
    GLint raw[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, raw);
    const int cap = g_maxViewportCap.load();
    for (int i = 0; i < 2; ++i) {
        // With the default cap a raw 16384 becomes 4096 and a raw 2048 stays 2048; with cap 0 both
        // stay raw.
        dims[i] = cap > 0 && raw[i] > cap ? cap : raw[i];
    }
}

bool GLContext::available() {
    GLDisplayState& st = glState();
    std::lock_guard<std::mutex> lock(st.mutex);
    return ensureDisplayLocked(st);
}

std::unique_ptr<GLContext> GLContext::create(int clientVersion) {
    if (clientVersion != 1 && clientVersion != 2) {
        return nullptr;
    }
    GLDisplayState& st = glState();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!ensureDisplayLocked(st)) {
        return nullptr;
    }
    // A reference into the shared array, so a root made here serves every later context of this
    // version.
    EGLContext& root = st.shareRoot[clientVersion];
    if (root == EGL_NO_CONTEXT) {
        root = makeContextLocked(st, clientVersion, EGL_NO_CONTEXT);
        if (root == EGL_NO_CONTEXT) {
            os::log("GL: cannot create an OpenGL ES %d context (0x%x)", clientVersion, eglGetError());
            return nullptr;
        }
    }
    EGLContext context = makeContextLocked(st, clientVersion, root);
    if (context == EGL_NO_CONTEXT) {
        os::log("GL: cannot create an OpenGL ES %d context (0x%x)", clientVersion, eglGetError());
        return nullptr;
    }
    return std::unique_ptr<GLContext>(new GLContext(context, clientVersion));
}

GLContext::~GLContext() {
    GLDisplayState& st = glState();
    if (isCurrent()) {
        releaseCurrent();
    }
    eglDestroyContext(st.display, m_context);
}

bool GLContext::makeCurrent(GLSurface& surface) {
    GLDisplayState& st = glState();
    // Set again because this thread may never have bound the ES API. The surface is both draw and
    // read surface, so readback sees what was drawn.
    eglBindAPI(EGL_OPENGL_ES_API);
    if (!eglMakeCurrent(st.display, surface.eglSurface(), surface.eglSurface(), m_context)) {
        os::log("GL: make current failed (0x%x)", eglGetError());
        return false;
    }
    return true;
}

void GLContext::releaseCurrent() {
    GLDisplayState& st = glState();
    // Before any display was opened there is nothing to release.
    if (st.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(st.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

bool GLContext::isCurrent() const {
    return eglGetCurrentContext() == m_context;
}

namespace {

EGLSurface makePbuffer(int width, int height) {
    // Size checks come before the lock; create and resize share them.
    if (width < 1 || height < 1 || width > kGLMaxSurfaceSide || height > kGLMaxSurfaceSide) {
        return EGL_NO_SURFACE;
    }
    GLDisplayState& st = glState();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!ensureDisplayLocked(st)) {
        return EGL_NO_SURFACE;
    }
    const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(st.display, st.config, attribs);
    if (surface == EGL_NO_SURFACE) {
        os::log("GL: cannot create a %dx%d pbuffer (0x%x)", width, height, eglGetError());
    }
    return surface;
}

} // namespace

std::unique_ptr<GLSurface> GLSurface::create(int width, int height) {
    EGLSurface surface = makePbuffer(width, height);
    if (surface == EGL_NO_SURFACE) {
        return nullptr;
    }
    return std::unique_ptr<GLSurface>(new GLSurface(surface, width, height));
}

GLSurface::~GLSurface() {
    eglDestroySurface(glState().display, m_surface);
}

// The new pbuffer is made before the old one is destroyed, so a failure leaves the surface and its
// size unchanged.
bool GLSurface::resize(int width, int height) {
    EGLSurface surface = makePbuffer(width, height);
    if (surface == EGL_NO_SURFACE) {
        return false;
    }
    eglDestroySurface(glState().display, m_surface);
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
}

bool GLSurface::readPixels(uint8_t* bottomUp, bool* bgra) const {
    return readPixelRows(0, m_height, bottomUp, bgra);
}

bool GLSurface::readPixelRows(int y, int rows, uint8_t* bottomUp, bool* bgra) const {
    // y > m_height - rows tests y + rows > m_height without forming the sum: with height 10 and 4
    // rows, y may be 0 to 6. The draw-surface check refuses reads while another surface is
    // current.
    if (!bottomUp || y < 0 || rows < 1 || y > m_height - rows || eglGetCurrentContext() == EGL_NO_CONTEXT ||
        eglGetCurrentSurface(EGL_DRAW) != m_surface) {
        return false;
    }
    // Software renderers keep BGRA colour buffers: reading them in that order
    // saves the driver a conversion pass.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // BGRA only when the caller can learn the order through bgra and the driver lists the
    // extension.
    const bool asBGRA = bgra && hasExtension(extensions, "GL_EXT_read_format_bgra");
    // Keeps each row exactly width * 4 bytes in caller storage, whatever pack alignment earlier
    // code left set.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, y, m_width, rows, asBGRA ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, bottomUp);
    if (glGetError() != GL_NO_ERROR) {
        return false;
    }
    if (bgra) {
        *bgra = asBGRA;
    }
    return true;
}

std::vector<uint8_t> GLSurface::readRGBA() const {
    std::vector<uint8_t> out;
    const size_t rowBytes = static_cast<size_t>(m_width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * static_cast<size_t>(m_height));
    if (!readPixels(bottomUp.data())) {
        return out;
    }
    // GL's first row is the bottom one; callers want the top row first.
    out.resize(bottomUp.size());
    // With height 3, output row 0 comes from GL row 2 and output row 2 from GL row 0.
    for (int y = 0; y < m_height; ++y) {
        std::memcpy(out.data() + static_cast<size_t>(y) * rowBytes,
                    bottomUp.data() + static_cast<size_t>(m_height - 1 - y) * rowBytes, rowBytes);
    }
    return out;
}

bool GLSurface::writePNG(const std::string& path) const {
    std::vector<uint8_t> rgba = readRGBA();
    if (rgba.empty()) {
        return false;
    }
    return writePNG(path, rgba.data(), m_width, m_height);
}

bool GLSurface::writePNG(const std::string& path, const uint8_t* rgba, int width, int height) {
    if (!rgba || width < 1 || height < 1 || width > kGLMaxSurfaceSide || height > kGLMaxSurfaceSide) {
        return false;
    }
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return false;
    }
    // Flushed before the pixel memory is written directly and marked dirty after, as Cairo
    // requires for direct access to an image surface.
    cairo_surface_flush(image);
    uint8_t* dst = cairo_image_surface_get_data(image);
    // The stride may exceed width * 4, so destination rows are addressed by stride.
    const int stride = cairo_image_surface_get_stride(image);
    // Cairo holds premultiplied native-endian 0xAARRGGBB words.
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        uint32_t* row =
            reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (int x = 0; x < width; ++x) {
            const uint32_t a = src[4 * x + 3];
            // Premultiplies with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            const uint32_t r = (src[4 * x] * a + 127) / 255;
            const uint32_t g = (src[4 * x + 1] * a + 127) / 255;
            const uint32_t b = (src[4 * x + 2] * a + 127) / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(image);
    const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    return ok;
}

} // namespace os
