// The camera chain's own filter stages: QVBeautyFilter (skin smoothing and
// brightening on the green channel's high pass), QVEmptyFilter (pass-through)
// and QVMirrorFilter (left-right mirror). Built on any thread; they draw on
// the filter pipeline's processing queue.
#pragma once

#include <atomic>

#include "os/video/filter_pipeline.h"

class QVBeautyFilter : public os::ShaderFilter {
public:
    QVBeautyFilter();
    // Sets params from the level and the current tone level.
    void setBeautyLevel(double level);
    double beautyLevel() const { return m_beautyLevel.load(); }
    // brightness = (level - 0.5) x 0.6.
    void setBrightLevel(double level);
    double brightLevel() const { return m_brightLevel.load(); }
    // Stored only; reaches params with the next setBeautyLevel.
    void setToneLevel(double level) { m_toneLevel = level; }
    double toneLevel() const { return m_toneLevel.load(); }
    // params = (1 - 0.6 beauty, 1 - 0.3 beauty, 0.1 + 0.3 tone, 0.1 + 0.3 tone).
    void setParams(double beauty, double tone);

    static const char* fragmentShader();

protected:
    void setInputSize(os::Size size) override;

private:
    std::atomic<double> m_beautyLevel{0.5};
    std::atomic<double> m_brightLevel{0.5};
    std::atomic<double> m_toneLevel{0.5};
};

class QVEmptyFilter : public os::ShaderFilter {
public:
    QVEmptyFilter();
};

class QVMirrorFilter : public os::ShaderFilter {
public:
    QVMirrorFilter();
};
