// The shared ADTS cutter: frame recognition (syncword and layer, with and
// without CRC), the even stamps and the audio figure, and its bounds.
#include "core/media/ts/adts_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/media/media_test_util.h"
#include "testing/peer_process.h"

namespace adts_frames_test {

// A 7-byte header without CRC (sampling index 4, 44.1 kHz, stereo) for a
// frame of total bytes, followed by filler up to that length.
std::string Frame(size_t total, char fill = 'a') {
    std::string f(7, '\0');
    f[0] = static_cast<char>(0xFF);
    f[1] = static_cast<char>(0xF1);
    f[2] = static_cast<char>(0x50); // profile LC, index 4
    f[3] = static_cast<char>(0x80 | ((total >> 11) & 3));
    f[4] = static_cast<char>((total >> 3) & 0xFF);
    f[5] = static_cast<char>(((total & 7) << 5) | 0x1F);
    f[6] = static_cast<char>(0xFC);
    f.append(total - 7, fill);
    return f;
}

TEST(AdtsFramesTest, FrameDurationsByRateIndex) {
    const DWORD expected[16] = {960,  1044, 1440, 1920,  2089,  2880, 3840, 4179,
                                5760, 7680, 8359, 11520, 12538, 0,    0,    0};
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], AdtsFrameDuration(static_cast<BYTE>((i << 2) | 0x41))) << i;
}

TEST(AdtsFramesTest, CutsStampsAndFigure) {
    struct Case {
        const char* name;
        std::string payload;
        std::vector<size_t> lengths; // frames expected
        int64_t figure;
    };
    const std::string three = Frame(20, 'a') + Frame(30, 'b') + Frame(25, 'c');
    // An old rule took any 0xFF followed by an odd byte for a header: these
    // eight bytes would have made an 8-byte "frame".
    const std::string fake("\xFF\x01\x10\x00\x01\x00\x00\x00", 8);
    const Case cases[] = {
        {"three 44.1 kHz frames", three, {20, 30, 25}, 18801},
        {"a 7-byte payload is not scanned", Frame(7), {}, 0},
        {"a frame running past the end", Frame(20).substr(0, 19), {}, 0},
        {"a frame past the end after a good one", Frame(10) + Frame(40).substr(0, 30), {10}, 2089},
        {"payload bytes are no header", fake + Frame(12), {12}, 2089},
        {"layer bits set are no header",
         std::string("\xFF\xF7\x50\x80\x01\x40\xFC\x00", 8) + Frame(9),
         {9},
         2089},
    };
    for (const Case& c : cases) {
        std::list<CSmartPointer<CTsTag>> out;
        const CAdtsCut cut = CutAdtsFrames(c.payload, 900000, out);
        ASSERT_EQ(c.lengths.size(), out.size()) << c.name;
        EXPECT_EQ(c.figure, cut.figure) << c.name;
        size_t k = 0;
        size_t kept = 0;
        for (const CSmartPointer<CTsTag>& tag : out) {
            EXPECT_EQ(TS_TAG_AUDIO_AAC, tag->m_type) << c.name;
            EXPECT_EQ(c.lengths[k], tag->m_data->GetPackageLength()) << c.name;
            EXPECT_EQ(900000 + static_cast<int64_t>(k) * 2089, tag->m_pts) << c.name;
            EXPECT_EQ(tag->m_pts, tag->m_dts) << c.name;
            EXPECT_EQ(2089, tag->m_duration) << c.name;
            kept += c.lengths[k];
            ++k;
        }
        EXPECT_EQ(kept, cut.keptBytes) << c.name;
    }
    for (size_t n = 1; n <= 6; ++n) {
        std::list<CSmartPointer<CTsTag>> out;
        EXPECT_EQ(0, CutAdtsFrames(Frame(20).substr(0, n), 0, out).figure) << n;
        EXPECT_TRUE(out.empty()) << n;
    }
}

// A real encoder's frame, then the same frame made into one with CRC: the
// protection bit cleared, two CRC bytes after the header, the length raised
// by two. Both must be found whole.
TEST(AdtsFramesTest, FfmpegFramesWithAndWithoutCrc) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = qvtest::MakeTempDir("adts_frames_test");
    const std::string path = dir + "/a.aac";
    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.2 "
                           "-c:a aac -f adts '" +
                           path + "'"));
    const std::string stream = qvmediatest::ReadFile(path);
    qvtest::RemoveTree(dir);
    ASSERT_GT(stream.size(), 7u);
    const BYTE* b = reinterpret_cast<const BYTE*>(stream.data());
    const size_t len = ((b[3] & 3u) << 11) | (static_cast<size_t>(b[4]) << 3) | (b[5] >> 5);
    ASSERT_LE(len, stream.size());
    const std::string plain = stream.substr(0, len);
    std::string crc = plain.substr(0, 7) + std::string("\x12\x34", 2) + plain.substr(7);
    crc[1] = static_cast<char>(crc[1] & ~1);
    const size_t crcLen = len + 2;
    crc[3] = static_cast<char>((crc[3] & ~3) | ((crcLen >> 11) & 3));
    crc[4] = static_cast<char>((crcLen >> 3) & 0xFF);
    crc[5] = static_cast<char>((crc[5] & 0x1F) | ((crcLen & 7) << 5));

    std::list<CSmartPointer<CTsTag>> out;
    const CAdtsCut cut = CutAdtsFrames(plain + crc + plain, 0, out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(plain.size() * 2 + crc.size(), cut.keptBytes);
    auto it = out.begin();
    EXPECT_EQ(plain, (*it++)->m_data->FlattenPackage());
    EXPECT_EQ(crc, (*it++)->m_data->FlattenPackage());
    EXPECT_EQ(plain, (*it)->m_data->FlattenPackage());
    EXPECT_EQ(3 * 3 * 2089, cut.figure);
}

} // namespace adts_frames_test
