// FLV header and tag byte forms.
#include "core/media/flv/flv_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each int is cut down to one char, so values up to 0xFF come through as raw bytes.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Bytes in a package that the stream reads from (and consumes).
struct Input {
    // The package wraps the string's bytes without taking ownership, and the stream reads from
    // that package.
    explicit Input(const std::string& bytes)
        : data(bytes), pkg(static_cast<DWORD>(data.size()), data.data(), CDataPackage::DONT_DELETE,
                           static_cast<DWORD>(data.size())),
          stream(pkg, 0) {}
    // Declared before pkg, so the string exists before the package is built over its bytes.
    std::string data;
    CDataPackage pkg;
    CFlashStream stream;
};

// Each case gives the counts, the expected version and flags, and the counts read back. For
// example, 0 audio and 3 video give version 2 and 0x01 | 2 << 4 = 0x21.
TEST(FlvHeaderTest, FlagsFollowStreamCounts) {
    struct Case {
        WORD audio, video;
        BYTE version, flags;
        unsigned short backAudio, backVideo;
    } cases[] = {{1, 1, 1, 0x05, 1, 1}, {2, 1, 2, 0x07, 2, 1},   {0, 3, 2, 0x21, 0, 3},
                 {3, 0, 2, 0x0E, 3, 0}, {0, 16, 2, 0xF1, 0, 16}, {0, 0, 1, 0x00, 0, 0}};
    for (const auto& c : cases) {
        CZKFlvHeader h(c.audio, c.video);
        EXPECT_EQ(h.m_version, c.version);
        EXPECT_EQ(h.m_flags, c.flags);
        // The value 99 shows that GetAVNumber writes both outputs, including the zeros.
        unsigned short a = 99, v = 99;
        h.GetAVNumber(a, v);
        EXPECT_EQ(a, c.backAudio);
        EXPECT_EQ(v, c.backVideo);
    }
    // The argument equals the 13 bytes the header encodes to.
    CFlashStream out(13);
    EXPECT_EQ(CZKFlvHeader(1, 1).Encode(out), 0);
    // The signature, version 1, flags 5, header size 9 in big-endian order, and a zero first
    // previous-tag-size.
    EXPECT_EQ(out.m_data->FlattenPackage(), B({0x46, 0x4C, 0x56, 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}));
    Input in(out.m_data->FlattenPackage());
    // Starting from flags 0 proves that Decode, not the constructor, supplies 0x05.
    CZKFlvHeader back(0, 0);
    EXPECT_EQ(back.Decode(in.stream), 0);
    EXPECT_EQ(back.m_flags, 0x05);
    EXPECT_EQ(back.m_headerSize, 9u);
}

TEST(FlvTagTest, HeaderPayloadAndSizeField) {
    // Video type 9, size 0x2A = 42, timestamp 0x03E8 = 1000, extension 1 and stream id 0.
    const std::string header = B({0x09, 0, 0, 0x2A, 0, 0x03, 0xE8, 1, 0, 0, 0});
    {
        Input in(header);
        CZKFlvTag tag;
        EXPECT_EQ(tag.Decode(in.stream, TRUE), 0);
        EXPECT_EQ(tag.m_tagType, CZKFlvTag::FLV_TAG_VIDEO);
        EXPECT_EQ(tag.m_dwDataSize, 42u);
        EXPECT_EQ(tag.m_dwTimeStamp, 1000u);
        EXPECT_EQ(tag.m_byTimeStampExt, 1);
        EXPECT_EQ(tag.GetTimeStampAll(), (1u << 24) + 1000);
    }
    const std::string payload(42, '\x17');
    struct Case {
        std::string sizeField;
        int rv;
    } cases[] = {
        {B({0, 0, 0, 0x35}), 0}, {B({0, 0, 0, 0x34}), RV_ERROR_FAILURE}, {B({0, 0}), RV_ERROR_FAILURE}};
    for (const auto& c : cases) {
        Input in(header + payload + c.sizeField);
        CZKFlvTag tag;
        EXPECT_EQ(tag.Decode(in.stream), c.rv);
        // Even when the size field fails, the full payload has already been taken.
        ASSERT_NE(tag.m_data, nullptr);
        EXPECT_EQ(tag.m_data->FlattenPackage(), payload);
    }
    // An unknown type fails after one byte.
    {
        // 0x0A is none of 8, 9 or 18. Of the 11 bytes, 10 remain unread.
        Input in(B({0x0A}) + header.substr(1));
        CZKFlvTag tag;
        EXPECT_EQ(tag.Decode(in.stream), RV_ERROR_FAILURE);
        EXPECT_EQ(in.pkg.GetPackageLength(), 10u);
    }
    // A script tag with no data leaves its size field unread.
    {
        // A script tag with size 0: only the 11 header bytes are consumed, leaving the 4-byte
        // field.
        Input in(B({18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11}));
        CZKFlvTag tag;
        EXPECT_EQ(tag.Decode(in.stream), 0);
        EXPECT_EQ(in.pkg.GetPackageLength(), 4u);
    }
    // A payload cut short: shorter payload, failure from the missing size field.
    {
        // Only 20 of the announced 42 payload bytes are present.
        Input in(header + payload.substr(0, 20));
        CZKFlvTag tag;
        EXPECT_EQ(tag.Decode(in.stream), RV_ERROR_FAILURE);
        EXPECT_EQ(tag.m_data->GetPackageLength(), 20u);
    }
}

