// The OpenGL ES context service (the platform's EAGLContext role) on Mesa's
// surfaceless EGL platform: no window system, no X server.
//
// One EGL display serves the process. Contexts are OpenGL ES 1.1 or 2.0;
// every context of one client version belongs to one share group, so a
// texture made under one is valid under all the others of that version.
// Drawing goes to offscreen surfaces (pbuffers with RGBA8 colour, a 24-bit
// depth buffer and an 8-bit stencil buffer) that read back into top-down
// RGBA bytes or a PNG file.
//
// Threads: a context is made current on the calling thread and stays current
// there until released; a context may be current on one thread at a time.
// Creating contexts and surfaces is safe from any thread. The document view
// uses its context on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

class GLSurface;

// The largest viewport reported to drawing code. Software renderers answer
// GL_MAX_VIEWPORT_DIMS with 16384 while layouts that clamp their zoom to it
// are made for values like 4096, so the answer is held to a cap: 4096 by
// default, none when set to 0 or less. Any thread.
inline constexpr int kGLDefaultMaxViewportCap = 4096;
void setGLMaxViewportCap(int pixels);
int glMaxViewportCap();
// glGetIntegerv(GL_MAX_VIEWPORT_DIMS) of the context current on the calling
// thread, each value held to the cap; {0, 0} without a current context.
void glGetMaxViewportDims(int dims[2]);

class GLContext {
public:
    // clientVersion 1 (OpenGL ES 1.1 Common) or 2 (OpenGL ES 2.0). Null when
    // the EGL display or the context cannot be made (for example no Mesa).
    static std::unique_ptr<GLContext> create(int clientVersion);

    // Whether an EGL display on the surfaceless platform could be opened.
    static bool available();

    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    int clientVersion() const { return m_clientVersion; }

    // Makes this context current on the calling thread, drawing into surface
    // (which must outlive its use). False when EGL refuses.
    bool makeCurrent(GLSurface& surface);
    // Releases whatever context is current on the calling thread.
    static void releaseCurrent();
    bool isCurrent() const;

private:
    GLContext(void* context, int clientVersion) : m_context(context), m_clientVersion(clientVersion) {}

    void* m_context;
    int m_clientVersion;
};

class GLSurface {
public:
    // An offscreen surface of width x height pixels (both 1..8192); null
    // when the sizes are out of range or EGL cannot make it.
    static std::unique_ptr<GLSurface> create(int width, int height);

    ~GLSurface();
    GLSurface(const GLSurface&) = delete;
    GLSurface& operator=(const GLSurface&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Makes a new pbuffer of the new size; the pixels are lost. Release the
    // surface from every thread it is current on first (a context current on
    // the old pbuffer is left without a draw surface). False keeps the old one.
    bool resize(int width, int height);

    // Reads the pixels back into top-down RGBA bytes (width x height x 4).
    // A context must be current on this surface on the calling thread;
    // otherwise the result is empty.
    std::vector<uint8_t> readRGBA() const;
    // Reads the pixels in GL's row order (bottom row first) into caller
    // storage of width x height x 4 bytes, straight alpha. The bytes are RGBA
    // unless `bgra` is given and the driver reads BGRA, which sets *bgra.
    // Same rule as readRGBA; false when nothing could be read.
    bool readPixels(uint8_t* bottomUp, bool* bgra = nullptr) const;
    // The same for `rows` rows from GL row `y` (0 is the bottom row) into
    // width x rows x 4 bytes, so a caller can read a big surface a band at a
    // time and convert each band while it is still in the cache. False for a
    // band outside the surface.
    bool readPixelRows(int y, int rows, uint8_t* bottomUp, bool* bgra = nullptr) const;

    // Writes the current pixels as a PNG file (non-premultiplied RGBA in,
    // Cairo's PNG writer out). False when nothing could be read or written.
    bool writePNG(const std::string& path) const;

    // Writes top-down RGBA bytes as a PNG file.
    static bool writePNG(const std::string& path, const uint8_t* rgba, int width, int height);

    void* eglSurface() const { return m_surface; }

private:
    GLSurface(void* surface, int width, int height) : m_surface(surface), m_width(width), m_height(height) {}

    void* m_surface;
    int m_width;
    int m_height;
};

} // namespace os
