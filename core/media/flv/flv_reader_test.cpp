// FLV readers against ffmpeg-made files, with ffprobe as the oracle.
#include "core/media/flv/flv_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/media/media_test_util.h"

using namespace qvmediatest;

namespace {

// Compared whole, so two reads agree only with the same type, time and payload bytes, in the same
// order.
struct ReadTag {
    int type;
    DWORD timestamp;
    std::string payload;
    bool operator==(const ReadTag&) const = default;
};

// Reads tags until the reader answers something other than 0 with a tag.
int ReadTags(CFlvReader& reader, std::vector<ReadTag>& out, int maxCalls = 1000000) {
    // Stops on a nonzero code or on 0 with no tag (a growing file waiting) and returns that code.
    // Running out of maxCalls returns 0. Each tag's reference is released after it is copied.
    for (int i = 0; i < maxCalls; ++i) {
        CZKFlvTag* tag = nullptr;
        const int rv = reader.GetNextTag(tag);
        if (rv != 0 || !tag)
            return rv;
        out.push_back(
            {tag->m_tagType, tag->GetTimeStampAll(), tag->m_data ? tag->m_data->FlattenPackage() : ""});
        tag->ReleaseReference();
    }
    return 0;
}

// headerOnly defaults to TRUE because the generated files carry no extra block. The reader is
// finished, so a complete read ends with RV_ERROR_NOT_OPEN.
int ReadFlvFile(const std::string& path, std::vector<ReadTag>& out, BOOL headerOnly = TRUE) {
    CFlvReader reader;
    int rv = reader.Init(path, headerOnly, FALSE, TRUE);
    if (rv != 0)
        return rv;
    CZKFlvHeader header(1, 1);
    rv = reader.ReadHeader(header);
    if (rv != 0)
        return rv;
    return ReadTags(reader, out);
}

// Every audio and video tag that carries a frame matches ffprobe's packet:
// same timestamp, same size behind the tag's codec header bytes.
void ExpectMatchesProbe(const std::vector<ReadTag>& tags, const std::vector<ProbePacket>& probe,
                        int64_t shift = 0) {
    std::vector<std::pair<int64_t, int64_t>> ours, theirs;
    // Sizes drop the bytes ahead of the frame: 5 for a video frame, 2 for sound format 10 (aac
    // here), whose payload[1] 0 tags are left out, and 1 for other audio.
    for (const auto& t : tags) {
        // Video: frames only (not the sequence header or its end marker).
        if (t.type == 9 && t.payload.size() > 1 && t.payload[1] == 1)
            ours.push_back({t.timestamp, static_cast<int64_t>(t.payload.size()) - 5});
        else if (t.type == 8 && (static_cast<uint8_t>(t.payload[0]) >> 4) == 10 && t.payload[1] != 0)
            ours.push_back({t.timestamp, static_cast<int64_t>(t.payload.size()) - 2});
        else if (t.type == 8 && (static_cast<uint8_t>(t.payload[0]) >> 4) != 10)
            ours.push_back({t.timestamp, static_cast<int64_t>(t.payload.size()) - 1});
    }
    // shift moves ffprobe's timestamps, for comparing against a time-shifted read.
    for (const auto& p : probe)
        theirs.push_back({p.dts + shift, p.size});
    EXPECT_EQ(ours, theirs);
}

class FlvReaderTest : public ::testing::Test {
protected:
    // Builds the fixtures once for every test: a.flv, speex.flv, late.flv, and parts cut at 1 s
    // with their timestamps reset, listed in parts.csv.
    static void SetUpTestSuite() {
        if (!HaveFfmpeg())
            return;
        s_dir = qvtest::MakeTempDir("flv_reader_test");
        const std::string v = " -pix_fmt yuv420p -c:v libx264 -g 25 ";
        // && stops at the first failing command, and s_ok then stays false, which SetUp turns into
        // a failure.
        s_ok =
            Shell("ffmpeg -v error -y " + LavfiInputs(3) + v + "-c:a aac -ac 1 -f flv " + s_dir + "/a.flv") &&
            Shell("ffmpeg -v error -y " + LavfiInputs(2, 160, 120, 16000) + v +
                  "-c:a libspeex -ar 16000 -ac 1 -f flv " + s_dir + "/speex.flv") &&
            Shell("ffmpeg -v error -y " + LavfiInputs(2) + v + "-c:a aac -output_ts_offset 16777 -f flv " +
                  s_dir + "/late.flv") &&
            Shell("ffmpeg -v error -y " + LavfiInputs(4) + v +
                  "-c:a aac -ac 1 -f segment -segment_time 1 -reset_timestamps 1 -segment_format flv "
                  "-segment_list " +
                  s_dir + "/parts.csv -segment_list_type csv " + s_dir + "/part%d.flv");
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
std::string FlvReaderTest::s_dir;
bool FlvReaderTest::s_ok = false;

TEST_F(FlvReaderTest, TagsAndTimestampsMatchFfprobe) {
    // Each file is read twice, from disk and from memory. Both reads must end with
    // RV_ERROR_NOT_OPEN and give equal tags.
    for (const char* name : {"a.flv", "speex.flv", "late.flv"}) {
        SCOPED_TRACE(name);
        const std::string path = s_dir + "/" + name;
        std::vector<ReadTag> tags;
        EXPECT_EQ(ReadFlvFile(path, tags), RV_ERROR_NOT_OPEN);
        ExpectMatchesProbe(tags, ProbePackets(path));
        // The same bytes from memory give the same tags.
        const std::string bytes = ReadFile(path);
        CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(bytes.size()));
        CFlvReader mem;
        ASSERT_EQ(mem.Init(pkg), 0);
        CZKFlvHeader header;
        ASSERT_EQ(mem.ReadHeader(header), 0);
        std::vector<ReadTag> memTags;
        EXPECT_EQ(ReadTags(mem, memTags), RV_ERROR_NOT_OPEN);
        EXPECT_TRUE(memTags == tags);
    }
    std::vector<ReadTag> speex, late;
    ReadFlvFile(s_dir + "/speex.flv", speex);
    ReadFlvFile(s_dir + "/late.flv", late);
    bool sawSpeex = false;
    for (const auto& t : speex)
        sawSpeex |= t.type == 8 && (static_cast<uint8_t>(t.payload[0]) >> 4) == CZKFlvTag::FLV_SOUND_SPEEX;
    EXPECT_TRUE(sawSpeex);
    EXPECT_GT(late.back().timestamp, 1u << 24); // the extension byte in use
}

TEST_F(FlvReaderTest, ExtraBlockBehindTheHeader) {
    const std::string flv = ReadFile(s_dir + "/a.flv");
    std::vector<ReadTag> plain, extra;
    ReadFlvFile(s_dir + "/a.flv", plain);
    // Inserts a 7-byte block behind the 13-byte header: a length of 5, a zero high byte, and five
    // bytes. Read with headerOnly FALSE, it must give the plain file's tags.
    WriteFile(s_dir + "/extra.flv", flv.substr(0, 13) +
                                        std::string("\x05\x00"
                                                    "abcde",
                                                    7) +
                                        flv.substr(13));
    EXPECT_EQ(ReadFlvFile(s_dir + "/extra.flv", extra, FALSE), RV_ERROR_NOT_OPEN);
    EXPECT_TRUE(extra == plain);
    // The same block with a nonzero high byte fails the check in ReadHeader.
    WriteFile(s_dir + "/badextra.flv", flv.substr(0, 13) +
                                           std::string("\x05\x01"
                                                       "abcde",
                                                       7) +
                                           flv.substr(13));
    CFlvReader reader;
    ASSERT_EQ(reader.Init(s_dir + "/badextra.flv", FALSE, FALSE, TRUE), 0);
    CZKFlvHeader header;
    EXPECT_EQ(reader.ReadHeader(header), RV_ERROR_FAILURE);
}

// GetRTag from right behind a tag must find that tag's start and payload. It reads the tag forward
// again, so the next round continues onward.
TEST_F(FlvReaderTest, WalkingBackwardsReturnsTheTagJustRead) {
    CFlvReader reader;
    ASSERT_EQ(reader.Init(s_dir + "/a.flv", TRUE, FALSE, TRUE), 0);
    CZKFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), 0);
    for (int i = 0; i < 5; ++i) {
        const DWORD start = reader.GetPos();
        CZKFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(tag), 0);
        CZKFlvTag* back = nullptr;
        DWORD pos = 0;
        ASSERT_EQ(reader.GetRTag(back, pos), 0);
        EXPECT_EQ(pos, start);
        EXPECT_EQ(back->m_data->FlattenPackage(), tag->m_data->FlattenPackage());
        tag->ReleaseReference();
        back->ReleaseReference();
    }
}

