#include "core/media/framing/aac_config.h"

namespace {

constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int kAdtsHeaderLen = 7;
constexpr int kMaxAdtsFrame = 0x1FFF; // the 13-bit frame length field

} // namespace

int FindSRIndex(int rate) {
    for (int i = 0; i < 13; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return 15;
}

int FindCHIndex(int channels) {
    for (int i = 1; i < 8; ++i)
        if (kChannels[i] == channels)
            return i;
    return 15;
}

int AacSampleRate(int index) {
    return index >= 0 && index < 16 ? kSampleRates[index] : 0;
}

extern "C" int GetAdtsFromDecInfo(unsigned char* adts, int* adtsLen, const unsigned char* config,
                                  int configLen, int frameLen) {
    if (!adts || !adtsLen || !config || *adtsLen < kAdtsHeaderLen || frameLen < 0)
        return 0;
    if (configLen != 2 && configLen != 5)
        return 0;
    const int objectType = config[0] >> 3;
    const int srIndex = ((config[0] & 0x07) << 1) | (config[1] >> 7);
    const int chConfig = (config[1] >> 3) & 0x0F;
    const int total = frameLen + kAdtsHeaderLen;
    // A header must describe something a decoder can use: a known rate, a
    // profile that fits the 2-bit field, a length that fits 13 bits.
    if (srIndex > 12 || total > kMaxAdtsFrame)
        return 0;
    if (configLen == 2) {
        if (objectType < 1 || objectType > 4)
            return 0;
        adts[0] = 0xFF;
        adts[1] = 0xF1; // sync, MPEG-4, layer 0, no CRC
        adts[2] =
            static_cast<unsigned char>(((objectType - 1) & 3) << 6 | srIndex << 2 | ((chConfig >> 2) & 1));
        adts[3] = static_cast<unsigned char>((chConfig & 3) << 6 | ((total >> 11) & 3));
    } else {
        const int channels = kChannels[chConfig >= 7 ? 7 : chConfig];
        *adtsLen = kAdtsHeaderLen;
        adts[0] = 0xFF;
        adts[1] = 0xF9; // sync, MPEG-2, layer 0, no CRC
        adts[2] = static_cast<unsigned char>(0x40 | srIndex << 2 | ((channels >> 2) & 1));
        adts[3] = static_cast<unsigned char>((channels & 3) << 6 | ((total >> 11) & 3));
    }
    adts[4] = static_cast<unsigned char>((total >> 3) & 0xFF);
    adts[5] = static_cast<unsigned char>(((total & 7) << 5) | 0x1F);
    adts[6] = 0xFC; // buffer fullness 0x7FF (variable rate), one raw data block
    return 1;
}

extern "C" int GetAACConfigureFromAdts(const unsigned char* adts, int adtsLen, unsigned char* config,
                                       int* configLen) {
    if (!adts || !config || !configLen || adtsLen < kAdtsHeaderLen || *configLen < 5)
        return 0;
    if (adts[0] != 0xFF || (adts[1] & 0xF0) != 0xF0)
        return 0; // not an ADTS header
    const int srIndex = (adts[2] >> 2) & 0x0F;
    const int chConfig = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    if (chConfig == 7 || srIndex > 12)
        return 0;
    config[0] = static_cast<unsigned char>(0x10 | srIndex >> 1); // object type 2, AAC LC
    config[1] = static_cast<unsigned char>((srIndex & 1) << 7 | chConfig << 3);
    if ((adts[1] & 0x08) == 0) {
        *configLen = 2;
        return 1;
    }
    // MPEG-2 ADTS is taken as AAC with SBR at twice the rate.
    config[2] = 0x56;
    config[3] = 0xE5;
    config[4] = static_cast<unsigned char>(0x80 | FindSRIndex(kSampleRates[srIndex] * 2) << 3);
    *configLen = 5;
    return 1;
}
