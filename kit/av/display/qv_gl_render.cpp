/*
 * Draws one video frame as a textured quad, with the shared half of every renderer here and the
 * format-specific half in the subclasses. prepareShader compiles the common vertex shader and the
 * subclass's fragment shader, links them and looks up the attribute and uniform locations.
 * useShader then loads the projection and hands the texture-coordinate and vertex arrays to GL.
 * For each frame, renderBuffer clears the target, records the frame's geometry, lets the subclass
 * upload the planes, recomputes the quad and the padding crop when size, gravity or row width
 * changed, and draws. The vertex and coordinate arrays are members passed to GL as client-side
 * pointers, so they must outlive every draw.
 */
#include "kit/av/display/qv_gl_render.h"

#include <algorithm>
#include <cstdio>

#include "kit/av/display/glcommon.h"
#include "os/log.h"
#include "os/video/pixel_buffer.h"

// Each group of three is one column, as glUniformMatrix3fv reads it with transpose off; 1.164 is
// about 255/219, which stretches video-range luma (16 to 235) to full range.
const GLfloat* QVGLRenderColors::GLES2_getColorMatrix_bt709() {
    static const GLfloat kBT709[] = {
        1.164f, 1.164f,  1.164f, // column 0: Y'
        0.0f,   -0.213f, 2.112f, // column 1: U'
        1.793f, -0.533f, 0.0f,   // column 2: V'
    };
    return kBT709;
}

const GLfloat* QVGLRenderColors::GLES2_getColorMatrix_bt601() {
    static const GLfloat kBT601[] = {
        1.164f, 1.164f,  1.164f, //
        0.0f,   -0.392f, 2.017f, //
        1.596f, -0.813f, 0.0f,   //
    };
    return kBT601;
}

// Worked cases: an untagged 1280x720 picture gets BT.709 and an untagged 640x480 one gets BT.601;
// a tagged picture ignores its height.
const GLfloat* QVGLRenderColors::matrixForPicture(const std::optional<std::string>& tag, int height) {
    if (tag)
        return *tag == os::kPixelBufferYCbCrMatrix_ITU_R_601_4 ? GLES2_getColorMatrix_bt601()
                                                               : GLES2_getColorMatrix_bt709();
    return height < 720 ? GLES2_getColorMatrix_bt601() : GLES2_getColorMatrix_bt709();
}

// No GL calls here: the context current at destruction may be another GL
// user's, whose names must not be deleted. The view resets the renderer
// with its own context current before it drops it.
QVGLRender::~QVGLRender() = default;

// prepareShader's result is not passed on, so create<T>() still returns the renderer when
// compiling or linking fails, and isvalidate() is what reports a missing program.
bool QVGLRender::didInit() {
    prepareShader();
    return true;
}

// The vertex shader is compiled before the fragment source is asked for, so a subclass without a
// fragment shader leaves a compiled vertex shader behind; reset() deletes whatever names were
// made.
bool QVGLRender::prepareShader() {
    vertex_shader = QV_GLES2_loadShader(GL_VERTEX_SHADER, QV_GLES2_getVertexShader_default());
    if (!vertex_shader)
        return false;
    const char* fragment = fragmentShaderSource();
    if (!fragment)
        return false;
    fragment_shader = QV_GLES2_loadShader(GL_FRAGMENT_SHADER, fragment);
    if (!fragment_shader)
        return false;
    // Both shaders stay attached to the program, and their names are kept so reset() can delete
    // them.
    program = glCreateProgram();
    QV_GLES2_checkError("glCreateProgram");
    if (!program)
        return false;
    glAttachShader(program, vertex_shader);
    QV_GLES2_checkError("glAttachShader(vertex)");
    glAttachShader(program, fragment_shader);
    QV_GLES2_checkError("glAttachShader(fragment)");
    glLinkProgram(program);
    QV_GLES2_checkError("glLinkProgram");
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        // A program that did not link draws nothing: drop it, so the renderer
        // is not valid and the view makes a new one with the next frame.
        glDeleteProgram(program);
        QV_GLES2_checkError("glDeleteProgram");
        program = 0;
        return false;
    }
    // Validation depends on the GL state current at this moment, so a failure is only logged and
    // the program is still used.
    glValidateProgram(program);
    QV_GLES2_checkError("glValidateProgram");
    GLint validated = GL_FALSE;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &validated);
    if (!validated)
        os::log("Failed to validate program %d", static_cast<int>(program)); // a hint only: the program links
    // A name the linked shaders do not use yields -1; the subclasses add their own sampler and
    // colour-matrix locations after this returns.
    av4_position = glGetAttribLocation(program, "av4_Position");
    QV_GLES2_checkError("glGetAttribLocation(av4_Position)");
    av2_texcoord = glGetAttribLocation(program, "av2_Texcoord");
    QV_GLES2_checkError("glGetAttribLocation(av2_Texcoord)");
    um4_mvp = glGetUniformLocation(program, "um4_ModelViewProjection");
    QV_GLES2_checkError("glGetUniformLocation(um4_ModelViewProjection)");
    return true;
}

