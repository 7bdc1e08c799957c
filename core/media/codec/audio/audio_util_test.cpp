/*
 * Exercises the PCM helpers and the resampler. One level table is checked through all four level
 * functions. The mixer is checked in both modes, together with the gain that all mixers share. The
 * tests also cover how the append buffer grows, and the resampler's channel mixing, its long-run
 * rate ratio and the arguments it refuses. Tests that change the gain set it back to 1.0 at the
 * end, since every mixer in the process reads it and a later test would otherwise start from a
 * lowered value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/audio/audio_resample.h"
#include "core/media/codec/audio/audio_util.h"

namespace {

// Each case places one sample between two zeros so it is the peak. The table pins the steps, e.g.
// 999 gives 0, 1000 gives 1, and 22000 and above give 9. Negatives count by magnitude, so -1000
// gives 1 and -32768 gives 9.
TEST(AudioLevels, PeakTable) {
    const struct {
        int peak, level;
    } cases[] = {{0, 0},     {999, 0},   {1000, 1},  {2500, 2},   {3999, 3},  {4000, 4},  {5999, 4},
                 {6000, 5},  {9999, 5},  {10000, 6}, {14999, 6},  {15000, 7}, {18999, 7}, {19000, 8},
                 {21999, 8}, {22000, 9}, {32767, 9}, {-32768, 9}, {-1000, 1}};
    for (const auto& c : cases) {
        // sizeof(s) is 6 bytes, which GetLevelBySample reads as 3 samples; GetVolumeLevel instead
        // takes the sample count 3, and CalcFrameEnergy with 16 bits returns the plain level
        // rather than ten times it.
        int16_t s[3] = {0, static_cast<int16_t>(c.peak), 0};
        EXPECT_EQ(c.level, CodecUtil::GetLevelBySample(s, sizeof(s))) << c.peak;
        EXPECT_EQ(c.level * 10, CodecUtil::GetVolumeLevel(s, 3)) << c.peak;
        EXPECT_EQ(c.level * 10, CDecodeUtil::GetVolumeLevel(s, 3)) << c.peak;
        EXPECT_EQ(c.level, CodecUtil::CalcFrameEnergy(reinterpret_cast<unsigned char*>(s), sizeof(s), 16));
    }
    int16_t loud = 30000;
    // One byte is under the two-byte minimum, so even a loud sample reads as level 0.
    EXPECT_EQ(0, CodecUtil::GetLevelBySample(&loud, 1));
    EXPECT_EQ(0, CodecUtil::GetLevelBySample(nullptr, 10));
    EXPECT_EQ(0, CodecUtil::GetVolumeLevel(&loud, 0));
    // An odd byte count ignores the last byte.
    uint8_t odd[3] = {0x10, 0x27, 0x7F}; // 10000, then a lone byte
    // Three bytes make 3/2 = 1 sample, read from the first two bytes on a little-endian host, so
    // the value 10000 alone decides and the level is 6.
    EXPECT_EQ(6, CodecUtil::GetLevelBySample(odd, 3));
    uint8_t bytes8[4] = {20, 20, 20, 20}; // sqrt(1600) / 20 = 2
    EXPECT_EQ(2, CodecUtil::CalcFrameEnergy(bytes8, 4, 8));
}

TEST(AudioMix, EightBitWrapsAndSixteenBitClipsWithRecoveringGain) {
    CodecUtil mixer;
    CodecUtil::SetGain(1.0);
    uint8_t a8[2] = {200, 128}, b8[2] = {200, 10};
    // 8-bit samples sit around 128. Here 200 and 200 are each 72 above it, and 128 + 144 = 272
    // wraps to 16. 128 is silence, so mixing it with 10 leaves 10.
    unsigned char* m = mixer.AudioMix(a8, b8, 2, 8);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(16, m[0]);
    EXPECT_EQ(10, m[1]);

    int16_t a[3] = {1000, -2000, 30000}, b[3] = {2000, -3000, 30000};
    m = mixer.AudioMix(reinterpret_cast<uint8_t*>(a), reinterpret_cast<uint8_t*>(b), 6, 16);
    int16_t out[3];
    memcpy(out, m, 6);
    // The gain is still 1.0 for the first two samples, so their plain sums come out unscaled.
    EXPECT_EQ(3000, out[0]);
    EXPECT_EQ(-5000, out[1]);
    EXPECT_EQ(32767, out[2]);
    // 30000 + 30000 = 60000 clips to 32767, which drops the gain to 32767/60000 (about 0.546).
    // That sample's recovery step of 1/32 of the distance to 1 then lifts it to about 0.560, and
    // the one silent sample below adds exactly one more step.
    const double g = 32767.0 / 60000;
    EXPECT_DOUBLE_EQ(g + (1 - g) * 0.03125, CodecUtil::GetGain());
    int16_t z[1] = {0};
    mixer.AudioMix(reinterpret_cast<uint8_t*>(z), reinterpret_cast<uint8_t*>(z), 2, 16);
    const double g1 = g + (1 - g) * 0.03125;
    EXPECT_DOUBLE_EQ(g1 + (1 - g1) * 0.03125, CodecUtil::GetGain());
    EXPECT_EQ(nullptr, mixer.AudioMix(a8, b8, 2, 24));
    CodecUtil::SetGain(1.0);
}

// Each thread owns its mixer, but both clip on every 30000 + 30000 sample and update the one
// shared gain; only the range (0, 1] is checked.
TEST(AudioMix, GainIsSharedSafelyAcrossThreads) {
    CodecUtil::SetGain(1.0);
    std::vector<int16_t> loud(2048, 30000);
    auto run = [&loud] {
        CodecUtil mixer;
        for (int i = 0; i < 50; ++i)
            mixer.AudioMix(reinterpret_cast<uint8_t*>(loud.data()), reinterpret_cast<uint8_t*>(loud.data()),
                           static_cast<int>(loud.size() * 2), 16);
    };
    std::thread t1(run), t2(run);
    t1.join();
    t2.join();
    EXPECT_GT(CodecUtil::GetGain(), 0.0);
    EXPECT_LE(CodecUtil::GetGain(), 1.0);
    CodecUtil::SetGain(1.0);
}

// Capacity is the needed length plus 100 bytes of slack. Ten bytes from nothing gives 110. A total
// of 20 still fits, so the same buffer comes back. A total of 220 does not fit, so a new 320-byte
// buffer holds the old bytes followed by the new ones.
TEST(AudioAppend, BufferGrowsWithSlack) {
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int len = 0, cap = 0;
    unsigned char* b = CDecodeUtil::AppendBuffer(nullptr, 0, 0, data, 10, len, cap);
    EXPECT_EQ(10, len);
    EXPECT_EQ(110, cap);
    unsigned char* same = CDecodeUtil::AppendBuffer(b, cap, len, data, 10, len, cap);
    EXPECT_EQ(b, same);
    EXPECT_EQ(20, len);
    std::vector<uint8_t> big(200, 7);
    unsigned char* grown = CDecodeUtil::AppendBuffer(same, cap, len, big.data(), 200, len, cap);
    EXPECT_NE(same, grown);
    EXPECT_EQ(220, len);
    EXPECT_EQ(320, cap);
    EXPECT_EQ(0, memcmp(grown, data, 10));
    EXPECT_EQ(7, grown[219]);
    // Once the returned buffer differs, both the old and the new one belong to the caller.
    CDecodeUtil::ReleaseBuffer(same);
    CDecodeUtil::ReleaseBuffer(grown);
}

// With equal rates, stereo to mono averages (1000 + 3000) / 2 = 2000, mono to stereo copies the
// sample into both channels, and stereo to stereo passes samples through.
TEST(AudioResample, OutputLengthsAndChannelMixing) {
    struct Case {
        const char* name;
        int inCh, inRate, outCh, outRate;
        int16_t left, right; // constant input (right unused for mono)
        int16_t outLeft, outRight;
    } cases[] = {
        {"stereo to mono averages", 2, 16000, 1, 16000, 1000, 3000, 2000, 0},
        {"mono to stereo copies", 1, 16000, 2, 16000, 1200, 0, 1200, 1200},
        {"stereo passes through", 2, 44100, 2, 44100, -500, 700, -500, 700},
    };
    for (const auto& c : cases) {
        IAudioResample* r = CreateAudioResample();
        ASSERT_EQ(0, r->Init(c.outCh, 16, c.outRate, c.inCh, 16, c.inRate)) << c.name;
        std::vector<int16_t> in(static_cast<size_t>(1000 * c.inCh));
        // Interleaved stereo puts the right channel at odd indices.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (c.inCh == 2 && i % 2) ? c.right : c.left;
        unsigned char* out = nullptr;
        int outLen = 0;
        ASSERT_EQ(0, r->ReSample(reinterpret_cast<unsigned char*>(in.data()), static_cast<int>(in.size() * 2),
                                 out, outLen));
        EXPECT_EQ(1000 * 2 * c.outCh, outLen) << c.name;
        int16_t first[2];
        // Reads frame 100 (200 × outCh bytes in), away from the edges, and allows 1 of rounding.
        memcpy(first, out + 200 * c.outCh, 2 * c.outCh);
        EXPECT_NEAR(c.outLeft, first[0], 1) << c.name;
        if (c.outCh == 2) {
            EXPECT_NEAR(c.outRight, first[1], 1) << c.name;
        }
        DestoryAudioResample(r);
    }
}

// Twenty calls of 1024 frames should yield about 20 × 1024 × outRate / inRate frames, e.g. 22291
// for 44100 to 48000. The tolerance is 64 frames, so losing more than about three frames per call
// would fail.
TEST(AudioResample, RateConversionKeepsTheRatioOverManyCalls) {
    const struct {
        int inRate, outRate, inCh, outCh;
    } cases[] = {{44100, 48000, 2, 2}, {16000, 48000, 1, 2}, {48000, 16000, 2, 1}, {22050, 44100, 1, 1}};
    for (const auto& c : cases) {
        CZkAudioConvert r;
        ASSERT_EQ(0, r.Init(c.outCh, 16, c.outRate, c.inCh, 16, c.inRate));
        std::vector<int16_t> in(static_cast<size_t>(1024 * c.inCh), 100);
        long long produced = 0;
        for (int i = 0; i < 20; ++i) {
            unsigned char* out = nullptr;
            int outLen = 0;
            ASSERT_EQ(0, r.ReSample(reinterpret_cast<unsigned char*>(in.data()),
                                    static_cast<int>(in.size() * 2), out, outLen));
            // outLen is in bytes; dividing by 2 × outCh bytes per frame gives frames.
            produced += outLen / (2 * c.outCh);
        }
        const double expect = 20.0 * 1024 * c.outRate / c.inRate;
        EXPECT_NEAR(expect, double(produced), 64.0) << c.inRate << "->" << c.outRate;
    }
}

// ReSample before Init, negative channel or bit counts, and inputs of zero bytes or 3 bytes (under
// one 4-byte stereo frame) are refused, while destroying null returns 0.
TEST(AudioResample, BadArgumentsAreRefused) {
    CZkAudioConvert r;
    unsigned char* out = nullptr;
    int outLen = 0;
    int16_t s[4] = {};
    EXPECT_EQ(RV_ERROR_FAILURE,
              r.ReSample(reinterpret_cast<unsigned char*>(s), 8, out, outLen)); // before Init
    EXPECT_EQ(RV_ERROR_FAILURE, r.Init(-1, 16, 48000, 2, 16, 44100));
    EXPECT_EQ(RV_ERROR_FAILURE, r.Init(2, 16, 48000, 2, -16, 44100));
    ASSERT_EQ(0, r.Init(2, 16, 48000, 2, 16, 44100));
    EXPECT_EQ(RV_ERROR_FAILURE, r.ReSample(reinterpret_cast<unsigned char*>(s), 0, out, outLen));
    EXPECT_EQ(RV_ERROR_FAILURE,
              r.ReSample(reinterpret_cast<unsigned char*>(s), 3, out, outLen)); // under one frame
    EXPECT_EQ(0, DestoryAudioResample(nullptr));
}

} // namespace
