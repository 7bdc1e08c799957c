// The MPEG-TS demuxer against ffmpeg-made segments, with ffprobe as the oracle.
#include "core/media/ts/ts_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/media/media_test_util.h"
#include "core/media/ts/ts_util.h"

using namespace qvmediatest;

namespace {

using TagList = std::list<CSmartPointer<CTsTag>>;

constexpr int64_t kWrap = int64_t{1} << 33;

std::string Flat(const CTsTag& t) {
    return t.m_data ? t.m_data->FlattenPackage() : std::string();
}

// Calls mpegts_read_packet until it stops answering 0; returns that answer.
int ReadAll(CTSReader& reader, TagList& tags) {
    for (int i = 0; i < 1000000; ++i) {
        const int rv = reader.mpegts_read_packet(tags);
        if (rv != 0)
            return rv;
    }
    return 0;
}

int ReadFileTags(const std::string& path, TagList& tags, bool memory = false) {
    CTSReader reader;
    const int rv = memory ? reader.Init(ReadFile(path), TRUE, TRUE, 0) : reader.Init(path, FALSE, TRUE, 0);
    if (rv != 0)
        return rv;
    return ReadAll(reader, tags);
}

std::vector<std::string> VideoNals(const TagList& tags) {
    std::vector<std::string> nals;
    for (const auto& t : tags) {
        if (t->m_type < 1 || t->m_type > 31)
            continue;
        for (auto& n : SplitAnnexB(std::string("\0\0\0\1", 4) + Flat(*t)))
            nals.push_back(n);
    }
    return nals;
}

// ffmpeg's own extraction of the H.264 stream, delimiters left out.
std::vector<std::string> FfmpegNals(const std::string& path, const std::string& dir) {
    const std::string out = dir + "/nals.h264";
    EXPECT_TRUE(Shell("ffmpeg -v error -y -i '" + path + "' -map 0:v -c copy -f h264 '" + out + "'"));
    std::vector<std::string> nals;
    for (auto& n : SplitAnnexB(ReadFile(out)))
        if ((n[0] & 0x1F) != 9)
            nals.push_back(n);
    return nals;
}

// Audio tags cut into their ADTS frames: (pts of the tag for its first frame, frame size).
struct Frame {
    int64_t pts;
    int64_t size;
    bool first;
};
std::vector<Frame> AdtsFrames(const TagList& tags) {
    std::vector<Frame> frames;
    for (const auto& t : tags) {
        if (t->m_type != TS_TAG_AUDIO_AAC)
            continue;
        const std::string d = Flat(*t);
        size_t p = 0;
        bool first = true;
        while (p + 7 <= d.size()) {
            const auto b = [&](size_t i) { return static_cast<int64_t>(static_cast<uint8_t>(d[p + i])); };
            const int64_t len = (b(3) & 3) << 11 | b(4) << 3 | b(5) >> 5;
            if (len < 7)
                break;
            frames.push_back({t->m_pts, len, first});
            first = false;
            p += static_cast<size_t>(len);
        }
    }
    return frames;
}

// Audio: every ADTS frame's size equals ffprobe's packet, and each tag's pts
// equals that of its first frame. Video: one unit per ffprobe packet, same pts.
void ExpectMatchesProbe(const std::vector<ProbePacket>& probe, const TagList& tags, int64_t ptsShift = 0,
                        bool withAudio = true) {
    std::vector<ProbePacket> audio, video;
    for (const auto& p : probe)
        (p.type == "audio" ? audio : video).push_back(p);
    if (!withAudio)
        audio.clear();
    const auto frames = AdtsFrames(tags);
    ASSERT_EQ(frames.size(), audio.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size, audio[i].size) << "audio frame " << i;
        if (frames[i].first) {
            EXPECT_EQ(frames[i].pts - ptsShift, audio[i].pts) << "audio frame " << i;
        }
    }
    std::vector<int64_t> unitPts;
    for (const auto& t : tags) {
        if (t->m_type < 1 || t->m_type > 31)
            continue;
        EXPECT_NE(t->m_type, TS_TAG_NAL_AUD);
        if (unitPts.empty() || unitPts.back() != t->m_pts)
            unitPts.push_back(t->m_pts);
    }
    ASSERT_EQ(unitPts.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(unitPts[i] - ptsShift, video[i].pts) << "video unit " << i;
}

std::string Describe(const TagList& tags) {
    std::string s;
    for (const auto& t : tags)
        s += std::to_string(t->m_type) + "/" + std::to_string(t->m_pts) + "/" + Flat(*t) + "|";
    return s;
}

// Rewrites each video PES start so that its leading access unit delimiter
// becomes adaptation-field stuffing: same packets, no delimiters.
std::string StripDelimiters(std::string ts, int videoPid) {
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
        uint8_t* p = reinterpret_cast<uint8_t*>(&ts[off]);
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid != videoPid || !(p[1] & 0x40))
            continue;
        const int afc = (p[3] >> 4) & 3;
        const int payloadAt = afc == 3 ? 5 + p[4] : 4;
        const int pesHeader = 9 + p[payloadAt + 8];
        const uint8_t* aud = p + payloadAt + pesHeader;
        if (!(aud[0] == 0 && aud[1] == 0 && aud[2] == 0 && aud[3] == 1 && aud[4] == 9))
            continue;
        std::string pkt(reinterpret_cast<char*>(p), 188);
        std::string af;
        if (afc == 3 && p[4] > 0)
            af = std::string(1, static_cast<char>(p[4] + 6)) + pkt.substr(5, p[4]) + std::string(6, '\xFF');
        else if (afc == 3)
            af = std::string("\x06\x00", 2) + std::string(5, '\xFF');
        else
            af = std::string("\x05\x00", 2) + std::string(4, '\xFF');
        std::string out = pkt.substr(0, 4);
        out[3] = static_cast<char>(p[3] | 0x30);
        out += af;
        out += pkt.substr(static_cast<size_t>(payloadAt), static_cast<size_t>(pesHeader));
        out += pkt.substr(static_cast<size_t>(payloadAt + pesHeader + 6));
        ts.replace(off, 188, out);
    }
    return ts;
}

class TsReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveFfmpeg())
            return;
        s_dir = qvtest::MakeTempDir("ts_reader_test");
        const std::string enc = " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac -ac 1 -b:a 32k ";
        s_ok = Shell("ffmpeg -v error -y " + LavfiInputs(2) + enc + "-f mpegts " + s_dir + "/a.ts") &&
               Shell("ffmpeg -v error -y " + LavfiInputs(2) + enc + "-mpegts_m2ts_mode 1 -f mpegts " + s_dir +
                     "/m2ts.ts") &&
               Shell("ffmpeg -v error -y " + LavfiInputs(3) + enc + "-f hls -hls_time 1 -hls_list_size 0 " +
                     "-hls_segment_filename " + s_dir + "/seg%d.ts " + s_dir + "/list.m3u8") &&
               Shell("ffmpeg -v error -y " + LavfiInputs(3) + enc + "-output_ts_offset 95442 -f mpegts " +
                     s_dir + "/wrap.ts");
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty())
            qvtest::RemoveTree(s_dir);
    }
    void SetUp() override {
        if (!HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(s_ok) << "fixtures were not made";
    }

    static std::string s_dir;
    static bool s_ok;
};
std::string TsReaderTest::s_dir;
bool TsReaderTest::s_ok = false;

TEST_F(TsReaderTest, SegmentsMatchFfprobeFromFileAndMemory) {
    // 192-byte packets twice: ffmpeg's own (which marks AAC only as a private
    // stream, type 0x06 without descriptors: not audio to this reader), and
    // the 188-byte segment with a 4-byte prefix before every packet.
    std::string prefixed;
    const std::string plain = ReadFile(s_dir + "/a.ts");
    for (size_t off = 0; off + 188 <= plain.size(); off += 188)
        prefixed += std::string("\x12\x34\x56\x78", 4) + plain.substr(off, 188);
    WriteFile(s_dir + "/prefixed.ts", prefixed);
    struct Case {
        const char* file;
        bool memory;
        int packetSize;
        bool audio;
    } cases[] = {{"a.ts", false, 188, true},
                 {"a.ts", true, 188, true},
                 {"m2ts.ts", false, 192, false},
                 {"m2ts.ts", true, 192, false},
                 {"prefixed.ts", false, 192, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.memory ? " from memory" : " from file"));
        const std::string path = s_dir + "/" + c.file;
        CTSReader reader;
        TagList tags;
        ASSERT_EQ(c.memory ? reader.Init(ReadFile(path), TRUE, TRUE, 0) : reader.Init(path, FALSE, TRUE, 0),
                  0);
        EXPECT_EQ(ReadAll(reader, tags), CTSReader::TS_END);
        EXPECT_EQ(reader.GetPacketSize(), c.packetSize);
        ExpectMatchesProbe(ProbePackets(path), tags, 0, c.audio);
        EXPECT_EQ(VideoNals(tags), FfmpegNals(path, s_dir));
        if (!c.audio) {
            for (const auto& t : tags)
                EXPECT_LE(t->m_type, 31);
        }
        // A key frame: parameter sets first, its slices in one IDR tag, no delimiter.
        ASSERT_GE(tags.size(), 3u);
        std::vector<int> firstVideo;
        for (const auto& t : tags)
            if (t->m_type <= 31 && firstVideo.size() < 4)
                firstVideo.push_back(t->m_type);
        EXPECT_EQ(firstVideo, (std::vector<int>{7, 8, 6, 5}));
    }
}

