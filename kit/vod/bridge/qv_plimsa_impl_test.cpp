// The recorded-session bridge against the real core: the recorded player on a
// recording served by nginx, and the download service, both driven through
// heartbeat tasks and pumped by the bridge's periodic block. One process runs
// the whole suite: the core's main task thread is the heartbeat thread from
// the first environment set-up on.
#include "kit/vod/bridge/qv_plimsa_impl.h"
#include "kit/vod/bridge/vod_evn_manage.h"
#include "kit/vod/downloads/down_item.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "os/log.h"
#include "os/run_loop.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/recording_fixtures.h"

namespace qv_plimsa_impl_test {

// A player object's side of the sink: what arrived, and whether every
// message came on the main thread.
struct PlayRecorder {
    PlayRecorder() {
        auto& d = *delegate;
        d.OnInit = [this](int32_t result, bool video, uint32_t, const nlohmann::json&, int32_t) {
            onMain();
            initResult = result;
            haveVideo = video;
            ++inits;
        };
        d.onVideo = [this](uint32_t, const QVVodData& data, uint32_t) {
            onMain();
            std::lock_guard<std::mutex> lock(mutex);
            if (videos++ == 0) {
                firstVideo = *data;
            }
        };
        d.onAudio = [this](uint32_t, const QVVodData&, uint32_t, uint16_t) {
            onMain();
            ++audios;
        };
    }
    void onMain() {
        if (!os::RunLoop::main().isCurrent()) {
            ++offMain;
        }
    }
    std::vector<uint8_t> first() {
        std::lock_guard<std::mutex> lock(mutex);
        return firstVideo;
    }

    std::shared_ptr<VodAVDocSinkDelegate> delegate = std::make_shared<VodAVDocSinkDelegate>();
    std::atomic<int> inits{0};
    std::atomic<int> initResult{-1};
    std::atomic<bool> haveVideo{false};
    std::atomic<int> videos{0};
    std::atomic<int> audios{0};
    std::atomic<int> offMain{0};
    std::mutex mutex;
    std::vector<uint8_t> firstVideo; // guarded by mutex
};

// Log lines of the bridge, kept while the fixture lives.
class LogLines {
public:
    LogLines() {
        m_previous = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogLines() { os::setLogSink(m_previous); }
    // The index of the first line holding `part` at or after `from`; -1 for none.
    int find(const std::string& part, int from = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < m_lines.size(); ++i) {
            if (m_lines[i].find(part) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    os::LogSink m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
};

class QVPlimsaImplTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-plimsa"));
        s_ok = qvtest::recording::MakeAvFlv(*s_dir + "/main.flv", 3) &&
               qvtest::recording::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 '" +
                                        *s_dir + "/p1.png'");
        qvmediatest::WriteFile(
            *s_dir + "/record.xml",
            "<conf duration=\"3.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" "
            "starttime=\"2014-05-01 10:00:00\">\n<module name=\"document\"><document name=\"D\" id=\"5\" "
            "type=\"2\" timestamp=\"0\"><page id=\"1\" title=\"one\" hls=\"p1.png\" height=\"64\" "
            "width=\"96\" "
            "starttimestamp=\"1\" stoptimestamp=\"3\"/></document></module>\n</conf>\n");
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_ok) {
            GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
        }
        ASSERT_TRUE(m_nginx.Start("location /rec/ { alias " + *s_dir + "/; }\n"));
        m_work = qvtest::MakeTempDir("qv-plimsa-work");
    }
    void TearDown() override {
        if (!m_work.empty()) {
            qvtest::RemoveTree(m_work);
        }
    }

