// The HLS reader end to end: renditions made by ffmpeg, served by nginx on
// 127.0.0.1 as CDN lines (plain, slowed, answering 503 for segments), played
// through a recording sink that behaves as the recorded-session player does.
// The core's clock runs ahead of real time while the test pumps, so minutes of
// media play in a moment; nothing asserts a timing.
#include "core/record/hls/hls_player.h"

#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_test_util.h"
#include "core/media/media_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/recording_fixtures.h"
#include "testing/thread_test_util.h"

namespace hls_player_test {

std::atomic<int64_t> g_hlsClockShiftUsec{0};

int64_t HlsShiftedUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_hlsClockShiftUsec.load();
}

struct InitReport {
    int result;
    WORD video;
    DWORD duration;
};

class HlsRecordingSink : public IDFlvReaderSink {
public:
    void OnInit(int aResult, WORD, WORD aVideo, WORD, WORD, DWORD aDuration, DocumentInfoList*, FlvSoundType,
                FlvVideoCodec) override {
        inits.push_back({aResult, aVideo, aDuration});
        if (startOnInit && reader && aResult == RV_OK)
            reader->Start(0, TRUE, FALSE);
    }
    void OnPackage(FlvDataList& aItems) override {
        if (aItems.empty()) {
            ++emptyBatches;
            return;
        }
        ++batches;
        for (const CFlvData& item : aItems) {
            items.push_back(item);
            position = item.m_dwTimeStamp;
            if (item.m_tagType == TAG_AUDIO) {
                soundEnd = std::max(soundEnd, item.m_dwTimeStamp + AdtsFrameMs(item));
                sound = true;
            }
            if (item.m_tagType == TAG_AUDIO || item.m_tagType == TAG_VIDEO_KEY ||
                item.m_tagType == TAG_VIDEO_INTER)
                mediaEnd = std::max(mediaEnd, item.m_dwTimeStamp);
        }
        if (sound && mediaEnd > soundEnd)
            soundShortfall = std::max(soundShortfall, mediaEnd - soundEnd);
    }
    // One AAC frame's length in ms (1024 samples at its header's rate), 0
    // for an unknown rate.
    static DWORD AdtsFrameMs(const CFlvData& aItem) {
        static const DWORD kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
        const std::string b = aItem.m_pData ? aItem.m_pData->FlattenPackage() : std::string();
        const size_t index = b.size() > 2 ? (static_cast<unsigned char>(b[2]) >> 2) & 15 : 15;
        return index < 13 ? 1024 * 1000 / kRates[index] : 0;
    }
    void OnStop(DWORD aPosition) override {
        ++stops;
        stopPosition = aPosition;
        if (reader)
            reader->Stop();
    }
    void OnDocIndex(CDocumentPageInfo*, DWORD aCount) override { docIndexCount = aCount; }
    DWORD GetCurrentPos() override { return position; }
    void OnPlay() override { ++plays; }
    unsigned OnGetAudioQueueLen() override { return audioQueue; }

    std::vector<const CFlvData*> OfType(TagType type) const {
        std::vector<const CFlvData*> out;
        for (const CFlvData& item : items) {
            if (item.m_tagType == type)
                out.push_back(&item);
        }
        return out;
    }

    IDFlvReader* reader = nullptr;
    bool startOnInit = true;
    std::vector<InitReport> inits;
    std::vector<CFlvData> items;
    int emptyBatches = 0;
    int batches = 0;
    int stops = 0;
    int plays = 0;
    DWORD stopPosition = 0;
    DWORD position = 0;
    DWORD docIndexCount = 0;
    unsigned audioQueue = 0;
    // The most, in ms, by which the media handed out by the end of a batch
    // ran past the end of the sound handed out (each frame's own length),
    // once the sound has begun: a hole in the sound.
    DWORD soundShortfall = 0;
    DWORD soundEnd = 0;
    DWORD mediaEnd = 0;
    bool sound = false;
};

std::string Bytes(const CDataPackage* pkg) {
    return pkg ? pkg->FlattenPackage() : std::string();
}

