/*
 * Checks that a keeper restores exactly what was current when it was built, including nothing at
 * all, and that nested keepers unwind to the state each one saw, without one context's drawing
 * reaching another's surface.
 */
#include "os/gl/gl_context_keeper.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "os/gl/gl_context.h"

namespace gl_context_keeper_test {

TEST(GLContextKeeper, RestoresTheContextAndSurfacesCurrentBefore) {
    if (!os::GLContext::available())
        GTEST_SKIP() << "no EGL display";
    auto mine = os::GLContext::create(2);
    auto other = os::GLContext::create(2);
    auto mySurface = os::GLSurface::create(8, 8);
    auto otherSurface = os::GLSurface::create(4, 4);
    ASSERT_TRUE(mine && other && mySurface && otherSurface);

    // Nothing current before: nothing current after.
    os::GLContext::releaseCurrent();
    {
        os::GLContextKeeper keep;
        ASSERT_TRUE(other->makeCurrent(*otherSurface));
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

    ASSERT_TRUE(mine->makeCurrent(*mySurface));
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        os::GLContextKeeper keep;
        ASSERT_TRUE(other->makeCurrent(*otherSurface));
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        {
            os::GLContextKeeper inner; // nested keepers unwind in order
            // The inner keeper saw other current on otherSurface, so it must put both back after
            // this release.
            os::GLContext::releaseCurrent();
        }
        EXPECT_TRUE(other->isCurrent());
        EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), otherSurface->eglSurface());
    }
    EXPECT_TRUE(mine->isCurrent());
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), mySurface->eglSurface());
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), mySurface->eglSurface());
    // Readback works only because the keeper made mine current on mySurface again; pixel 0 is
    // green from the first clear, so the red clear went to otherSurface.
    auto rgba = mySurface->readRGBA();
    ASSERT_EQ(rgba.size(), 8u * 8u * 4u);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255); // the other context's red never reached this surface
    os::GLContext::releaseCurrent();
}

} // namespace gl_context_keeper_test