TEST_F(FlvReaderTest, DamagedFilesEndWithErrorCodes) {
    const std::string flv = ReadFile(s_dir + "/a.flv");
    std::vector<ReadTag> all;
    ReadFlvFile(s_dir + "/a.flv", all);
    // The header cut keeps the 13 header bytes, the first tag (11 + payload + 4), and 5 bytes of
    // the second tag header.
    struct Case {
        const char* name;
        std::string bytes;
        int rv;
    } cases[] = {
        {"cut inside a tag", flv.substr(0, flv.size() / 2), RV_ERROR_FAILURE},
        {"cut inside a tag header", flv.substr(0, 13 + 11 + all[0].payload.size() + 4 + 5), RV_ERROR_FAILURE},
        {"unknown tag type", flv.substr(0, 13) + std::string(1, '\x0A') + flv.substr(14),
         RV_ERROR_END_OF_DATA},
        // A first tag whose size runs past the end of the file.
        {"size past the end", flv.substr(0, 14) + std::string("\x7F\xFF\xFF", 3) + flv.substr(17),
         RV_ERROR_FAILURE},
        {"header only", flv.substr(0, 13), RV_ERROR_NOT_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(s_dir + "/bad.flv", c.bytes);
        std::vector<ReadTag> tags;
        EXPECT_EQ(ReadFlvFile(s_dir + "/bad.flv", tags), c.rv);
    }
    // Random damage: always an end code within a bounded number of calls.
    std::mt19937 rng(11);
    // Forty random bytes per round, never inside the 13-byte header, so ReadHeader still succeeds.
    // Seed 11 makes the rounds repeat from run to run.
    for (int round = 0; round < 30; ++round) {
        std::string bad = flv;
        for (int i = 0; i < 40; ++i)
            bad[13 + rng() % (bad.size() - 13)] = static_cast<char>(rng());
        WriteFile(s_dir + "/bad.flv", bad);
        std::vector<ReadTag> tags;
        CFlvReader reader;
        ASSERT_EQ(reader.Init(s_dir + "/bad.flv", TRUE, FALSE, TRUE), 0);
        CZKFlvHeader header;
        ASSERT_EQ(reader.ReadHeader(header), 0);
        int rv = 0;
        // With maxCalls 1, each ReadTags call reads at most one tag. The 100000 cap bounds the
        // loop if no end code comes.
        for (int calls = 0; calls < 100000 && rv == 0; ++calls)
            rv = ReadTags(reader, tags, 1);
        EXPECT_TRUE(rv == RV_ERROR_NOT_OPEN || rv == RV_ERROR_FAILURE || rv == RV_ERROR_END_OF_DATA) << rv;
    }
}

// One FLV tag: header, body, previous-tag size (aPrev, the right one by default).
std::string FlvTagBytes(uint8_t type, uint32_t time, const std::string& body, int64_t aPrev = -1) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string out;
    // Layout: type, 24-bit size, the low 24 bits of time, then its top byte, then three zero bytes
    // that the reader checks as the stream id.
    for (uint32_t v :
         {uint32_t{type}, n >> 16, n >> 8, n, time >> 16, time >> 8, time, time >> 24, 0u, 0u, 0u})
        out += static_cast<char>(v & 0xFF);
    out += body;
    // The default trailer is 11 + n; for example, a 3-byte body gives 14.
    const uint32_t prev = aPrev < 0 ? 11 + n : static_cast<uint32_t>(aPrev);
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((prev >> shift) & 0xFF);
    return out;
}