TEST_F(TsReaderTest, OneReaderReadsAnHlsRenditionSegmentBySegment) {
    CTSReader reader;
    TagList all;
    std::vector<ProbePacket> probe;
    std::vector<std::string> nals;
    int segments = 0;
    for (int i = 0;; ++i) {
        const std::string path = s_dir + "/seg" + std::to_string(i) + ".ts";
        if (ReadFile(path).empty())
            break;
        ++segments;
        const size_t size = ReadFile(path).size();
        ASSERT_EQ(reader.Init(path, FALSE, TRUE, static_cast<DWORD>(size)), 0);
        EXPECT_EQ(ReadAll(reader, all), CTSReader::TS_END);
        reader.CloseFile();
        for (auto& p : ProbePackets(path))
            probe.push_back(p);
        for (auto& n : FfmpegNals(path, s_dir))
            nals.push_back(n);
    }
    ASSERT_GE(segments, 2);
    ExpectMatchesProbe(probe, all);
    EXPECT_EQ(VideoNals(all), nals);
    // A wrong announced size is refused.
    EXPECT_EQ(reader.Init(s_dir + "/seg0.ts", FALSE, TRUE, 1234), RV_ERROR_FAILURE);
}

TEST_F(TsReaderTest, TimestampsKeepGrowingAcrossThe33BitWrap) {
    TagList tags;
    ASSERT_EQ(ReadFileTags(s_dir + "/wrap.ts", tags), CTSReader::TS_END);
    // ffprobe counts the time before the wrap as negative; ours continues past 2^33.
    ExpectMatchesProbe(ProbePackets(s_dir + "/wrap.ts"), tags, kWrap);
    int64_t maxVideo = 0;
    for (const auto& t : tags)
        if (t->m_type <= 31)
            maxVideo = std::max(maxVideo, t->m_pts);
    EXPECT_GT(maxVideo, kWrap);
}

TEST_F(TsReaderTest, UnitsWithoutLeadingDelimiterAreDropped) {
    const std::string path = s_dir + "/noaud.ts";
    WriteFile(path, StripDelimiters(ReadFile(s_dir + "/a.ts"), 0x100));
    TagList plain, stripped;
    ReadFileTags(s_dir + "/a.ts", plain);
    EXPECT_EQ(ReadFileTags(path, stripped), CTSReader::TS_END);
    // ffmpeg still reads the stream: the rewrite only removed the delimiters.
    EXPECT_EQ(FfmpegNals(path, s_dir), FfmpegNals(s_dir + "/a.ts", s_dir));
    TagList plainAudio;
    for (const auto& t : plain)
        if (t->m_type == TS_TAG_AUDIO_AAC)
            plainAudio.push_back(t);
    EXPECT_EQ(Describe(stripped), Describe(plainAudio));
}

TEST_F(TsReaderTest, LatePmtRereadsTheSegmentWithItsStreamsKnown) {
    std::string ts = ReadFile(s_dir + "/a.ts");
    // Drop the first program map: the next one comes after the first video packets.
    std::string late;
    bool dropped = false;
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
        const int pid = (static_cast<uint8_t>(ts[off + 1]) & 0x1F) << 8 | static_cast<uint8_t>(ts[off + 2]);
        if (pid == 0x1000 && !dropped) {
            dropped = true;
            continue;
        }
        late += ts.substr(off, 188);
    }
    ASSERT_TRUE(dropped);
    WriteFile(s_dir + "/late.ts", late);
    TagList expected, got;
    ReadFileTags(s_dir + "/a.ts", expected);
    CDataPackage earlier(1, "x", CDataPackage::DONT_DELETE, 1);
    got.push_back(new CTsTag(TS_TAG_AUDIO_MPEG, 1, 1, earlier));
    CTSReader reader;
    ASSERT_EQ(reader.Init(s_dir + "/late.ts", FALSE, TRUE, 0), 0);
    EXPECT_EQ(ReadAll(reader, got), CTSReader::TS_END);
    // The caller's earlier entry stays; the units of the first pass are not doubled.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front()->m_type, TS_TAG_AUDIO_MPEG);
    got.pop_front();
    EXPECT_EQ(Describe(got), Describe(expected));
}

