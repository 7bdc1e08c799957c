/*
 * Changes the tempo of 16-bit interleaved PCM through SoundTouch at float precision. Put scales
 * each value into [-1, 1) in a scratch buffer and hands whole frames to SoundTouch. Receive takes
 * frames back into the same buffer, then rounds and clamps them to 16-bit. Init must come before
 * the other calls; it makes a new SoundTouch object, dropping anything buffered.
 */
#include "core/media/codec/audio/audio_tempo.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

#include "core/base/result_codes.h"

// Put and Receive hand m_buffer's floats straight to SoundTouch, so its sample type must be float.
static_assert(sizeof(soundtouch::SAMPLETYPE) == sizeof(float),
              "the stage converts to the float samples Debian's SoundTouch is built for");

CAudioTempo::CAudioTempo() = default;
CAudioTempo::~CAudioTempo() = default;

int CAudioTempo::Init(int sampleRate, int channels) {
    if (sampleRate < 1000 || sampleRate > 192000 || channels < 1 || channels > 2)
        return RV_ERROR_INVALID_ARG;
    m_touch = std::make_unique<soundtouch::SoundTouch>();
    m_channels = channels;
    m_touch->setSampleRate(static_cast<unsigned>(sampleRate));
    m_touch->setChannels(static_cast<unsigned>(channels));
    m_touch->setPitchSemiTones(0);
    m_touch->setRateChange(0);
    m_touch->setTempoChange(0);
    // Keeps the anti-alias filter on while the stage runs.
    m_touch->setSetting(SETTING_USE_AA_FILTER, 1);
    return RV_OK;
}

int CAudioTempo::SetTempo(float factor) {
    if (!m_touch)
        return RV_ERROR_NOT_INITIALIZED;
    // Written as a negated range so NaN, which fails every comparison, is refused as well.
    if (!(factor >= 0.1f && factor <= 10.0f))
        return RV_ERROR_INVALID_ARG;
    // SoundTouch takes a percent change: 2.0 gives +100, 1.25 gives +25 and 0.5 gives -50.
    m_touch->setTempoChange((factor - 1.0f) * 100.0f);
    return RV_OK;
}

void CAudioTempo::Clear() {
    if (m_touch)
        m_touch->clear();
}

int CAudioTempo::Put(const int16_t* pcm, unsigned frames) {
    if (!m_touch)
        return RV_ERROR_NOT_INITIALIZED;
    // Null or zero frames is a no-op that still reports success.
    if (!pcm || !frames)
        return RV_OK;
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(m_channels);
    // The buffer only ever grows, so later calls avoid reallocating.
    m_buffer.resize(std::max(m_buffer.size(), values));
    for (size_t i = 0; i < values; ++i)
        m_buffer[i] = static_cast<float>(pcm[i]) / 32768.0f;
    m_touch->putSamples(m_buffer.data(), frames);
    return RV_OK;
}

unsigned CAudioTempo::Receive(int16_t* out, unsigned maxFrames) {
    if (!m_touch || !out || !maxFrames)
        return 0;
    const size_t values = static_cast<size_t>(maxFrames) * static_cast<size_t>(m_channels);
    m_buffer.resize(std::max(m_buffer.size(), values));
    const unsigned got = m_touch->receiveSamples(m_buffer.data(), maxFrames);
    const size_t gotValues = static_cast<size_t>(got) * static_cast<size_t>(m_channels);
    for (size_t i = 0; i < gotValues; ++i) {
        // A value of 1.0 would give 32768, so the clamp brings it to 32767.
        const long v = std::lround(m_buffer[i] * 32768.0f);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
    }
    return got;
}
