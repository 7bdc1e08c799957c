// One clock behind the reader contract: one ffmpeg recording with B-frames,
// as an FLV with its index and as an HLS rendition made from that FLV, played
// through the local reader, the on-demand reader (from nginx) and the HLS
// reader (from nginx). Every picture must come at its decode time with its
// composition offset beside it (as the FLV tags and ffprobe give them), in
// plain play and after a seek, and no reader may hand out the FLV's
// end-of-sequence tag as a picture.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_test_util.h"
#include "core/record/flv/dflv_reader_imp.h"
#include "core/record/flv/online_vod_player.h"
#include "core/record/flv/record_media_test_util.h"
#include "core/record/hls/hls_player.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace reader_clock_test {

using namespace qvrecordmedia;

// Read by the network threads' timer queues too.
std::atomic<int64_t> g_clockShiftUsec{0};

int64_t ShiftedUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_clockShiftUsec.load();
}

// The first slice NAL unit (type 1 or 5) of a picture's length-prefixed NAL
// units: what identifies a frame in every reader's payload.
std::string SliceOf(const std::string& aPayload) {
    size_t pos = 0;
    while (pos + 4 <= aPayload.size()) {
        const size_t n = (static_cast<size_t>(static_cast<unsigned char>(aPayload[pos])) << 24) |
                         (static_cast<size_t>(static_cast<unsigned char>(aPayload[pos + 1])) << 16) |
                         (static_cast<size_t>(static_cast<unsigned char>(aPayload[pos + 2])) << 8) |
                         static_cast<unsigned char>(aPayload[pos + 3]);
        if (n == 0 || pos + 4 + n > aPayload.size())
            break;
        const int type = aPayload[pos + 4] & 0x1F;
        if (type == 1 || type == 5)
            return aPayload.substr(pos + 4, n);
        pos += 4 + n;
    }
    return std::string();
}

struct Picture {
    DWORD time = 0;
    int32_t composition = 0;
};

// Copies what it is given; starts the reader from OnInit and stops it from
// OnStop, as the recorded-session player does.
class ClockSink : public IDFlvReaderSink {
public:
    void OnInit(int aResult, WORD, WORD, WORD, WORD, DWORD, DocumentInfoList*, FlvSoundType,
                FlvVideoCodec) override {
        inits.push_back(aResult);
        if (startOnInit && reader && aResult == RV_OK)
            reader->Start(0, TRUE, FALSE);
    }
    void OnPackage(FlvDataList& aItems) override {
        for (const CFlvData& item : aItems)
            items.push_back(item);
    }
    void OnStop(DWORD) override {
        ++stops;
        if (reader)
            reader->Stop();
    }
    void OnDocIndex(CDocumentPageInfo*, DWORD) override {}
    DWORD GetCurrentPos() override { return items.empty() ? 0 : items.back().m_dwTimeStamp; }
    void OnPlay() override {}
    unsigned OnGetAudioQueueLen() override { return 0; }

    IDFlvReader* reader = nullptr;
    bool startOnInit = false;
    std::vector<int> inits;
    std::vector<CFlvData> items;
    int stops = 0;
};

