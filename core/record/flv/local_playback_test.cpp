// The local playback over ffmpeg-made recordings: the merged stream against
// ffprobe and ffmpeg's own elementary streams, seeks with and without the
// key-frame index, multi-part recordings, page files and the index file.
#include "core/record/flv/local_playback.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include <map>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/record/flv/record_media_test_util.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace local_playback_test {

using namespace qvrecordmedia;

// Drains a playback: every item, the codes other than 0 in order.
struct Drained {
    std::vector<Item> items;
    std::vector<int> codes;
};

Drained Drain(CLocalPlayback& aPlay, size_t aMax = 100000) {
    Drained out;
    for (size_t i = 0; i < aMax; ++i) {
        CFlvData item;
        const int rv = aPlay.GetNextDataPackage(item);
        if (rv != RV_OK) {
            out.codes.push_back(rv);
            if (aPlay.IsAllEnded())
                break;
            continue;
        }
        out.items.push_back(ItemOf(item));
    }
    return out;
}

// The NAL units of AVCC-framed pictures (4-byte lengths), SPS and PPS left out.
void AvccNals(const std::string& aPicture, std::vector<std::string>& aOut) {
    size_t p = 0;
    while (p + 4 <= aPicture.size()) {
        const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(aPicture[p])) << 24 |
                           static_cast<uint32_t>(static_cast<uint8_t>(aPicture[p + 1])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(aPicture[p + 2])) << 8 |
                           static_cast<uint8_t>(aPicture[p + 3]);
        if (p + 4 + n > aPicture.size())
            break;
        const std::string nal = aPicture.substr(p + 4, n);
        const int type = nal.empty() ? 0 : (nal[0] & 0x1F);
        if (type != 7 && type != 8)
            aOut.push_back(nal);
        p += 4 + n;
    }
}

class LocalPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_dir = qvtest::MakeTempDir("qv-localplay") + "/";
    }
    void TearDown() override {
        if (!m_dir.empty())
            qvtest::RemoveTree(m_dir);
    }

    // An index for main.flv; aHeader extra header attributes, aModules extra modules.
    std::string WriteIndex(const std::string& aHeader, const std::string& aModules,
                           const std::string& aName = "record.xml") {
        const std::string path = m_dir + aName;
        WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"10\" flv=\"main.flv\" "
                        "videowidth=\"96\" videoheight=\"64\" " +
                            aHeader + ">\n" + aModules + "\n</conf>\n");
        return path;
    }
    std::string KeyModule(bool aWithConfig = true) {
        return "<module name=\"videokey\">" + VideoKeyElements(m_dir + "main.flv", 0, aWithConfig) +
               "</module>";
    }

    std::string m_dir;
};

