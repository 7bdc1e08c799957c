// H.264 framing conversions: hand-made packets for the rules, ffmpeg-made
// streams for interoperability (record = ffmpeg's extradata, Annex-B output =
// ffmpeg's h264_mp4toannexb).
#include "core/media/framing/h264_framing.h"

#include <gtest/gtest.h>

#include <list>

#include "core/media/media_test_util.h"
#include "core/media/ts/ts_reader.h"

using namespace qvmediatest;

namespace h264_framing_test {

// Builds a byte string from ints, so embedded zero bytes survive where a string literal would
// stop.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Prefixes a unit with its 4-byte big-endian length, as FLV packets carry it: the 5-byte kIdr
// becomes 00 00 00 05 followed by the IDR.
std::string Len4(const std::string& nal) {
    const size_t n = nal.size();
    return B({static_cast<int>(n >> 24 & 0xFF), static_cast<int>(n >> 16 & 0xFF),
              static_cast<int>(n >> 8 & 0xFF), static_cast<int>(n & 0xFF)}) +
           nal;
}

const std::string kSc = B({0, 0, 0, 1});
// kSps is 7 bytes and kPps is 4, which is why the expected records below carry the lengths 0 7 and
// 0 4.
const std::string kSps = B({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80});
const std::string kPps = B({0x68, 0xCE, 0x3C, 0x80});
const std::string kIdr = B({0x65, 0x88, 0x84, 0x00, 0x33});
const std::string kSlice = B({0x41, 0x9A, 0x21, 0x6C});
// The low five bits of kSei's first byte give type 6, which is not a slice type, so CFlv2TsH264
// drops it in front of a slice.
const std::string kSei = B({0x06, 0x05, 0x01, 0x02, 0x80});

// Runs one NAL unit through CTs2FlvH264; returns the output ("" for none).
std::string ToFlv(CTs2FlvH264& conv, TsTagType type, const std::string& nal, AVCPackageType& kind) {
    CDataPackage in(static_cast<DWORD>(nal.size()), nal.data(), CDataPackage::DONT_DELETE,
                    static_cast<DWORD>(nal.size()));
    CDataPackage* out = nullptr;
    conv.Transfer(type, in, kind, out);
    if (!out)
        return {};
    std::string s = out->FlattenPackage();
    // Each output package is freed here, as Transfer's caller must do.
    out->DestroyPackage();
    return s;
}

// Runs one FLV AVC packet through CFlv2TsH264 from an exactly sized heap
// buffer, so a read past its end is caught by the address sanitizer.
std::string ToAnnexB(CFlv2TsH264& conv, AVCPackageType kind, const std::string& packet) {
    std::vector<BYTE> buf(packet.begin(), packet.end());
    BYTE* out = nullptr;
    DWORD outLen = 0;
    conv.TransferFlv(kind, buf.data(), static_cast<DWORD>(buf.size()), out, outLen);
    // A null out means nothing was written and is reported as an empty string.
    return out ? std::string(reinterpret_cast<char*>(out), outLen) : std::string();
}

TEST(Ts2FlvH264Test, ParameterSetsMakeRecordsAndSlicesGetLengths) {
    CTs2FlvH264 conv;
    AVCPackageType kind = AVC_INTER_FRAME;
    // The SPS alone gives no record, since the PPS is still unknown.
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_SPS, kSps, kind), "");
    const std::string rec = ToFlv(conv, TS_TAG_NAL_PPS, kPps, kind);
    EXPECT_EQ(kind, AVC_SEQUENCE_HEADER);
    // The 22 bytes are: 8 header bytes ending in the length 0 7, the SPS, count 1, length 0 4, and
    // the PPS.
    EXPECT_EQ(rec, B({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 7}) + kSps + B({1, 0, 4}) + kPps);
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_IDR, kIdr, kind), Len4(kIdr));
    EXPECT_EQ(kind, AVC_KEY_FRAME);
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_SLICE, kSlice, kind), Len4(kSlice));
    EXPECT_EQ(kind, AVC_INTER_FRAME);
    // A new SPS makes a record with the old PPS, the PPS after it a second one.
    EXPECT_FALSE(ToFlv(conv, TS_TAG_NAL_SPS, kSps, kind).empty());
    EXPECT_FALSE(ToFlv(conv, TS_TAG_NAL_PPS, kPps, kind).empty());
    // Other units give nothing; kind stays.
    kind = AVC_INTER_FRAME;
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_SEI, kSei, kind), "");
    EXPECT_EQ(kind, AVC_INTER_FRAME);
}