bool QVGLRender::useShader() {
    float mvp[16];
    // With every bound at -1 and 1, the x and y scale is 2/(1-(-1)) = 1 with offset 0, so
    // positions pass through unchanged and only z is flipped: the vertices are already in clip
    // space.
    QV_GLES2_loadOrtho(mvp, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    glUniformMatrix4fv(um4_mvp, 1, GL_FALSE, mvp);
    QV_GLES2_checkError("glUniformMatrix4fv(um4_mvp)");
    // The arrays are filled before they are handed to GL because GL keeps only the pointer and
    // reads the current contents at each draw.
    texCoordsReset();
    texCoordsReload();
    verticesReset();
    verticesReloadVertex();
    return true;
}

void QVGLRender::setupPlaneTextures(int count) {
    // An alignment of 1 lets rows of any byte length be read back to back, for example 3-byte RGB
    // rows or odd-width chroma rows that are not multiples of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    QV_GLES2_checkError("glPixelStorei(GL_UNPACK_ALIGNMENT)");
    glUseProgram(program);
    QV_GLES2_checkError("glUseProgram");
    // Names are generated only while texture 0 has none; reset() zeroes them all, so the next
    // useShader makes a fresh set.
    if (!plane_textures[0]) {
        glGenTextures(count, plane_textures);
        QV_GLES2_checkError("glGenTextures");
    }
    for (int i = 0; i < count; ++i) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, plane_textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        QV_GLES2_checkError("glTexParameteri");
        // Sampler i reads unit i; glUniform1i applies to the program in use, which is why
        // glUseProgram comes first.
        glUniform1i(us2_sampler[i], i);
        QV_GLES2_checkError("glUniform1i(us2_sampler)");
    }
}

void QVGLRender::uploadPlaneTexture(int i, GLenum glFormat, GLenum type, int width, int height,
                                    const uint8_t* pixels) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, plane_textures[i]);
    GLint* shape = plane_texture_shapes[i];
    // The stored shape is compared in full: for example, a 1920x1080 luminance upload followed by
    // another 1920x1080 one only replaces the contents, while a change to 1280x720 specifies the
    // texture again.
    const GLint wanted[4] = {width, height, static_cast<GLint>(glFormat), static_cast<GLint>(type)};
    if (std::equal(wanted, wanted + 4, shape)) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, glFormat, type, pixels);
        QV_GLES2_checkError("glTexSubImage2D");
        return;
    }
    // GLES2 requires the internal format to equal the pixel format, hence the same enum for both.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat), width, height, 0, glFormat, type, pixels);
    QV_GLES2_checkError("glTexImage2D");
    std::copy(wanted, wanted + 4, shape);
}

void QVGLRender::loadColorMatrix(const GLfloat* matrix) {
    glUniformMatrix3fv(um3_color_conversion, 1, GL_FALSE, matrix);
    QV_GLES2_checkError("glUniformMatrix3fv(um3_color_conversion)");
    color_matrix = matrix;
}