class ReaderClockTest : public ThreadManagerFixture {
protected:
    static void SetUpTestSuite() {
        s_ok = qvmediatest::HaveFfmpeg();
        if (!s_ok)
            return;
        s_dir = qvtest::MakeTempDir("qv-clock");
        const std::string flv = s_dir + "/rec.flv";
        // Main profile with two B-frames, 2 s GOP, 25 fps; SEI removed so a
        // picture's payload is its slice.
        s_ok =
            Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=8 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=8 -c:v libx264 -profile:v main -bf 2 "
                  "-pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v filter_units=remove_types=6 "
                  "-c:a aac -b:a 48k -ac 1 -f flv '" +
                  flv + "'") &&
            Shell("mkdir -p '" + s_dir + "/hls' && ffmpeg -v error -y -i '" + flv +
                  "' -c copy -f hls -hls_time 4 -hls_list_size 0 -hls_segment_filename '" + s_dir +
                  "/hls/seg%d.ts' '" + s_dir + "/hls/index.m3u8'");
        if (!s_ok)
            return;
        // The index lists the key frames at their tag times and positions.
        std::ostringstream keys;
        for (const FlvTagAt& t : ScanFlv(flv)) {
            if (t.type == 9 && t.body.size() > 5 && static_cast<uint8_t>(t.body[1]) == 1) {
                const Picture picture{t.time, static_cast<int32_t>(((static_cast<uint8_t>(t.body[2]) << 16) |
                                                                    (static_cast<uint8_t>(t.body[3]) << 8) |
                                                                    static_cast<uint8_t>(t.body[4]))
                                                                   << 8) >>
                                                  8};
                s_expected.emplace(SliceOf(t.body.substr(5)), picture);
                s_order.push_back(picture);
                ++s_pictures;
            }
            if (t.type == 9 && t.body.size() > 1 && static_cast<uint8_t>(t.body[1]) == 2)
                s_endOfSequence = true;
            if (t.Key() && (t.SeqHeader() || t.body[1] == 1))
                keys << "<videokey timestamp=\"" << (t.time + 0.5) / 1000.0 << "\" filepos=\"" << t.pos
                     << "\" isconfig=\"" << (t.SeqHeader() ? 1 : 0) << "\"/>";
        }
        WriteFile(s_dir + "/record.xml", "<conf duration=\"8\" flv=\"rec.flv\" videowidth=\"96\" "
                                         "videoheight=\"64\" audiocodec=\"10\"><module name=\"videokey\">" +
                                             keys.str() + "</module></conf>");
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty())
            qvtest::RemoveTree(s_dir);
        s_dir.clear();
        s_expected.clear();
        s_order.clear();
    }

    void SetUp() override {
        if (!s_ok)
            GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
        ThreadManagerFixture::SetUp();
        g_clockShiftUsec = 0;
        SetMonotonicSourceForTest(ShiftedUsec);
        ASSERT_TRUE(m_nginx.Start("location / { root " + s_dir + "; }\n"));
        m_cache = qvtest::MakeTempDir("qv-clockcache") + "/";
    }
    void TearDown() override {
        if (!s_ok)
            return;
        if (m_reader)
            DestroyDFlvReader(m_reader);
        m_reader = nullptr;
        Pump([] { return false; }, 30);
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_cache);
        ThreadManagerFixture::TearDown();
    }

    // Beats the main task thread, the core's clock 40 ms on at each beat.
    bool Run(const std::function<bool()>& aPred, int aTimeoutMs = 60000) {
        return Pump(
            [&] {
                g_clockShiftUsec += 40000;
                return aPred();
            },
            aTimeoutMs, 1);
    }

public:
    // Taken by address in the tests, so public.
    void OpenLocal() {
        m_reader =
            CreateDFlvReader(&m_sink, s_dir + "/record.xml", "", FALSE, 0, FALSE, FALSE, "", FALSE, "");
        ASSERT_NE(nullptr, m_reader);
        m_sink.reader = m_reader;
        ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE));
        ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
        ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    }
    void OpenOnDemand() {
        m_reader =
            CreateOnlineVodReader(&m_sink, m_nginx.Url("/record.xml"), m_cache, false, false, "", false);
        ASSERT_NE(nullptr, m_reader);
        m_sink.reader = m_reader;
        auto* player = static_cast<COnlineVodPlayer*>(m_reader);
        ASSERT_TRUE(Run([&] { return player->GetState() == PS_INIT; }));
        ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
        ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
        ASSERT_TRUE(Run([&] { return player->HasReader(); }));
    }
    void OpenHls() {
        m_reader = new CHlsPlayer(&m_sink, {m_nginx.Url("/")}, "record.xml", "hls/index.m3u8", "", m_cache,
                                  200000, FALSE, FALSE, FALSE, "");
        m_sink.reader = m_reader;
        m_sink.startOnInit = true;
        qvtest::RunCommand("cp '" + s_dir + "/record.xml' '" + m_cache + "record.xml'");
        ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
        ASSERT_EQ(RV_OK, m_reader->NotifyXmlOK());
        ASSERT_TRUE(Run([&] { return !m_sink.inits.empty(); }));
        ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
        ASSERT_TRUE(Run([&] { return qv_record::IsDownloaded(m_cache + "hls/seg1.ts"); }));
    }

