/*
 * Renders two-plane decoder pictures (a luma plane and an interleaved chroma plane) on top of
 * QVGLRender's GLES2 pipeline. didInit checks the GL extension list and sets m_hasTextureCache,
 * which uploadTexture later requires, so didInit must succeed first. prepareShader looks up two
 * sampler uniforms and the colour-conversion uniform, and useShader binds the program with its
 * samplers on texture units 0 and 1. For each frame, uploadTexture picks the colour matrix from
 * the picture's attachment and height, then fills cv_texture[0] and cv_texture[1]. Those textures
 * are reused across frames until reset deletes them.
 */
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

#include "kit/av/display/glcommon.h"
#include "kit/av/display/qv_gl_render.h"
#include "os/log.h"

namespace {

// Only whole space-separated tokens count. In "GL_EXT_texture_rg_x GL_EXT_texture_rg" the first
// hit is followed by '_' and is skipped, p moves past it, and the second hit matches. A null list
// from glGetString returns false.
bool qvHasGLExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!list)
        return false;
    const size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        if ((p == list || p[-1] == ' ') && (p[len] == '\0' || p[len] == ' '))
            return true;
    }
    return false;
}

} // namespace

QVVTBRender::~QVVTBRender() = default;

bool QVVTBRender::didInit() {
    QVGLRender::didInit();
    // The texture cache: one- and two-channel textures read at a plane's own
    // row length, so a decoder picture is uploaded as it lies in memory.
    m_hasTextureCache = qvHasGLExtension("GL_EXT_texture_rg") && qvHasGLExtension("GL_EXT_unpack_subimage");
    if (!m_hasTextureCache) {
        os::log("Error at CVOpenGLESTextureCacheCreate %d", -6660);
        return false;
    }
    // Default tag until the first picture; uploadTexture replaces it with each picture's own
    // attachment, which may be empty.
    m_color_attachments = os::kPixelBufferYCbCrMatrix_ITU_R_709_2;
    return true;
}

bool QVVTBRender::prepareShader() {
    if (!QVGLRender::prepareShader())
        return false;
    // Locations are -1 for names the linked program lacks, and GLES ignores glUniform* calls made
    // with -1.
    us2_sampler[0] = glGetUniformLocation(program, "us2_SamplerX");
    us2_sampler[1] = glGetUniformLocation(program, "us2_SamplerY");
    um3_color_conversion = glGetUniformLocation(program, "um3_ColorConversion");
    QV_GLES2_checkError("glGetUniformLocation(vtb)");
    return true;
}

bool QVVTBRender::useShader() {
    std::printf("[Quorvane][GLES2] use render yuv420sp_vtb\n");
    // Byte alignment lets one-channel rows of any width be read without padding to 4; the real row
    // stride comes from GL_UNPACK_ROW_LENGTH_EXT in uploadPlane.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    QV_GLES2_checkError("glPixelStorei(GL_UNPACK_ALIGNMENT)");
    glUseProgram(program);
    QV_GLES2_checkError("glUseProgram");
    // Sampler X reads unit 0 and sampler Y reads unit 1, the same units uploadPlane gives plane 0
    // and plane 1.
    glUniform1i(us2_sampler[0], 0);
    glUniform1i(us2_sampler[1], 1);
    QV_GLES2_checkError("glUniform1i(us2_sampler)");
    loadColorMatrix(QVGLRenderColors::GLES2_getColorMatrix_bt709());
    return QVGLRender::useShader();
}

const char* QVVTBRender::fragmentShaderSource() {
    return QV_GLES2_getFragmentShader_yuv420sp();
}

void QVVTBRender::cleanTexture() {
    // The textures are kept for the next picture; the cache has nothing to flush.
}

void QVVTBRender::reset() {
    // Zeroing the names and the stored sizes makes the next uploadPlane take the fresh path and
    // allocate with glTexImage2D.
    for (GLuint& t : cv_texture) {
        if (t)
            glDeleteTextures(1, &t);
        t = 0;
    }
    std::memset(m_textureSize, 0, sizeof m_textureSize);
    QVGLRender::reset();
}

bool QVVTBRender::uploadPlane(int unit, const os::PixelBuffer::Plane& plane, GLenum glFormat,
                              int bytesPerPixel) {
    // Rows shorter than width × bytesPerPixel are rejected; for example, a two-channel plane 640
    // wide needs at least 1280 bytes per row.
    if (!plane.base || plane.width <= 0 || plane.height <= 0 ||
        plane.bytesPerRow < plane.width * bytesPerPixel)
        return false;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    GLuint& texture = cv_texture[unit];
    const bool fresh = !texture;
    if (fresh) {
        glGenTextures(1, &texture);
        QV_GLES2_checkError("glGenTextures");
        if (!texture)
            return false;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    QV_GLES2_checkError("glBindTexture");
    // Stride in pixels, not bytes: a chroma row of 1344 bytes with 2 bytes per pixel gives 672, so
    // the GPU skips 32 pixels of padding after each 640-wide row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, plane.bytesPerRow / bytesPerPixel);
    int* size = m_textureSize[unit];
    // Storage is reallocated only on the first upload or a size change; otherwise glTexSubImage2D
    // overwrites in place. The filter and wrap parameters stay with the texture, so they are set
    // only here.
    if (fresh || size[0] != plane.width || size[1] != plane.height) {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat), plane.width, plane.height, 0, glFormat,
                     GL_UNSIGNED_BYTE, plane.base);
        QV_GLES2_checkError("glTexImage2D");
        size[0] = plane.width;
        size[1] = plane.height;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        QV_GLES2_checkError("glTexParameteri");
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width, plane.height, glFormat, GL_UNSIGNED_BYTE,
                        plane.base);
        QV_GLES2_checkError("glTexSubImage2D");
    }
    // Restored to 0 so that later uploads elsewhere read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
    return true;
}

bool QVVTBRender::uploadTexture(const QVGLBuffer& buffer) {
    if (buffer.format != kQVGLFormatVTB) {
        os::log("[yuv420sp_vtb] unexpected format %x\n", buffer.format);
        return false;
    }
    if (!m_hasTextureCache) {
        os::log("nil textureCache\n");
        return false;
    }
    const std::shared_ptr<os::PixelBuffer>& picture = buffer.pixel_buffer;
    if (!picture) {
        os::log("nil pixelBuffer in QVVTBRender");
        return false;
    }
    if (picture->planeCount() < 2)
        return false;
    // An untagged picture's matrix depends on its height, so the matrix in
    // use is compared, not the tag.
    std::optional<std::string> matrix = picture->attachment(os::kPixelBufferYCbCrMatrixKey);
    // m_matrixLoads counts only the calls where useColorMatrix reports true.
    if (useColorMatrix(QVGLRenderColors::matrixForPicture(matrix, picture->height())))
        ++m_matrixLoads;
    m_color_attachments = std::move(matrix);
    cleanTexture();
    // Short-circuits: if plane 0 fails, plane 1 is not touched and the frame fails.
    return uploadPlane(0, picture->plane(0), GL_RED_EXT, 1) &&
           uploadPlane(1, picture->plane(1), GL_RG_EXT, 2);
}
