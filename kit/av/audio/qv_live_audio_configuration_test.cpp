/*
 * Checks the header bytes against worked values, then equality, hashing and the JSON round trip
 * with its rejections, and last that the bytes agree with the extradata ffmpeg's AAC encoder
 * stores.
 */
#include "kit/av/audio/qv_live_audio_configuration.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "kit/av/qv_av_test_util.h"

namespace qv_live_audio_configuration_test {

TEST(QVLiveAudioConfigurationTest, HeaderBytesTable) {
    struct Case {
        const char* name;
        QVLiveAudioConfiguration config;
        uint8_t b0, b1;
    };
    QVLiveAudioConfiguration odd = QVLiveAudioConfiguration::defaultConfiguration();
    // 50000 has no index, so 15 is packed: 0x10 | 7 = 0x17 in byte 0, and the low bit with stereo
    // gives 0x90 in byte 1.
    odd.setAudioSampleRate(50000);
    QVLiveAudioConfiguration mono = QVLiveAudioConfiguration::defaultConfigurationForQuality(2);
    // With one channel, byte 1 becomes 1 << 3 = 0x08.
    mono.setNumberOfChannels(1);
    // Quality 0 is 16 kHz, index 8, so byte 0 is 0x10 | 4 = 0x14; qualities 1 and 9 fall through
    // to 44.1 kHz and give the default's bytes.
    const Case cases[] = {
        {"default", QVLiveAudioConfiguration::defaultConfiguration(), 0x12, 0x10},
        {"quality0", QVLiveAudioConfiguration::defaultConfigurationForQuality(0), 0x14, 0x10},
        {"quality1", QVLiveAudioConfiguration::defaultConfigurationForQuality(1), 0x12, 0x10},
        {"quality3", QVLiveAudioConfiguration::defaultConfigurationForQuality(3), 0x11, 0x90},
        {"quality9", QVLiveAudioConfiguration::defaultConfigurationForQuality(9), 0x12, 0x10},
        {"rate50000", odd, 0x17, 0x90},
        {"mono", mono, 0x12, 0x08},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.config.asc()[0], c.b0) << c.name;
        EXPECT_EQ(c.config.asc()[1], c.b1) << c.name;
    }
    auto d = QVLiveAudioConfiguration::defaultConfiguration();
    EXPECT_EQ(d.numberOfChannels(), 2u);
    EXPECT_EQ(d.audioSampleRate(), 44100u);
    EXPECT_EQ(d.audioBitrate(), 128000u);
    // Two channels times 2048 bytes.
    EXPECT_EQ(d.bufferLength(), 4096u);
    // No factory sets the session option, so the member default stays.
    EXPECT_EQ(d.sessionCategoryOption(), 13u);
    EXPECT_EQ(QVLiveAudioConfiguration::defaultConfigurationForQuality(0).audioBitrate(), 64000u);
    EXPECT_EQ(QVLiveAudioConfiguration::sampleRateIndex(7350), 12);
    EXPECT_EQ(QVLiveAudioConfiguration::sampleRateIndex(50000), 15);
}

TEST(QVLiveAudioConfigurationTest, EqualityHashAndArchive) {
    auto a = QVLiveAudioConfiguration::defaultConfigurationForQuality(3);
    auto b = QVLiveAudioConfiguration::defaultConfigurationForQuality(3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Only the bitrate differs, and the header bytes do not encode it, so this checks that
    // operator== reads it.
    b.setAudioBitrate(96000);
    EXPECT_NE(a, b);

    // Byte 1 is 0x90 here: it must survive the archive as a byte.
    auto archive = a.encodeWithCoder();
    // Dumping and parsing again sends the check through text, where the bytes come back as plain
    // unsigned numbers.
    auto back = QVLiveAudioConfiguration::initWithCoder(nlohmann::json::parse(archive.dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);
    EXPECT_EQ(back->asc()[1], 0x90);
    EXPECT_EQ(back->sessionCategoryOption(), 0u);

    // In order: no asc, a byte over 255, a negative channel count, asc that is not an array, and a
    // top-level array.
    for (const char* bad :
         {R"({"numberOfChannels":2,"audioSampleRate":48000,"audioBitrate":1})",
          R"({"numberOfChannels":2,"audioSampleRate":48000,"audioBitrate":1,"asc":[17,400]})",
          R"({"numberOfChannels":-2,"audioSampleRate":48000,"audioBitrate":1,"asc":[17,144]})",
          R"({"numberOfChannels":2,"audioSampleRate":48000,"audioBitrate":1,"asc":"ab"})", "[]"})
        EXPECT_FALSE(QVLiveAudioConfiguration::initWithCoder(nlohmann::json::parse(bad)).has_value()) << bad;
    EXPECT_NE(a.description().find(" numberOfChannels:2 audioSampleRate:48000 audioBitrate:128000"),
              std::string::npos);
}

// The encoder of ffmpeg writes the same AudioSpecificConfig for its AAC-LC
// streams: the first two bytes of its extradata equal asc.
TEST(QVLiveAudioConfigurationTest, AscMatchesFfmpegExtradata) {
    const std::string dir = ::testing::TempDir();
    for (uint64_t rate : {44100u, 48000u, 16000u}) {
        // The process id keeps concurrent runs from sharing a file.
        std::string file = dir + std::to_string(::getpid()) + "qv_asc_" + std::to_string(rate) + ".m4a";
        std::string made = qv_av_test::runCapture(
            "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2:sample_rate=" +
            std::to_string(rate) + " -ac 2 -c:a aac " + file + " 2>&1");
        ASSERT_EQ(made, "") << made;
        // -show_data prints the extradata as a hex dump after "extradata=".
        std::string probe = qv_av_test::runCapture("ffprobe -v error -show_streams -show_data " + file);
        // "extradata=" then a hex dump line "00000000: 1190 56e5 00 ..."
        size_t at = probe.find("extradata=");
        ASSERT_NE(at, std::string::npos) << probe;
        // Searching from the key finds the dump's first line, not an earlier one.
        at = probe.find("00000000: ", at);
        ASSERT_NE(at, std::string::npos) << probe;
        // The four hex digits after "00000000: " are the first two bytes.
        std::string first = probe.substr(at + 10, 4);
        QVLiveAudioConfiguration c;
        c.setNumberOfChannels(2);
        c.setAudioSampleRate(rate);
        // Each pair of hex digits is read in base 16 and compared with one byte.
        EXPECT_EQ(c.asc()[0], std::stoi(first.substr(0, 2), nullptr, 16)) << rate;
        EXPECT_EQ(c.asc()[1], std::stoi(first.substr(2, 2), nullptr, 16)) << rate;
    }
}

} // namespace qv_live_audio_configuration_test