TEST_F(TsReaderTest, LargeVideoFrameComesOutWhole) {
    // One lossless 1080p noise frame: a unit well beyond 2 MiB.
    const std::string path = s_dir + "/big.ts";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=1920x1080:d=0.04,geq=random(1)*255:128:128' "
                      "-frames:v 1 -pix_fmt yuv420p -c:v libx264 -qp 0 -preset ultrafast -f mpegts " +
                      path));
    TagList tags;
    EXPECT_EQ(ReadFileTags(path, tags), CTSReader::TS_END);
    EXPECT_EQ(VideoNals(tags), FfmpegNals(path, s_dir));
    size_t biggest = 0;
    for (const auto& n : VideoNals(tags))
        biggest = std::max(biggest, n.size());
    EXPECT_GT(biggest, 2u * 1024 * 1024);
}

TEST_F(TsReaderTest, TruncatedAndDamagedSegmentsEndCleanly) {
    const std::string ts = ReadFile(s_dir + "/a.ts");
    // Cut inside a packet: the count of the partial packet is returned.
    {
        const std::string path = s_dir + "/cut.ts";
        WriteFile(path, ts.substr(0, 188 * 60 + 100));
        TagList tags;
        EXPECT_EQ(ReadFileTags(path, tags), 100);
    }
    // Garbage in front is skipped by resynchronisation.
    {
        const std::string path = s_dir + "/garbage.ts";
        WriteFile(path, std::string(1000, '\x11') + ts);
        TagList tags, expected;
        EXPECT_EQ(ReadFileTags(path, tags), CTSReader::TS_END);
        ReadFileTags(s_dir + "/a.ts", expected);
        EXPECT_EQ(Describe(tags), Describe(expected));
    }
    // No sync byte in 64 KiB: the end.
    {
        const std::string path = s_dir + "/nosync.ts";
        WriteFile(path, std::string(70000, '\x11'));
        TagList tags;
        EXPECT_EQ(ReadFileTags(path, tags), CTSReader::TS_END);
        EXPECT_TRUE(tags.empty());
    }
    // Random damage anywhere: the reader ends without crashing or looping.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::string bad = ts;
        for (int i = 0; i < 200; ++i)
            bad[rng() % bad.size()] = static_cast<char>(rng());
        TagList tags;
        CTSReader reader;
        ASSERT_EQ(reader.Init(bad, TRUE, TRUE, 0), 0);
        const int end = ReadAll(reader, tags);
        EXPECT_TRUE(end == CTSReader::TS_END || (end > 0 && end < 188)) << end;
    }
}

TEST_F(TsReaderTest, GrowingFileIsReadAsItArrives) {
    const std::string ts = ReadFile(s_dir + "/a.ts");
    const std::string path = s_dir + "/growing.ts";
    WriteFile(path, ts.substr(0, 10000));
    CTSReader reader;
    ASSERT_EQ(reader.Init(path, FALSE, FALSE, 0), 0);
    TagList tags;
    size_t written = 10000;
    int waits = 0;
    while (written < ts.size()) {
        const int rv = reader.mpegts_read_packet(tags);
        if (rv == CTSReader::TS_WAIT) {
            ++waits;
            // Slices that end inside packets.
            const size_t n = std::min<size_t>(3001, ts.size() - written);
            AppendFile(path, ts.substr(written, n));
            written += n;
            continue;
        }
        ASSERT_EQ(rv, 0);
    }
    reader.Finished(path, FALSE, TRUE);
    EXPECT_EQ(ReadAll(reader, tags), CTSReader::TS_END);
    EXPECT_GT(waits, 5);
    TagList expected;
    ReadFileTags(s_dir + "/a.ts", expected);
    EXPECT_EQ(Describe(tags), Describe(expected));
}