bool QVGLRender::useColorMatrix(const GLfloat* matrix) {
    // The matrices are static arrays, so comparing pointers is enough to tell whether the same
    // matrix is loaded again.
    if (matrix == color_matrix)
        return false;
    loadColorMatrix(matrix);
    return true;
}

bool QVGLRender::setGravity(int32_t g, double width, double height) {
    // The layer size is truncated to whole pixels before comparing. Nothing changes when the
    // gravity is out of range or unchanged and the size is the same. A new size is always stored,
    // even with an out-of-range gravity, which verticesApply then treats as fill.
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    if ((g < 0 || g > 2 || g == gravity) && w == layer_width && h == layer_height)
        return true;
    vertices_changed = 1;
    gravity = g;
    layer_width = w;
    layer_height = h;
    return true;
}

bool QVGLRender::uploadTexture(const QVGLBuffer&) {
    std::printf("[Quorvane][GLES2] uploadTexture: must rewirte by subclass\n");
    return false;
}

void QVGLRender::cleanTexture() {
    std::printf("[Quorvane][GLES2] cleanTexture must rewirte by subclass\n");
}

// Deleting names requires this renderer's context to be current. The zeroed shapes make the next
// upload to each texture specify it anew.
void QVGLRender::reset() {
    if (vertex_shader)
        glDeleteShader(vertex_shader);
    if (fragment_shader)
        glDeleteShader(fragment_shader);
    if (program)
        glDeleteProgram(program);
    vertex_shader = fragment_shader = program = 0;
    for (GLuint& t : plane_textures) {
        if (t)
            glDeleteTextures(1, &t);
        t = 0;
    }
    for (GLint* shape : plane_texture_shapes)
        std::fill(shape, shape + 4, 0);
}

const char* QVGLRender::fragmentShaderSource() {
    std::printf("must rewrite this method to set your fragment shader string\n");
    return nullptr;
}

int32_t QVGLRender::bufferWidth(const QVGLBuffer& buffer) {
    return static_cast<int32_t>(buffer.pitches[0]);
}

// A null buffer redraws the textures already uploaded and forces the quad and crop to be
// recomputed, for example after a layer resize with no new frame.
bool QVGLRender::renderBuffer(const QVGLBuffer* buffer) {
    glClear(GL_COLOR_BUFFER_BIT);
    QV_GLES2_checkError("glClear");
    // Without a buffer, the visible width is taken from the last frame's width.
    int32_t visible = frame_width;
    if (buffer) {
        // Any change of size or sample aspect ratio changes the aspect-corrected quad, so the
        // vertices are marked stale.
        if (buffer->w != frame_width || buffer->h != frame_height || buffer->sar_num != frame_sar_num ||
            buffer->sar_den != frame_sar_den) {
            frame_width = buffer->w;
            frame_height = buffer->h;
            frame_sar_num = buffer->sar_num;
            frame_sar_den = buffer->sar_den;
            vertices_changed = 1;
        }
        // Kept across frames so that a later null-buffer redraw can still crop the padding.
        last_buffer_width = bufferWidth(*buffer);
        // A failed upload skips the draw, and the target stays cleared.
        if (!uploadTexture(*buffer))
            return false;
        visible = buffer->w;
    }
    const int32_t bw = last_buffer_width;
    // Besides a stale quad, the crop is recomputed only when the stored row width exceeds the
    // picture and both the row width and the visible width differ from those used last time.
    bool recompute = !buffer || vertices_changed;
    if (!recompute)
        recompute = bw > 0 && bw > visible && bw != buffer_width && visible != visible_width;
    // Worked crop: an RV32 frame with a 2560-byte pitch is 640 pixels wide, and with w = 600 the
    // crop is 40/640 = 0.0625, so the right texture coordinate becomes 0.9375.
    if (recompute) {
        vertices_changed = 0;
        verticesApply();
        verticesReloadVertex();
        buffer_width = bw;
        visible_width = visible;
        texCoordsReset();
        // A stored row wider than the picture: its padding is cut off here.
        texCoordsCropRight(
            bw > 0 && bw > visible ? static_cast<GLfloat>(bw - visible) / static_cast<GLfloat>(bw) : 0.0f);
        texCoordsReload();
    }
    // Four vertices in strip order (bottom-left, bottom-right, top-left, top-right) make the two
    // triangles of the quad.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    QV_GLES2_checkError("glDrawArrays");
    return true;
}

