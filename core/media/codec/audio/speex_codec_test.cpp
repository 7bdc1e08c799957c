/*
 * Checks the Speex decoder against ffmpeg's libspeex on packets of several frames. It also
 * round-trips a 440 Hz tone through the encoder and decoder, and feeds the decoder random and
 * constant packets. The first test needs ffmpeg with libspeex on the path. Quality is judged with
 * Snr after aligning for the codec's delay, since Speex output lags its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/audio/speex_decoder.h"
#include "core/media/codec/audio/speex_encoder.h"
#include "core/media/codec/codec_test_util.h"
#include "testing/peer_process.h"

namespace {

// Speex payloads of the FLV audio tags (codec 11).
std::vector<std::vector<uint8_t>> SpeexPackets(const std::string& flv) {
    // Keeps audio tags (type 8) whose first body byte has 11 in its high nibble, and drops that
    // byte so only the Speex bits remain.
    std::vector<std::vector<uint8_t>> out;
    for (const auto& t : codectest::ReadFlvTags(codectest::ReadFile(flv)))
        if (t.type == 8 && t.body.size() > 1 && (t.body[0] >> 4) == 11)
            out.emplace_back(t.body.begin() + 1, t.body.end());
    return out;
}

// The amplitude of 8000 keeps the peak within 6000..9999, which the level table maps to 5, so the
// decoder reports 50.
std::vector<int16_t> Tone(int samples) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    return pcm;
}

double Snr(const int16_t* ref, const int16_t* got, size_t n) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    // The +1 keeps identical inputs from dividing by zero; e.g. an error energy of 1/1000 of the
    // signal gives 30 dB.
    return 10 * std::log10(sig / (err + 1));
}

TEST(SpeexCodec, MultiFramePacketsFromFfmpegDecodeLikeFfmpegLibspeex) {
    const std::string dir = qvtest::MakeTempDir("codec_speex");
    // 8 frames a packet: more than the six the decoder first makes room for.
    ASSERT_TRUE(
        codectest::Run("ffmpeg -y -f lavfi -i sine=frequency=300:duration=2:sample_rate=16000 -ac 1 -c:a "
                       "libspeex -frames_per_packet 8 " +
                       dir + "/clip.flv"));
    ASSERT_TRUE(
        codectest::Run("ffmpeg -y -c:a libspeex -i " + dir + "/clip.flv -f s16le " + dir + "/ref.raw"));
    auto packets = SpeexPackets(dir + "/clip.flv");
    auto refBytes = codectest::ReadFile(dir + "/ref.raw");
    qvtest::RemoveTree(dir);
    ASSERT_GT(packets.size(), 3u);

    IUniAudioDecoder* dec = CreateUniAudioDecode(1, 16000, 1);
    ASSERT_EQ(1, dec->GetDecodeType());
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < packets.size(); ++i) {
        auto& p = packets[i];
        unsigned char* out = nullptr;
        unsigned int len = 0;
        unsigned short level = 0;
        ASSERT_EQ(0, dec->Decode(p.data(), static_cast<int>(p.size()), out, len, level));
        if (i + 1 < packets.size()) {
            // Eight 320-sample frames of 2 bytes make 5120 bytes per full packet. The resampler
            // runs from 16 kHz mono to 16 kHz mono, so the length is unchanged.
            EXPECT_EQ(8u * 640, len) << "packet " << i; // the last one carries what was left
        }
        pcm.insert(pcm.end(), out, out + len);
    }
    EXPECT_EQ(0, DestroyUniAudioDecode(dec));
    // ffmpeg trims the encoder's start-up delay; compare the overlap after aligning on it.
    ASSERT_GE(pcm.size(), refBytes.size());
    // The decoded output keeps the start-up samples that ffmpeg trimmed, so the reference is
    // aligned with its end and the surplus at the front is skipped.
    const size_t skip = pcm.size() - refBytes.size();
    const size_t n = refBytes.size() / 2;
    std::vector<int16_t> a(n), b(n);
    memcpy(a.data(), refBytes.data(), n * 2);
    memcpy(b.data(), pcm.data() + skip, n * 2);
    EXPECT_GT(Snr(a.data(), b.data(), n), 30.0);
}

TEST(SpeexCodec, RoundTripThroughTheKitsEncoderAndDecoder) {
    AudioEncoder* enc = CreateAudioEncode(0, 16000, 16, 1);
    ASSERT_NE(nullptr, enc);
    EXPECT_STREQ("speex", enc->GetEncodeType());
    IUniAudioDecoder* dec = CreateUniAudioDecode(1, 16000, 1);
    // 40 frames of 320 samples; each of the 20 calls encodes 640 samples (1280 bytes, two frames)
    // into one packet.
    auto tone = Tone(320 * 40);
    std::vector<int16_t> decoded;
    for (int i = 0; i < 20; ++i) {
        unsigned char* packet = nullptr;
        unsigned int packetLen = 0;
        ASSERT_EQ(0, enc->EncodeFrame(reinterpret_cast<unsigned char*>(tone.data() + i * 640), 1280, packet,
                                      packetLen));
        unsigned char* out = nullptr;
        unsigned int len = 0;
        unsigned short level = 0;
        ASSERT_EQ(0, dec->Decode(packet, static_cast<int>(packetLen), out, len, level));
        ASSERT_EQ(1280u, len) << "two frames in one packet";
        EXPECT_EQ(50, level); // peak near 8000
        const size_t at = decoded.size();
        decoded.resize(at + 640);
        memcpy(decoded.data() + at, out, 1280);
    }
    // Speex wideband delays by its look-ahead; align on the best lag before comparing.
    double best = -100;
    // Skips the first 1000 samples and tries lags 0..399 over 8000 samples; the farthest read,
    // 1000 + 399 + 8000, stays inside the 12800 decoded.
    for (int lag = 0; lag < 400; ++lag)
        best = std::max(best, Snr(tone.data() + 1000, decoded.data() + 1000 + lag, 8000));
    EXPECT_GT(best, 10.0);
    unsigned char* packet = nullptr;
    unsigned int packetLen = 0;
    // 1000 bytes is not a whole number of 640-byte frames.
    EXPECT_EQ(RV_ERROR_INVALID_ARG,
              enc->EncodeFrame(reinterpret_cast<unsigned char*>(tone.data()), 1000, packet, packetLen));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, enc->EncodeFrame(nullptr, 640, packet, packetLen));
    DestroyAudioEncode(enc);
    DestroyUniAudioDecode(dec);
    // Kind 1 has no encoder; destroying null does nothing.
    EXPECT_EQ(nullptr, CreateAudioEncode(1, 16000, 16, 1));
    DestroyAudioEncode(nullptr);
}

TEST(SpeexCodec, GarbageNeverCrashesAndShortPacketsLeaveTheDecoderClosed) {
    // A fixed seed keeps the packets the same on every run.
    std::mt19937 rng(7);
    auto random = [&rng](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    };
    CUniSpeexCodec dec(16000, 1);
    unsigned char* out = nullptr;
    unsigned int len = 0;
    unsigned short level = 0;
    uint8_t nine[9] = {};
    // Nine bytes fall under the ten-byte minimum, which is checked before the Speex state is made,
    // so the decoder stays closed.
    EXPECT_EQ(RV_ERROR_FAILURE, dec.Decode(nine, 9, out, len, level));
    EXPECT_FALSE(dec.IsOpen());

    // A long packet of many tiny frames: the buffer grows instead of overflowing.
    std::vector<uint8_t> manyFrames(4000, 0x00);
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
    } cases[] = {{"random", random(60)},
                 {"long random", random(5000)},
                 {"all ones", std::vector<uint8_t>(200, 0xFF)},
                 {"all zeros", manyFrames}};
    // Whatever Speex makes of the bytes, success must mean whole 640-byte frames, and failure must
    // leave the length at 0.
    for (const auto& c : cases) {
        // Copied because Decode takes a non-const pointer.
        std::vector<uint8_t> p = c.packet;
        const int rv = dec.Decode(p.data(), static_cast<int>(p.size()), out, len, level);
        if (rv == 0) {
            EXPECT_EQ(0u, len % 640) << c.name;
        } else {
            EXPECT_EQ(0u, len) << c.name;
        }
    }
}

} // namespace
