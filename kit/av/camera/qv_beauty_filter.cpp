/*
 * Holds the fragment shaders of the three filters and sets the beauty shader's uniforms from
 * levels. setBeautyLevel and setParams drive the vec4 params, setBrightLevel drives the brightness
 * offset and setInputSize the per-step sampling offset. A level change reaches the shader only
 * through these setters.
 */
#include "kit/av/camera/qv_beauty_filter.h"

namespace {

// Blurs the green channel with weights of 22 at the centre, 1 on twelve far taps, 2 on eight and 3
// on four, 62 in all. Five hard-light rounds then push the high pass (green minus blur plus 0.5)
// toward 0 or 1. alpha, which is luminance raised to params.x, weights the screen and lighten
// blends. params.y is a gamma on the smoothed colour, params.z the soft-light mix and params.w the
// saturation mix.
const char* const kQVBeautyFragmentShader = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp vec2 singleStepOffset;
uniform highp vec4 params;
uniform highp float brightness;

const highp vec3 W = vec3(0.299, 0.587, 0.114);
// Columns: t = saturateMatrix * o.
const highp mat3 saturateMatrix = mat3(1.1102, -0.0774, -0.0228,
                                       -0.0598, 1.0826, -0.0228,
                                       -0.061, -0.1186, 1.1772);

float hardLight(float color)
{
    if (color <= 0.5)
        return color * color * 2.0;
    return 1.0 - ((1.0 - color) * (1.0 - color) * 2.0);
}

float greenAt(vec2 offset)
{
    return texture2D(inputImageTexture, textureCoordinate + offset * singleStepOffset).g;
}

void main()
{
    vec3 centralColor = texture2D(inputImageTexture, textureCoordinate).rgb;
    float sampleColor = centralColor.g * 22.0;
    sampleColor += greenAt(vec2(0.0, -10.0));
    sampleColor += greenAt(vec2(0.0, 10.0));
    sampleColor += greenAt(vec2(-10.0, 0.0));
    sampleColor += greenAt(vec2(10.0, 0.0));
    sampleColor += greenAt(vec2(5.0, -8.0));
    sampleColor += greenAt(vec2(5.0, 8.0));
    sampleColor += greenAt(vec2(-5.0, 8.0));
    sampleColor += greenAt(vec2(-5.0, -8.0));
    sampleColor += greenAt(vec2(8.0, -5.0));
    sampleColor += greenAt(vec2(8.0, 5.0));
    sampleColor += greenAt(vec2(-8.0, 5.0));
    sampleColor += greenAt(vec2(-8.0, -5.0));
    sampleColor += greenAt(vec2(0.0, -6.0)) * 2.0;
    sampleColor += greenAt(vec2(0.0, 6.0)) * 2.0;
    sampleColor += greenAt(vec2(6.0, 0.0)) * 2.0;
    sampleColor += greenAt(vec2(-6.0, 0.0)) * 2.0;
    sampleColor += greenAt(vec2(-4.0, -4.0)) * 2.0;
    sampleColor += greenAt(vec2(-4.0, 4.0)) * 2.0;
    sampleColor += greenAt(vec2(4.0, -4.0)) * 2.0;
    sampleColor += greenAt(vec2(4.0, 4.0)) * 2.0;
    sampleColor += greenAt(vec2(-2.0, -2.0)) * 3.0;
    sampleColor += greenAt(vec2(-2.0, 2.0)) * 3.0;
    sampleColor += greenAt(vec2(2.0, -2.0)) * 3.0;
    sampleColor += greenAt(vec2(2.0, 2.0)) * 3.0;
    sampleColor = sampleColor / 62.0;

    float highPass = centralColor.g - sampleColor + 0.5;
    for (int i = 0; i < 5; i++)
        highPass = hardLight(highPass);

    float luminance = dot(centralColor, W);
    float alpha = pow(luminance, params.x);

    vec3 smoothColor = centralColor + (centralColor - vec3(highPass)) * alpha * 0.1;
    smoothColor.r = clamp(pow(smoothColor.r, params.y), 0.0, 1.0);
    smoothColor.g = clamp(pow(smoothColor.g, params.y), 0.0, 1.0);
    smoothColor.b = clamp(pow(smoothColor.b, params.y), 0.0, 1.0);

    vec3 screen = vec3(1.0) - (vec3(1.0) - smoothColor) * (vec3(1.0) - centralColor);
    vec3 lighten = max(smoothColor, centralColor);
    vec3 softLight = 2.0 * centralColor * smoothColor + centralColor * centralColor
                   - 2.0 * centralColor * centralColor * smoothColor;

    vec3 color = mix(centralColor, screen, alpha);
    color = mix(color, lighten, alpha);
    color = mix(color, softLight, params.z);
    vec3 saturated = saturateMatrix * color;
    color = mix(color, saturated, params.w);
    gl_FragColor = vec4(color + vec3(brightness), 1.0);
}
)";

// Samples at 1 - x, so the left column shows the right one.
const char* const kQVMirrorFragmentShader = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main()
{
    gl_FragColor = texture2D(inputImageTexture, vec2(1.0 - textureCoordinate.x, textureCoordinate.y));
}
)";

} // namespace

QVBeautyFilter::QVBeautyFilter() : os::ShaderFilter(kQVBeautyFragmentShader) {
    // m_toneLevel already holds 0.5 from its initializer when setBeautyLevel reads it, so both
    // calls push the uniforms for the 0.5 levels.
    setBeautyLevel(0.5);
    setBrightLevel(0.5);
}

const char* QVBeautyFilter::fragmentShader() {
    return kQVBeautyFragmentShader;
}

void QVBeautyFilter::setBeautyLevel(double level) {
    m_beautyLevel = level;
    // The tone used is whatever setToneLevel stored last.
    setParams(level, m_toneLevel.load());
}

void QVBeautyFilter::setBrightLevel(double level) {
    m_brightLevel = level;
    // Level 0.5 gives no offset; 1.0 adds 0.3 to every channel and 0 subtracts 0.3.
    setFloat("brightness", static_cast<float>((level - 0.5) * 0.6));
}

void QVBeautyFilter::setParams(double beauty, double tone) {
    // Beauty 0.5 and tone 0.5 give (0.7, 0.85, 0.25, 0.25). A higher beauty lowers params.x, which
    // raises alpha, since luminance is at most 1.
    setVec4("params", static_cast<float>(1.0 - 0.6 * beauty), static_cast<float>(1.0 - 0.3 * beauty),
            static_cast<float>(0.1 + 0.3 * tone), static_cast<float>(0.1 + 0.3 * tone));
}

void QVBeautyFilter::setInputSize(os::Size size) {
    os::ShaderFilter::setInputSize(size);
    // A zero or negative dimension leaves the offset as it was, so nothing is divided by zero. One
    // step is two texels: at width 320 it is 0.00625, so the farthest taps, at 10 steps, sit 20
    // pixels away.
    if (size.width > 0 && size.height > 0)
        setVec2("singleStepOffset", static_cast<float>(2.0 / size.width),
                static_cast<float>(2.0 / size.height));
}

// Uses the platform's pass-through shader.
QVEmptyFilter::QVEmptyFilter() : os::ShaderFilter(os::kPassthroughFragmentShader) {}

QVMirrorFilter::QVMirrorFilter() : os::ShaderFilter(kQVMirrorFragmentShader) {}