void QVGLRender::texCoordsReset() {
    // The quad's bottom corners take t = 1 and its top corners t = 0, so the first uploaded row,
    // the top of the picture, shows at the top of the screen.
    static const GLfloat kReset[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    std::copy(kReset, kReset + 8, texcoords);
}

void QVGLRender::texCoordsCropRight(GLfloat cropRight) {
    // Only the right edge moves in; the crop keeps the flipped t values of the reset coordinates.
    const GLfloat right = 1.0f - cropRight;
    const GLfloat crop[8] = {0, 1, right, 1, 0, 0, right, 0};
    std::copy(crop, crop + 8, texcoords);
}

void QVGLRender::texCoordsReload() {
    // The pointer is client memory, so later writes to texcoords are seen at the next draw even
    // without reloading it.
    glVertexAttribPointer(static_cast<GLuint>(av2_texcoord), 2, GL_FLOAT, GL_FALSE, 0, texcoords);
    QV_GLES2_checkError("glVertexAttribPointer(av2_texcoord)");
    glEnableVertexAttribArray(static_cast<GLuint>(av2_texcoord));
    QV_GLES2_checkError("glEnableVertexAttribArray(av2_texcoord)");
}

void QVGLRender::verticesReset() {
    // Corners in the same strip order as the texture coordinates, covering the whole viewport.
    static const GLfloat kReset[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    std::copy(kReset, kReset + 8, vertices);
}

void QVGLRender::verticesApply() {
    // Gravity 0 stretches the frame to the layer; 1 uses the smaller scale (aspect fit) and 2 the
    // larger (aspect fill).
    switch (gravity) {
    case 0:
        verticesReset();
        return;
    case 1:
    case 2:
        break;
    default:
        std::printf("[Quorvane][GLES2] unknown gravity %d\n", gravity);
        verticesReset();
        return;
    }
    // Without both sizes no aspect ratio exists, so the quad falls back to filling the layer.
    if (layer_width <= 0 || layer_height <= 0 || frame_width <= 0 || frame_height <= 0) {
        std::printf("[Quorvane][GLES2] invalid width/height for gravity aspect\n");
        verticesReset();
        return;
    }
    // The sample aspect ratio widens or narrows the stored width: 720 samples at 32:27 are drawn
    // as 853.3 square pixels.
    double width = frame_width;
    if (frame_sar_num > 0 && frame_sar_den > 0)
        width = width * frame_sar_num / frame_sar_den;
    const double height = frame_height;
    // Worked case: a 640x480 frame in a 1920x1080 layer gives dW = 3 and dH = 2.25. Aspect fit
    // takes 2.25, so nW = 0.75 and nH = 1. Aspect fill takes 3, so nW = 1 and nH = 1.333, and the
    // part outside the viewport is clipped.
    const double dW = layer_width / width, dH = layer_height / height;
    const double d = gravity == 1 ? std::min(dW, dH) : std::max(dW, dH);
    const GLfloat nW = static_cast<GLfloat>(width * d / layer_width);
    const GLfloat nH = static_cast<GLfloat>(height * d / layer_height);
    const GLfloat v[8] = {-nW, -nH, nW, -nH, -nW, nH, nW, nH};
    std::copy(v, v + 8, vertices);
}

void QVGLRender::verticesReloadVertex() {
    // Like the texture coordinates, this passes a client-side pointer that GL reads again at every
    // draw.
    glVertexAttribPointer(static_cast<GLuint>(av4_position), 2, GL_FLOAT, GL_FALSE, 0, vertices);
    QV_GLES2_checkError("glVertexAttribPointer(av4_position)");
    glEnableVertexAttribArray(static_cast<GLuint>(av4_position));
    QV_GLES2_checkError("glEnableVertexAttribArray(av4_position)");
}
