// The GLES2 helpers shared by the video renderers: GL error reports, GL
// strings, the orthographic projection, shader compiling and the shader
// texts. They print to standard output with the prefix "[Quorvane][GLES2]".
// Any thread with a current OpenGL ES 2 context (the texts need none).
#pragma once

#include <GLES2/gl2.h>

// Reads GL errors until none is left, printing each with the operation name.
void QV_GLES2_checkError(const char* op);
// Prints one GL string ("Version", GL_VERSION, ...).
void QV_GLES2_printString(const char* name, GLenum s);
// The column-order orthographic projection of glOrtho into m[16].
void QV_GLES2_loadOrtho(float* m, float left, float right, float bottom, float top, float near, float far);
// Compiles one shader; its name, or 0 (the info log printed) when it fails.
GLuint QV_GLES2_loadShader(GLenum shaderType, const char* shaderSource);

const char* QV_GLES2_getVertexShader_default();
const char* QV_GLES2_getFragmentShader_rgb();
const char* QV_GLES2_getFragmentShader_yuv420p();
const char* QV_GLES2_getFragmentShader_yuv420sp();
