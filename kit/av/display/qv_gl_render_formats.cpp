// The memory-plane renderers: packed RGB, three-plane I420 and two-plane NV12.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdio>

#include "kit/av/display/glcommon.h"
#include "kit/av/display/qv_gl_render.h"

namespace {

// A plane can be uploaded only with a pixel pointer, a non-zero pitch and a non-empty picture.
bool qvPlaneReady(const QVGLBuffer& b, int plane) {
    return b.pixels[plane] && b.pitches[plane] > 0 && b.w > 0 && b.h > 0;
}

} // namespace

// ---- QVRGBRender

bool QVRGBRender::prepareShader() {
    // The base class compiles and links first, because the sampler location exists only in a
    // linked program.
    if (!QVGLRender::prepareShader())
        return false;
    us2_sampler[0] = glGetUniformLocation(program, "us2_SamplerX");
    QV_GLES2_checkError("glGetUniformLocation(us2_SamplerX)");
    return true;
}

bool QVRGBRender::useShader() {
    std::printf("use render rgb\n");
    // The texture is bound to unit 0 before the base class sets up the projection and the arrays.
    setupPlaneTextures(1);
    return QVGLRender::useShader();
}

const char* QVRGBRender::fragmentShaderSource() {
    return QV_GLES2_getFragmentShader_rgb();
}

// Converts the byte pitch to pixels: an RV24 pitch of 1920 bytes is 640 pixels, and RV16 takes 2
// bytes per pixel.
int32_t QVRGBRender::bufferWidth(const QVGLBuffer& buffer) {
    if (buffer.format == kQVGLFormatRV32)
        return static_cast<int32_t>(buffer.pitches[0] / 4);
    if (buffer.format == kQVGLFormatRV24)
        return static_cast<int32_t>(buffer.pitches[0] / 3);
    return static_cast<int32_t>(buffer.pitches[0] / 2);
}

bool QVRGBRender::uploadTexture(const QVGLBuffer& buffer) {
    // RV24 keeps the defaults of 3-byte RGB, RV32 reads 4-byte RGBA, and RV16 reads RGB packed
    // into 16 bits.
    GLenum glFormat = GL_RGB, type = GL_UNSIGNED_BYTE;
    switch (buffer.format) {
    case kQVGLFormatRV32:
        glFormat = GL_RGBA;
        break;
    case kQVGLFormatRV24:
        break;
    case kQVGLFormatRV16:
        type = GL_UNSIGNED_SHORT_5_6_5;
        break;
    default:
        std::printf("[rgb] unexpected format %x\n", buffer.format);
        return false;
    }
    const int width = bufferWidth(buffer);
    if (!qvPlaneReady(buffer, 0) || width <= 0)
        return false;
    // The texture is as wide as the stored row; renderBuffer crops the padding past buffer.w.
    uploadPlaneTexture(0, glFormat, type, width, buffer.h, buffer.pixels[0]);
    return true;
}

// ---- QVYUVRenderI420

bool QVYUVRenderI420::prepareShader() {
    if (!QVGLRender::prepareShader())
        return false;
    us2_sampler[0] = glGetUniformLocation(program, "us2_SamplerX");
    us2_sampler[1] = glGetUniformLocation(program, "us2_SamplerY");
    us2_sampler[2] = glGetUniformLocation(program, "us2_SamplerZ");
    um3_color_conversion = glGetUniformLocation(program, "um3_ColorConversion");
    QV_GLES2_checkError("glGetUniformLocation(i420)");
    return true;
}

bool QVYUVRenderI420::useShader() {
    std::printf("use render yuv420p/i420\n");
    // Three units for Y, U and V, then the BT.709 matrix as a starting point; uploadTexture
    // switches it per frame.
    setupPlaneTextures(3);
    loadColorMatrix(QVGLRenderColors::GLES2_getColorMatrix_bt709());
    return QVGLRender::useShader();
}

const char* QVYUVRenderI420::fragmentShaderSource() {
    return QV_GLES2_getFragmentShader_yuv420p();
}

bool QVYUVRenderI420::uploadTexture(const QVGLBuffer& buffer) {
    if (buffer.format != kQVGLFormatI420) {
        std::printf("[i420] unexpected format %x\n", buffer.format);
        return false;
    }
    if (!qvPlaneReady(buffer, 0) || !qvPlaneReady(buffer, 1) || !qvPlaneReady(buffer, 2))
        return false;
    // Memory planes carry no matrix tag.
    useColorMatrix(QVGLRenderColors::matrixForPicture(std::nullopt, buffer.h));
    // Chroma planes have half the rows of luma; the integer division rounds an odd height down.
    const int heights[3] = {buffer.h, buffer.h / 2, buffer.h / 2};
    for (int i = 0; i < 3; ++i)
        uploadPlaneTexture(i, GL_LUMINANCE, GL_UNSIGNED_BYTE, static_cast<int>(buffer.pitches[i]), heights[i],
                           buffer.pixels[i]);
    return true;
}

// ---- QVYUVRenderNV12

bool QVYUVRenderNV12::prepareShader() {
    if (!QVGLRender::prepareShader())
        return false;
    us2_sampler[0] = glGetUniformLocation(program, "us2_SamplerX");
    us2_sampler[1] = glGetUniformLocation(program, "us2_SamplerY");
    um3_color_conversion = glGetUniformLocation(program, "um3_ColorConversion");
    QV_GLES2_checkError("glGetUniformLocation(nv12)");
    return true;
}

bool QVYUVRenderNV12::useShader() {
    std::printf("use render nv12\n");
    setupPlaneTextures(2);
    loadColorMatrix(QVGLRenderColors::GLES2_getColorMatrix_bt709());
    return QVGLRender::useShader();
}

const char* QVYUVRenderNV12::fragmentShaderSource() {
    return QV_GLES2_getFragmentShader_yuv420sp();
}

bool QVYUVRenderNV12::uploadTexture(const QVGLBuffer& buffer) {
    if (buffer.format != kQVGLFormatNV12) {
        std::printf("[yuv420sp] unexpected format %x\n", buffer.format);
        return false;
    }
    // A chroma pitch below 2 bytes would make the interleaved plane zero texels wide.
    if (!qvPlaneReady(buffer, 0) || !qvPlaneReady(buffer, 1) || buffer.pitches[1] < 2)
        return false;
    useColorMatrix(QVGLRenderColors::matrixForPicture(std::nullopt, buffer.h));
    // GL_RED_EXT and GL_RG_EXT come from the EXT texture_rg extension: luma goes to the red
    // channel, and each U,V byte pair becomes one red-green texel.
    uploadPlaneTexture(0, GL_RED_EXT, GL_UNSIGNED_BYTE, static_cast<int>(buffer.pitches[0]), buffer.h,
                       buffer.pixels[0]);
    // Two bytes per texel, so a 1920-byte chroma pitch gives a 960-texel-wide texture with half
    // the luma rows.
    uploadPlaneTexture(1, GL_RG_EXT, GL_UNSIGNED_BYTE, static_cast<int>(buffer.pitches[1] / 2), buffer.h / 2,
                       buffer.pixels[1]);
    return true;
}
