/*
 * Tests the AAC decoder against the faad command line. Once per suite, it has ffmpeg encode a
 * two-second stereo tone to ADTS, has faad decode it to reference PCM, and splits the file into
 * single frames. The tests compare the decoded PCM byte for byte with the reference, check packets
 * holding several frames and resampling, use a stub for a frame that consumes nothing, and feed in
 * malformed input.
 */
#include <gtest/gtest.h>

#include <neaacdec.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/audio/aac_decoder.h"
#include "core/media/codec/codec_test_util.h"
#include "testing/peer_process.h"

namespace {

// The 13-bit frame length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits of byte
// 5: bytes 0x01, 0x20, 0x40 give 2048 + 256 + 2 = 2306. Splitting stops at the first missing sync,
// a length under the 7-byte header, or a frame running past the file.
std::vector<std::vector<uint8_t>> AdtsFrames(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (pos + 7 <= file.size() && file[pos] == 0xFF && (file[pos + 1] & 0xF0) == 0xF0) {
        const size_t len =
            (static_cast<size_t>(file[pos + 3] & 3) << 11) | (file[pos + 4] << 3) | (file[pos + 5] >> 5);
        if (len < 7 || pos + len > file.size())
            break;
        frames.emplace_back(file.begin() + static_cast<long>(pos),
                            file.begin() + static_cast<long>(pos + len));
        pos += len;
    }
    return frames;
}

// 2 s of a stereo tone encoded by ffmpeg as ADTS AAC, and faad's PCM of it.
class AacDecodeTest : public ::testing::Test {
protected:
    // s_ok is false if either command fails; SetUp then stops every test.
    static void SetUpTestSuite() {
        s_dir = qvtest::MakeTempDir("codec_aac");
        s_ok = codectest::Run(
                   "ffmpeg -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 -ar 44100 -c:a aac -b:a 128k " +
                   s_dir + "/clip.aac") &&
               codectest::Run("faad -q -f 2 -b 1 -o " + s_dir + "/ref.raw " + s_dir + "/clip.aac");
        s_frames = AdtsFrames(codectest::ReadFile(s_dir + "/clip.aac"));
        s_ref = codectest::ReadFile(s_dir + "/ref.raw");
    }
    static void TearDownTestSuite() { qvtest::RemoveTree(s_dir); }
    // Tests index frames up to s_frames[7], so a working fixture needs well over that many.
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "ffmpeg or faad could not make the fixtures";
        ASSERT_GT(s_frames.size(), 50u);
    }

    static std::string s_dir;
    static bool s_ok;
    static std::vector<std::vector<uint8_t>> s_frames;
    static std::vector<uint8_t> s_ref;
};
std::string AacDecodeTest::s_dir;
bool AacDecodeTest::s_ok = false;
std::vector<std::vector<uint8_t>> AacDecodeTest::s_frames;
std::vector<uint8_t> AacDecodeTest::s_ref;

// Each frame is decoded alone. Frames that return failure add nothing, just as faad gives nothing
// for them. The target format matches the clip, so no resampler is used and the bytes must match
// exactly.
TEST_F(AacDecodeTest, PcmEqualsTheFaadCommandLine) {
    IUniAudioDecoder* dec = CreateUniAudioDecode(0, 44100, 2);
    ASSERT_EQ(0, dec->GetDecodeType());
    std::vector<uint8_t> pcm;
    int loud = 0;
    for (auto& f : s_frames) {
        unsigned char* out = nullptr;
        unsigned int len = 0;
        unsigned short level = 0;
        if (dec->Decode(f.data(), static_cast<int>(f.size()), out, len, level) == 0)
            pcm.insert(pcm.end(), out, out + len);
        loud = std::max<int>(loud, level);
    }
    EXPECT_EQ(0, DestroyUniAudioDecode(dec));
    ASSERT_EQ(s_ref.size(), pcm.size());
    EXPECT_TRUE(pcm == s_ref);
    EXPECT_GT(loud, 0);
}

