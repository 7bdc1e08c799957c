/*
 * Captures the calling thread's EGL display, context and both surfaces when built and restores
 * them when destroyed, skipping eglMakeCurrent when they are still current.
 */
#include "os/gl/gl_context_keeper.h"

#include <EGL/egl.h>

#include "os/gl/gl_context.h"

namespace os {

GLContextKeeper::GLContextKeeper()
    : m_display(eglGetCurrentDisplay()), m_context(eglGetCurrentContext()),
      m_draw(eglGetCurrentSurface(EGL_DRAW)), m_read(eglGetCurrentSurface(EGL_READ)) {}

GLContextKeeper::~GLContextKeeper() {
    // Nothing was current at construction, so whatever later code made current is released.
    if (m_context == EGL_NO_CONTEXT || m_display == EGL_NO_DISPLAY) {
        if (eglGetCurrentContext() != EGL_NO_CONTEXT)
            GLContext::releaseCurrent();
        return;
    }
    if (eglGetCurrentContext() == m_context && eglGetCurrentSurface(EGL_DRAW) == m_draw &&
        eglGetCurrentSurface(EGL_READ) == m_read)
        return;
    eglMakeCurrent(m_display, m_draw, m_read, m_context);
}

} // namespace os