// NAL units of an Annex-B stream (3- or 4-byte start codes).
std::vector<std::string> AnnexBUnits(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = s.find(std::string("\0\0\1", 3));
    while (pos != std::string::npos) {
        const size_t begin = pos + 3;
        size_t next = s.find(std::string("\0\0\1", 3), begin);
        size_t end = next == std::string::npos ? s.size() : next;
        while (next != std::string::npos && end > begin && s[end - 1] == 0)
            --end;
        if (end > begin)
            out.push_back(s.substr(begin, end - begin));
        pos = next;
    }
    return out;
}

// NAL units of length-prefixed pictures.
std::vector<std::string> AvccUnits(const std::vector<const CFlvData*>& pictures, bool& wellFormed) {
    std::vector<std::string> out;
    wellFormed = true;
    for (const CFlvData* item : pictures) {
        const std::string b = Bytes(item->m_pData);
        size_t pos = 0;
        while (pos + 4 <= b.size()) {
            const size_t n = (static_cast<size_t>(static_cast<unsigned char>(b[pos])) << 24) |
                             (static_cast<size_t>(static_cast<unsigned char>(b[pos + 1])) << 16) |
                             (static_cast<size_t>(static_cast<unsigned char>(b[pos + 2])) << 8) |
                             static_cast<unsigned char>(b[pos + 3]);
            if (n == 0 || pos + 4 + n > b.size() || b.find(std::string("\0\0\1", 3), pos + 4) < pos + 4 + n) {
                wellFormed = false;
                break;
            }
            out.push_back(b.substr(pos + 4, n));
            pos += 4 + n;
        }
        if (pos != b.size())
            wellFormed = false;
    }
    return out;
}

class HlsPlayerTest : public ThreadManagerFixture {
protected:
    // The fixture tree is made once per build and shared by the test
    // processes (ctest runs each test alone): built in a private folder and
    // renamed into place; a process that loses the race uses the winner's.
    // Bump the version when the tree changes.
    static void SetUpTestSuite() {
        s_ok = qvmediatest::HaveFfmpeg();
        if (!s_ok)
            return;
        char exe[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/tmp/x");
        const std::string shared = dir.substr(0, dir.rfind('/')) + "/hls_player_fixtures_v2";
        if (qv_record::IsDownloaded(shared + "/done")) {
            s_root = shared;
            return;
        }
        std::string tmpl = shared + "-tmpXXXXXX";
        if (::mkdtemp(&tmpl[0]) == nullptr) {
            s_ok = false;
            return;
        }
        s_root = tmpl;
        MakeFixtures();
        if (!s_ok) {
            qvtest::RemoveTree(s_root);
            return;
        }
        qvmediatest::WriteFile(s_root + "/done", "1");
        if (::rename(s_root.c_str(), shared.c_str()) != 0)
            qvtest::RemoveTree(s_root);
        s_root = shared;
    }
    static void MakeFixtures() { s_ok = qvtest::recording::MakeHlsReaderTree(s_root); }
    static void TearDownTestSuite() { s_root.clear(); }

    void SetUp() override {
        if (!s_ok)
            GTEST_SKIP() << "ffmpeg with libx264, aac and libmp3lame needed";
        ThreadManagerFixture::SetUp();
        g_hlsClockShiftUsec = 0;
        SetMonotonicSourceForTest(HlsShiftedUsec);
        m_cache = qvtest::MakeTempDir("qv-hlscache") + "/cache/";
        qvtest::RunCommand("mkdir -p '" + m_cache + "'");
    }
    void TearDown() override {
        if (!s_ok)
            return;
        delete m_player;
        m_player = nullptr;
        Pump([] { return false; }, 30);
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_cache.substr(0, m_cache.size() - 7));
        ThreadManagerFixture::TearDown();
    }

    // A CDN line serving the fixture tree; `extra` adds locations.
    std::string Line(qvtest::NginxPeer& peer, const std::string& extra = "",
                     const std::string& rootExtra = "") {
        const bool up = peer.Start("location / { root " + s_root + "; " + rootExtra + " }\n" + extra);
        EXPECT_TRUE(up);
        return peer.Url("/");
    }

    CHlsPlayer* Make(const std::vector<std::string>& lines, const std::string& m3u8,
                     const std::string& audioOnly = "", BOOL bAudioOnly = FALSE) {
        m_player = new CHlsPlayer(&m_sink, lines, "index.xml", m3u8, audioOnly, m_cache, 200000, bAudioOnly,
                                  FALSE, FALSE, "");
        m_sink.reader = m_player;
        return m_player;
    }

