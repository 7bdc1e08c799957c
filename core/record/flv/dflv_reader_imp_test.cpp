// The FLV reader facade on a stepped clock: paced delivery (data ahead of the
// first media, gaps, batches of 101, pause, speed), the end and a new start,
// the VOD window, only-get-data inside Start, the page index, the handshake,
// the session/media time boundary, and remote play from nginx into a cache.
#include "core/record/flv/dflv_reader_imp.h"

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_test_util.h"
#include "core/record/flv/record_media_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace dflv_reader_imp_test {

using namespace qvrecordmedia;

// Read by the network threads' timer queues too.
std::atomic<int64_t> g_facadeClockUsec{1000000000};

int64_t FacadeClock() {
    return g_facadeClockUsec.load();
}

// A Speex FLV of audio tags at the given times (four payload bytes each,
// the last one the tag's index).
std::string SpeexFlv(const std::vector<uint32_t>& aTimes) {
    std::string out("FLV\x01\x04\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    for (size_t i = 0; i < aTimes.size(); ++i) {
        const uint32_t t = aTimes[i];
        const std::string body = std::string("\xB2\x01\x02", 3) + static_cast<char>(i & 0xFF);
        const uint32_t n = static_cast<uint32_t>(body.size());
        const char head[11] = {8,
                               0,
                               0,
                               static_cast<char>(n),
                               static_cast<char>(t >> 16),
                               static_cast<char>(t >> 8),
                               static_cast<char>(t),
                               static_cast<char>(t >> 24),
                               0,
                               0,
                               0};
        out.append(head, 11);
        out += body;
        const uint32_t prev = 11 + n;
        const char size[4] = {static_cast<char>(prev >> 24), static_cast<char>(prev >> 16),
                              static_cast<char>(prev >> 8), static_cast<char>(prev)};
        out.append(size, 4);
    }
    return out;
}

class DFlvReaderTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        SetMonotonicSourceForTest(&FacadeClock);
        m_dir = qvtest::MakeTempDir("qv-dflv") + "/";
    }
    void TearDown() override {
        if (m_reader)
            DestroyDFlvReader(m_reader);
        m_reader = nullptr;
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    // An audio-only Speex recording with the given tag times and extra modules.
    std::string Recording(const std::vector<uint32_t>& aTimes, const std::string& aModules = "",
                          const std::string& aHeader = "") {
        WriteFile(m_dir + "main.flv", SpeexFlv(aTimes));
        const std::string index = m_dir + "record.xml";
        WriteFile(index, "<conf duration=\"60\" flv=\"main.flv\" novideo=\"true\" audiocodec=\"11\" " +
                             aHeader + ">" + aModules + "</conf>");
        return index;
    }
    void Open(const std::string& aIndex, BOOL aVOD = FALSE, DWORD aSecInLoop = 0, BOOL aOnlyData = FALSE) {
        m_reader = CreateDFlvReader(&m_sink, aIndex, "", aVOD, aSecInLoop, aOnlyData, FALSE, "", FALSE, "");
        ASSERT_NE(nullptr, m_reader);
        m_sink.reader = m_reader;
        ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE));
        ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
    }
    // Steps the clock by aMs in 50 ms beats; notes when each item arrived.
    void Run(int64_t aMs) {
        for (int64_t done = 0; done < aMs; done += 50) {
            g_facadeClockUsec += 50000;
            m_main->HeartBeat();
            for (; m_seen < m_sink.items.size(); ++m_seen)
                m_arrival[m_sink.items[m_seen].time] = Now();
        }
    }
    int64_t Now() const { return g_facadeClockUsec / 1000; }

    std::string m_dir;
    RecordingSink m_sink;
    IDFlvReader* m_reader = nullptr;
    size_t m_seen = 0;
    std::map<DWORD, int64_t> m_arrival; // item time -> clock (ms) at arrival
};

