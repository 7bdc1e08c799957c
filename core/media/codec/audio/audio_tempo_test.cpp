/*
 * Tests CAudioTempo on generated sine tones. Each test runs samples through the stage block by
 * block, the way a player does. Output length must shrink by the tempo factor, and the
 * zero-crossing rate, which reflects pitch, must stay the same; when ffmpeg is present, both are
 * also checked against its atempo filter. A second test checks set-up errors and Clear.
 */
#include "core/media/codec/audio/audio_tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/codec_test_util.h"

namespace {

// Amplitude 12000, with the same value in every channel of a frame.
std::vector<int16_t> Sine(int rate, int channels, double seconds, double hz) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return pcm;
}

// Sign changes per second of the first channel, over the middle of the signal
// (the stage's start and end are ramps).
double CrossingsPerSecond(const std::vector<int16_t>& pcm, int rate, int channels) {
    // A 440 Hz sine crosses zero 880 times a second; only the middle 80 % of frames is counted.
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    const size_t from = frames / 10;
    const size_t to = frames - frames / 10;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const int a = pcm[(i - 1) * static_cast<size_t>(channels)];
        const int b = pcm[i * static_cast<size_t>(channels)];
        if ((a < 0) != (b < 0))
            ++crossings;
    }
    // Crossings are divided by the number of adjacent pairs checked, then scaled by the rate.
    return crossings * static_cast<double>(rate) / static_cast<double>(to - from - 1);
}

// Runs the stage the way a player does: one decoded block at a time, each
// followed by every frame the stage has ready, received into a block of the
// same size.
std::vector<int16_t> ThroughStage(const std::vector<int16_t>& in, int rate, int channels, float factor,
                                  std::vector<unsigned>* blockFrames) {
    CAudioTempo tempo;
    EXPECT_EQ(RV_OK, tempo.Init(rate, channels));
    EXPECT_EQ(RV_OK, tempo.SetTempo(factor));
    const unsigned block = 1024;
    std::vector<int16_t> out;
    std::vector<int16_t> buf(block * static_cast<unsigned>(channels));
    const size_t frames = in.size() / static_cast<size_t>(channels);
    // The last block may be short; Receive is asked for at most n frames, so no output block
    // exceeds 1024.
    for (size_t at = 0; at < frames; at += block) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(block, frames - at));
        EXPECT_EQ(RV_OK, tempo.Put(in.data() + at * static_cast<size_t>(channels), n));
        // Drains everything ready before the next Put, stopping when Receive gives 0.
        while (unsigned got = tempo.Receive(buf.data(), n)) {
            if (blockFrames)
                blockFrames->push_back(got);
            out.insert(out.end(), buf.begin(), buf.begin() + got * static_cast<unsigned>(channels));
        }
    }
    return out;
}

TEST(AudioTempo, SpeedsKeepThePitchAndShortenByTheFactor) {
    const bool haveFfmpeg = codectest::Run("ffmpeg -version");
    const struct { int rate, channels; } formats[] = {{16000, 1}, {44100, 2}};
    for (const auto& f : formats) {
        const std::vector<int16_t> in = Sine(f.rate, f.channels, 20.0, 440.0);
        for (float factor : {1.25f, 2.0f, 4.0f}) {
            SCOPED_TRACE(std::to_string(f.rate) + "/" + std::to_string(f.channels) + " x" +
                         std::to_string(factor));
            std::vector<unsigned> blocks;
            const std::vector<int16_t> out = ThroughStage(in, f.rate, f.channels, factor, &blocks);
            ASSERT_FALSE(blocks.empty());
            for (unsigned b : blocks)
                ASSERT_LE(b, 1024u);
            // Counted in values: 16 kHz mono for 20 s is 320000 values, so ×2 expects 160000 ± 2
            // %.
            const double expected = static_cast<double>(in.size()) / factor;
            EXPECT_NEAR(static_cast<double>(out.size()), expected, expected * 0.02);
            EXPECT_EQ(0u, out.size() % static_cast<size_t>(f.channels));
            // 880 crossings per second, ± 1 %, means the 440 Hz pitch is kept.
            EXPECT_NEAR(CrossingsPerSecond(out, f.rate, f.channels), 880.0, 8.8);
            if (!haveFfmpeg)
                continue;
            // ffmpeg's atempo on the same samples: the same length and pitch.
            const std::string dir = "/tmp";
            // The process id keeps concurrent runs from sharing files.
            const std::string raw = dir + "/qv-tempo-in-" + std::to_string(getpid()) + ".pcm";
            const std::string ref = dir + "/qv-tempo-ref-" + std::to_string(getpid()) + ".pcm";
            FILE* fp = std::fopen(raw.c_str(), "wb");
            ASSERT_TRUE(fp);
            std::fwrite(in.data(), 2, in.size(), fp);
            std::fclose(fp);
            char filter[64];
            // "%.2f" turns 1.25 into "atempo=1.25".
            std::snprintf(filter, sizeof(filter), "atempo=%.2f", static_cast<double>(factor));
            ASSERT_TRUE(codectest::Run("ffmpeg -v error -y -f s16le -ar " + std::to_string(f.rate) + " -ac " +
                                       std::to_string(f.channels) + " -i " + raw + " -af " + filter +
                                       " -f s16le " + ref));
            const std::vector<uint8_t> refBytes = codectest::ReadFile(ref);
            std::remove(raw.c_str());
            std::remove(ref.c_str());
            std::vector<int16_t> refPcm(refBytes.size() / 2);
            std::memcpy(refPcm.data(), refBytes.data(), refPcm.size() * 2);
            EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(refPcm.size()),
                        static_cast<double>(refPcm.size()) * 0.02);
            EXPECT_NEAR(CrossingsPerSecond(out, f.rate, f.channels),
                        CrossingsPerSecond(refPcm, f.rate, f.channels), 8.8);
        }
    }
}

// Put before Init reports not initialized and Receive gives 0. Three channels, a zero rate, a zero
// tempo and a NaN tempo are each refused.
TEST(AudioTempo, RefusesBadSetUpAndClearDropsTheBuffer) {
    CAudioTempo tempo;
    int16_t s[4] = {};
    EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, tempo.Put(s, 2));
    EXPECT_EQ(0u, tempo.Receive(s, 2));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, tempo.Init(16000, 3));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, tempo.Init(0, 1));
    ASSERT_EQ(RV_OK, tempo.Init(16000, 1));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, tempo.SetTempo(0.0f));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, tempo.SetTempo(std::nanf("")));
    ASSERT_EQ(RV_OK, tempo.SetTempo(2.0f));
    const std::vector<int16_t> in = Sine(16000, 1, 1.0, 440.0);
    ASSERT_EQ(RV_OK, tempo.Put(in.data(), static_cast<unsigned>(in.size())));
    tempo.Clear();
    std::vector<int16_t> out(in.size());
    // After Clear, a whole second of input gives back no frames.
    EXPECT_EQ(0u, tempo.Receive(out.data(), static_cast<unsigned>(out.size())));
}

} // namespace