TEST_F(LocalPlaybackTest, MergedStreamMatchesFfprobeAndFfmpeg) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 6));
    ASSERT_TRUE(MakeAudioFlv(m_dir + "sub.flv", 8));
    // A chat item after the last media tag, an annotation at the time of a
    // main tag, and a page with its file.
    const auto tags = ScanFlv(m_dir + "main.flv");
    const uint32_t sameTime = tags[40].time;
    WriteFile(m_dir + "p1.png.1", "PNGBYTES");
    const std::string index = WriteIndex(
        "subflv=\"sub.flv\" subflvstarttimestamp=\"0\"",
        KeyModule() +
            "<module name=\"document\"><document name=\"d\" id=\"3\" timestamp=\"0\">"
            "<page id=\"1\" hls=\"p1.png\" starttimestamp=\"0\" stoptimestamp=\"10\"/></document></module>"
            "<module name=\"annotation\"><command timestamp=\"" +
            std::to_string(sameTime / 1000.0) +
            "\"><p>a</p></command></module>"
            "<module name=\"chat\"><chat timestamp=\"9.5\"><ems>late</ems></chat></module>");
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    EXPECT_EQ(2, play.GetAudioNum());
    play.SetAddAdtsHeader(true);
    play.Reset();
    const Drained all = Drain(play);
    ASSERT_FALSE(all.items.empty());
    // The main FLV's end code once, then the end of everything.
    EXPECT_EQ((std::vector<int>{RV_ERROR_NOT_OPEN, RV_ERROR_FAILURE}), all.codes);

    std::vector<Item> main, sub;
    std::string adts;
    std::vector<std::string> nals;
    int configs = 0;
    for (size_t i = 0; i < all.items.size(); ++i) {
        const Item& it = all.items[i];
        // The annotation goes before the main tag of its time.
        if (it.kind == TAG_SCRIPT_DATA && it.time == sameTime && it.dataType == DATA_ANNOTATION) {
            ASSERT_LT(i + 1, all.items.size());
            EXPECT_EQ(1, all.items[i + 1].source);
            EXPECT_EQ(sameTime, all.items[i + 1].time);
        }
        if (it.kind == TAG_SCRIPT_DATA)
            continue;
        if (it.source == 2) {
            sub.push_back(it);
            continue;
        }
        if (it.kind == TAG_AVC_CONFIG) {
            ++configs;
            continue;
        }
        if (it.kind == TAG_VIDEO_KEY && it.payload.empty())
            continue; // the end-of-sequence tag ffmpeg writes last
        main.push_back(it);
        if (it.kind == TAG_AUDIO) {
            // The landed ADTS builder marks headers from a 5-byte (SBR
            // signalling) configuration as MPEG-2; ffmpeg writes MPEG-4.
            std::string frame = it.payload;
            if (frame.size() > 1)
                frame[1] = static_cast<char>(frame[1] & ~0x08);
            adts += frame;
        } else
            AvccNals(it.payload, nals);
    }
    EXPECT_EQ(1, configs);
    const auto probe = qvmediatest::ProbePackets(m_dir + "main.flv");
    ASSERT_EQ(probe.size(), main.size());
    for (size_t i = 0; i < probe.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<DWORD>(probe[i].dts), main[i].time);
        const int kind = probe[i].type == "audio" ? TAG_AUDIO
                         : probe[i].key           ? TAG_VIDEO_KEY
                                                  : TAG_VIDEO_INTER;
        EXPECT_EQ(kind, main[i].kind);
    }
    ASSERT_TRUE(
        Shell("ffmpeg -v error -y -i '" + m_dir + "main.flv' -vn -c:a copy -f adts '" + m_dir + "a.aac'"));
    EXPECT_TRUE(ReadFile(m_dir + "a.aac") == adts) << "ADTS stream differs from ffmpeg's";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i '" + m_dir +
                      "main.flv' -an -c:v copy -bsf:v h264_mp4toannexb -f h264 '" + m_dir + "v.h264'"));
    std::vector<std::string> ref;
    for (const std::string& nal : qvmediatest::SplitAnnexB(ReadFile(m_dir + "v.h264")))
        if ((nal[0] & 0x1F) != 7 && (nal[0] & 0x1F) != 8)
            ref.push_back(nal);
    EXPECT_EQ(ref.size(), nals.size());
    EXPECT_TRUE(ref == nals) << "H.264 NAL units differ from ffmpeg's";
    // The whole longer sub FLV arrives, after the main FLV has ended too.
    EXPECT_EQ(qvmediatest::ProbePackets(m_dir + "sub.flv").size(), sub.size());
    EXPECT_GT(sub.back().time, main.back().time + 1000);
    // The chat item after the last media tag is there.
    EXPECT_EQ(9500u, all.items.back().time);
    EXPECT_EQ(static_cast<DWORD>(DATA_CHAT), all.items.back().dataType);

    // The page files.
    CFlvData page;
    EXPECT_EQ(RV_OK, play.GetNextPagePackage(page, 0));
    EXPECT_EQ("PNGBYTES", page.m_pInfo->m_strInfo);
    EXPECT_EQ(3u, static_cast<CFileDataInfo*>(page.m_pInfo)->m_dwDocID);
    EXPECT_EQ(RV_ERROR_FAILURE, play.GetNextPagePackage(page, 100000));
}

TEST_F(LocalPlaybackTest, SpeexPassesRawAndAdtsIsRefused) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 3, true));
    const std::string index = WriteIndex("audiocodec=\"11\"", KeyModule());
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    play.SetAddAdtsHeader(true); // not AAC: refused
    play.Reset();
    std::vector<std::string> bodies;
    for (const FlvTagAt& t : ScanFlv(m_dir + "main.flv"))
        if (t.type == 8)
            bodies.push_back(t.body.substr(1));
    std::vector<std::string> got;
    for (const Item& it : Drain(play).items)
        if (it.kind == TAG_AUDIO)
            got.push_back(it.payload);
    EXPECT_EQ(bodies, got);
}