// A tag whose previous-tag size is wrong is dropped and reading goes on with
// the next tag, in a finished file and in one still arriving alike.
TEST_F(FlvReaderTest, TagWithWrongTrailingSizeIsDroppedFinishedOrGrowing) {
    const std::string head("FLV\x01\x04\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    // The middle tag's trailer is 99 instead of 14.
    const std::string around = FlvTagBytes(8, 0, "\xB2\x01\x02\x03") +
                               FlvTagBytes(8, 20, "\xB2\x04\x05", 99) +
                               FlvTagBytes(8, 40, "\xB2\x06\x07\x08");
    const std::vector<ReadTag> good = {{8, 0, "\xB2\x01\x02\x03"}, {8, 40, "\xB2\x06\x07\x08"}};
    // 13 + 19 + 18 + 19 = 69: the header, then tags with 4-, 3- and 4-byte bodies, each 11 + body
    // + 4.
    ASSERT_EQ(69u, head.size() + around.size());
    WriteFile(s_dir + "/badsize.flv", head + around);
    std::vector<ReadTag> tags;
    EXPECT_EQ(ReadFlvFile(s_dir + "/badsize.flv", tags), RV_ERROR_NOT_OPEN);
    EXPECT_TRUE(tags == good);

    // The same three behind 16 KiB of script tags (a growing file is read
    // from 16 KiB on), read finished and while it arrives a few bytes at a time.
    std::string filler;
    std::vector<ReadTag> expected;
    // Each filler tag is 1015 bytes, and 17 of them (17255 bytes) pass 17000, so the file is over
    // the 16384-byte growing minimum.
    for (uint32_t i = 0; filler.size() < 17000; ++i) {
        const std::string body(1000, static_cast<char>('a' + i));
        filler += FlvTagBytes(18, 0, body);
        expected.push_back({18, 0, body});
    }
    expected.insert(expected.end(), good.begin(), good.end());
    const std::string whole = head + filler + around;
    WriteFile(s_dir + "/badsize-long.flv", whole);
    tags.clear();
    EXPECT_EQ(ReadFlvFile(s_dir + "/badsize-long.flv", tags), RV_ERROR_NOT_OPEN);
    EXPECT_TRUE(tags == expected);

    const std::string path = s_dir + "/badsize-growing.flv";
    // 13 + 17255 + 5 = 17273 bytes: past the minimum, and 5 bytes into the first of the three
    // tags. The file then grows by 7 bytes after each pass.
    size_t written = head.size() + filler.size() + 5;
    WriteFile(path, whole.substr(0, written));
    CFlvReader reader;
    ASSERT_EQ(reader.Init(path, TRUE, FALSE, FALSE), 0);
    CZKFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), 0);
    tags.clear();
    while (written < whole.size()) {
        // While bytes are missing, each pass ends with 0 and no tag.
        ASSERT_EQ(ReadTags(reader, tags), 0);
        const size_t n = std::min<size_t>(7, whole.size() - written);
        AppendFile(path, whole.substr(written, n));
        written += n;
    }
    EXPECT_EQ(reader.SetFinish(), 0);
    EXPECT_EQ(ReadTags(reader, tags), RV_ERROR_NOT_OPEN);
    EXPECT_TRUE(tags == expected);
}