TEST_F(TsReaderTest, GrowthInWholePacketsIsReadBeforeTheDownloadEnds) {
    // Every slice ends on a packet boundary, so reads meet the file's end with
    // nothing left over; the next call must still see what was added.
    const std::string ts = ReadFile(s_dir + "/a.ts");
    const std::string path = s_dir + "/aligned.ts";
    size_t written = 188 * 60;
    WriteFile(path, ts.substr(0, written));
    CTSReader reader;
    ASSERT_EQ(reader.Init(path, FALSE, FALSE, 0), 0);
    TagList tags;
    while (written < ts.size()) {
        const int rv = reader.mpegts_read_packet(tags);
        if (rv == CTSReader::TS_WAIT) {
            const size_t n = std::min<size_t>(188 * 16, ts.size() - written);
            AppendFile(path, ts.substr(written, n));
            written += n;
            continue;
        }
        ASSERT_EQ(rv, 0);
    }
    while (reader.mpegts_read_packet(tags) == 0) {
    }
    const size_t beforeEnd = tags.size();
    reader.Finished(path, FALSE, TRUE);
    EXPECT_EQ(ReadAll(reader, tags), CTSReader::TS_END);
    TagList expected;
    ReadFileTags(s_dir + "/a.ts", expected);
    EXPECT_EQ(Describe(tags), Describe(expected));
    // Only the units still open at the end wait for the download to finish.
    EXPECT_GT(beforeEnd + 4, expected.size());
}

// A segment opened while its first few hundred bytes are there, then fed in
// pieces that end anywhere: the packet size is decided once enough bytes are
// there, and the units equal those of a reader of the finished file, for
// 188-, 192- and 204-byte packets.
TEST_F(TsReaderTest, GrowingReaderOfEveryPacketSizeGivesTheUnitsOfTheFinishedFile) {
    const std::string plain = ReadFile(s_dir + "/a.ts");
    std::string padded; // 16 bytes behind each packet, as a 204-byte stream carries
    for (size_t off = 0; off + 188 <= plain.size(); off += 188)
        padded += plain.substr(off, 188) + std::string(16, '\xFF');
    WriteFile(s_dir + "/p204.ts", padded);
    struct Case {
        const char* file;
        int packetSize;
    } cases[] = {{"a.ts", 188}, {"m2ts.ts", 192}, {"p204.ts", 204}};
    for (const auto& c : cases) {
        for (size_t piece : {size_t{97}, size_t{500}}) {
            SCOPED_TRACE(std::string(c.file) + " in pieces of " + std::to_string(piece));
            const std::string whole = ReadFile(s_dir + "/" + c.file);
            TagList expected;
            EXPECT_EQ(ReadFileTags(s_dir + "/" + c.file, expected), CTSReader::TS_END);
            const std::string path = s_dir + "/growing-" + c.file;
            size_t written = 600;
            WriteFile(path, whole.substr(0, written));
            CTSReader reader;
            ASSERT_EQ(reader.Init(path, FALSE, FALSE, 0), 0);
            TagList tags;
            while (written < whole.size()) {
                const int rv = reader.mpegts_read_packet(tags);
                if (rv == CTSReader::TS_WAIT) {
                    const size_t n = std::min(piece, whole.size() - written);
                    AppendFile(path, whole.substr(written, n));
                    written += n;
                    continue;
                }
                ASSERT_EQ(rv, 0);
            }
            reader.Finished(path, FALSE, TRUE);
            EXPECT_EQ(ReadAll(reader, tags), CTSReader::TS_END);
            EXPECT_EQ(reader.GetPacketSize(), c.packetSize);
            EXPECT_EQ(Describe(tags), Describe(expected));
        }
        // Opened with its first bytes and finished at once: decided at the end.
        const std::string path = s_dir + "/short-" + std::string(c.file);
        const std::string whole = ReadFile(s_dir + "/" + c.file);
        WriteFile(path, whole.substr(0, 600));
        CTSReader reader;
        ASSERT_EQ(reader.Init(path, FALSE, FALSE, 0), 0);
        TagList tags;
        EXPECT_EQ(reader.mpegts_read_packet(tags), CTSReader::TS_WAIT);
        WriteFile(path, whole);
        reader.Finished(path, FALSE, TRUE);
        ReadAll(reader, tags);
        TagList expected;
        ReadFileTags(s_dir + "/" + c.file, expected);
        EXPECT_EQ(Describe(tags), Describe(expected)) << c.file;
    }
}