    // The player object's open: four tasks in this order.
    void open(QVPlimsaImpl& bridge, PlayRecorder& player, int& result, bool hardware = false,
              int64_t pixelFormat = 0, const std::string& cache = "") {
        bridge.initOfflinePlayEnv(hardware, 0, 1, false, pixelFormat);
        bridge.destroyOfflinePlayer(nullptr);
        bridge.createOnlinePlayer(1, 2, "viewer", "", cache.empty() ? m_work + "/cache" : cache, "", "",
                                  false, "");
        bridge.play(player.delegate, m_nginx.Url("/rec/record.xml"), "rec", "id", 0, "", false, 3,
                    [&result](int32_t r) {
                        EXPECT_TRUE(os::RunLoop::main().isCurrent());
                        result = r;
                    });
    }
    // Destroys the bridge's player; true once the completion ran, on the
    // heartbeat thread.
    bool destroy(QVPlimsaImpl& bridge) {
        const std::thread::id heartbeat = qvHeartbeatThreadID();
        std::atomic<bool> done{false};
        std::atomic<bool> onHeartbeat{false};
        bridge.destroyOfflinePlayer([&](int32_t r) {
            onHeartbeat = std::this_thread::get_id() == heartbeat && r == 0;
            done = true;
        });
        return qvServeMainUntil([&] { return done.load(); }) && onHeartbeat;
    }

    static std::string* s_dir;
    static bool s_ok;
    qvtest::NginxPeer m_nginx;
    std::string m_work;
};

std::string* QVPlimsaImplTest::s_dir = nullptr;
bool QVPlimsaImplTest::s_ok = false;

TEST_F(QVPlimsaImplTest, OpenRunsInOrderPlaysAndCompletesOnItsThreads) {
    LogLines log;
    auto bridge = QVPlimsaImpl::shareManage();
    PlayRecorder first;
    int result = -1;
    // A cache folder with a non-ASCII name reaches the core whole.
    const std::string cache = m_work + "/缓存 é";
    open(*bridge, first, result, false, 0, cache);
    ASSERT_TRUE(qvServeMainUntil([&] { return first.videos > 3 && first.audios > 3; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(first.inits, 1);
    EXPECT_EQ(first.initResult, 0);
    EXPECT_TRUE(first.haveVideo);
    const int env = log.find("hardwareAccelerateDecode:0 serviceType:0 deviceType:1");
    const int destroyed = log.find("mOfflinePlay:0", env);
    const int play = log.find("strFileName:" + m_nginx.Url("/rec/record.xml"), destroyed);
    EXPECT_TRUE(env >= 0 && destroyed > env && play > destroyed) << env << " " << destroyed << " " << play;
    EXPECT_TRUE(std::filesystem::is_directory(cache)) << cache;

    // A second play of the same recording swaps the sink: the first owner's
    // adapter is deleted only after the core has taken the new one.
    PlayRecorder second;
    result = -1;
    bridge->play(second.delegate, m_nginx.Url("/rec/record.xml"), "rec", "id", 0, "", false, 3,
                 [&result](int32_t r) { result = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return result == 0 && second.videos > 3; }));
    const int firstVideosAfterSwap = first.videos;
    // A play the core refuses before taking the sink leaves it on the
    // current one, which stays alive.
    PlayRecorder third;
    result = -1;
    bridge->play(third.delegate, "", "rec", "id", 0, "", false, 3, [&result](int32_t r) { result = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 10008);
    const int secondVideos = second.videos;
    ASSERT_TRUE(qvServeMainUntil([&] { return second.videos > secondVideos + 3; }));
    EXPECT_EQ(third.videos, 0);

    bool paused = false, resumed = false, stopped = false, sought = false;
    int speed = -1;
    bridge->pausePlay([&] { paused = os::RunLoop::main().isCurrent(); });
    bridge->resumePlay([&] { resumed = os::RunLoop::main().isCurrent(); });
    bridge->seek(1000, [&] { sought = os::RunLoop::main().isCurrent(); });
    bridge->speedPlay(8, [&](int32_t r) { speed = r; });
    bridge->stopPlay([&] { stopped = os::RunLoop::main().isCurrent(); });
    ASSERT_TRUE(qvServeMainUntil([&] { return stopped; }));
    EXPECT_TRUE(paused && resumed && sought);
    EXPECT_EQ(speed, 0);
    EXPECT_TRUE(destroy(*bridge));
    EXPECT_EQ(first.videos, firstVideosAfterSwap);
    EXPECT_EQ(first.offMain + second.offMain, 0);
}

TEST_F(QVPlimsaImplTest, RawTypeFollowsHardwareDecodingThenPixelFormat) {
    const struct {
        bool hardware;
        int64_t pixelFormat;
        size_t frameBytes; // 0: an Annex-B access unit
    } cases[] = {{true, 1, 0}, {false, 1, 96 * 64 * 3}, {false, 0, 96 * 64 * 4}, {false, 7, 96 * 64 * 4}};
    auto bridge = QVPlimsaImpl::shareManage();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hardware) + " " + std::to_string(c.pixelFormat));
        PlayRecorder player;
        int result = -1;
        open(*bridge, player, result, c.hardware, c.pixelFormat);
        ASSERT_TRUE(qvServeMainUntil([&] { return player.videos > 0; }));
        const std::vector<uint8_t> frame = player.first();
        if (c.frameBytes) {
            EXPECT_EQ(frame.size(), c.frameBytes);
        } else {
            ASSERT_GT(frame.size(), 4u);
            EXPECT_TRUE((frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1) ||
                        (frame[0] == 0 && frame[1] == 0 && frame[2] == 1));
        }
        EXPECT_TRUE(destroy(*bridge));
    }
}