TEST_F(FlvReaderTest, GrowingFileIsReadAsItArrives) {
    const std::string flv = ReadFile(s_dir + "/a.flv");
    std::vector<ReadTag> expected;
    ReadFlvFile(s_dir + "/a.flv", expected);
    const std::string path = s_dir + "/growing.flv";
    // 10000 bytes is under the 16384 the reader needs, so the first ReadHeader fails and the one
    // after 20000 bytes succeeds.
    WriteFile(path, flv.substr(0, 10000));
    CFlvReader reader;
    ASSERT_EQ(reader.Init(path, TRUE, FALSE, FALSE), 0);
    CZKFlvHeader header;
    EXPECT_EQ(reader.ReadHeader(header), RV_ERROR_FAILURE); // too small yet
    size_t written = 10000;
    AppendFile(path, flv.substr(written, 10000));
    written += 10000;
    ASSERT_EQ(reader.ReadHeader(header), 0);
    std::vector<ReadTag> tags;
    int emptyAnswers = 0;
    while (written < flv.size()) {
        CZKFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(tag), 0);
        if (tag) {
            tags.push_back({tag->m_tagType, tag->GetTimeStampAll(), tag->m_data->FlattenPackage()});
            tag->ReleaseReference();
            continue;
        }
        // Not there yet: the file grows by a slice ending inside a tag.
        ++emptyAnswers;
        const size_t n = std::min<size_t>(777, flv.size() - written);
        AppendFile(path, flv.substr(written, n));
        written += n;
    }
    // The download completed: the rest, then the end.
    EXPECT_EQ(reader.SetFinish(), 0);
    EXPECT_EQ(ReadTags(reader, tags), RV_ERROR_NOT_OPEN);
    // More than five waits shows that the wait path actually ran.
    EXPECT_GT(emptyAnswers, 5);
    EXPECT_TRUE(tags == expected);

    // A download that stops inside a tag ends with the error of a cut file.
    WriteFile(path, flv.substr(0, flv.size() - 100));
    CFlvReader stopped;
    ASSERT_EQ(stopped.Init(path, TRUE, FALSE, FALSE), 0);
    ASSERT_EQ(stopped.ReadHeader(header), 0);
    std::vector<ReadTag> partial;
    // A growing reader cannot tell a stopped download from a slow one, so every pass waits.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadTags(stopped, partial), 0); // waiting: 0 without a tag
    EXPECT_EQ(stopped.SetFinish(), 0);
    // Once finished, the short tail is a cut file. Every tag read before it matches the start of
    // the full read.
    EXPECT_EQ(ReadTags(stopped, partial), RV_ERROR_FAILURE);
    ASSERT_LT(partial.size(), expected.size());
    EXPECT_TRUE(std::vector<ReadTag>(expected.begin(),
                                     expected.begin() + static_cast<long>(partial.size())) == partial);
}