// The packet size is decided on the same bytes whether the segment is read
// finished or while it grows: an M2TS segment behind six 188-byte null
// packets looks like 188-byte packets in its first kilobyte only.
TEST_F(TsReaderTest, PacketSizeIsTheSameWhileGrowingAndFinished) {
    std::string nulls;
    for (int i = 0; i < 6; ++i) {
        std::string packet("\x47\x1F\xFF\x10", 4);
        packet.resize(188, '\xFF');
        nulls += packet;
    }
    const std::string whole = nulls + ReadFile(s_dir + "/m2ts.ts");
    const std::string path = s_dir + "/nulls-m2ts.ts";
    WriteFile(path, whole);
    TagList finished;
    CTSReader once;
    ASSERT_EQ(once.Init(path, FALSE, TRUE, 0), 0);
    EXPECT_EQ(ReadAll(once, finished), CTSReader::TS_END);
    EXPECT_EQ(once.GetPacketSize(), 192);
    ASSERT_FALSE(finished.empty());

    for (size_t first : {size_t{1200}, size_t{5000}}) {
        SCOPED_TRACE("opened with " + std::to_string(first) + " bytes");
        const std::string growing = s_dir + "/growing-nulls-m2ts.ts";
        WriteFile(growing, whole.substr(0, first));
        size_t written = first;
        CTSReader reader;
        ASSERT_EQ(reader.Init(growing, FALSE, FALSE, 0), 0);
        TagList tags;
        while (written < whole.size()) {
            const int rv = reader.mpegts_read_packet(tags);
            if (rv == CTSReader::TS_WAIT) {
                const size_t n = std::min(size_t{1000}, whole.size() - written);
                AppendFile(growing, whole.substr(written, n));
                written += n;
                continue;
            }
            ASSERT_EQ(rv, 0);
        }
        reader.Finished(growing, FALSE, TRUE);
        EXPECT_EQ(ReadAll(reader, tags), CTSReader::TS_END);
        EXPECT_EQ(reader.GetPacketSize(), 192);
        EXPECT_EQ(tags.size(), finished.size());
        EXPECT_TRUE(Describe(tags) == Describe(finished));
    }
}

// A finished segment that ends off a packet boundary still hands out the
// units it was collecting, and then answers the size of its partial packet.
TEST_F(TsReaderTest, FinishedSegmentEndingInsideAPacketHandsOutPendingUnits) {
    const std::string ts = ReadFile(s_dir + "/a.ts");
    TagList expected;
    ASSERT_EQ(ReadFileTags(s_dir + "/a.ts", expected), CTSReader::TS_END);
    struct Case {
        const char* name;
        std::string bytes;
        int end;
    } cases[] = {
        {"one byte appended", ts + "x", 1},
        {"a partial packet appended", ts + ts.substr(0, 100), 100},
    };
    for (const auto& c : cases) {
        const std::string path = s_dir + "/offboundary.ts";
        WriteFile(path, c.bytes);
        TagList tags;
        EXPECT_EQ(ReadFileTags(path, tags), c.end) << c.name;
        EXPECT_EQ(Describe(tags), Describe(expected)) << c.name;
    }
    // Cut inside a packet: the same units as the same cut on a packet boundary.
    const size_t cut = 188 * 60;
    WriteFile(s_dir + "/cut-aligned.ts", ts.substr(0, cut));
    WriteFile(s_dir + "/cut-inside.ts", ts.substr(0, cut + 100));
    TagList aligned, inside;
    EXPECT_EQ(ReadFileTags(s_dir + "/cut-aligned.ts", aligned), CTSReader::TS_END);
    EXPECT_EQ(ReadFileTags(s_dir + "/cut-inside.ts", inside), 100);
    EXPECT_FALSE(aligned.empty());
    EXPECT_EQ(Describe(inside), Describe(aligned));
}

TEST(TsUtilTest, SectionCrc) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7; the register travels byte-swapped.
    EXPECT_EQ(CTSUtil::CRC(0xFFFFFFFFu, check, sizeof(check)), 0xE7E67603u);
    uint8_t section[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint32_t crc = __builtin_bswap32(CTSUtil::CRC(0xFFFFFFFFu, section, 9));
    section[9] = static_cast<uint8_t>(crc >> 24);
    section[10] = static_cast<uint8_t>(crc >> 16);
    section[11] = static_cast<uint8_t>(crc >> 8);
    section[12] = static_cast<uint8_t>(crc);
    EXPECT_EQ(CTSUtil::CRC(0xFFFFFFFFu, section, 13), 0u);
}

} // namespace