TEST_F(QVPlimsaImplTest, CallsWithoutAPlayerOrServiceAreRefusedAsDocumented) {
    auto shared = QVPlimsaImpl::shareManage();
    PlayRecorder held;
    int heldResult = -1;
    open(*shared, held, heldResult);
    ASSERT_TRUE(qvServeMainUntil([&] { return heldResult == 0; }));

    // The core refuses a second single-instance player: this bridge has none.
    auto bridge = QVPlimsaImpl::create();
    bridge->initOfflinePlayEnv(false, 0, 1, false, 0);
    bridge->createOnlinePlayer(1, 2, "viewer", "", m_work + "/cache2", "", "", false, "");
    PlayRecorder refused;
    int played = 0, paused = 0, resumed = 0, stopped = 0, sought = 0;
    std::vector<int32_t> speeds;
    bridge->play(refused.delegate, m_nginx.Url("/rec/record.xml"), "rec", "id", 0, "", false, 3,
                 [&](int32_t) { ++played; });
    bridge->pausePlay([&] { ++paused; });
    bridge->resumePlay([&] { ++resumed; });
    for (int32_t code : {9, -1, 4}) {
        bridge->speedPlay(code, [&](int32_t r) {
            EXPECT_TRUE(os::RunLoop::main().isCurrent());
            speeds.push_back(r);
        });
    }
    bridge->seek(5, [&] { ++sought; });
    bridge->stopPlay([&] { ++stopped; });
    ASSERT_TRUE(qvServeMainUntil([&] { return stopped == 1; }));
    EXPECT_EQ(played + paused + resumed, 0);
    EXPECT_EQ(sought, 1);
    EXPECT_EQ(speeds, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_FALSE(bridge->downloadStop([](int32_t) { ADD_FAILURE() << "no service, no completion"; }));
    int downloaded = -1;
    bridge->download(m_nginx.Url("/rec/record.xml"), m_work + "/d/record.xml", "d", {},
                     [&](int32_t r) { downloaded = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return downloaded != -1; }));
    EXPECT_EQ(downloaded, 1);
    EXPECT_TRUE(destroy(*bridge));
    EXPECT_EQ(refused.inits + refused.videos, 0);
    bridge->removeHeartBeating();

    // On the shared bridge, a speed code of 8 reaches the core.
    int fastest = -1;
    shared->speedPlay(8, [&](int32_t r) { fastest = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return fastest != -1; }));
    EXPECT_EQ(fastest, 0);
    EXPECT_TRUE(destroy(*shared));
}