// Frame 0 opens the decoder but yields no samples. Frames 1 to 3 in one packet then give 3 × 1024
// frames × 4 bytes = 12288 bytes, which match the start of the reference.
TEST_F(AacDecodeTest, SeveralFramesInOnePacketAndResamplingTo48k) {
    // FAAD2 gives no samples for the first frame (as faad's own output shows).
    std::vector<uint8_t> packet;
    for (int i = 1; i < 4; ++i)
        packet.insert(packet.end(), s_frames[i].begin(), s_frames[i].end());
    CUniAacCodec same(44100, 2);
    unsigned char* out = nullptr;
    unsigned int len = 0;
    unsigned short level = 0;
    EXPECT_EQ(RV_ERROR_FAILURE,
              same.Decode(s_frames[0].data(), static_cast<int>(s_frames[0].size()), out, len, level));
    EXPECT_EQ(0u, len);
    ASSERT_EQ(0, same.Decode(packet.data(), static_cast<int>(packet.size()), out, len, level));
    EXPECT_EQ(3u * 1024 * 4, len);
    EXPECT_EQ(0, memcmp(out, s_ref.data(), len));

    // Mono at 48 kHz: len / 2 is the number of output frames, about 3072 × 48000 / 44100 ≈ 3343.7.
    CUniAacCodec mono48(48000, 1);
    mono48.Decode(s_frames[0].data(), static_cast<int>(s_frames[0].size()), out, len, level);
    ASSERT_EQ(0, mono48.Decode(packet.data(), static_cast<int>(packet.size()), out, len, level));
    // 3072 frames at 44.1 kHz are about 3343 at 48 kHz, less the filter's start-up delay.
    EXPECT_NEAR(3072.0 * 48000 / 44100, len / 2.0, 40.0);
}

// FAAD2 reporting a frame that consumed nothing, without an error.
class StuckAacCodec : public CUniAacCodec {
public:
    StuckAacCodec() : CUniAacCodec(44100, 2) {}
    int calls = 0;

protected:
    // A zeroed info has error 0 and bytesconsumed 0. Open still runs the real FAAD2 on the frame's
    // ADTS header, and then the loop must stop after this single call.
    void* DecodeOne(NeAACDecFrameInfo& info, unsigned char*, unsigned long) override {
        ++calls;
        memset(&info, 0, sizeof(info));
        return nullptr;
    }
};

TEST_F(AacDecodeTest, FrameConsumingNothingEndsThePacket) {
    StuckAacCodec dec;
    unsigned char* out = nullptr;
    unsigned int len = 0;
    unsigned short level = 0;
    EXPECT_EQ(RV_ERROR_FAILURE,
              dec.Decode(s_frames[0].data(), static_cast<int>(s_frames[0].size()), out, len, level));
    EXPECT_EQ(1, dec.calls);
    EXPECT_EQ(0u, len);
}

// The fixed seed makes the random cases repeat the same way on every run.
TEST_F(AacDecodeTest, GarbageNeverCrashesAndTheDecoderStaysUsable) {
    std::mt19937 rng(99);
    auto random = [&rng](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    };
    std::vector<uint8_t> lengthBeyond = s_frames[1];
    // These bits set the length field to at least (3 << 11) | (0xFF << 3) = 8184, far beyond the
    // packet.
    lengthBeyond[3] |= 3; // frame length field far beyond the packet
    lengthBeyond[4] = 0xFF;
    // 0xFF 0xF1 passes Open's sync test, so noise reaches FAAD2 as a frame.
    std::vector<uint8_t> adtsNoise = {0xFF, 0xF1, 0x50, 0x80};
    auto noise = random(400);
    adtsNoise.insert(adtsNoise.end(), noise.begin(), noise.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool openFirst;
    } cases[] = {
        {"random bytes to a closed decoder", random(300), false},
        {"random bytes", random(700), true},
        {"ADTS header then noise", adtsNoise, true},
        {"truncated frame", std::vector<uint8_t>(s_frames[1].begin(), s_frames[1].begin() + 20), true},
        {"length beyond the packet", lengthBeyond, true},
        {"one byte", {0xFF}, true},
    };
    for (const auto& c : cases) {
        CUniAacCodec dec(44100, 2);
        unsigned char* out = nullptr;
        unsigned int len = 0;
        unsigned short level = 0;
        if (c.openFirst)
            dec.Decode(s_frames[0].data(), static_cast<int>(s_frames[0].size()), out, len, level);
        std::vector<uint8_t> p = c.packet;
        const int rv = dec.Decode(p.data(), static_cast<int>(p.size()), out, len, level);
        // A failed call must report no PCM; a successful one may return any amount.
        if (rv != 0) {
            EXPECT_EQ(0u, len) << c.name;
        }
        // Frames 2 to 7 must still decode at least once, either on the opened decoder or after a
        // fresh Open.
        int good = 0;
        for (size_t i = 2; i < 8; ++i)
            good +=
                dec.Decode(s_frames[i].data(), static_cast<int>(s_frames[i].size()), out, len, level) == 0;
        EXPECT_GT(good, 0) << c.name;
    }
    EXPECT_EQ(nullptr, CreateUniAudioDecode(2, 44100, 2));
    EXPECT_EQ(-1, DestroyUniAudioDecode(nullptr));
}

} // namespace
