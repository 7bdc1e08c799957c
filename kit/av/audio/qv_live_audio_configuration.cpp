/*
 * Builds, compares and archives AAC stream settings. Setting the channel count or the sample rate
 * calls rebuildHeader, which packs sampleRateIndex and the channels into the two
 * AudioSpecificConfig bytes; bitrate and the session option never enter them. Equality, hash and
 * the archive all cover the same four fields.
 */
#include "kit/av/audio/qv_live_audio_configuration.h"

#include <cstdio>
#include <functional>
#include <sys/types.h>

QVLiveAudioConfiguration QVLiveAudioConfiguration::defaultConfiguration() {
    return defaultConfigurationForQuality(2);
}

QVLiveAudioConfiguration QVLiveAudioConfiguration::defaultConfigurationForQuality(int64_t quality) {
    // Each of the two setters below rebuilds the header, so after the last call it matches both
    // the channels and the rate.
    QVLiveAudioConfiguration c;
    c.setNumberOfChannels(2);
    switch (quality) {
    case 0:
        c.setAudioBitrate(64000);
        c.setAudioSampleRate(16000);
        break;
    case 2:
        c.setAudioBitrate(128000);
        c.setAudioSampleRate(44100);
        break;
    case 3:
        c.setAudioBitrate(128000);
        c.setAudioSampleRate(48000);
        break;
    default:
        c.setAudioBitrate(96000);
        c.setAudioSampleRate(44100);
        break;
    }
    return c;
}

int64_t QVLiveAudioConfiguration::sampleRateIndex(int64_t rate) {
    // The table position is the index: 48000 is 3, 44100 is 4, 7350 is 12.
    static const int64_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
    for (int64_t i = 0; i < static_cast<int64_t>(std::size(rates)); ++i)
        if (rates[i] == rate)
            return i;
    return 15;
}

void QVLiveAudioConfiguration::setNumberOfChannels(uint64_t channels) {
    m_numberOfChannels = channels;
    rebuildHeader();
}

void QVLiveAudioConfiguration::setAudioSampleRate(uint64_t rate) {
    m_audioSampleRate = rate;
    rebuildHeader();
}

void QVLiveAudioConfiguration::rebuildHeader() {
    int64_t index = sampleRateIndex(static_cast<int64_t>(m_audioSampleRate));
    // Byte 0 holds object type 2 in its top five bits and the index's top three bits below them:
    // 44100, index 4, gives 0x10 | 2 = 0x12.
    m_asc[0] = static_cast<uint8_t>(0x10 | ((index >> 1) & 7));
    // Byte 1 holds the index's low bit at bit 7 and the channels at bits 6 to 3; 48000 stereo
    // gives 0x80 | 0x10 = 0x90.
    m_asc[1] = static_cast<uint8_t>(((index & 1) << 7) | ((m_numberOfChannels & 15) << 3));
}

nlohmann::json QVLiveAudioConfiguration::encodeWithCoder() const {
    return {{"numberOfChannels", m_numberOfChannels},
            {"audioSampleRate", m_audioSampleRate},
            {"audioBitrate", m_audioBitrate},
            {"asc", {m_asc[0], m_asc[1]}}};
}

std::optional<QVLiveAudioConfiguration>
QVLiveAudioConfiguration::initWithCoder(const nlohmann::json& archive) {
    // All checks run first, since the const operator[] below needs each key present.
    if (!archive.is_object())
        return std::nullopt;
    // A negative or fractional value is not an unsigned integer, so it fails here.
    for (const char* key : {"numberOfChannels", "audioSampleRate", "audioBitrate"})
        if (!archive.contains(key) || !archive[key].is_number_unsigned())
            return std::nullopt;
    const auto asc = archive.find("asc");
    if (asc == archive.end() || !asc->is_array() || asc->size() != 2)
        return std::nullopt;
    for (const auto& b : *asc)
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
            return std::nullopt;
    QVLiveAudioConfiguration c;
    c.m_numberOfChannels = archive["numberOfChannels"].get<uint64_t>();
    c.m_audioSampleRate = archive["audioSampleRate"].get<uint64_t>();
    c.m_audioBitrate = archive["audioBitrate"].get<uint64_t>();
    // The bytes are kept as stored, not rebuilt from the rate and channels.
    c.m_asc = {static_cast<uint8_t>((*asc)[0].get<uint64_t>()),
               static_cast<uint8_t>((*asc)[1].get<uint64_t>())};
    // Zero here, not the member default of 13.
    c.m_sessionCategoryOption = 0;
    return c;
}

bool QVLiveAudioConfiguration::operator==(const QVLiveAudioConfiguration& other) const {
    return this == &other ||
           (m_numberOfChannels == other.m_numberOfChannels && m_audioBitrate == other.m_audioBitrate &&
            m_asc == other.m_asc && m_audioSampleRate == other.m_audioSampleRate);
}

size_t QVLiveAudioConfiguration::hash() const {
    std::hash<uint64_t> h;
    // Hashes the same fields operator== compares, so equal values hash equal.
    return h(m_numberOfChannels) ^ h(m_audioSampleRate) ^ std::hash<uint32_t>()(m_asc[0] << 8 | m_asc[1]) ^
           h(m_audioBitrate);
}

std::string QVLiveAudioConfiguration::description() const {
    // snprintf cuts the text at 255 characters.
    char text[256];
    std::snprintf(text, sizeof text,
                  "<QVLiveAudioConfiguration: %p> numberOfChannels:%zi audioSampleRate:%zi audioBitrate:%zi "
                  "audioHeader:<%02x%02x>",
                  static_cast<const void*>(this), static_cast<ssize_t>(m_numberOfChannels),
                  static_cast<ssize_t>(m_audioSampleRate), static_cast<ssize_t>(m_audioBitrate), m_asc[0],
                  m_asc[1]);
    return text;
}