TEST_F(DFlvReaderTest, PacedDeliveryGapsPauseAndSpeed) {
    std::vector<uint32_t> times;
    for (uint32_t t = 1000; t <= 3000; t += 100)
        times.push_back(t);
    times.push_back(23000); // a 20 s gap: not waited through
    times.push_back(32000); // a 9 s gap: waited
    for (uint32_t t = 32100; t <= 34000; t += 100)
        times.push_back(t);
    Open(Recording(
        times, "<module name=\"chat\"><chat timestamp=\"0.1\"><e/></chat><chat timestamp=\"0.2\"><e/></chat>"
               "<chat timestamp=\"0.3\"><e/></chat></module>"));
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, FALSE));
    const int64_t start = Now();
    Run(50);
    // The data ahead of the first media item at once.
    ASSERT_EQ(3u, m_sink.items.size());
    EXPECT_EQ(static_cast<int>(TAG_SCRIPT_DATA), m_sink.items[0].kind);
    Run(3100);
    for (uint32_t t = 1000; t <= 3000; t += 100)
        EXPECT_NEAR(start + t, m_arrival.at(t), 50) << t;
    EXPECT_LE(m_arrival.at(23000) - m_arrival.at(3000), 150);
    Run(8000);
    EXPECT_EQ(0u, m_arrival.count(32000));
    Run(1200);
    ASSERT_EQ(1u, m_arrival.count(32000));
    EXPECT_NEAR(m_arrival.at(23000) + 9000, m_arrival.at(32000), 100);
    // A minute's pause is not caught up.
    ASSERT_EQ(RV_OK, m_reader->Pause(TRUE));
    const size_t before = m_sink.items.size();
    Run(60000);
    EXPECT_EQ(before, m_sink.items.size());
    ASSERT_EQ(RV_OK, m_reader->Pause(FALSE));
    Run(100);
    EXPECT_LE(m_sink.items.size(), before + 3);
    // Twice the speed from here on.
    ASSERT_EQ(RV_OK, m_reader->Speed(2.0f));
    const DWORD from = m_sink.items.back().time;
    const int64_t at = Now();
    Run(400);
    const DWORD reached = m_sink.items.back().time;
    EXPECT_NEAR(static_cast<double>(from + 800), reached, 150);
    EXPECT_EQ(at + 400, Now());
    // The end: one OnStop with the last time; then Pause refused, Stop, and a new Start.
    Run(2000);
    ASSERT_EQ(std::vector<DWORD>{34000}, m_sink.stops);
    EXPECT_EQ(PS_INIT, static_cast<CDFlvReaderImp*>(m_reader)->GetState()); // the sink stopped it
    EXPECT_EQ(RV_ERROR_NOT_OPEN, m_reader->Pause(TRUE));
    m_sink.items.clear();
    m_seen = 0;
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, FALSE));
    Run(50);
    ASSERT_EQ(3u, m_sink.items.size()); // from the beginning again
    EXPECT_EQ(100u, m_sink.items[0].time);
}

TEST_F(DFlvReaderTest, ItemsDueTogetherComeAsOneHundredAndOneThenTheRest) {
    Open(Recording(std::vector<uint32_t>(150, 0)));
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, FALSE));
    Run(100);
    EXPECT_EQ((std::vector<size_t>{101, 49}), m_sink.batches);
    EXPECT_EQ(1u, m_sink.stops.size());
}

TEST_F(DFlvReaderTest, EndWaitsForTimelineAfterTheLastMediaTag) {
    Open(Recording({0, 100, 200}, "<module name=\"chat\"><chat timestamp=\"0.5\"><e/></chat><chat "
                                  "timestamp=\"0.9\"><e/></chat></module>"));
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, FALSE));
    Run(1500);
    ASSERT_EQ(5u, m_sink.items.size());
    EXPECT_EQ(900u, m_sink.items.back().time);
    EXPECT_EQ(1u, m_sink.stops.size());
}

TEST_F(DFlvReaderTest, VodWindowAndOnlyGetData) {
    {
        Open(Recording({0, 400, 900, 1500, 1600}), TRUE, 1);
        ASSERT_EQ(RV_OK, m_reader->Start(1, FALSE, FALSE));
        Run(50); // the first window: 0, 400, 900 and the first past it
        ASSERT_EQ(1u, m_sink.batches.size());
        EXPECT_EQ(4u, m_sink.batches[0]);
        Run(1000);
        ASSERT_EQ(5u, m_sink.items.size());
        EXPECT_EQ(1600u, m_sink.items[4].time);
        EXPECT_EQ(1u, m_sink.stops.size());
        DestroyDFlvReader(m_reader);
        m_reader = nullptr;
    }
    m_sink = RecordingSink();
    m_reader =
        CreateDFlvReader(&m_sink, Recording({0, 5000, 90000}), "", FALSE, 0, TRUE, FALSE, "", FALSE, "");
    ASSERT_NE(nullptr, m_reader);
    m_sink.reader = m_reader;
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE));
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, TRUE));
    // Everything inside Start, item by item, then OnStop.
    EXPECT_EQ((std::vector<size_t>{1, 1, 1}), m_sink.batches);
    EXPECT_EQ(std::vector<DWORD>{90000}, m_sink.stops);
}