TEST_F(FlvReaderTest, PartsReadAsOneRecording) {
    // The segment list: name,start,end per line (seconds).
    std::vector<std::pair<std::string, DWORD>> parts;
    std::istringstream csv(ReadFile(s_dir + "/parts.csv"));
    std::string line;
    while (std::getline(csv, line)) {
        std::istringstream f(line);
        std::string name, start;
        std::getline(f, name, ',');
        std::getline(f, start, ',');
        // Seconds become ms, rounded; for example, 1.000000 gives 1000.
        parts.push_back({name, static_cast<DWORD>(std::stod(start) * 1000 + 0.5)});
    }
    ASSERT_GE(parts.size(), 3u);
    std::vector<ProbePacket> probe;
    std::vector<DWORD> sizes;
    for (const auto& [name, start] : parts) {
        for (auto p : ProbePackets(s_dir + "/" + name)) {
            p.dts += start;
            probe.push_back(p);
        }
        sizes.push_back(static_cast<DWORD>(ReadFile(s_dir + "/" + name).size()));
    }

    CFlvMultiReader reader;
    // The trailing slash matters, since part names are appended to the path as they stand.
    EXPECT_EQ(reader.Init("", TRUE, TRUE, FALSE), RV_ERROR_INVALID_ARG);
    ASSERT_EQ(reader.Init(s_dir + "/", TRUE, TRUE, FALSE), 0);
    for (const auto& [name, start] : parts)
        ASSERT_EQ(reader.AddFlv(name, start), 0);
    EXPECT_TRUE(reader.IsGetAllFiles());
    EXPECT_EQ(reader.GetRecordFullLen(2), sizes[0] + sizes[1]);
    CZKFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), 0);
    std::vector<ReadTag> tags;
    DWORD lastPos = 0;
    for (;;) {
        CZKFlvTag* tag = nullptr;
        const int rv = reader.GetNextTag(tag);
        if (rv != 0)
            break;
        tags.push_back({tag->m_tagType, tag->GetTimeStampAll(), tag->m_data->FlattenPackage()});
        tag->ReleaseReference();
        // GetPos keeps rising across part switches because the sizes of earlier parts are added.
        EXPECT_GT(reader.GetPos(), lastPos); // one position space over all parts
        lastPos = reader.GetPos();
    }
    ExpectMatchesProbe(tags, probe);
    DWORD total = 0;
    for (DWORD s : sizes)
        total += s;
    // Behind the last tag, the position equals the sum of all part sizes.
    EXPECT_EQ(lastPos, total);

    // Seeking to the size of part 1 opens part 2 at its start.
    ASSERT_EQ(reader.Seek(static_cast<long>(sizes[0]), 0), 0);
    EXPECT_EQ(reader.GetCurrentIndex(), 1);
    EXPECT_EQ(reader.GetPos(), sizes[0]);
}

TEST_F(FlvReaderTest, MissingPartStopsTheReadUntilItArrives) {
    std::vector<std::string> names = {"part0.flv", "part1.flv", "part2.flv"};
    const std::string held = ReadFile(s_dir + "/part1.flv");
    // Removed before the parts are added, so part 1 measures 0 and part 0's size is reset with it.
    std::remove((s_dir + "/part1.flv").c_str());
    CFlvMultiReader reader;
    ASSERT_EQ(reader.Init(s_dir + "/", TRUE, FALSE, FALSE), 0);
    for (size_t i = 0; i < names.size(); ++i)
        reader.AddFlv(names[i], static_cast<DWORD>(i * 1000));
    EXPECT_FALSE(reader.IsGetAllFiles());
    EXPECT_EQ(reader.GetRecordFullLen(1), 0u); // part 0 measured again later
    CZKFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), 0);
    std::vector<ReadTag> first;
    // Part 0 reads to its end, and then the switch to part 1 fails.
    EXPECT_EQ(ReadTags(reader, first), RV_ERROR_FAILURE);
    EXPECT_EQ(ReadTags(reader, first), RV_ERROR_FAILURE); // still missing, nothing skipped
    WriteFile(s_dir + "/part1.flv", held);
    std::vector<ReadTag> rest;
    // With part 1 back, reading resumes at part 1 and runs to the end. bTimeShift is FALSE, so
    // part 1's tags match a plain read of that file.
    EXPECT_EQ(ReadTags(reader, rest), RV_ERROR_NOT_OPEN);
    std::vector<ReadTag> p1;
    ReadFlvFile(s_dir + "/part1.flv", p1);
    ASSERT_GE(rest.size(), p1.size());
    EXPECT_TRUE(std::vector<ReadTag>(rest.begin(), rest.begin() + static_cast<long>(p1.size())) == p1);
}

} // namespace