// Records download events by recording id.
struct DownRecorder {
    DownRecorder() {
        delegate->onStatus = [this](const std::string& id, int32_t status) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(id + " status " + std::to_string(status));
        };
        delegate->OnRecordInfo = [this](const std::string& id, const std::shared_ptr<QVRecordInfo>& info) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(id + " info " + info->duration);
        };
    }
    bool has(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool only(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::all_of(events.begin(), events.end(),
                           [&](const std::string& e) { return e.rfind(id + " ", 0) == 0; });
    }
    std::shared_ptr<VodDownSinkDelegate> delegate = std::make_shared<VodDownSinkDelegate>();
    std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

TEST_F(QVPlimsaImplTest, AfterAPlayersDestroyTheSharedBridgeStillPumpsPlayersAndDownloads) {
    auto bridge = QVPlimsaImpl::shareManage();
    // What the ordinary player object does when it is destroyed: destroy,
    // then 3 s later end the heartbeat and clear its flag.
    EXPECT_TRUE(destroy(*bridge));
    bridge->removeHeartBeating();
    bridge->clearEnv(false);

    // The download path on the same bridge: each download's events reach the
    // sink made for it and no other.
    bridge->initOfflinePlayEnv(false, 0, 1, true, 0);
    bridge->destroyDownloadService();
    bridge->createDownloadService(1, 2, "viewer", "", "", false);
    const std::string folderA = m_work + "/下载 a", folderB = m_work + "/下载 b";
    std::filesystem::create_directories(folderA);
    std::filesystem::create_directories(folderB);
    DownRecorder a, b;
    int startedA = -1, startedB = -1;
    bridge->download(m_nginx.Url("/rec/record.xml"), folderA + "/record.xml", "a", a.delegate,
                     [&](int32_t r) { startedA = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return a.has("a status 2"); }));
    EXPECT_EQ(startedA, 0);
    bridge->download(m_nginx.Url("/rec/record.xml"), folderB + "/record.xml", "b", b.delegate,
                     [&](int32_t r) { startedB = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return b.has("b status 2"); }));
    EXPECT_EQ(startedB, 0);
    EXPECT_TRUE(a.has("a info 3.0") || a.has("a info 3"));
    EXPECT_TRUE(a.only("a"));
    EXPECT_TRUE(b.only("b"));
    int stopResult = -1;
    EXPECT_TRUE(bridge->downloadStop([&](int32_t r) { stopResult = r; }));
    ASSERT_TRUE(qvServeMainUntil([&] { return stopResult != -1; }));
    EXPECT_EQ(stopResult, 0);

    // A new player after the schedule is pumped: it plays the downloaded
    // folder (a non-ASCII path) offline.
    PlayRecorder player;
    int result = -1;
    bridge->initOfflinePlayEnv(false, 0, 1, false, 0);
    bridge->destroyOfflinePlayer(nullptr);
    bridge->createOfflinePlayer(1, 2, "viewer", "", "", "");
    bridge->play(player.delegate, folderB + "/record.xml", "b", "id", 0, "", false, 3,
                 [&](int32_t r) { result = r; });
    ASSERT_TRUE(qvServeMainUntil([&] { return player.videos > 3; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(player.initResult, 0);
    EXPECT_TRUE(destroy(*bridge));
}

TEST_F(QVPlimsaImplTest, EnvironmentFromAnItemUsesTheSwitchesAndSetsTheDownloadFlag) {
    LogLines log;
    auto bridge = QVPlimsaImpl::shareManage();
    bridge->clearEnv(true);
    bridge->clearEnv(false);
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Pad);
    VodGlobaleConfig::sharedInstance().hardwareAccelerate = true;
    downItem item;
    item.sc = 1;
    VodEvnManage::shareManage().setVodEvn(item, true);
    // Read at call time: later changes do not reach the queued set-up.
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Phone);
    VodGlobaleConfig::sharedInstance().init();
    ASSERT_TRUE(qvServeMainUntil([&] { return bridge->bNeedVodHeartbeat.load(); }));
    EXPECT_GE(log.find("hardwareAccelerateDecode:1 serviceType:1 deviceType:2"), 0);
    EXPECT_GE(log.find("qvH264"), 0);
    EXPECT_FALSE(bridge->bNeedPlayerHeartbeat);
    // Back to software decoding for the players of later tests.
    bridge->initOfflinePlayEnv(false, 0, 1, true, 0);
}

} // namespace qv_plimsa_impl_test