TEST_F(DFlvReaderTest, SeeksAndQueriesSpeakSessionTime) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(MakeAvFlv(m_dir + "main.flv", 5));
    std::vector<DWORD> keys;
    for (const FlvTagAt& t : ScanFlv(m_dir + "main.flv"))
        if (t.Key() && !t.SeqHeader() && t.body.size() > 5)
            keys.push_back(t.time);
    ASSERT_GE(keys.size(), 3u);
    const std::string index = m_dir + "record.xml";
    WriteFile(index,
              "<conf duration=\"20\" flv=\"main.flv\" flvstarttimestamp=\"10\" videowidth=\"96\">"
              "<module name=\"videokey\">" +
                  VideoKeyElements(m_dir + "main.flv") +
                  "</module>"
                  "<module name=\"document\"><document name=\"d\" id=\"3\" timestamp=\"0\">"
                  "<page id=\"1\" title=\"one\" hls=\"p1.png\" starttimestamp=\"0\" stoptimestamp=\"12\"/>"
                  "<page id=\"2\" title=\"two\" hls=\"p2.png\" starttimestamp=\"12\" stoptimestamp=\"20\"/>"
                  "</document></module></conf>");
    Open(index);
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    DWORD before = 0, after = 0;
    EXPECT_EQ(RV_OK, m_reader->QueryTimestamp(13000, before, after));
    EXPECT_EQ(10000 + keys[1], before);
    EXPECT_EQ(10000 + keys[2], after);
    // A seek to session time 13 s lands on the key frame at 10 s + keys[1],
    // and delivery goes on from there without waiting 10 s.
    FlvDataList group;
    DWORD reached = 0;
    ASSERT_EQ(RV_OK, m_reader->SkipByGetGroupVideoNeedAVG(13000, reached, group, true));
    EXPECT_GE(reached, 13000u);
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(TAG_AVC_CONFIG, group.front().m_tagType);
    EXPECT_EQ(10000 + keys[1], std::next(group.begin())->m_dwTimeStamp);
    m_sink.items.clear();
    Run(200);
    const auto media = std::find_if(m_sink.items.begin(), m_sink.items.end(), [](const Item& i) {
        return i.kind != TAG_SCRIPT_DATA && i.kind != TAG_AVC_CONFIG;
    });
    ASSERT_NE(m_sink.items.end(), media);
    EXPECT_GE(media->time, reached);
    DWORD plain = 0;
    ASSERT_EQ(RV_OK, m_reader->Skip(13000, plain));
    EXPECT_EQ(10000 + keys[1], plain);

    // The page index: the same array on every call.
    CDocumentPageInfo* pages = nullptr;
    DWORD count = 0;
    ASSERT_EQ(RV_OK, m_reader->GetPageTimestampIndex(pages, count));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("two", pages[1].m_pPages[0].m_szTitle);
    EXPECT_EQ(12000u, pages[1].m_pPages[0].m_dwTimeStamp);
    CDocumentPageInfo* again = nullptr;
    ASSERT_EQ(RV_OK, m_reader->GetPageTimestampIndex(again, count));
    EXPECT_EQ(pages, again);
}

TEST_F(DFlvReaderTest, PreparationRefusalsAndTheHandshake) {
    const std::string index = Recording({0, 100});
    RecordingSink sink;
    EXPECT_EQ(nullptr, CreateDFlvReader(&sink, "", "", FALSE, 0, FALSE, FALSE, "", FALSE, ""));
    EXPECT_EQ(nullptr,
              CreateDFlvReader(&sink, m_dir + "none.xml", "", FALSE, 0, FALSE, FALSE, "", FALSE, ""));
    // A base that does not occur in the path.
    EXPECT_EQ(nullptr, CreateDFlvReader(&sink, index, "/elsewhere/", FALSE, 0, FALSE, FALSE, "", FALSE, ""));
    // Same-host URLs whose path climbs out.
    EXPECT_EQ(nullptr, CreateDFlvReader(&sink, "http://h/rec/../../etc/record.xml", "http://h/rec/", FALSE, 0,
                                        FALSE, FALSE, "", FALSE, ""));
    EXPECT_EQ(nullptr, CreateDFlvReader(&sink, "http://other/a/../../x.xml", "http://h/", FALSE, 0, FALSE,
                                        FALSE, "", FALSE, ""));
    EXPECT_EQ(0, DestroyDFlvReader(nullptr));
    IDFlvReader* reader = CreateDFlvReader(&sink, index, "", FALSE, 0, FALSE, FALSE, "", FALSE, "");
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(RV_ERROR_NOT_OPEN, reader->Stop());
    EXPECT_EQ(RV_ERROR_NOT_OPEN, reader->Pause(TRUE));
    ASSERT_EQ(RV_OK, reader->Init(0, TRUE, TRUE));
    EXPECT_EQ(std::vector<int>{RV_OK}, sink.inits);
    std::string xml = "untouched";
    EXPECT_EQ(RV_OK, reader->QueryDocumentXML(xml, FALSE)); // no document module
    EXPECT_EQ("untouched", xml);
    CDocumentPageInfo* pages = reinterpret_cast<CDocumentPageInfo*>(1);
    DWORD count = 7;
    EXPECT_EQ(RV_OK, reader->GetPageTimestampIndex(pages, count));
    EXPECT_EQ(nullptr, pages);
    EXPECT_EQ(0u, count);
    DestroyDFlvReader(reader);
}