    // Beats the main task thread, moving the core's clock on by aStepMs each beat.
    bool Run(const std::function<bool()>& aPred, int aStepMs = 40, int aTimeoutMs = 30000) {
        return Pump(
            [&] {
                g_hlsClockShiftUsec += aStepMs * 1000;
                return aPred();
            },
            aTimeoutMs, 1);
    }

    // The reader's audio bytes equal ffmpeg's ADTS copy of the segments, and
    // its pictures, one length per NAL unit, equal ffmpeg's slices.
    void ExpectMediaEqualsFfmpeg(const std::string& dir, int segments, bool video = true) {
        // One ffmpeg run per stream over the concatenated segments, kept for the suite.
        static std::map<std::string, std::pair<std::string, std::string>> s_expected;
        if (!s_expected.count(dir)) {
            std::string concat = "concat:";
            for (int i = 0; i < segments; ++i)
                concat += (i ? "|" : "") + s_root + "/" + dir + "/seg" + std::to_string(i) + ".ts";
            const std::string out = m_cache + "probe";
            ASSERT_TRUE(qvmediatest::Shell("ffmpeg -v error -y -i '" + concat + "' -vn -c:a copy -f adts '" +
                                           out + ".aac'"));
            ASSERT_TRUE(!video ||
                        qvmediatest::Shell("ffmpeg -v error -y -i '" + concat +
                                           "' -an -c:v copy -bsf:v 'filter_units=remove_types=6|7|8|9' "
                                           "-f h264 '" +
                                           out + ".h264'"));
            s_expected[dir] = {qvmediatest::ReadFile(out + ".aac"), qvmediatest::ReadFile(out + ".h264")};
        }
        const std::string& adts = s_expected[dir].first;
        const std::string& annexb = s_expected[dir].second;
        std::string audio;
        for (const CFlvData* item : m_sink.OfType(TAG_AUDIO))
            audio += Bytes(item->m_pData);
        EXPECT_EQ(adts.size(), audio.size());
        EXPECT_TRUE(adts == audio);

        if (!video)
            return;
        std::vector<const CFlvData*> pictures;
        for (const CFlvData& item : m_sink.items) {
            if (item.m_tagType == TAG_VIDEO_KEY || item.m_tagType == TAG_VIDEO_INTER)
                pictures.push_back(&item);
        }
        bool wellFormed = false;
        const std::vector<std::string> ours = AvccUnits(pictures, wellFormed);
        EXPECT_TRUE(wellFormed);
        const std::vector<std::string> theirs = AnnexBUnits(annexb);
        EXPECT_EQ(theirs.size(), ours.size());
        EXPECT_TRUE(theirs == ours);
        EXPECT_FALSE(m_sink.OfType(TAG_AVC_CONFIG).empty());
    }

    static bool s_ok;
    static std::string s_root;
    std::string m_cache;
    HlsRecordingSink m_sink;
    CHlsPlayer* m_player = nullptr;
};

bool HlsPlayerTest::s_ok = false;
std::string HlsPlayerTest::s_root;