TEST(FlvTagTest, EncodesWhatItDecodes) {
    const std::string payload = B({0xAF, 1, 2, 3, 4});
    CDataPackage pkg(static_cast<DWORD>(payload.size()), payload.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(payload.size()));
    // A timestamp above 24 bits is split into 16 and extension 1.
    CZKFlvTag tag(CZKFlvTag::FLV_TAG_AUDIO, (1u << 24) + 16, pkg);
    EXPECT_EQ(tag.m_dwTimeStamp, 16u);
    EXPECT_EQ(tag.m_byTimeStampExt, 1);
    CFlashStream out(11 + 5 + 4);
    EXPECT_EQ(tag.Encode(out), 0);
    const std::string bytes = out.m_data->FlattenPackage();
    // Size 5, timestamp 16, extension 1, then the payload and the size field 5 + 11 = 16.
    EXPECT_EQ(bytes, B({8, 0, 0, 5, 0, 0, 16, 1, 0, 0, 0}) + payload + B({0, 0, 0, 16}));
    Input in(bytes);
    CZKFlvTag back;
    EXPECT_EQ(back.Decode(in.stream), 0);
    EXPECT_EQ(back.GetTimeStampAll(), (1u << 24) + 16);
    // A default-built tag has no payload, so Encode refuses it.
    CZKFlvTag empty;
    CFlashStream none(32);
    EXPECT_EQ(empty.Encode(none), RV_ERROR_NOT_OPEN);
}

TEST(FlvTagTest, TypeBytes) {
    CZKFlvTag::FlvSoundType type;
    CZKFlvTag::FlvSoundRate rate;
    unsigned char eightBit, mono;
    // 0xAF: top nibble 10 is AAC, bits 3 to 2 give rate 3, and bits 1 and 0 set mean 16-bit
    // stereo.
    CZKFlvTag::AnalyzeAudioType(0xAF, type, rate, eightBit, mono);
    EXPECT_EQ(type, CZKFlvTag::FLV_SOUND_AAC);
    EXPECT_EQ(rate, CZKFlvTag::FLV_RATE_44K);
    EXPECT_EQ(eightBit, 0);
    EXPECT_EQ(mono, 0);
    // 0xB2: nibble 11 is Speex, rate 0, bit 1 set means 16-bit, and bit 0 clear means mono.
    CZKFlvTag::AnalyzeAudioType(0xB2, type, rate, eightBit, mono);
    EXPECT_EQ(type, CZKFlvTag::FLV_SOUND_SPEEX);
    EXPECT_EQ(rate, CZKFlvTag::FLV_RATE_5K);
    EXPECT_EQ(eightBit, 0);
    EXPECT_EQ(mono, 1);
    EXPECT_EQ(CZKFlvTag::GetAudioType(CZKFlvTag::FLV_SOUND_SPEEX, CZKFlvTag::FLV_RATE_5K, 0, 1), 0xB2);
    CZKFlvTag::FlvVideoFrame frame;
    CZKFlvTag::FlvVideoCodec codec;
    CZKFlvTag::AnalyzeVideoType(0x17, frame, codec);
    EXPECT_EQ(frame, CZKFlvTag::FLV_FRAME_KEY);
    EXPECT_EQ(codec, CZKFlvTag::FLV_VIDEO_CODEC_AVC);
    EXPECT_EQ(CZKFlvTag::GetVideoType(CZKFlvTag::FLV_FRAME_INTER, CZKFlvTag::FLV_VIDEO_CODEC_AVC), 0x27);
}

} // namespace