class DFlvRemoteTest : public DFlvReaderTest {
protected:
    void SetUp() override {
        DFlvReaderTest::SetUp();
        ASSERT_TRUE(m_nginx.Start(""));
        m_cache = m_dir + "cache/";
        qvtest::RunCommand("mkdir -p '" + m_cache + "' '" + m_nginx.Root() + "/rec'");
        WriteFile(m_nginx.Root() + "/rec/main.flv", SpeexFlv({0, 100, 200}));
        WriteFile(m_nginx.Root() + "/rec/record.xml",
                  "<conf duration=\"1\" flv=\"main.flv\" novideo=\"true\" audiocodec=\"11\"></conf>");
    }
    IDFlvReader* CreateRemote(const std::string& aPath) {
        return CreateDFlvReader(&m_sink, m_nginx.Url(aPath), "http://self.invalid/", FALSE, 0, FALSE, FALSE,
                                m_cache, FALSE, "");
    }
    // Beats the clock in whole steps until the download has answered.
    bool WaitDownload(CDFlvReaderImp* aReader) {
        return Pump([&] {
            const int s = aReader->RemotePlayback()->GetState();
            return s != CRemotePlayback::STATE_INDEX;
        });
    }
    qvtest::NginxPeer m_nginx;
    std::string m_cache;
};

TEST_F(DFlvRemoteTest, DownloadedIntoHostPortFolderThenPlayed) {
    m_reader = CreateRemote("/rec/record.xml");
    ASSERT_NE(nullptr, m_reader);
    m_sink.reader = m_reader;
    auto* imp = static_cast<CDFlvReaderImp*>(m_reader);
    const std::string hostDir =
        m_cache + "127.0.0.1_" + m_nginx.Url("/").substr(m_nginx.Url("/").rfind(':') + 1);
    EXPECT_EQ(0u, imp->SaveName().find(hostDir.substr(0, hostDir.size() - 1)));
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE));
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE)); // a second Init while preparing: one answer
    EXPECT_TRUE(m_sink.inits.empty());               // the answer waits for the download
    ASSERT_TRUE(WaitDownload(imp));
    ASSERT_TRUE(Pump([&] { return imp->RemotePlayback()->GetState() >= CRemotePlayback::STATE_MEDIA; }));
    Run(14000);
    EXPECT_TRUE(m_sink.inits.empty()); // not before 15 s
    Run(1100);
    ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
    ASSERT_EQ(RV_OK, m_reader->Start(0, FALSE, FALSE));
    Run(400);
    EXPECT_EQ(3u, m_sink.items.size());
    DestroyDFlvReader(m_reader);
    m_reader = nullptr;
    // The cached copy is used at once.
    RecordingSink again;
    IDFlvReader* cached = CreateDFlvReader(&again, m_nginx.Url("/rec/record.xml"), "http://self.invalid/",
                                           FALSE, 0, FALSE, FALSE, m_cache, FALSE, "");
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(RV_OK, cached->Init(0, TRUE, TRUE));
    EXPECT_EQ(std::vector<int>{RV_OK}, again.inits);
    DestroyDFlvReader(cached);
}

TEST_F(DFlvRemoteTest, FailedDownloadAnsweredThroughOnInit) {
    m_reader = CreateRemote("/rec/missing.xml");
    ASSERT_NE(nullptr, m_reader);
    auto* imp = static_cast<CDFlvReaderImp*>(m_reader);
    ASSERT_TRUE(Pump([&] { return imp->RemotePlayback()->GetState() == CRemotePlayback::STATE_FAILED; }));
    Run(15050);
    EXPECT_TRUE(m_sink.inits.empty());
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, TRUE));
    EXPECT_EQ(std::vector<int>{RV_ERROR_FAILURE}, m_sink.inits);
    EXPECT_EQ(nullptr, CreateRemote("/rec/../../record.xml"));
}

} // namespace dflv_reader_imp_test