TEST_F(HlsPlayerTest, RenditionsPlayToTheEndWithFfmpegsBytes) {
    struct Case {
        const char* dir;
        const char* m3u8;
    };
    const Case cases[] = {{"av", "av/index.m3u8"}, {"sl", "av/index.m3u8"}, {"av", "av/crlf.m3u8"}};
    qvtest::NginxPeer peer;
    const std::string line = Line(peer);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " " + c.m3u8);
        m_sink = HlsRecordingSink();
        qvtest::RunCommand("rm -rf '" + m_cache + "'; mkdir -p '" + m_cache + "'");
        std::string m3u8 = c.m3u8;
        m3u8.replace(0, 2, c.dir);
        CHlsPlayer* p = Make({line}, m3u8);
        ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
        ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
        ASSERT_EQ(1u, m_sink.inits.size());
        EXPECT_EQ(RV_OK, m_sink.inits[0].result);
        EXPECT_EQ(12000u, m_sink.inits[0].duration);
        ExpectMediaEqualsFfmpeg(c.dir, 3);
        // AAC frames at 44.1 kHz follow each other by 2089 (90 kHz), 23 ms.
        const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
        ASSERT_GT(audio.size(), 400u);
        int steps23 = 0;
        for (size_t i = 1; i < audio.size(); ++i) {
            EXPECT_LE(audio[i - 1]->m_dwTimeStamp, audio[i]->m_dwTimeStamp + 30);
            steps23 += audio[i]->m_dwTimeStamp - audio[i - 1]->m_dwTimeStamp == 23;
        }
        EXPECT_GT(steps23, static_cast<int>(audio.size() / 2));
        // A segment's last AAC packet (many frames) is handed out at its
        // time, among the segment's last pictures, not after them.
        EXPECT_LE(m_sink.soundShortfall, 23u);
        EXPECT_LT(audio.back()->m_dwTimeStamp, 12100u);
        EXPECT_GT(audio.back()->m_dwTimeStamp, 11000u);
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(HlsPlayerTest, AacAtEveryRateIsFramedByItsOwnDurations) {
    qvtest::NginxPeer peer;
    const std::string line = Line(peer);
    for (int rate : {8000, 22050, 48000}) {
        SCOPED_TRACE(rate);
        m_sink = HlsRecordingSink();
        qvtest::RunCommand("rm -rf '" + m_cache + "'; mkdir -p '" + m_cache + "'");
        const std::string dir = "a" + std::to_string(rate);
        CHlsPlayer* p = Make({line}, dir + "/index.m3u8");
        ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
        ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
        int segments = 0;
        while (qv_record::IsDownloaded(s_root + "/" + dir + "/seg" + std::to_string(segments) + ".ts"))
            ++segments;
        ExpectMediaEqualsFfmpeg(dir, segments, false);
        // 1024 samples a frame: most steps are that many ms, rounded down or up.
        const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
        ASSERT_GT(audio.size(), 50u);
        const DWORD step = 1024 * 1000 / rate;
        size_t onStep = 0;
        for (size_t i = 1; i < audio.size(); ++i) {
            const DWORD d = audio[i]->m_dwTimeStamp - audio[i - 1]->m_dwTimeStamp;
            onStep += d == step || d == step + 1;
        }
        EXPECT_GT(onStep, audio.size() * 3 / 4);
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(HlsPlayerTest, RestartingTimestampsFollowThePlaylist) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "rs/index.m3u8");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
    ASSERT_GT(audio.size(), 400u);
    for (size_t i = 1; i < audio.size(); ++i)
        ASSERT_LE(audio[i - 1]->m_dwTimeStamp, audio[i]->m_dwTimeStamp + 30) << i;
    EXPECT_GT(audio.back()->m_dwTimeStamp, 11000u);
    EXPECT_LT(audio.back()->m_dwTimeStamp, 12500u);
}

TEST_F(HlsPlayerTest, Mp3AudioGivesVideoOnly) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "mp/index.m3u8");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    EXPECT_TRUE(m_sink.OfType(TAG_AUDIO).empty());
    EXPECT_GT(m_sink.OfType(TAG_VIDEO_INTER).size(), 200u);
}

TEST_F(HlsPlayerTest, StallGateAndPauseHoldDeliveryBack) {
    qvtest::NginxPeer peer;
    // Segment 0 takes about half a second: one empty batch however many ticks wait.
    CHlsPlayer* p = Make({Line(peer, "", "limit_rate 200k;")}, "av/index.m3u8");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_TRUE(Run([&] { return !m_sink.items.empty(); }, 0));
    EXPECT_EQ(1, m_sink.emptyBatches);
    ASSERT_TRUE(Run([&] { return qv_record::IsDownloaded(m_cache + "av/seg1.ts"); }, 0));

    m_sink.audioQueue = 6;
    const size_t gated = m_sink.items.size();
    Run([] { return false; }, 40, 200);
    EXPECT_EQ(gated, m_sink.items.size());
    m_sink.audioQueue = 0;
    ASSERT_TRUE(Run([&] { return m_sink.items.size() > gated; }));

    ASSERT_EQ(RV_OK, p->Pause(TRUE));
    const size_t paused = m_sink.items.size();
    Run([] { return false; }, 40, 200);
    EXPECT_EQ(paused, m_sink.items.size());
    // The resume restarts the clock: the paused time is not caught up.
    ASSERT_EQ(RV_OK, p->Pause(FALSE));
    EXPECT_EQ(1, m_sink.plays);
    ASSERT_TRUE(Run([&] { return m_sink.items.size() > paused; }, 0));
    EXPECT_LT(m_sink.items.back().m_dwTimeStamp, m_sink.items[paused - 1].m_dwTimeStamp + 100);
    ASSERT_EQ(RV_OK, p->Speed(2.0f));
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    EXPECT_GT(m_sink.items.back().m_dwTimeStamp, 11000u);
}

