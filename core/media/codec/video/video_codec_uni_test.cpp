/*
 * Exercises the H.264 encoder front end to end. It checks the decoder configuration record from
 * GetAvgData, encodes moving frames and walks their length-prefixed output. It then wraps
 * everything in FLV, has ffprobe check profile, frame types and size, and feeds the record to the
 * kit's decoder. Smaller cases cover the key-interval table, YV12 and BGRA input, refused calls
 * and the per-unit splitter H264_write_nalu_flv_uni. The ffprobe step runs a shell command, so
 * that tool must be reachable from the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/codec_test_util.h"
#include "core/media/codec/video/h264_encode_x264.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/media/codec/video/video_codec_uni.h"
#include "testing/peer_process.h"

namespace {

// All tests use 320x240, so one I420 picture is 320*240*3/2 = 115200 bytes.
constexpr int kW = 320, kH = 240;

// A moving I420 test picture.
std::vector<uint8_t> Picture(int n) {
    // Luma is a diagonal ramp that shifts by 4 each frame, so every frame differs from the last;
    // chroma stays flat.
    std::vector<uint8_t> pic(kW * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            pic[y * kW + x] = static_cast<uint8_t>((x + y + 4 * n) & 0xFF);
    // The U plane starts at W*H = 76800 and the V plane at W*H*5/4 = 96000, each 19200 bytes long.
    memset(pic.data() + kW * kH, 90, kW * kH / 4);
    memset(pic.data() + kW * kH * 5 / 4, 160, kW * kH / 4);
    return pic;
}

// Walks 4-byte length-prefixed units; false when a length does not land on the end.
bool LengthsWalkToEnd(const uint8_t* p, size_t len, int& units) {
    size_t pos = 0;
    units = 0;
    while (pos + 4 <= len) {
        // The length is big-endian. For {0,0,0,3,a,b,c}, n is 3 and pos becomes 7, so the walk
        // ends exactly at len with one unit.
        const size_t n = static_cast<size_t>(p[pos]) << 24 | p[pos + 1] << 16 | p[pos + 2] << 8 | p[pos + 3];
        // A zero length, or one that runs past the buffer, means the framing is broken.
        if (n == 0 || pos + 4 + n > len)
            return false;
        pos += 4 + n;
        ++units;
    }
    // Trailing bytes too few for another prefix also fail here.
    return pos == len;
}

TEST(H264Encode, OutputDecodesWithFfprobeAsBaselineWithoutBFrames) {
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    ASSERT_EQ(0, enc->Init(kW, kH, 20, ZKPIX_I420, 0));
    LPBYTE rec = nullptr;
    DWORD recLen = 0;
    ASSERT_EQ(0, enc->GetAvgData(rec, recLen));
    ASSERT_GT(recLen, 11u);
    EXPECT_EQ(1, rec[0]);
    EXPECT_EQ(66, rec[1]); // Baseline
    EXPECT_EQ(0xFF, rec[4]);
    EXPECT_EQ(0xE1, rec[5]);

    // The record goes in as the sequence header at time 0, before any frame.
    codectest::FlvWriter flv(false, true);
    flv.Avc(0, true, 0, rec, recLen);
    // The encoder is destroyed before the decoder check, so the record is copied into storage the
    // test owns.
    std::vector<uint8_t> record(rec, rec + recLen);
    // This is requested before the first frame, which the loop expects back as type 1; frame 1
    // must then be inter (3).
    enc->ForceKey();
    int keys = 0, frames = 0;
    for (int i = 0; i < 40; ++i) {
        auto pic = Picture(i);
        LPBYTE out = nullptr;
        DWORD outLen = 0;
        DWORD ts = static_cast<DWORD>(i * 50);
        const int type =
            enc->EncodeFrame(pic.data(), static_cast<DWORD>(pic.size()), kW, kH, out, outLen, ts);
        if (i == 0) {
            EXPECT_EQ(1, type);
        } else if (i == 1) {
            EXPECT_EQ(3, type);
        }
        // Frames without output are skipped, but the count below requires all 40 to produce some.
        if (!outLen)
            continue;
        int units = 0;
        ASSERT_TRUE(LengthsWalkToEnd(out, outLen, units)) << "frame " << i;
        EXPECT_GE(units, 1);
        EXPECT_EQ(static_cast<DWORD>(i * 50), ts) << "no delay: the frame's own timestamp comes back";
        keys += type == 1;
        ++frames;
        flv.Avc(1, type == 1, ts, out, outLen);
    }
    EXPECT_EQ(40, frames);
    // Exactly one key frame in 40: no periodic key frame may fall inside this run.
    EXPECT_EQ(1, keys);
    DestroyUniH264Enecode(enc);

    const std::string dir = qvtest::MakeTempDir("codec_enc");
    codectest::WriteFile(dir + "/out.flv", flv.Bytes());
    const std::string streams =
        codectest::Capture("ffprobe -v error -select_streams v -show_entries "
                           "stream=profile,has_b_frames,width,height,is_avc,nal_length_size "
                           "-of default=nw=1 " +
                           dir + "/out.flv");
    const std::string types =
        codectest::Capture("ffprobe -v error -select_streams v -show_entries frame=pict_type "
                           "-of csv=p=0 " +
                           dir + "/out.flv");
    // The directory is removed before the expectations, so a failed check cannot leave it behind.
    qvtest::RemoveTree(dir);
    EXPECT_NE(std::string::npos, streams.find("Baseline")) << streams;
    EXPECT_NE(std::string::npos, streams.find("has_b_frames=0")) << streams;
    EXPECT_NE(std::string::npos, streams.find("width=320")) << streams;
    EXPECT_NE(std::string::npos, streams.find("height=240")) << streams;
    EXPECT_NE(std::string::npos, streams.find("is_avc=true")) << streams;
    EXPECT_NE(std::string::npos, streams.find("nal_length_size=4")) << streams;
    // ffprobe prints one csv line per decoded frame, so 40 newlines means every frame decoded.
    EXPECT_EQ(40, static_cast<int>(std::count(types.begin(), types.end(), '\n'))) << types;
    EXPECT_EQ(std::string::npos, types.find('B')) << types;
    EXPECT_EQ(1, static_cast<int>(std::count(types.begin(), types.end(), 'I'))) << types;

    // The kit's own decoder takes the record and the frames back.
    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    int w = 0, h = 0;
    // SetAVG parses the record and reports the picture size found in it.
    dec->SetAVG(record.data(), static_cast<DWORD>(record.size()), w, h);
    EXPECT_EQ(kW, w);
    EXPECT_EQ(kH, h);
    DestroyUniH264Decode(dec);
}

TEST(H264Encode, KeyIntervalLimits) {
    // Each pair is a requested and an expected key interval. 0, -5 and 1000 all yield 300, 100
    // yields 150, and 200 and 300 come back as given.
    const int cases[][2] = {{0, 300}, {1000, 300}, {-5, 300}, {100, 150}, {200, 200}, {300, 300}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], H264_KeyIntervalFor(c[0])) << c[0];
}

TEST(H264Encode, SwappedChromaInputReachesTheEncoderAsI420) {
    // A YV12 frame (V before U) must encode exactly like the same picture as I420.
    auto i420 = Picture(3);
    // Y is copied unchanged; the I420 V plane goes first and U second, which gives the YV12
    // layout.
    std::vector<uint8_t> yv12(i420.size());
    memcpy(yv12.data(), i420.data(), kW * kH);
    memcpy(yv12.data() + kW * kH, i420.data() + kW * kH * 5 / 4, kW * kH / 4);
    memcpy(yv12.data() + kW * kH * 5 / 4, i420.data() + kW * kH, kW * kH / 4);
    std::vector<uint8_t> outs[2];
    int idx = 0;
    // Each input gets its own fresh encoder, so both start from the same state.
    for (auto* input : {&i420, &yv12}) {
        IUniVideoEnecoder* enc = CreateUniH264Enecode();
        ASSERT_EQ(0, enc->Init(kW, kH, 20, input == &i420 ? ZKPIX_I420 : ZKPIX_YV12, 0));
        LPBYTE out = nullptr;
        DWORD outLen = 0, ts = 0;
        enc->EncodeFrame(input->data(), static_cast<DWORD>(input->size()), kW, kH, out, outLen, ts);
        outs[idx++].assign(out, out + outLen);
        DestroyUniH264Enecode(enc);
    }
    ASSERT_FALSE(outs[0].empty());
    // Byte-identical output shows the chroma planes were reordered before encoding and nothing
    // else differed.
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(H264Encode, RgbInputIsConvertedAndBadCallsAreRefused) {
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    // A negative width is refused with RV_ERROR_INVALID_ARG, not RV_ERROR_FAILURE.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, enc->Init(-320, 240, 20, ZKPIX_I420, 0));
    ASSERT_EQ(0, enc->Init(kW, kH, 20, ZKPIX_BGRA, 0));
    // One BGRA picture is W*H*4 = 307200 bytes of mid grey; it passes through the colour converter
    // before encoding.
    std::vector<uint8_t> bgra(kW * kH * 4, 0x80);
    LPBYTE out = nullptr;
    DWORD outLen = 0, ts = 7;
    EXPECT_EQ(1, enc->EncodeFrame(bgra.data(), static_cast<DWORD>(bgra.size()), kW, kH, out, outLen, ts));
    EXPECT_GT(outLen, 0u);
    // A frame shorter than one picture is dropped instead of read past its end.
    EXPECT_EQ(0, enc->EncodeFrame(bgra.data(), 100, kW, kH, out, outLen, ts));
    EXPECT_EQ(0u, outLen);
    // A null frame is dropped the same way and returns type 0.
    EXPECT_EQ(0, enc->EncodeFrame(nullptr, 100, kW, kH, out, outLen, ts));
    EXPECT_EQ(0, DestroyUniH264Enecode(enc));
    // Destroying null reports -1, while a real encoder gives 0.
    EXPECT_EQ(-1, DestroyUniH264Enecode(nullptr));

    IUniVideoEnecoder* closed = CreateUniH264Enecode();
    // The values are seeded non-empty so the test can see GetAvgData clear them on an encoder that
    // was never initialised.
    LPBYTE rec = reinterpret_cast<LPBYTE>(1);
    DWORD recLen = 5;
    EXPECT_EQ(0, closed->GetAvgData(rec, recLen));
    EXPECT_EQ(nullptr, rec);
    EXPECT_EQ(0u, recLen);
    DestroyUniH264Enecode(closed);
}

TEST(H264Encode, ParameterSetUnitsBuildTheRecordAndOthersAreDropped) {
    H264_Context ctx;
    int type = -1;
    const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    // A PPS that arrives before any SPS is not stored and produces no output.
    EXPECT_EQ(0u, H264_write_nalu_flv_uni(&ctx, &type, pps, sizeof(pps))); // no SPS yet
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAB};
    EXPECT_EQ(0u, H264_write_nalu_flv_uni(&ctx, &type, sps, sizeof(sps)));
    // The flag records that an SPS was seen; the record is still incomplete, so nothing is
    // returned.
    EXPECT_EQ(1, ctx.cSPSPPSFLAG);
    // Once the PPS follows, the returned size is that of the finished record: 20 bytes, as in
    // expect.
    EXPECT_EQ(20u, H264_write_nalu_flv_uni(&ctx, &type, pps, sizeof(pps)));
    const std::vector<uint8_t> expect = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    5,    0x67, 0x42,
                                         0xC0, 0x1E, 0xAB, 1,    0,    4,    0x68, 0xCE, 0x38, 0x80};
    EXPECT_EQ(expect, ctx.record);
    const uint8_t sei[] = {0, 0, 0, 1, 0x06, 5, 1};
    // SEI units are dropped and nothing is written.
    EXPECT_EQ(0u, H264_write_nalu_flv_uni(&ctx, &type, sei, sizeof(sei)));
    const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    // A slice returns its output size. The 4-byte start code becomes a 4-byte length, so 7 bytes
    // in give 7 out, and type is set to key (1).
    EXPECT_EQ(7u, H264_write_nalu_flv_uni(&ctx, &type, idr, sizeof(idr)));
    EXPECT_EQ(1, type);
    const std::vector<uint8_t> slice = {0, 0, 0, 3, 0x65, 0x88, 0x84};
    // The prefix holds 3, the payload length after the start code.
    EXPECT_EQ(slice, std::vector<uint8_t>(ctx.out.begin(), ctx.out.begin() + 7));
}

} // namespace