TEST(Ts2FlvH264Test, EverySliceOfAPictureGetsItsOwnLength) {
    CTs2FlvH264 conv;
    AVCPackageType kind = AVC_INTER_FRAME;
    const std::string code4 = B({0, 0, 0, 1});
    // Slices joined as the demuxer joins them, and with a 3-byte start code.
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_IDR, kIdr + code4 + kIdr + code4 + kIdr, kind),
              Len4(kIdr) + Len4(kIdr) + Len4(kIdr));
    EXPECT_EQ(kind, AVC_KEY_FRAME);
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_SLICE, kSlice + B({0, 0, 1}) + kSlice, kind),
              Len4(kSlice) + Len4(kSlice));
    EXPECT_EQ(kind, AVC_INTER_FRAME);
    // A unit made only of start codes gives nothing.
    kind = AVC_SEQUENCE_HEADER;
    // Two start codes with no unit bytes leave every stretch empty, so nothing is sent and the
    // preset kind stays.
    EXPECT_EQ(ToFlv(conv, TS_TAG_NAL_SLICE, code4 + code4, kind), "");
    EXPECT_EQ(kind, AVC_SEQUENCE_HEADER);
}

TEST(Flv2TsH264Test, PacketsBecomeAnnexBWithParameterSetsBeforeKeyFrames) {
    // seq is the block the record should be stored as: each set behind a 4-byte code, plus one
    // more code for the first slice.
    const std::string rec = B({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 7}) + kSps + B({1, 0, 4}) + kPps;
    const std::string seq = kSc + kSps + kSc + kPps + kSc;
    struct Case {
        const char* name;
        AVCPackageType kind;
        std::string packet;
        std::string expected;
    } cases[] = {
        {"SEI + IDR", AVC_KEY_FRAME, Len4(kSei) + Len4(kIdr), seq + kIdr},
        {"two slices", AVC_KEY_FRAME, Len4(kIdr) + Len4(kIdr), seq + kIdr + kSc + kIdr},
        {"only an SEI", AVC_INTER_FRAME, Len4(kSei), kSc + kSei},
        {"inter slice", AVC_INTER_FRAME, Len4(kSlice), kSc + kSlice},
        // A skipped unit whose length runs past the packet: nothing is read past it.
        {"skipped unit too long", AVC_KEY_FRAME, Len4(kSei).substr(0, 3) + B({0x40}) + kSei + Len4(kIdr), ""},
        {"last unit too long", AVC_INTER_FRAME, Len4(kSei) + B({0, 0, 0, 9}) + kSlice, ""},
        {"trailing length cut short", AVC_INTER_FRAME, Len4(kSlice) + B({0, 0, 0}), kSc + kSlice},
    };
    // Each case uses a fresh converter fed the record first. In "only an SEI" the SEI is the last
    // unit, so it is written like a slice. In "skipped unit too long" the length 0x40 runs past
    // the 14 bytes left, so the read fails before the IDR. In "last unit too long" the 9 runs past
    // 4 bytes. In "trailing length cut short" the 3 spare bytes end the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFlv2TsH264 conv;
        EXPECT_EQ(ToAnnexB(conv, AVC_SEQUENCE_HEADER, rec), "");
        EXPECT_EQ(conv.GetParameterSets(), seq);
        EXPECT_EQ(ToAnnexB(conv, c.kind, c.packet), c.expected);
    }
    // Before any record: nothing, and the outputs stay as they were.
    CFlv2TsH264 fresh;
    // out and outLen are preset to markers so the test can see that a refusal before any record
    // leaves them as they were.
    BYTE marker = 0;
    BYTE* out = &marker;
    DWORD outLen = 77;
    const std::string pkt = Len4(kIdr);
    fresh.TransferFlv(AVC_KEY_FRAME, reinterpret_cast<const BYTE*>(pkt.data()),
                      static_cast<DWORD>(pkt.size()), out, outLen);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(outLen, 77u);
}