TEST_F(HlsPlayerTest, BadSegmentsAreSkippedAndNothingLeavesTheCache) {
    qvtest::NginxPeer peer;
    const std::string line = Line(peer);
    for (const char* m3u8 : {"av/gone.m3u8", "av/evil.m3u8"}) {
        SCOPED_TRACE(m3u8);
        m_sink = HlsRecordingSink();
        qvtest::RunCommand("rm -rf '" + m_cache + "'; mkdir -p '" + m_cache + "'");
        CHlsPlayer* p = Make({line}, m3u8);
        ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
        ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
        const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
        ASSERT_FALSE(audio.empty());
        EXPECT_GT(audio.back()->m_dwTimeStamp, 11000u);
        // Nothing from 4 s to 8 s: that segment was skipped.
        for (const CFlvData* item : audio)
            EXPECT_TRUE(item->m_dwTimeStamp < 4200 || item->m_dwTimeStamp > 7900) << item->m_dwTimeStamp;
        EXPECT_FALSE(qv_record::IsDownloaded(m_cache + "evil.ts"));
        EXPECT_FALSE(qv_record::IsDownloaded(m_cache + "../evil.ts"));
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(HlsPlayerTest, FailingAndSlowLinesAreLeftForAGoodOne) {
    qvtest::NginxPeer failing;
    qvtest::NginxPeer slow;
    qvtest::NginxPeer good;
    const std::string failingUrl = Line(failing, "location ~ \\.ts$ { root " + s_root + "; return 503; }");
    const std::string slowUrl = Line(slow, "", "limit_rate 8k;");
    const std::string goodUrl = Line(good);
    CHlsPlayer* p = Make({failingUrl, slowUrl, goodUrl}, "av/index.m3u8");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }, 100, 60000));
    ExpectMediaEqualsFfmpeg("av", 3);
    EXPECT_EQ(qv_record::kBpsUnmeasured, p->GetLineRates()[0]);
    EXPECT_NE(qv_record::kBpsUnmeasured, p->GetLineRates()[2]);
}

TEST_F(HlsPlayerTest, FirstPlaylistFailureIsReportedThroughInit) {
    qvtest::NginxPeer peer;
    const std::string line = Line(peer);
    struct Case {
        std::vector<std::string> lines;
        const char* m3u8;
    };
    // 404 at once; unreachable lines after three rounds.
    const Case cases[] = {{{line}, "av/none.m3u8"},
                          {{"http://127.0.0.1:1/", "http://127.0.0.1:2/"}, "av/index.m3u8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m3u8);
        m_sink = HlsRecordingSink();
        CHlsPlayer* p = Make(c.lines, c.m3u8);
        ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
        ASSERT_TRUE(Run([&] { return !m_sink.inits.empty(); }, 200));
        EXPECT_NE(RV_OK, m_sink.inits[0].result);
        Run([] { return false; }, 200, 100);
        EXPECT_EQ(1u, m_sink.inits.size());
        delete m_player;
        m_player = nullptr;
    }
    m_sink = HlsRecordingSink();
    EXPECT_EQ(RV_ERROR_FAILURE, Make({line}, "", "av/index.m3u8")->Init(0, TRUE, FALSE));
}

TEST_F(HlsPlayerTest, PagesArriveAndAMissingOneIsGivenUp) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "av/index.m3u8");
    qvtest::RunCommand("cp '" + s_root + "/index.xml' '" + m_cache + "index.xml'");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    EXPECT_EQ(3u, m_sink.docIndexCount);
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    std::vector<std::string> pages;
    for (const CFlvData* item : m_sink.OfType(TAG_SCRIPT_DATA)) {
        if (item->m_pInfo && item->m_pInfo->m_dwType == DATA_PAGE)
            pages.push_back(item->m_pInfo->m_strInfo + "=" + Bytes(item->m_pData));
    }
    EXPECT_EQ((std::vector<std::string>{"one=page-one", "three=page-three"}), pages);
    EXPECT_TRUE(qv_record::IsDownloaded(m_cache + "anno.xml"));
}