// Where a seek lands: the time reached, the first main items after it.
struct SeekCase {
    const char* name;
    bool index;
    DWORD before; // read up to this session time first (0: nothing)
    DWORD target;
    int key; // index of the key frame expected
};

// The times of the key frames (sequence headers and the end tag left out).
std::vector<DWORD> KeyTimes(const std::string& aPath) {
    std::vector<DWORD> keys;
    for (const FlvTagAt& t : ScanFlv(aPath))
        if (t.Key() && !t.SeqHeader() && t.body.size() > 5)
            keys.push_back(t.time);
    return keys;
}

TEST_F(LocalPlaybackTest, SeeksLandOnTheKeyFrameBefore) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 7));
    const std::vector<SeekCase> cases = {
        {"forward between keys", true, 0, 3000, 1},
        {"forward between keys", false, 0, 3000, 1},
        {"backward", true, 5000, 1000, 0},
        {"backward", false, 5000, 1000, 0},
        {"forward from playing", false, 2500, 5000, 2},
        {"just after a key", true, 0, 4100, 2},
        {"past the last key", true, 0, 6900, 3},
        {"past the last key", false, 0, 6900, 3},
        {"to 0", true, 3000, 0, -1},
        {"to 0", false, 3000, 0, -1},
    };
    const std::vector<DWORD> keys = KeyTimes(m_dir + "main.flv");
    ASSERT_EQ(4u, keys.size());
    for (const SeekCase& c : cases) {
        const DWORD want = c.key < 0 ? 0 : keys[c.key];
        SCOPED_TRACE(std::string(c.name) + (c.index ? " indexed" : " scanned"));
        const std::string index = WriteIndex("", c.index ? KeyModule() : "", c.index ? "i.xml" : "n.xml");
        CLocalPlayback play;
        ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
        EXPECT_EQ(c.index, play.HaveAVIndex());
        play.Reset();
        CFlvData item;
        while (c.before && play.GetNextDataPackage(item) == RV_OK && item.m_dwTimeStamp < c.before) {
        }
        DWORD key = 12345;
        ASSERT_EQ(RV_OK, play.Skip(c.target, key, nullptr, nullptr, false));
        EXPECT_EQ(want, key);
        // The sequence header in force (none needed when playing on in the
        // file), then the key frame the seek reported.
        Drained after = Drain(play, 4);
        size_t at = 0;
        while (at < after.items.size() &&
               (after.items[at].kind == TAG_AUDIO || after.items[at].kind == TAG_AVC_CONFIG))
            ++at;
        ASSERT_LT(at, after.items.size());
        EXPECT_EQ(TAG_VIDEO_KEY, after.items[at].kind);
        EXPECT_EQ(c.key < 0 ? keys[0] : want, after.items[at].time);
    }
}

