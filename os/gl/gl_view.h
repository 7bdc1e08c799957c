// A view whose content is drawn with OpenGL ES (the platform's GLKView role).
// It owns a context from the process's share group of its client version (so
// textures made under any view's context are valid under every other view's)
// and an offscreen surface of bounds x screen scale pixels with RGBA8 colour
// and an 8-bit stencil, remade at the next display after the bounds changed.
//
// Drawing is on demand: setNeedsDisplay() asks for one display in a later turn
// of the main run loop (several requests before it run one display);
// display() draws at once. A display makes the context current on the surface,
// sets the viewport to the whole surface, calls the draw callback and then
// presents: the pixels are read back into the layer's contents, so snapshots
// of the view tree show them. The context stays current on the calling
// thread afterwards. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "os/gl/gl_context.h"
#include "os/view/view.h"

namespace os {

class GLView : public View {
public:
    // clientVersion 1 (OpenGL ES 1.1) or 2 (OpenGL ES 2.0). Without a usable
    // EGL display the view has no context and displays nothing.
    explicit GLView(const Rect& frame = Rect(), int clientVersion = 1);
    ~GLView() override;

    // Null when no context could be made.
    GLContext* context() const { return m_context.get(); }
    int clientVersion() const { return m_clientVersion; }

    // Called by display() with the context current on the surface and the
    // view's bounds (points).
    using DrawCallback = std::function<void(GLView& view, const Rect& rect)>;
    void setDrawCallback(DrawCallback callback) { m_draw = std::move(callback); }

    // One display in a later turn of the main run loop.
    void setNeedsDisplay() override;
    bool needsDisplay() const { return m_displayPending; }
    // Draws now: bind, draw callback, present. Does nothing while the bounds
    // are empty or there is no context.
    void display();

    // Makes the context current on the surface, first remaking the surface if
    // the bounds or the screen scale changed, and sets the viewport to the
    // whole surface. False when there is nothing to draw into.
    bool bindDrawable();
    // Reads the surface back into the layer's contents (rows top-down, at the
    // screen scale). The context must be current on the surface (bindDrawable).
    bool present();

    // The surface's size in pixels (0 before the first bind).
    int drawableWidth() const;
    int drawableHeight() const;

    // Displays and returns what was presented (the layer's contents).
    std::shared_ptr<Image> snapshot();

private:
    std::unique_ptr<GLSurface> m_surface; // declared first: destroyed after the context
    std::unique_ptr<GLContext> m_context;
    int m_clientVersion;
    double m_surfaceScale = 0;
    DrawCallback m_draw;
    std::vector<uint8_t> m_readBuffer; // GL rows of the last present, kept for the next
    bool m_displayPending = false;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0); // lets posted work see the view is gone
};

} // namespace os
