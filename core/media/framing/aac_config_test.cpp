// ADTS headers and AudioSpecificConfig: the documented examples, and ffmpeg's
// own ADTS output for the same AAC stream.
#include "core/media/framing/aac_config.h"

#include <gtest/gtest.h>

#include "core/media/media_test_util.h"

using namespace qvmediatest;

namespace {

std::string Adts(const std::string& config, int frameLen) {
    unsigned char h[7];
    int len = 7;
    if (!GetAdtsFromDecInfo(h, &len, reinterpret_cast<const unsigned char*>(config.data()),
                            static_cast<int>(config.size()), frameLen))
        return {};
    return std::string(reinterpret_cast<char*>(h), static_cast<size_t>(len));
}

std::string Config(const std::string& adts) {
    unsigned char c[8];
    int len = 8;
    if (!GetAACConfigureFromAdts(reinterpret_cast<const unsigned char*>(adts.data()),
                                 static_cast<int>(adts.size()), c, &len))
        return {};
    return std::string(reinterpret_cast<char*>(c), static_cast<size_t>(len));
}

TEST(AacConfigTest, HeadersAndConfigsConvertBothWays) {
    const std::string lc("\x12\x10", 2);
    const std::string header("\xFF\xF1\x50\x80\x2F\x5F\xFC", 7);
    EXPECT_EQ(Adts(lc, 371), header);
    EXPECT_EQ(Config(header), lc);
    std::string mpeg2 = header;
    mpeg2[1] = '\xF9';
    EXPECT_EQ(Config(mpeg2), std::string("\x12\x10\x56\xE5\x88", 5));
    // A 5-byte config gives MPEG-2 ADTS, which gives back the 5-byte config.
    EXPECT_EQ(Adts(std::string("\x12\x10\x56\xE5\x88", 5), 371).substr(0, 2), "\xFF\xF9");
    EXPECT_EQ(Config(Adts(std::string("\x12\x10\x56\xE5\x88", 5), 371)),
              std::string("\x12\x10\x56\xE5\x88", 5));
    // Refused: channel configuration 7, no sync word, too short, wrong config
    // length, a frame too long for 13 bits, an escape sampling index.
    std::string ch7 = header;
    ch7[2] = static_cast<char>(ch7[2] | 1);
    ch7[3] = static_cast<char>(ch7[3] | 0xC0);
    EXPECT_EQ(Config(ch7), "");
    EXPECT_EQ(Config(std::string("\x00\xF1\x50\x80\x2F\x5F\xFC", 7)), "");
    EXPECT_EQ(Config(header.substr(0, 6)), "");
    EXPECT_EQ(Adts(std::string("\x12", 1), 10), "");
    EXPECT_EQ(Adts(lc, 8190), "");
    EXPECT_EQ(Adts(std::string("\x17\x90", 2), 10), "");
    EXPECT_EQ(FindSRIndex(44100), 4);
    EXPECT_EQ(FindSRIndex(44000), 15);
    EXPECT_EQ(FindCHIndex(8), 7);
    EXPECT_EQ(FindCHIndex(7), 15);
}

TEST(AacConfigTest, HeadersEqualFfmpegAdtsOutput) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = qvtest::MakeTempDir("aac_config_test");
    for (const auto& [rate, channels] : {std::pair{44100, 1}, std::pair{22050, 2}, std::pair{48000, 2}}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        const std::string flv = dir + "/a.flv", adts = dir + "/a.aac";
        ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=sample_rate=" + std::to_string(rate) +
                          ":duration=1 -c:a aac -ac " + std::to_string(channels) + " -f flv " + flv));
        ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + flv + " -c:a copy -f adts " + adts));
        std::string config;
        std::vector<size_t> frames;
        for (const auto& t : WalkFlv(ReadFile(flv))) {
            if (t.type != 8 || t.payload.size() < 2)
                continue;
            if (t.payload[1] == 0)
                config = t.payload.substr(2);
            else
                frames.push_back(t.payload.size() - 2);
        }
        // ffmpeg's encoder signals "no SBR" explicitly: a 5-byte config whose
        // first two bytes are the plain AAC LC config.
        ASSERT_GE(config.size(), 2u);
        const std::string lc = config.substr(0, 2);
        const std::string ref = ReadFile(adts);
        size_t pos = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_LE(pos + 7, ref.size());
            const std::string header = ref.substr(pos, 7);
            EXPECT_EQ(Adts(lc, static_cast<int>(frames[i])), header) << "frame " << i;
            EXPECT_EQ(Config(header), lc);
            if (config.size() == 5) {
                // The 5-byte form is written as MPEG-2 ADTS; only that bit differs.
                std::string mpeg2 = header;
                mpeg2[1] = '\xF9';
                EXPECT_EQ(Adts(config, static_cast<int>(frames[i])), mpeg2) << "frame " << i;
            }
            pos += 7 + frames[i];
        }
        EXPECT_EQ(pos, ref.size());
    }
    qvtest::RemoveTree(dir);
}

} // namespace