TEST_F(LocalPlaybackTest, SeekEdgesGroupsAndStartTime) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 7));
    const std::vector<DWORD> keys = KeyTimes(m_dir + "main.flv");
    ASSERT_EQ(4u, keys.size());
    {
        SCOPED_TRACE("to the current time");
        CLocalPlayback play;
        ASSERT_EQ(RV_OK,
                  play.Init(WriteIndex("", KeyModule(), "a.xml"), FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
        play.Reset();
        CFlvData item;
        while (play.GetNextDataPackage(item) == RV_OK && item.m_dwTimeStamp < 3000) {
        }
        const DWORD now = item.m_dwTimeStamp;
        DWORD key = 0;
        play.Skip(now, key, nullptr, nullptr, false);
        EXPECT_EQ(now, key);
        ASSERT_EQ(RV_OK, play.GetNextDataPackage(item));
        EXPECT_GE(item.m_dwTimeStamp, now);
    }
    for (bool withConfigInIndex : {true, false}) {
        SCOPED_TRACE(withConfigInIndex ? "group, header indexed"
                                       : "group, needavg with the header at the start only");
        CLocalPlayback play;
        ASSERT_EQ(RV_OK, play.Init(WriteIndex("", KeyModule(withConfigInIndex), "g.xml"), FALSE, FALSE, FALSE,
                                   FALSE, FALSE, TRUE));
        play.Reset();
        FlvDataList group;
        DWORD key = 0;
        ASSERT_EQ(RV_OK, play.Skip(3000, key, nullptr, &group, true));
        EXPECT_GE(key, 3000u); // the group runs up to the target
        ASSERT_GE(group.size(), 3u);
        EXPECT_EQ(TAG_AVC_CONFIG, group.front().m_tagType);
        EXPECT_EQ(TAG_VIDEO_KEY, std::next(group.begin())->m_tagType);
        EXPECT_EQ(keys[1], std::next(group.begin())->m_dwTimeStamp);
        EXPECT_LE(group.back().m_dwTimeStamp, key);
        for (auto it = std::next(group.begin(), 2); it != group.end(); ++it)
            EXPECT_EQ(TAG_VIDEO_INTER, it->m_tagType);
    }
    {
        SCOPED_TRACE("a non-zero FLV start time: media times in and out, session times on items");
        CLocalPlayback play;
        ASSERT_EQ(RV_OK, play.Init(WriteIndex("flvstarttimestamp=\"10\"", KeyModule(), "s.xml"), FALSE, FALSE,
                                   FALSE, FALSE, FALSE, TRUE));
        play.Reset();
        DWORD key = 0;
        ASSERT_EQ(RV_OK, play.Skip(3000, key, nullptr, nullptr, false));
        EXPECT_EQ(keys[1], key);
        CFlvData item;
        ASSERT_EQ(RV_OK, play.GetNextDataPackage(item));
        EXPECT_EQ(TAG_AVC_CONFIG, item.m_tagType);
        ASSERT_EQ(RV_OK, play.GetNextDataPackage(item));
        EXPECT_EQ(10000 + keys[1], item.m_dwTimeStamp);
        DWORD before = 0, after = 0;
        EXPECT_EQ(RV_OK, play.QueryKeyFrameTimeStamp(3000, before, after));
        EXPECT_EQ(keys[1], before);
        EXPECT_EQ(keys[2], after);
    }
}

TEST_F(LocalPlaybackTest, AudioOnlySeeksOnAudioTags) {
    ASSERT_TRUE(MakeAudioFlv(m_dir + "main.flv", 5));
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(WriteIndex("novideo=\"true\"", ""), FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    play.Reset();
    DWORD key = 0;
    ASSERT_EQ(RV_OK, play.Skip(3000, key, nullptr, nullptr, false));
    uint32_t first = 0;
    for (const FlvTagAt& t : ScanFlv(m_dir + "main.flv"))
        if (t.type == 8 && t.time >= 3000) {
            first = t.time;
            break;
        }
    EXPECT_EQ(first, key);
    CFlvData item;
    ASSERT_EQ(RV_OK, play.GetNextDataPackage(item));
    EXPECT_EQ(TAG_AUDIO, item.m_tagType);
    EXPECT_EQ(first, item.m_dwTimeStamp);
}

// A multi-part recording from the segment muxer: parts p0.flv.. with their
// start times and keys. aRecordingClock: the parts keep the recording's
// times (version 5) instead of starting at 0.
class LocalPlaybackMultiTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_dir = qvtest::MakeTempDir("qv-localmulti") + "/";
    }
    void TearDown() override {
        SetMonotonicSourceForTest(nullptr);
        if (!m_dir.empty())
            qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    std::string MakeParts(int aVer, const std::string& aFirstName = "p0.flv") {
        const bool recordingClock = aVer == 5;
        EXPECT_TRUE(MakeAvFlv(m_dir + "whole.flv", 6));
        EXPECT_TRUE(
            Shell("ffmpeg -v error -y -i '" + m_dir + "whole.flv' -c copy -f segment -segment_time 2 " +
                  (recordingClock ? "" : "-reset_timestamps 1 ") + "-segment_format flv -segment_list '" +
                  m_dir + "parts.csv' -segment_list_type csv '" + m_dir + "p%d.flv'"));
        std::string module = "<module name=\"multirecord\">";
        std::istringstream lines(ReadFile(m_dir + "parts.csv"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string name, start, end;
            std::getline(f, name, ',');
            std::getline(f, start, ',');
            std::getline(f, end, ',');
            m_starts.push_back(static_cast<DWORD>(std::stod(start) * 1000 + 0.5));
            const std::string shown = m_starts.size() == 1 ? aFirstName : name;
            // Half a millisecond more, so the index's reading lands on the millisecond.
            const std::string startText = std::to_string((m_starts.back() + 0.5) / 1000.0);
            module += "<multirecord starttimestamp=\"" + startText + "\" stoptimestamp=\"" + end +
                      "\" multimedia=\"" + shown + "\"><videokeys>" +
                      VideoKeyElements(m_dir + name, 0, true) + "</videokeys></multirecord>";
        }
        module += "</module>";
        const std::string path = m_dir + "record.xml";
        WriteFile(path, "<conf duration=\"6\" ver=\"" + std::to_string(aVer) + "\" videowidth=\"96\">" +
                            module + "</conf>");
        return path;
    }
    std::string m_dir;
    std::vector<DWORD> m_starts;
};

TEST_F(LocalPlaybackMultiTest, PartsPlayAsOneAndSeekByIndex) {
    for (int ver : {1, 5}) {
        SCOPED_TRACE(ver);
        m_starts.clear();
        const std::string index = MakeParts(ver);
        ASSERT_EQ(3u, m_starts.size());
        CLocalPlayback play;
        ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
        ASSERT_TRUE(play.HaveAVIndex());
        play.Reset();
        // Every packet of the whole recording, on the recording's clock.
        std::vector<DWORD> times;
        CFlvData item;
        while (play.GetNextDataPackage(item) == RV_OK) {
            const bool endOfSequence =
                item.m_tagType == TAG_VIDEO_KEY && item.m_pData->GetPackageLength() == 0;
            if (item.m_tagType != TAG_AVC_CONFIG && item.m_tagType != TAG_SCRIPT_DATA && !endOfSequence)
                times.push_back(item.m_dwTimeStamp);
        }
        std::vector<DWORD> ref;
        for (const auto& p : qvmediatest::ProbePackets(m_dir + "whole.flv"))
            ref.push_back(static_cast<DWORD>(p.dts));
        EXPECT_EQ(ref, times);
        // A seek lands on the key frame the index names.
        DWORD key = 0;
        ASSERT_EQ(RV_OK, play.Skip(4500, key, nullptr, nullptr, false));
        EXPECT_EQ(m_starts[2], key);
        Drained after = Drain(play, 4);
        size_t at = 0;
        while (at < after.items.size() && after.items[at].kind != TAG_VIDEO_KEY)
            ++at;
        ASSERT_LT(at, after.items.size());
        EXPECT_EQ(key, after.items[at].time);
    }
}

TEST_F(LocalPlaybackMultiTest, MissingPartIndexedOneSecondAfterItAppears) {
    static std::atomic<int64_t> s_usec{1000000}; // read by the network threads too
    SetMonotonicSourceForTest([]() -> int64_t { return s_usec.load(); });
    const std::string index = MakeParts(1);
    ASSERT_EQ(0, ::rename((m_dir + "p2.flv").c_str(), (m_dir + "p2.keep").c_str()));
    {
        CLocalPlayback play;
        EXPECT_EQ(RV_ERROR_NOT_OPEN, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    }
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE));
    EXPECT_TRUE(play.VideoKeys().empty());
    const auto step = [&] {
        s_usec += 1100000;
        m_main->HeartBeat();
    };
    step();
    EXPECT_TRUE(play.VideoKeys().empty());
    ASSERT_EQ(0, ::rename((m_dir + "p2.keep").c_str(), (m_dir + "p2.flv").c_str()));
    play.m_bPlaying = true; // not while playing
    step();
    EXPECT_TRUE(play.VideoKeys().empty());
    play.m_bPlaying = false;
    play.BuildAVIndex_MultiRecord(); // the owner asks again once playing stops
    step();
    EXPECT_FALSE(play.VideoKeys().empty());
    EXPECT_TRUE(play.HaveAVIndex());
}

TEST_F(LocalPlaybackMultiTest, PartNameLeavingTheFolderIsRefused) {
    const std::string index = MakeParts(1, "../p0.flv");
    CLocalPlayback play;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE));
}