// The last AAC packet of the recording has no later packet to be timed
// against: it is still cut into single frames timed by their own durations,
// so the reader gives ffprobe's frames, each at its own time.
TEST_F(HlsPlayerTest, LastAacPacketOfTheRecordingIsCutIntoFrames) {
    const std::string seg = s_root + "/one/seg0.ts";
    const std::string csv = qvmediatest::Capture("ffprobe -v error -show_entries packet=codec_type,pts,dts "
                                                 "-of csv=p=0 '" +
                                                 seg + "'");
    std::vector<int64_t> audioPts;
    int64_t earliest = -1;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string type, pts, dts;
        std::getline(f, type, ',');
        std::getline(f, pts, ',');
        std::getline(f, dts, ',');
        if (dts.empty() || dts == "N/A")
            continue;
        const int64_t d = std::stoll(dts);
        earliest = earliest < 0 ? d : std::min(earliest, d);
        if (type == "audio")
            audioPts.push_back(std::stoll(pts));
    }
    ASSERT_GT(audioPts.size(), 300u);

    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "one/index.m3u8");
    qvtest::RunCommand("cp '" + s_root + "/index.xml' '" + m_cache + "index.xml'");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
    ASSERT_EQ(audioPts.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        // One ADTS frame each (its header's length is the whole item).
        const std::string b = Bytes(audio[i]->m_pData);
        ASSERT_GE(b.size(), 7u) << i;
        const size_t len = (static_cast<size_t>(static_cast<unsigned char>(b[3]) & 3) << 11) |
                           (static_cast<size_t>(static_cast<unsigned char>(b[4])) << 3) |
                           (static_cast<unsigned char>(b[5]) >> 5);
        EXPECT_EQ(b.size(), len) << i;
        EXPECT_EQ(static_cast<DWORD>((audioPts[i] - earliest) / 90), audio[i]->m_dwTimeStamp) << i;
    }
}

TEST_F(HlsPlayerTest, SeekRestoresThePictureFromTheEarlierKeyFrame) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "lg/index.m3u8");
    qvtest::RunCommand("cp '" + s_root + "/index.xml' '" + m_cache + "index.xml'");
    m_sink.audioQueue = 6;
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    ASSERT_TRUE(Run([&] { return qv_record::IsDownloaded(m_cache + "lg/seg2.ts"); }));
    FlvDataList group;
    DWORD real = 0;
    ASSERT_EQ(RV_OK, p->SkipByGetGroupVideo(6000, real, group));
    ASSERT_GT(group.size(), 3u);
    EXPECT_EQ(TAG_AVC_CONFIG, group.front().m_tagType);
    // Each frame of the group keeps its own decode time, in order, before
    // the target (the time it has in plain play).
    size_t keys = 0;
    DWORD previous = 0;
    for (const CFlvData& item : group) {
        EXPECT_GE(item.m_dwTimeStamp, previous);
        EXPECT_LT(item.m_dwTimeStamp, 6000u);
        previous = item.m_dwTimeStamp;
        keys += item.m_tagType == TAG_VIDEO_KEY;
    }
    EXPECT_LT(group.front().m_dwTimeStamp, 100u);
    EXPECT_GE(previous, 6000u - 40);
    EXPECT_EQ(1u, keys);
    // 25 frames a second from the key frame at 0 up to 6 s.
    EXPECT_GE(group.size(), 150u);
    EXPECT_GE(real, 6000u);
    EXPECT_LT(real, 6100u);
    m_sink.audioQueue = 0;
    ASSERT_TRUE(Run([&] { return !m_sink.OfType(TAG_AUDIO).empty(); }));
    EXPECT_GE(m_sink.OfType(TAG_AUDIO).front()->m_dwTimeStamp, 6000u);

    // A seek to the total time ends the play.
    EXPECT_EQ(RV_ERROR_FAILURE, p->Skip(12000, real));
    EXPECT_EQ(1, m_sink.stops);
    EXPECT_EQ(12000u, m_sink.stopPosition);
}

