// The video renderers of the OpenGL ES video view. QVGLRender holds what the
// four share: the vertex shader, the full-viewport quad drawn as a triangle
// strip, the projection and the gravity (scale to fill, aspect fit, aspect
// fill) with the crop of row padding; each subclass uploads its format's
// planes into textures and turns them into RGB in its fragment shader.
// Renderers are made, used and destroyed on the thread that has the view's
// GL context current, inside the view's GL lock; make them with create<T>().
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/av/display/qv_gl_buffer.h"

// The YUV to RGB matrices (video-range luma), 3 x 3 in column order.
class QVGLRenderColors {
public:
    static const GLfloat* GLES2_getColorMatrix_bt709();
    static const GLfloat* GLES2_getColorMatrix_bt601();
    // The matrix a picture is drawn with: its YCbCr matrix tag's (BT.601 for
    // ITU-R 601-4, BT.709 for any other tag); without a tag, BT.601 below HD
    // height (720 rows) and BT.709 from it, as ffmpeg takes untagged video.
    static const GLfloat* matrixForPicture(const std::optional<std::string>& tag, int height);
};

class QVGLRenderProtocol {
public:
    virtual ~QVGLRenderProtocol() = default;
    virtual bool renderBuffer(const QVGLBuffer* buffer) = 0;
    virtual bool prepareShader() = 0;
    virtual bool useShader() = 0;
    virtual bool setGravity(int32_t gravity, double width, double height) = 0;
    virtual bool uploadTexture(const QVGLBuffer& buffer) = 0;
    virtual void cleanTexture() = 0;
    virtual void reset() = 0;
    virtual bool isvalidate() const = 0;
    virtual bool isFormat(int32_t format) const = 0;
};

class QVGLRender : public QVGLRenderProtocol {
public:
    // Makes a renderer and prepares its shaders (isvalidate() tells whether
    // that worked); null only when a subclass cannot be made at all.
    template <class T, class... Args> static std::unique_ptr<T> create(Args&&... args) {
        std::unique_ptr<T> r(new T(std::forward<Args>(args)...));
        if (!r->didInit())
            return nullptr;
        return r;
    }
    ~QVGLRender() override;

    bool renderBuffer(const QVGLBuffer* buffer) override;
    bool prepareShader() override;
    bool useShader() override;
    bool setGravity(int32_t gravity, double width, double height) override;
    bool uploadTexture(const QVGLBuffer& buffer) override;
    void cleanTexture() override;
    void reset() override;
    bool isvalidate() const override { return program != 0; }
    bool isFormat(int32_t f) const override { return isvalidate() && format == f; }

    void texCoordsReset();
    void texCoordsCropRight(GLfloat cropRight);
    void texCoordsReload();
    void verticesApply();
    void verticesReloadVertex();
    void verticesReset();
    virtual const char* fragmentShaderSource();
    virtual int32_t bufferWidth(const QVGLBuffer& buffer);

    void setFormat(int32_t f) { format = f; }
    int32_t gravityValue() const { return gravity; }
    const GLfloat* vertexPositions() const { return vertices; }
    const GLfloat* textureCoordinates() const { return texcoords; }

protected:
    QVGLRender() = default;
    // Runs prepareShader once the object is whole (the subclass's overrides
    // included); false when the renderer must not be made at all.
    virtual bool didInit();
    // Loads a colour matrix into "um3_ColorConversion".
    void loadColorMatrix(const GLfloat* matrix);
    // Loads the matrix unless it is the one loaded last; true when loaded.
    bool useColorMatrix(const GLfloat* matrix);
    // The texture of plane i for memory planes, made on first use.
    void setupPlaneTextures(int count);
    // Puts a memory plane into plane texture i (its unit made active and the
    // texture bound): specified anew when its size, format or type differs
    // from what the texture holds, else only its contents replaced, which
    // spares the driver a new storage for every frame.
    void uploadPlaneTexture(int i, GLenum glFormat, GLenum type, int width, int height,
                            const uint8_t* pixels);

    GLuint program = 0;
    GLuint vertex_shader = 0;
    GLuint fragment_shader = 0;
    GLuint plane_textures[3] = {0, 0, 0};
    GLint av4_position = -1;
    GLint av2_texcoord = -1;
    GLint um4_mvp = -1;
    GLint us2_sampler[3] = {-1, -1, -1};
    GLint um3_color_conversion = -1;
    int32_t buffer_width = 0;
    int32_t visible_width = 0;
    GLfloat texcoords[8] = {};
    GLfloat vertices[8] = {};
    int32_t vertices_changed = 0;
    int32_t format = 0;
    int32_t gravity = 0;
    int32_t layer_width = 0;
    int32_t layer_height = 0;
    int32_t frame_width = 0;
    int32_t frame_height = 0;
    int32_t frame_sar_num = 0;
    int32_t frame_sar_den = 0;
    int32_t last_buffer_width = 0;
    const GLfloat* color_matrix = nullptr; // the matrix loaded last
    // The size and layout each plane texture was last given (width, height,
    // format, type); zero while it holds nothing.
    GLint plane_texture_shapes[3][4] = {};
};

// "RV16", "RV24", "RV32": one texture.
class QVRGBRender : public QVGLRender {
public:
    bool prepareShader() override;
    bool useShader() override;
    bool uploadTexture(const QVGLBuffer& buffer) override;
    void cleanTexture() override {}
    const char* fragmentShaderSource() override;
    int32_t bufferWidth(const QVGLBuffer& buffer) override;

protected:
    friend class QVGLRender;
    QVRGBRender() = default;
};

// "I420": three luminance textures.
class QVYUVRenderI420 : public QVGLRender {
public:
    bool prepareShader() override;
    bool useShader() override;
    bool uploadTexture(const QVGLBuffer& buffer) override;
    void cleanTexture() override {}
    const char* fragmentShaderSource() override;

protected:
    friend class QVGLRender;
    QVYUVRenderI420() = default;
};

// "NV12": a red and a red-green texture.
class QVYUVRenderNV12 : public QVGLRender {
public:
    bool prepareShader() override;
    bool useShader() override;
    bool uploadTexture(const QVGLBuffer& buffer) override;
    void cleanTexture() override {}
    const char* fragmentShaderSource() override;

protected:
    friend class QVGLRender;
    QVYUVRenderNV12() = default;
};

// "_VTB": the two planes of a decoder picture (os::PixelBuffer, NV12). The
// texture cache of the platform is two textures kept across frames: the
// first picture of a size specifies them, later ones of the same size only
// replace their contents; rows are read at the plane's own row length.
class QVVTBRender : public QVGLRender {
public:
    ~QVVTBRender() override;
    bool prepareShader() override;
    bool useShader() override;
    bool uploadTexture(const QVGLBuffer& buffer) override;
    void cleanTexture() override;
    void reset() override;
    const char* fragmentShaderSource() override;
    // The last picture's matrix tag (none for an untagged picture) and the
    // number of matrix changes its pictures caused.
    const std::optional<std::string>& colorAttachment() const { return m_color_attachments; }
    int matrixLoads() const { return m_matrixLoads; }

protected:
    friend class QVGLRender;
    QVVTBRender() = default;
    bool didInit() override;

private:
    bool uploadPlane(int unit, const os::PixelBuffer::Plane& plane, GLenum glFormat, int bytesPerPixel);

    bool m_hasTextureCache = false;
    GLuint cv_texture[2] = {0, 0};
    int m_textureSize[2][2] = {{0, 0}, {0, 0}};
    std::optional<std::string> m_color_attachments;
    int m_matrixLoads = 0;
};