TEST_F(LocalPlaybackTest, IndexFileAndPageFiles) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 2));
    const std::string index = WriteIndex(
        "", "<module name=\"document\"><document name=\"d\" id=\"3\" timestamp=\"0\">"
            "<page id=\"1\" hls=\"p1.png\" starttimestamp=\"0\" stoptimestamp=\"1\"/>"
            "<page id=\"2\" hls=\"p2.png\" starttimestamp=\"1\" stoptimestamp=\"2\"/></document></module>");
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    EXPECT_EQ(RV_OK, play.SaveAVIndex());
    struct stat st;
    EXPECT_NE(0, ::stat((m_dir + "record.idx").c_str(), &st)); // nothing to write
    for (DWORD i = 0; i < 3000; ++i) {
        CVideoKeyTimeStampPos key;
        key.m_dwTimeStamp = i * 40;
        key.m_dwPos = i * 1000 + 1;
        play.MutableVideoKeys().push_back(key);
    }
    ASSERT_EQ(RV_OK, play.SaveAVIndex());
    const std::string idx = ReadFile(m_dir + "record.idx");
    ASSERT_EQ(16384u, idx.size());
    EXPECT_EQ(std::string("\x28\0\0\0\xe9\x03\0\0", 8), idx.substr(8, 8));

    // p1.png lies only under p1.png.1; p2.png under its own name.
    WriteFile(m_dir + "p1.png.1", "one");
    WriteFile(m_dir + "p2.png", "two");
    CFlvData out;
    EXPECT_EQ(RV_OK, play.GetFileData(m_dir + "p1.png", out, 3, 1, 0));
    EXPECT_EQ("one", out.m_pInfo->m_strInfo);
    EXPECT_EQ(RV_ERROR_FAILURE, play.GetFileData(m_dir + "p2.png", out, 3, 2, 0));
    char* buf = nullptr;
    DWORD len = 0;
    ASSERT_EQ(RV_OK, play.GetPageData(m_dir + "p2.png", buf, len));
    EXPECT_EQ("two", std::string(buf, len));
    delete[] buf;
    ASSERT_EQ(RV_OK, play.GetPageData(m_dir + "p1.png", buf, len));
    EXPECT_EQ("one", std::string(buf, len));
    delete[] buf;
    EXPECT_EQ(RV_ERROR_NOT_FOUND, play.GetPageData(m_dir + "p3.png", buf, len));
    // Without file contents the item names the file.
    play.m_bReadFileData = false;
    EXPECT_EQ(RV_OK, play.GetFileData(m_dir + "p1.png", out, 3, 1, 0));
    EXPECT_EQ(m_dir + "p1.png.1", out.m_pInfo->m_strInfo);
    FlvDataList pages;
    std::list<CDocumentInfo*> docs;
    play.GetDocuments(docs, &pages);
    EXPECT_EQ(1u, docs.size());
    EXPECT_EQ(2u, pages.size());
    for (CDocumentInfo* d : docs)
        delete d;
}