TEST_F(HlsPlayerTest, SeekBeforeThePlaylistIsReadyWaitsForIt) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "av/index.m3u8");
    qvtest::RunCommand("cp '" + s_root + "/index.xml' '" + m_cache + "index.xml'");
    m_sink.startOnInit = false;
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_TRUE(Run([&] { return !m_sink.inits.empty(); }));
    ASSERT_EQ(RV_OK, p->Start(0, TRUE, FALSE));
    // The record XML is not parsed yet: the target waits.
    DWORD real = 0;
    ASSERT_EQ(RV_OK, p->Skip(8000, real));
    EXPECT_EQ(8000u, real);
    Run([] { return false; }, 40, 100);
    EXPECT_TRUE(m_sink.OfType(TAG_AUDIO).empty());
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    const std::vector<const CFlvData*> audio = m_sink.OfType(TAG_AUDIO);
    ASSERT_FALSE(audio.empty());
    EXPECT_GE(audio.front()->m_dwTimeStamp, 8000u);
}

TEST_F(HlsPlayerTest, AudioOnlySwitchAtThePlayersPosition) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "av/index.m3u8", "ao/index.m3u8");
    qvtest::RunCommand("cp '" + s_root + "/index.xml' '" + m_cache + "index.xml'");
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    ASSERT_TRUE(Run([&] { return m_sink.position > 2000; }));
    ASSERT_EQ(RV_OK, p->Pause(TRUE));
    const size_t before = m_sink.items.size();
    ASSERT_EQ(RV_OK, p->CloseVideo(TRUE));
    ASSERT_EQ(RV_OK, p->CloseVideo(TRUE));
    ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
    size_t video = 0;
    size_t audio = 0;
    for (size_t i = before; i < m_sink.items.size(); ++i) {
        const TagType t = m_sink.items[i].m_tagType;
        video += t == TAG_VIDEO_KEY || t == TAG_VIDEO_INTER || t == TAG_AVC_CONFIG;
        audio += t == TAG_AUDIO;
    }
    EXPECT_EQ(0u, video);
    EXPECT_GT(audio, 200u);
    EXPECT_EQ(1, m_sink.plays);
}

TEST_F(HlsPlayerTest, SeekOutOfScreenSharingAndBackToTheStart) {
    qvtest::NginxPeer peer;
    CHlsPlayer* p = Make({Line(peer)}, "av/index.m3u8");
    qvmediatest::WriteFile(
        m_cache + "index.xml",
        "<?xml version=\"1.0\"?>\n<conf duration=\"12\" flv=\"m.flv\">\n"
        "<module name=\"as\"><screen width=\"800\" height=\"600\" fps=\"5\" timestamp=\"0\" "
        "stop=\"5\"/></module>\n</conf>\n");
    // Held at position 0, inside the screen sharing, until every segment is cached.
    m_sink.audioQueue = 6;
    ASSERT_EQ(RV_OK, p->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    ASSERT_TRUE(Run([&] { return qv_record::IsDownloaded(m_cache + "av/seg2.ts"); }));
    const size_t before = m_sink.items.size();
    DWORD real = 0;
    ASSERT_EQ(RV_OK, p->Skip(8000, real));
    // The screen-sharing stop reaches the player with the seek.
    bool stopItem = false;
    for (size_t i = before; i < m_sink.items.size(); ++i) {
        const CFlvData& item = m_sink.items[i];
        stopItem |= item.m_tagType == TAG_SCRIPT_DATA && item.m_pInfo &&
                    item.m_pInfo->m_dwType == DATA_AS_STOP && item.m_dwTimeStamp == 8000;
    }
    EXPECT_TRUE(stopItem);
    // Back to the start with segment 0 cached: play goes on from its beginning.
    ASSERT_EQ(RV_OK, p->Skip(0, real));
    EXPECT_EQ(0u, real);
    const size_t rewound = m_sink.items.size();
    m_sink.audioQueue = 0;
    ASSERT_TRUE(
        Run([&] { return m_sink.OfType(TAG_AUDIO).size() > 0 && m_sink.items.size() > rewound + 5; }));
    EXPECT_LT(m_sink.items[rewound].m_dwTimeStamp, 500u);
}

} // namespace hls_player_test
