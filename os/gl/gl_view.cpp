#include "os/gl/gl_view.h"

#include <GLES/gl.h>

#include <cmath>

#include "os/gl/gl_image.h"
#include "os/log.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

namespace os {

GLView::GLView(const Rect& frame, int clientVersion) : View(frame), m_clientVersion(clientVersion) {
    m_context = GLContext::create(clientVersion);
    if (!m_context) {
        os::log("GLView: no OpenGL ES %d context; the view stays empty", clientVersion);
    }
}

GLView::~GLView() {
    // The surface must not stay bound to this thread once it is gone.
    if (m_context && m_context->isCurrent()) {
        GLContext::releaseCurrent();
    }
}

void GLView::setNeedsDisplay() {
    View::setNeedsDisplay();
    if (m_displayPending) {
        return;
    }
    m_displayPending = true;
    std::weak_ptr<char> alive = m_alive;
    RunLoop::main().post([this, alive] {
        if (alive.expired() || !m_displayPending) {
            return; // gone, or displayed at once in the meantime
        }
        display();
    });
}

int GLView::drawableWidth() const {
    return m_surface ? m_surface->width() : 0;
}

int GLView::drawableHeight() const {
    return m_surface ? m_surface->height() : 0;
}

bool GLView::bindDrawable() {
    if (!m_context) {
        return false;
    }
    const double scale = Screen::main().scale();
    const Size size = bounds().size;
    const double w = std::round(size.width * scale);
    const double h = std::round(size.height * scale);
    if (!(w >= 1 && h >= 1) || w > 1e6 || h > 1e6) {
        return false;
    }
    const int pw = static_cast<int>(w), ph = static_cast<int>(h);
    if (!m_surface || m_surface->width() != pw || m_surface->height() != ph) {
        // A surface may only be replaced once no thread draws into it.
        if (m_context->isCurrent()) {
            GLContext::releaseCurrent();
        }
        if (m_surface ? !m_surface->resize(pw, ph) : !(m_surface = GLSurface::create(pw, ph))) {
            os::log("GLView: cannot make a %dx%d surface", pw, ph);
            return false;
        }
    }
    m_surfaceScale = scale;
    if (!m_context->makeCurrent(*m_surface)) {
        return false;
    }
    glViewport(0, 0, pw, ph);
    return true;
}

bool GLView::present() {
    if (!m_surface || !m_context || !m_context->isCurrent()) {
        return false;
    }
    // The layer's previous contents are overwritten in place when nobody else
    // holds them, so a frame costs no fresh 4-bytes-per-pixel allocations.
    std::shared_ptr<Image> image =
        imageFromGLSurface(*m_surface, m_surfaceScale, m_readBuffer, layer().contents());
    if (!image) {
        return false;
    }
    layer().setContents(std::move(image));
    return true;
}

void GLView::display() {
    m_displayPending = false;
    if (!bindDrawable()) {
        return;
    }
    if (m_draw) {
        m_draw(*this, bounds());
    }
    present();
}

std::shared_ptr<Image> GLView::snapshot() {
    display();
    return layer().contents();
}

} // namespace os