TEST_F(LocalPlaybackTest, ItemWhoseFileIsEmptyIsSkippedNotRepeated) {
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 2));
    const std::string index = WriteIndex(
        "", "<module name=\"photo\"><photo file=\"ph.png\" width=\"1\" height=\"1\" starttime=\"5\" "
            "stoptime=\"9\"/></module><module name=\"chat\"><chat timestamp=\"6\"><e/></chat></module>");
    WriteFile(m_dir + "ph.png.1", "");
    CLocalPlayback play;
    ASSERT_EQ(RV_OK, play.Init(index, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE));
    play.m_bReadFileData = false;
    play.Reset();
    const Drained all = Drain(play);
    EXPECT_EQ((std::vector<int>{RV_ERROR_NOT_OPEN, RV_ERROR_FAILURE}), all.codes);
    std::vector<DWORD> dataTypes;
    for (const Item& it : all.items)
        if (it.kind == TAG_SCRIPT_DATA)
            dataTypes.push_back(it.dataType);
    // The photo is left out once; the chat after it still comes.
    EXPECT_EQ(std::vector<DWORD>{DATA_CHAT}, dataTypes);
    // With a file there the photo goes out, naming it.
    WriteFile(m_dir + "ph.png.1", "img");
    play.Reset();
    dataTypes.clear();
    for (const Item& it : Drain(play).items)
        if (it.kind == TAG_SCRIPT_DATA)
            dataTypes.push_back(it.dataType);
    EXPECT_EQ((std::vector<DWORD>{DATA_PHOTO, DATA_CHAT}), dataTypes);
}

} // namespace local_playback_test
