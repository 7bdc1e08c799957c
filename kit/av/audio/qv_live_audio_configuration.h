// The settings of one AAC audio stream: channels, sample rate, bit rate and
// the two-byte AAC-LC AudioSpecificConfig derived from them, rebuilt whenever
// the rate or the channel count changes. A value type: copied, compared and
// hashed by value, archived as a small JSON object. Any thread, one at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class QVLiveAudioConfiguration {
public:
    QVLiveAudioConfiguration() = default;

    static QVLiveAudioConfiguration defaultConfiguration();
    // 0: 16 kHz 64 kbit/s, 1: 44.1 kHz 96 kbit/s, 2: 44.1 kHz 128 kbit/s,
    // 3: 48 kHz 128 kbit/s, else 44.1 kHz 96 kbit/s; always stereo.
    static QVLiveAudioConfiguration defaultConfigurationForQuality(int64_t quality);
    // The MPEG-4 sampling-frequency index, 15 for a rate without one.
    static int64_t sampleRateIndex(int64_t rate);

    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels);
    uint64_t audioSampleRate() const { return m_audioSampleRate; }
    void setAudioSampleRate(uint64_t rate);
    uint64_t audioBitrate() const { return m_audioBitrate; }
    void setAudioBitrate(uint64_t bitrate) { m_audioBitrate = bitrate; }
    unsigned long sessionCategoryOption() const { return m_sessionCategoryOption; }
    void setSessionCategoryOption(unsigned long options) { m_sessionCategoryOption = options; }
    const std::array<uint8_t, 2>& asc() const { return m_asc; }
    // Bytes of one AAC frame: 1024 16-bit samples per channel.
    uint64_t bufferLength() const { return m_numberOfChannels * 2048; }

    // {"numberOfChannels", "audioSampleRate", "audioBitrate", "asc": [b0, b1]}.
    nlohmann::json encodeWithCoder() const;
    // Null for an archive missing a key or holding a value of the wrong kind.
    // The session option of a configuration read back is 0.
    static std::optional<QVLiveAudioConfiguration> initWithCoder(const nlohmann::json& archive);

    bool operator==(const QVLiveAudioConfiguration& other) const;
    bool operator!=(const QVLiveAudioConfiguration& other) const { return !(*this == other); }
    size_t hash() const;
    std::string description() const;

private:
    void rebuildHeader();

    uint64_t m_numberOfChannels = 0;
    uint64_t m_audioSampleRate = 0;
    uint64_t m_audioBitrate = 0;
    std::array<uint8_t, 2> m_asc{};
    unsigned long m_sessionCategoryOption = 13;
};