protected:
    // Every picture delivered matches the recording's decode time and
    // composition offset; returns how many there were.
    // With aInOrder every picture of the recording, in its order.
    size_t ExpectPicturesOnTheRecordingsClock(const std::vector<CFlvData>& aItems, const char* aWhat,
                                              bool aInOrder) {
        size_t pictures = 0;
        DWORD previous = 0;
        for (const CFlvData& item : aItems) {
            if (item.m_tagType != TAG_VIDEO_KEY && item.m_tagType != TAG_VIDEO_INTER)
                continue;
            SCOPED_TRACE(testing::Message()
                         << aWhat << ", picture " << pictures << " at " << item.m_dwTimeStamp);
            ++pictures;
            const std::string payload = item.m_pData ? item.m_pData->FlattenPackage() : std::string();
            EXPECT_FALSE(payload.empty());
            // Still pictures may be coded alike: any frame with these bytes
            // and this time will do.
            const auto [first, last] = s_expected.equal_range(SliceOf(payload));
            EXPECT_NE(first, last) << "a picture the recording does not hold";
            bool same = false;
            for (auto it = first; it != last; ++it)
                same |= it->second.time == item.m_dwTimeStamp &&
                        it->second.composition == item.m_nCompositionTime;
            EXPECT_TRUE(same) << "composition " << item.m_nCompositionTime;
            if (aInOrder && pictures - 1 < s_order.size()) {
                EXPECT_EQ(s_order[pictures - 1].time, item.m_dwTimeStamp);
                EXPECT_EQ(s_order[pictures - 1].composition, item.m_nCompositionTime);
            }
            // Decode order: decode times never go back.
            EXPECT_GE(item.m_dwTimeStamp, previous);
            previous = item.m_dwTimeStamp;
        }
        return pictures;
    }

    void Close() {
        if (m_reader)
            DestroyDFlvReader(m_reader);
        m_reader = nullptr;
        Pump([] { return false; }, 30);
        m_sink = ClockSink();
        qvtest::RemoveTree(m_cache);
        m_cache = qvtest::MakeTempDir("qv-clockcache") + "/";
    }

    // Plays a reader to the end; then a second one from the start, seeking
    // to 5 s with the group once it delivers, to the end.
    void PlayThenSeek(void (ReaderClockTest::*aOpen)()) {
        (this->*aOpen)();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
        EXPECT_EQ(s_pictures, ExpectPicturesOnTheRecordingsClock(m_sink.items, "plain play", true));
        Close();

        (this->*aOpen)();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Run([&] { return !m_sink.items.empty(); }));
        m_sink.items.clear();
        FlvDataList group;
        DWORD reached = 0;
        ASSERT_EQ(RV_OK, m_reader->SkipByGetGroupVideo(5000, reached, group));
        EXPECT_GE(reached, 4000u);
        EXPECT_LE(reached, 5040u);
        // The on-demand reader hands its group to the sink instead.
        std::vector<CFlvData> after(group.begin(), group.end());
        ASSERT_TRUE(Run([&] { return m_sink.stops > 0; }));
        after.insert(after.end(), m_sink.items.begin(), m_sink.items.end());
        // From the key frame at 4 s on: 4 s of pictures at least.
        EXPECT_GE(ExpectPicturesOnTheRecordingsClock(after, "after the seek", false), 100u);
    }

    static bool s_ok;
    static std::string s_dir;
    static std::multimap<std::string, Picture> s_expected;
    static size_t s_pictures;
    static std::vector<Picture> s_order;
    static bool s_endOfSequence;
    qvtest::NginxPeer m_nginx;
    std::string m_cache;
    ClockSink m_sink;
    IDFlvReader* m_reader = nullptr;
};

bool ReaderClockTest::s_ok = false;
std::string ReaderClockTest::s_dir;
std::multimap<std::string, Picture> ReaderClockTest::s_expected;
size_t ReaderClockTest::s_pictures = 0;
std::vector<Picture> ReaderClockTest::s_order;
bool ReaderClockTest::s_endOfSequence = false;

TEST_F(ReaderClockTest, FixtureHasBFramesAndAnEndOfSequence) {
    EXPECT_EQ(200u, s_pictures);
    EXPECT_TRUE(s_endOfSequence);
    bool reordered = false;
    for (const auto& [slice, picture] : s_expected)
        reordered |= picture.composition > 40;
    EXPECT_TRUE(reordered);
}

TEST_F(ReaderClockTest, LocalReader) {
    PlayThenSeek(&ReaderClockTest::OpenLocal);
}

TEST_F(ReaderClockTest, OnDemandReader) {
    PlayThenSeek(&ReaderClockTest::OpenOnDemand);
}

TEST_F(ReaderClockTest, HlsReader) {
    PlayThenSeek(&ReaderClockTest::OpenHls);
}

} // namespace reader_clock_test