TEST(Flv2TsH264Test, ParameterSetsAreSizedFromTheRecord) {
    // A high-profile SPS with VUI and a PPS well past 128 bytes together.
    std::string sps = B({0x67, 0x64, 0x00, 0x28});
    // The 204-byte SPS and 61-byte PPS make a 277-byte block, sized from the record.
    sps += std::string(200, '\x5A');
    const std::string pps = B({0x68}) + std::string(60, '\x33');
    const std::string rec = CTs2FlvH264::MakeAvcConfigurationRecord(sps, pps);
    // 11 fixed bytes plus 204 and 61 make 276.
    ASSERT_EQ(rec.size(), 11 + sps.size() + pps.size());
    CFlv2TsH264 conv;
    ToAnnexB(conv, AVC_SEQUENCE_HEADER, rec);
    EXPECT_EQ(conv.GetParameterSets(), kSc + sps + kSc + pps + kSc);
    EXPECT_EQ(ToAnnexB(conv, AVC_KEY_FRAME, Len4(kIdr)), kSc + sps + kSc + pps + kSc + kIdr);
    // Records cut anywhere are refused and keep the stored sets.
    for (size_t cut = 0; cut < rec.size(); ++cut)
        ToAnnexB(conv, AVC_SEQUENCE_HEADER, rec.substr(0, cut));
    EXPECT_EQ(conv.GetParameterSets(), kSc + sps + kSc + pps + kSc);
}

TEST(Flv2TsH264Test, RawTagsBecomeAnnexB) {
    CFlv2TsH264 conv;
    std::string out;
    BYTE* o = nullptr;
    DWORD n = 0;
    // On the raw path, the SPS starts the block and the PPS is appended to it. Neither gives
    // output, so n stays 0.
    conv.TransferTsRaw(TS_TAG_NAL_SPS, reinterpret_cast<const BYTE*>(kSps.data()), 7, o, n);
    conv.TransferTsRaw(TS_TAG_NAL_PPS, reinterpret_cast<const BYTE*>(kPps.data()), 4, o, n);
    EXPECT_EQ(n, 0u);
    conv.TransferTsRaw(TS_TAG_NAL_IDR, reinterpret_cast<const BYTE*>(kIdr.data()), 5, o, n);
    // The raw block ends in 00 00 01, appended after the PPS, and the IDR follows it directly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(o), n), kSc + kSps + kSc + kPps + B({0, 0, 1}) + kIdr);
    conv.TransferTsRaw(TS_TAG_NAL_SLICE, reinterpret_cast<const BYTE*>(kSlice.data()), 4, o, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(o), n), kSc + kSlice);
}

class H264FramingFfmpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves m_dir empty, so TearDown removes nothing.
        if (!HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_dir = qvtest::MakeTempDir("h264_framing_test");
    }
    void TearDown() override {
        if (!m_dir.empty())
            qvtest::RemoveTree(m_dir);
    }
    std::string m_dir;
};

