/*
 * Decodes an ffmpeg-made clip through the C entry points and compares the pictures with ffmpeg's
 * own decodes. Further tests cover output lengths per kind, a repeated record, a 1080-line clip,
 * damaged input and calls made in the wrong state. The clip is built once per suite and split from
 * FLV into AVC packets. Kind 0 is a configuration record for SetAVG; the rest are frames for
 * DecodeFrame.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/codec_test_util.h"
#include "core/media/codec/video/h264_decoder.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "testing/peer_process.h"

namespace {

using codectest::AvcPacket;

// A 2 s 320x240 clip made by ffmpeg/libx264 with its default High profile
// (B-frames, so the decoder holds pictures back), plus ffmpeg's own decodes.
class H264DecodeTest : public ::testing::Test {
protected:
    // Runs once for the suite. s_ok chains the commands, so one failed ffmpeg run marks every
    // fixture missing and SetUp then fails each test. With -g 25, the 2 s clip at 25 fps holds two
    // key frames 25 frames apart.
    static void SetUpTestSuite() {
        s_dir = qvtest::MakeTempDir("codec_h264");
        const std::string clip = s_dir + "/clip.flv";
        s_ok = codectest::Run(
            "ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p "
            "-g 25 " +
            clip);
        // The references are decoded single-threaded with passthrough timing, so each picture
        // appears once, in output order. RGB conversion uses bicubic filtering; the tolerance test
        // below measures the front against it.
        for (const char* fmt : {"yuv420p", "rgb24", "rgba"})
            s_ok = s_ok && codectest::Run("ffmpeg -y -threads 1 -i " + clip +
                                          " -fps_mode passthrough -sws_flags "
                                          "bicubic -f rawvideo -pix_fmt " +
                                          fmt + " " + s_dir + "/ref_" + fmt + ".raw");
        s_packets = codectest::AvcPackets(codectest::ReadFlvTags(codectest::ReadFile(clip)));
    }
    static void TearDownTestSuite() { qvtest::RemoveTree(s_dir); }

    // Later tests read s_packets[0] as the record and s_packets[1] as a key frame, hence the
    // checks on the first packet's kind and on the count.
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "ffmpeg could not make the fixtures";
        ASSERT_GT(s_packets.size(), 40u);
        ASSERT_EQ(0, s_packets[0].kind);
    }

    // Decodes the whole clip; returns the pictures in output order.
    static std::vector<std::vector<uint8_t>> DecodeAll(int kind, int* width = nullptr,
                                                       int* height = nullptr) {
        // Only calls returning 0 add a picture, so frames still held back for reordering add
        // nothing. Width and height end as the last picture's size.
        std::vector<std::vector<uint8_t>> pics;
        IUniVideoDecoder* dec = CreateUniH264Decode(kind);
        for (const AvcPacket& p : s_packets) {
            int w = 0, h = 0;
            // Record packets reconfigure the decoder, must report 0 and produce no picture.
            if (p.kind == 0) {
                EXPECT_EQ(0, dec->SetAVG(const_cast<uint8_t*>(p.data.data()),
                                         static_cast<DWORD>(p.data.size()), w, h));
                continue;
            }
            LPBYTE pic = nullptr;
            DWORD len = 0;
            if (dec->DecodeFrame(const_cast<uint8_t*>(p.data.data()), static_cast<DWORD>(p.data.size()),
                                 p.key, pic, len, w, h) == 0) {
                pics.emplace_back(pic, pic + len);
                if (width)
                    *width = w;
                if (height)
                    *height = h;
            }
        }
        DestroyUniH264Decode(dec);
        return pics;
    }

    static std::string s_dir;
    static bool s_ok;
    static std::vector<AvcPacket> s_packets;
};

std::string H264DecodeTest::s_dir;
bool H264DecodeTest::s_ok = false;
std::vector<AvcPacket> H264DecodeTest::s_packets;

TEST_F(H264DecodeTest, I420IsBitExactWithFfmpeg) {
    int w = 0, h = 0;
    auto pics = DecodeAll(3, &w, &h);
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    const auto ref = codectest::ReadFile(s_dir + "/ref_yuv420p.raw");
    // One I420 picture at 320x240 holds 76800 luma bytes plus two 19200-byte chroma planes: 115200
    // in all.
    const size_t frame = 320 * 240 * 3 / 2;
    ASSERT_EQ(0u, ref.size() % frame);
    // Pictures held back for reordering stay in the decoder at the end: no flush here.
    ASSERT_GE(pics.size(), ref.size() / frame - 4);
    ASSERT_LE(pics.size(), ref.size() / frame);
    for (size_t i = 0; i < pics.size(); ++i) {
        ASSERT_EQ(frame, pics[i].size());
        ASSERT_EQ(0, memcmp(pics[i].data(), ref.data() + i * frame, frame)) << "picture " << i;
    }
}

TEST_F(H264DecodeTest, RgbKindsMatchFfmpegBicubicWithinTolerance) {
    struct Case {
        int kind;
        const char* ref;
        size_t bpp;
    } cases[] = {{0, "rgb24", 3}, {2, "rgba", 4}};
    for (const auto& c : cases) {
        auto pics = DecodeAll(c.kind);
        const auto ref = codectest::ReadFile(s_dir + "/ref_" + c.ref + ".raw");
        // An RGB24 picture is 320 * 240 * 3 = 230400 bytes; an RGBA picture is 307200.
        const size_t frame = 320 * 240 * c.bpp;
        ASSERT_GE(pics.size(), ref.size() / frame - 4);
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < pics.size(); ++i) {
            ASSERT_EQ(frame, pics[i].size());
            for (size_t b = 0; b < frame; ++b) {
                const int d = std::abs(int(pics[i][b]) - int(ref[i * frame + b]));
                worst = std::max(worst, d);
                sum += d;
            }
        }
        // The two RGB conversions may differ slightly: no byte may be off by more than 3, and the
        // mean difference over all bytes must stay under 0.5.
        EXPECT_LE(worst, 3) << c.ref;
        EXPECT_LT(sum / (double(frame) * pics.size()), 0.5) << c.ref;
    }
}

TEST_F(H264DecodeTest, PictureLengthsByKind) {
    struct Case {
        int kind;
        size_t len;
    } cases[] = {{0, 320 * 240 * 3}, {1, 320 * 240 * 2},     {2, 320 * 240 * 4},    {3, 320 * 240 * 3 / 2},
                 {4, 320 * 240 * 2}, {5, 320 * 240 * 3 / 2}, {9, 320 * 240 * 3 / 2}};
    for (const auto& c : cases) {
        auto pics = DecodeAll(c.kind);
        ASSERT_FALSE(pics.empty()) << c.kind;
        EXPECT_EQ(c.len, pics.back().size()) << "kind " << c.kind;
    }
}

TEST_F(H264DecodeTest, IdenticalRecordChangesNothing) {
    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    auto& rec = s_packets[0].data;
    int w = 0, h = 0;
    ASSERT_EQ(0, dec->SetAVG(rec.data(), static_cast<DWORD>(rec.size()), w, h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    // Decode up to the first picture, then repeat the record: the reference
    // pictures survive, so the next inter frame still decodes.
    size_t i = 1;
    LPBYTE pic = nullptr;
    DWORD len = 0;
    // Keeps feeding packets until one returns a picture, since B-frames delay the first output.
    while (i < s_packets.size() &&
           dec->DecodeFrame(s_packets[i].data.data(), static_cast<DWORD>(s_packets[i].data.size()),
                            s_packets[i].key, pic, len, w, h) != 0)
        ++i;
    ASSERT_LT(i, s_packets.size());
    int w2 = -5, h2 = -5;
    // The repeated record returns before writing width and height, so the -5 sentinels survive.
    EXPECT_EQ(0, dec->SetAVG(rec.data(), static_cast<DWORD>(rec.size()), w2, h2));
    EXPECT_EQ(-5, w2);
    EXPECT_EQ(-5, h2);
    ++i;
    EXPECT_EQ(0, dec->DecodeFrame(s_packets[i].data.data(), static_cast<DWORD>(s_packets[i].data.size()),
                                  s_packets[i].key, pic, len, w, h));
    DestroyUniH264Decode(dec);
}

// SetAVG reports 1088, the SPS size in whole macroblocks. The decoded picture has the true 1080
// lines, and its length is 1920 * 1080 * 3 / 2 = 3110400 bytes.
TEST(H264Decode1080, SetAvgReportsMacroblockHeightAndDecodeTheRealOne) {
    const std::string dir = qvtest::MakeTempDir("codec_h264_1080");
    const std::string clip = dir + "/clip.flv";
    ASSERT_TRUE(
        codectest::Run("ffmpeg -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 2 -c:v libx264 "
                       "-preset ultrafast -pix_fmt yuv420p " +
                       clip));
    auto packets = codectest::AvcPackets(codectest::ReadFlvTags(codectest::ReadFile(clip)));
    qvtest::RemoveTree(dir);
    ASSERT_GE(packets.size(), 2u);
    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    int w = 0, h = 0;
    ASSERT_EQ(0, dec->SetAVG(packets[0].data.data(), static_cast<DWORD>(packets[0].data.size()), w, h));
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1088, h);
    LPBYTE pic = nullptr;
    DWORD len = 0;
    ASSERT_EQ(0, dec->DecodeFrame(packets[1].data.data(), static_cast<DWORD>(packets[1].data.size()), TRUE,
                                  pic, len, w, h));
    EXPECT_EQ(1080, h);
    EXPECT_EQ(1920u * 1080 * 3 / 2, len);
    DestroyUniH264Decode(dec);
}

TEST_F(H264DecodeTest, GarbageNeverCrashesAndIsReportedAsFailure) {
    // The fixed seed makes the random data identical on every run.
    std::mt19937 rng(1234);
    auto random = [&rng](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    };
    const auto& rec = s_packets[0].data;
    const auto& key = s_packets[1].data;
    std::vector<uint8_t> badLength = key;
    // The first four bytes are the first unit's length; setting them to 0xFFFFFFFF claims nearly 4
    // GiB.
    badLength[0] = badLength[1] = badLength[2] = badLength[3] = 0xFF;
    std::vector<uint8_t> lastLengthPastEnd = key;
    // Appends a unit whose length is 0x00001000 = 4096 but which has only two bytes behind it. The
    // key frame's own units before it stay whole, which is why a picture is acceptable here.
    lastLengthPastEnd.insert(lastLengthPastEnd.end(), {0, 0, 0x10, 0, 0x41, 0x9A});

    struct Case {
        const char* name;
        std::vector<uint8_t> record; // empty: keep the clip's record
        std::vector<uint8_t> frame;
        bool key;
        bool mayDecode; // a picture is acceptable (the damage hides in the data)
    } cases[] = {
        {"random key frame", {}, random(3000), true, false},
        {"random inter frame", {}, random(500), false, false},
        {"truncated key frame",
         {},
         std::vector<uint8_t>(key.begin(), key.begin() + key.size() / 3),
         true,
         true},
        {"first length near 4 GiB", {}, badLength, true, false},
        {"last length past the data", {}, lastLengthPastEnd, true, true},
        {"tiny frame", {}, {0, 0, 0}, true, false},
        {"record SPS length beyond record",
         {1, 0x64, 0, 0x1E, 0xFF, 0xE1, 0xFF, 0xF0, 0x67},
         key,
         true,
         false},
        {"record PPS length beyond record",
         {1, 0x64, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x64, 1, 0xFF, 0xFF, 0x68},
         key,
         true,
         false},
        {"random record", random(60), key, true, false},
    };
    for (const auto& c : cases) {
        IUniVideoDecoder* dec = CreateUniH264Decode(0);
        // An empty record field means the clip's own record is used.
        std::vector<uint8_t> record = c.record.empty() ? rec : c.record;
        int w = 0, h = 0;
        // SetAVG returns 0 even for a record that cannot be opened; the damage shows only as a
        // failing DecodeFrame.
        EXPECT_EQ(0, dec->SetAVG(record.data(), static_cast<DWORD>(record.size()), w, h)) << c.name;
        std::vector<uint8_t> frame = c.frame;
        LPBYTE pic = nullptr;
        DWORD len = 0;
        const int rv =
            dec->DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), c.key, pic, len, w, h);
        if (!c.mayDecode) {
            EXPECT_NE(0, rv) << c.name;
        }
        // Any failure must leave the picture null with length 0.
        if (rv != 0) {
            EXPECT_EQ(nullptr, pic) << c.name;
            EXPECT_EQ(0u, len) << c.name;
        }
        // The decoder stays usable: the clip's frames decode after the garbage
        // once a sound record is given.
        dec->SetAVG(const_cast<uint8_t*>(rec.data()), static_cast<DWORD>(rec.size()), w, h);
        int pictures = 0;
        for (size_t i = 1; i < 12 && i < s_packets.size(); ++i) {
            auto f = s_packets[i].data;
            if (dec->DecodeFrame(f.data(), static_cast<DWORD>(f.size()), s_packets[i].key, pic, len, w, h) ==
                0)
                ++pictures;
        }
        EXPECT_GT(pictures, 0) << c.name;
        DestroyUniH264Decode(dec);
    }
}

// DecodeFrame returns -1 before any SetAVG, after a SetAVG with no record, and with null data.
// SetAVG accepts the null record even though the inner Init refuses it, as the direct checks below
// show.
TEST(H264DecodeState, CallsWithoutRecordOrDataAreRefused) {
    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    uint8_t b[8] = {0, 0, 0, 4, 0x65, 1, 2, 3};
    LPBYTE pic = nullptr;
    DWORD len = 0;
    int w = 0, h = 0;
    EXPECT_EQ(-1, dec->DecodeFrame(b, sizeof(b), TRUE, pic, len, w, h));
    EXPECT_EQ(0, dec->SetAVG(nullptr, 0, w, h));
    EXPECT_EQ(-1, dec->DecodeFrame(b, sizeof(b), TRUE, pic, len, w, h));
    EXPECT_EQ(-1, dec->DecodeFrame(nullptr, 8, TRUE, pic, len, w, h));
    EXPECT_EQ(0, DestroyUniH264Decode(dec));
    EXPECT_EQ(-1, DestroyUniH264Decode(nullptr));

    // The inner decoder reports RV_ERROR_NOT_INITIALIZED until Init succeeds, and its destroy
    // function accepts null.
    IH264Decoder* inner = CreateH264DeCodec();
    EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, inner->DecodeFrame(b, sizeof(b), TRUE, pic, len));
    unsigned short sw = 0, sh = 0;
    EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, inner->GetVideoSize(sw, sh));
    EXPECT_EQ(RV_ERROR_FAILURE, inner->Init(nullptr, 0, ZKPIX_I420, FALSE));
    EXPECT_EQ(0, DestoryH264DeCodec(inner));
    EXPECT_EQ(0, DestoryH264DeCodec(nullptr));
}

} // namespace
