/*
 * Small OpenGL ES 2 helpers: drain and print pending GL errors, print a GL string, fill a 4 x 4
 * orthographic projection, compile a shader and print its log on failure, and hand out shader
 * sources. The vertex shader multiplies each position by um4_ModelViewProjection, which can take a
 * matrix from QV_GLES2_loadOrtho, and passes the texture coordinate on to the fragment shaders.
 * The fragment shaders sample RGB, three-plane YUV or two-plane YUV textures; the YUV ones convert
 * through um3_ColorConversion. The helpers that call GL need a current context on the calling
 * thread.
 */
#include "kit/av/display/glcommon.h"

#include <cassert>
#include <cstdio>
#include <vector>

void QV_GLES2_checkError(const char* op) {
    // glGetError returns one flag per call, so the loop prints and clears each one until none
    // remain; op names the GL call just made.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        std::printf("[Quorvane][GLES2] after %s() glError (0x%x)\n", op, error);
}

void QV_GLES2_printString(const char* name, GLenum s) {
    // glGetString can return null, for example without a current context; the guard prints (null)
    // instead.
    const GLubyte* v = glGetString(s);
    std::printf("[Quorvane][GLES2] %s = %s\n", name, v ? reinterpret_cast<const char*>(v) : "(null)");
}

void QV_GLES2_loadOrtho(float* m, float left, float right, float bottom, float top, float near, float far) {
    // Column-major like glOrtho, with the translation at 12 to 14. For left 0 and right 640: m[0]
    // = 2 / 640 and m[12] = -1, so x = 0 maps to -1 and 640 to 1. Each pair of bounds must differ,
    // or the division is by zero.
    const float rl = right - left, tb = top - bottom, fn = far - near;
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    m[0] = 2.0f / rl;
    m[5] = 2.0f / tb;
    m[10] = -2.0f / fn;
    m[12] = -(right + left) / rl;
    m[13] = -(top + bottom) / tb;
    m[14] = -(far + near) / fn;
    m[15] = 1.0f;
}

GLuint QV_GLES2_loadShader(GLenum shaderType, const char* shaderSource) {
    // A null source trips the assert in debug builds and returns 0 otherwise.
    assert(shaderSource);
    if (!shaderSource)
        return 0;
    GLuint shader = glCreateShader(shaderType);
    QV_GLES2_checkError("glCreateShader");
    if (!shader)
        return 0;
    glShaderSource(shader, 1, &shaderSource, nullptr);
    QV_GLES2_checkError("glShaderSource");
    glCompileShader(shader);
    QV_GLES2_checkError("glCompileShader");
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // On success the caller owns the shader and deletes it.
    if (compiled)
        return shader;
    GLint infoLen = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &infoLen);
    if (infoLen > 0) {
        // One extra zeroed byte keeps the log terminated even when the reported length leaves no
        // room for the terminator.
        std::vector<char> log(static_cast<size_t>(infoLen) + 1, '\0');
        glGetShaderInfoLog(shader, infoLen, nullptr, log.data());
        std::printf("[Quorvane][GLES2][Shader] error %s\n", log.data());
    } else {
        std::printf("[Quorvane][GLES2][Shader] empty info\n");
    }
    // The failed shader is deleted here, and every failure path returns 0.
    glDeleteShader(shader);
    return 0;
}

const char* QV_GLES2_getVertexShader_default() {
    // A pointer to a literal that lasts the whole program; each call returns the same text.
    static const char* const kText = R"(
precision highp float;
varying   highp vec2 vv2_Texcoord;
attribute highp vec4 av4_Position;
attribute highp vec2 av2_Texcoord;
uniform         mat4 um4_ModelViewProjection;

void main()
{
    gl_Position  = um4_ModelViewProjection * av4_Position;
    vv2_Texcoord = av2_Texcoord.xy;
}
)";
    return kText;
}

const char* QV_GLES2_getFragmentShader_rgb() {
    // Alpha is forced to 1, whatever the texture holds.
    static const char* const kText = R"(
precision highp float;
varying   highp vec2 vv2_Texcoord;
uniform   lowp  sampler2D us2_SamplerX;

void main()
{
    gl_FragColor = vec4(texture2D(us2_SamplerX, vv2_Texcoord).rgb, 1);
}
)";
    return kText;
}

const char* QV_GLES2_getFragmentShader_yuv420p() {
    // Three planes, each read from the red channel of its own texture: Y has 16/255 subtracted and
    // U and V are centred at 0.5, then um3_ColorConversion turns the result into RGB.
    static const char* const kText = R"(
precision highp float;
varying   highp vec2 vv2_Texcoord;
uniform         mat3 um3_ColorConversion;
uniform   lowp  sampler2D us2_SamplerX;
uniform   lowp  sampler2D us2_SamplerY;
uniform   lowp  sampler2D us2_SamplerZ;

void main()
{
    mediump vec3 yuv;
    lowp    vec3 rgb;

    yuv.x = (texture2D(us2_SamplerX, vv2_Texcoord).r - (16.0 / 255.0));
    yuv.y = (texture2D(us2_SamplerY, vv2_Texcoord).r - 0.5);
    yuv.z = (texture2D(us2_SamplerZ, vv2_Texcoord).r - 0.5);
    rgb = um3_ColorConversion * yuv;
    gl_FragColor = vec4(rgb, 1);
}
)";
    return kText;
}

const char* QV_GLES2_getFragmentShader_yuv420sp() {
    // Two planes: Y as in the three-plane shader, with both chroma values taken from the red and
    // green channels of the second texture.
    static const char* const kText = R"(
precision highp float;
varying   highp vec2 vv2_Texcoord;
uniform         mat3 um3_ColorConversion;
uniform   lowp  sampler2D us2_SamplerX;
uniform   lowp  sampler2D us2_SamplerY;

void main()
{
    mediump vec3 yuv;
    lowp    vec3 rgb;

    yuv.x  = (texture2D(us2_SamplerX, vv2_Texcoord).r  - (16.0 / 255.0));
    yuv.yz = (texture2D(us2_SamplerY, vv2_Texcoord).rg - vec2(0.5, 0.5));
    rgb = um3_ColorConversion * yuv;
    gl_FragColor = vec4(rgb, 1);
}
)";
    return kText;
}