TEST_F(H264FramingFfmpegTest, RecordFromTsParameterSetsEqualsFfmpegExtradata) {
    // Each profile is encoded to TS, then copied to FLV so that ffmpeg's own record can be read
    // from it.
    for (const char* profile : {"baseline", "main", "high"}) {
        SCOPED_TRACE(profile);
        const std::string ts = m_dir + "/" + profile + ".ts", flv = m_dir + "/" + profile + ".flv";
        ASSERT_TRUE(Shell("ffmpeg -v error -y " + LavfiInputs(1) +
                          " -an -pix_fmt yuv420p -c:v libx264 -profile:v " + profile + " -f mpegts " + ts));
        ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + ts + " -c copy -f flv " + flv));
        std::string extradata;
        for (const auto& t : WalkFlv(ReadFile(flv)))
            if (t.type == 9 && t.payload.size() > 5 && t.payload[1] == 0) {
                extradata = t.payload.substr(5);
                break;
            }
        ASSERT_FALSE(extradata.empty());

        CTSReader reader;
        std::list<CSmartPointer<CTsTag>> tags;
        ASSERT_EQ(reader.Init(ts, FALSE, TRUE, 0), 0);
        // Reads until the reader returns nonzero, collecting every tag in order.
        while (reader.mpegts_read_packet(tags) == 0) {
        }
        CTs2FlvH264 conv;
        std::string rec;
        for (const auto& t : tags) {
            AVCPackageType kind = AVC_INTER_FRAME;
            CDataPackage* out = nullptr;
            conv.Transfer(t->m_type, *t->m_data, kind, out);
            // Only the first record is kept, since each later SPS or PPS tag yields another one.
            if (out && kind == AVC_SEQUENCE_HEADER && rec.empty())
                rec = out->FlattenPackage();
            if (out)
                out->DestroyPackage();
        }
        // ffmpeg appends the chroma and bit-depth fields for high profiles.
        EXPECT_EQ(rec, extradata.substr(0, rec.size()));
        // For baseline and main, the two records must also have the same length.
        if (std::string(profile) != "high") {
            EXPECT_EQ(rec.size(), extradata.size());
        }
    }
}

TEST_F(H264FramingFfmpegTest, AnnexBEqualsFfmpegMp4ToAnnexB) {
    const std::string flv = m_dir + "/a.flv", ref = m_dir + "/a.h264";
    // SEI removed at the source: the conversion drops SEI in front of slices,
    // ffmpeg keeps it.
    ASSERT_TRUE(Shell("ffmpeg -v error -y " + LavfiInputs(2) +
                      " -an -pix_fmt yuv420p -c:v libx264 -g 10 -bsf:v filter_units=remove_types=6 -f flv " +
                      flv));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + flv + " -c:v copy -bsf:v h264_mp4toannexb -f h264 " + ref));
    CFlv2TsH264 conv;
    std::string annexB;
    int keyFrames = 0;
    for (const auto& t : WalkFlv(ReadFile(flv))) {
        if (t.type != 9 || t.payload.size() <= 5)
            continue;
        // The upper nibble of the first payload byte is the FLV frame type; 1 marks a key frame.
        const int frameType = static_cast<uint8_t>(t.payload[0]) >> 4;
        const AVCPackageType kind = t.payload[1] == 0 ? AVC_SEQUENCE_HEADER
                                    : frameType == 1  ? AVC_KEY_FRAME
                                                      : AVC_INTER_FRAME;
        keyFrames += kind == AVC_KEY_FRAME;
        // Tags are converted in file order, so the record is stored before the first frame
        // arrives.
        annexB += ToAnnexB(conv, kind, t.payload.substr(5));
    }
    // At least two key frames make the block-before-key-frame path run more than once.
    EXPECT_GE(keyFrames, 2);
    // The same units in the same order; ffmpeg shortens some start codes to
    // three bytes, ours are all four.
    EXPECT_EQ(SplitAnnexB(annexB), SplitAnnexB(ReadFile(ref)));
    const auto count = [&](const std::string& code) {
        size_t n = 0;
        for (size_t p = annexB.find(code); p != std::string::npos; p = annexB.find(code, p + 1))
            ++n;
        return n;
    };
    // Each 4-byte code contains one 3-byte code, so equal counts show that no start code in the
    // output is only three bytes long.
    EXPECT_EQ(count(std::string("\0\0\1", 3)), count(std::string("\0\0\0\1", 4)));
}

} // namespace h264_framing_test
