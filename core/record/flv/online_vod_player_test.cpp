// The on-demand FLV reader against nginx: the index fetched, read at once or
// redirected; single-file and multi-part recordings played while they are
// fetched (a slowly served file included) with the same media as the local
// reader gives; seeks, the end, a missing FLV and page, the refusals.
#include "core/record/flv/online_vod_player.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_test_util.h"
#include "core/record/flv/local_playback.h"
#include "core/record/flv/record_media_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace online_vod_player_test {

using namespace qvrecordmedia;

// Read by the network threads' timer queues too.
std::atomic<int64_t> g_onlineClockUsec{2000000000};

int64_t OnlineClock() {
    return g_onlineClockUsec.load();
}

const char* const kOnlineLocations = R"(
    location /slow/ { limit_rate 60k; }
)";

class OnlineVodTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        SetMonotonicSourceForTest(&OnlineClock);
        ASSERT_TRUE(m_nginx.Start(kOnlineLocations));
        m_save = qvtest::MakeTempDir("qv-online") + "/";
    }
    void TearDown() override {
        if (m_reader)
            delete m_reader;
        m_reader = nullptr;
        Pump([] { return false; }, 30);
        SetMonotonicSourceForTest(nullptr);
        if (!m_save.empty())
            qvtest::RemoveTree(m_save);
        ThreadManagerFixture::TearDown();
    }
    // A recording under the web root: one FLV (or three parts) and an index.
    void Publish(const std::string& aDir, bool aParts, const std::string& aExtra = "") {
        const std::string root = m_nginx.Root() + "/" + aDir;
        qvtest::RunCommand("mkdir -p '" + root + "'");
        ASSERT_TRUE(MakeAvFlv(root + "/main.flv", 6));
        std::string body;
        if (aParts) {
            ASSERT_TRUE(Shell("ffmpeg -v error -y -i '" + root +
                              "/main.flv' -c copy -f segment -segment_time 2 "
                              "-reset_timestamps 1 -segment_format flv -segment_list '" +
                              root + "/parts.csv' -segment_list_type csv '" + root + "/p%d.flv'"));
            body = "<module name=\"multirecord\">";
            std::istringstream lines(ReadFile(root + "/parts.csv"));
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream f(line);
                std::string name, start, end;
                std::getline(f, name, ',');
                std::getline(f, start, ',');
                std::getline(f, end, ',');
                const DWORD s = static_cast<DWORD>(std::stod(start) * 1000 + 0.5);
                const DWORD e = static_cast<DWORD>(std::stod(end) * 1000 + 0.5);
                m_partEnds.push_back(e);
                body += "<multirecord starttimestamp=\"" + std::to_string((s + 0.5) / 1000.0) +
                        "\" stoptimestamp=\"" + std::to_string((e + 0.5) / 1000.0) + "\" multimedia=\"" +
                        name + "\"/>";
            }
            body += "</module>";
        }
        WriteFile(root + "/record.xml",
                  std::string("<conf duration=\"6.1\" ") + (aParts ? "ver=\"1\"" : "flv=\"main.flv\"") +
                      " videowidth=\"96\" videoheight=\"64\">" + body + aExtra + "</conf>");
    }
    IDFlvReader* Create(const std::string& aUrlPath, bool aComplete = false) {
        m_reader = CreateOnlineVodReader(&m_sink, m_nginx.Url(aUrlPath), m_save, false, false, "", aComplete);
        m_sink.reader = m_reader;
        return m_reader;
    }
    COnlineVodPlayer* Player() { return static_cast<COnlineVodPlayer*>(m_reader); }
    // 5 ms steps of the test clock, with the fetches' real time in between.
    void Beat(int aSteps) {
        for (int i = 0; i < aSteps; ++i) {
            g_onlineClockUsec += 5000;
            m_main->HeartBeat();
            if (i % 8 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool BeatUntil(const std::function<bool()>& aPred, int aMaxSteps = 40000) {
        for (int i = 0; i < aMaxSteps; i += 20) {
            if (aPred())
                return true;
            Beat(20);
        }
        return aPred();
    }
    // The media items the local reader gives for the same recording.
    std::vector<Item> LocalMedia(const std::string& aDir) {
        CLocalPlayback local;
        EXPECT_EQ(RV_OK, local.Init(m_nginx.Root() + "/" + aDir + "/record.xml", FALSE, FALSE, FALSE, FALSE,
                                    FALSE, TRUE));
        local.SetAddAdtsHeader(true);
        local.Reset();
        std::vector<Item> out;
        CFlvData item;
        for (;;) {
            const int rv = local.GetNextDataPackage(item);
            if (rv != RV_OK) {
                if (local.IsAllEnded())
                    break;
                continue;
            }
            if (item.m_tagType != TAG_SCRIPT_DATA)
                out.push_back(ItemOf(item));
        }
        return out;
    }
    static std::vector<Item> Media(const std::vector<Item>& aItems) {
        std::vector<Item> out;
        for (const Item& i : aItems)
            if (i.kind != TAG_SCRIPT_DATA && !(i.kind == TAG_AUDIO && i.payload.empty()))
                out.push_back(i);
        return out;
    }
    static void ExpectSameMedia(const std::vector<Item>& aWant, const std::vector<Item>& aGot) {
        ASSERT_EQ(aWant.size(), aGot.size());
        for (size_t i = 0; i < aWant.size(); ++i) {
            EXPECT_EQ(aWant[i].time, aGot[i].time) << i;
            EXPECT_EQ(aWant[i].kind, aGot[i].kind) << i;
            EXPECT_TRUE(aWant[i].payload == aGot[i].payload) << i;
        }
    }

    qvtest::NginxPeer m_nginx;
    std::string m_save;
    RecordingSink m_sink;
    IDFlvReader* m_reader = nullptr;
    std::vector<DWORD> m_partEnds;
};

TEST_F(OnlineVodTest, SlowSingleFilePlaysWhileFetchedLikeTheLocalReader) {
    Publish("slow/rec", false);
    ASSERT_NE(nullptr, Create("/slow/rec/record.xml"));
    ASSERT_TRUE(Pump([&] { return Player()->GetState() == PS_INIT; }));
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
    ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    // The file is on its way: one empty batch says so.
    EXPECT_EQ(std::vector<size_t>{0}, m_sink.batches);
    ASSERT_TRUE(BeatUntil([&] { return Player()->HasReader(); }));
    EXPECT_FALSE(Player()->GetWaitedFlv().empty()); // opened while still arriving
    ASSERT_TRUE(BeatUntil([&] { return !m_sink.stops.empty(); }));
    Beat(400);
    EXPECT_EQ(1u, m_sink.stops.size());
    for (size_t b = 1; b < m_sink.batches.size(); ++b)
        EXPECT_NE(0u, m_sink.batches[b]) << b;
    ExpectSameMedia(Media(LocalMedia("slow/rec")), Media(m_sink.items));
}

TEST_F(OnlineVodTest, PartsPlayInTurnAndEndOnce) {
    Publish("rec", true);
    ASSERT_NE(nullptr, Create("/rec/record.xml"));
    ASSERT_TRUE(Pump([&] { return Player()->GetState() == PS_INIT; }));
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    ASSERT_TRUE(BeatUntil([&] { return !m_sink.stops.empty(); }));
    Beat(400);
    ASSERT_EQ(3u, m_partEnds.size());
    EXPECT_EQ(std::vector<DWORD>{m_partEnds.back()}, m_sink.stops);
    ExpectSameMedia(Media(LocalMedia("rec")), Media(m_sink.items));
}

TEST_F(OnlineVodTest, SeekIntoPresentFileGivesTheGroup) {
    Publish("rec", false);
    ASSERT_TRUE(Shell("cp '" + m_nginx.Root() + "/rec/record.xml' '" + m_nginx.Root() + "/rec/main.flv' '" +
                      m_save + "'"));
    // A complete index is read at creation; the answer comes from Init.
    ASSERT_NE(nullptr, Create("/rec/record.xml", true));
    EXPECT_TRUE(m_sink.inits.empty());
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
    ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    EXPECT_TRUE(Player()->HasReader());
    std::vector<DWORD> keys;
    for (const FlvTagAt& t : ScanFlv(m_save + "main.flv"))
        if (t.Key() && !t.SeqHeader() && t.body.size() > 5)
            keys.push_back(t.time);
    m_sink.items.clear();
    FlvDataList untouched;
    DWORD real = 0;
    ASSERT_EQ(RV_OK, m_reader->SkipByGetGroupVideo(3000, real, untouched));
    EXPECT_EQ(3000u, real);
    EXPECT_TRUE(untouched.empty());
    ASSERT_GE(m_sink.items.size(), 3u);
    EXPECT_EQ(TAG_AVC_CONFIG, m_sink.items[0].kind);
    EXPECT_EQ(TAG_VIDEO_KEY, m_sink.items[1].kind);
    for (size_t i = 1; i < m_sink.items.size(); ++i)
        EXPECT_EQ(3000u, m_sink.items[i].time) << i;
    // The key frame is the one before the target.
    std::string keyBody;
    for (const FlvTagAt& t : ScanFlv(m_save + "main.flv"))
        if (t.time == keys[1] && t.Key())
            keyBody = t.body.substr(5);
    EXPECT_TRUE(keyBody == m_sink.items[1].payload);
    // Beyond the end: OnStop with the duration.
    ASSERT_EQ(RV_OK, m_reader->Skip(7000, real));
    Beat(2);
    EXPECT_EQ(std::vector<DWORD>{6100}, m_sink.stops);
}

TEST_F(OnlineVodTest, MissingFlvEndsAfterBoundedRetriesAndMissingPageIsSkipped) {
    Publish("rec", false,
            "<module name=\"document\"><document name=\"d\" id=\"1\" timestamp=\"0\">"
            "<page id=\"1\" hls=\"gone.png\" starttimestamp=\"0\" stoptimestamp=\"1\"/>"
            "<page id=\"2\" hls=\"p2.png\" starttimestamp=\"1\" stoptimestamp=\"6\"/></document></module>");
    WriteFile(m_nginx.Root() + "/rec/p2.png", "second page");
    ASSERT_EQ(0, ::unlink((m_nginx.Root() + "/rec/main.flv").c_str()));
    ASSERT_NE(nullptr, Create("/rec/record.xml"));
    ASSERT_TRUE(Pump([&] { return Player()->GetState() == PS_INIT; }));
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    ASSERT_TRUE(BeatUntil([&] { return !m_sink.stops.empty(); }, 200000));
    EXPECT_EQ(1u, m_sink.stops.size());
    // The page that is there arrived meanwhile; the missing one never blocks.
    EXPECT_TRUE(BeatUntil([&] { return qvmediatest::ReadFile(m_save + "p2.png") == "second page"; }));
}

TEST_F(OnlineVodTest, RedirectedIndexAndSideFileOrder) {
    Publish("rec/real", false,
            "<module name=\"document\"><document name=\"d\" id=\"1\" timestamp=\"0\">"
            "<page id=\"1\" hls=\"p1.png\" starttimestamp=\"0\" stoptimestamp=\"1\"/>"
            "<page id=\"2\" hls=\"p2.png\" starttimestamp=\"1\" stoptimestamp=\"6\"/></document></module>");
    const std::string real = m_nginx.Root() + "/rec/real/record.xml";
    std::string text = ReadFile(real);
    text.replace(text.find("<conf "), 6, "<conf annofile=\"anno.xml\" ");
    WriteFile(real, text);
    WriteFile(m_nginx.Root() + "/rec/record.xml", "<conf flvshortindex=\"real/record.xml\"></conf>");
    ASSERT_NE(nullptr, Create("/rec/record.xml"));
    ASSERT_TRUE(Pump([&] { return Player()->GetState() == PS_INIT; }));
    EXPECT_EQ(m_nginx.Url("/rec/real/"), Player()->GetBaseURL());
    ASSERT_EQ(RV_OK, m_reader->Init(0, TRUE, FALSE));
    ASSERT_EQ(std::vector<int>{RV_OK}, m_sink.inits);
    EXPECT_EQ(6100u, m_sink.duration);
    ASSERT_EQ(RV_OK, m_reader->Start(0, TRUE, FALSE));
    // [anno, p1, p2] is fetched as p2, p1, anno: p2 is on its way.
    EXPECT_EQ((std::list<std::string>{"p1.png", "anno.xml"}), Player()->GetDataFiles());
}

TEST_F(OnlineVodTest, RefusedSaveDirectoriesAndUrls) {
    Publish("rec", false);
    for (const char* dir : {"", "/", "//"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(nullptr, CreateOnlineVodReader(&m_sink, m_nginx.Url("/rec/record.xml"), dir, false, false,
                                                 "", true));
    }
    EXPECT_EQ(nullptr, CreateOnlineVodReader(&m_sink, m_nginx.Url("/rec/../../record.xml"), m_save, false,
                                             false, "", false));
    EXPECT_EQ(nullptr, CreateOnlineVodReader(&m_sink, "", m_save, false, false, "", false));
}

} // namespace online_vod_player_test
