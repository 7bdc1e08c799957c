// End to end: the manager joins the session of testing/demo, played by the
// scripted RTMP server on a loopback address of the test's own, with the site
// emulator on the same address standing in for the site, the balancer and the
// page server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/qvp_live_global_config.h"
#include "kit/live/qvp_player_manager.h"
#include "os/audio/audio_device.h"
#include "os/paths.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"
#include "testing/testing_source_dir.h"

#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

void OnCoreThread(const std::function<void()>& fn) {
    static QVHeartbeat* heartbeat = [] {
        auto* h = new QVHeartbeat();
        h->startHeartbeat();
        return h;
    }();
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    heartbeat->addTask([&] {
        fn();
        std::lock_guard<std::mutex> hold(lock);
        ran = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(20), [&] { return ran; }));
}

// The first frame and the frame count (core threads).
class FrameKeeper : public QVPVideoRenderTarget {
public:
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool, uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (frames++ == 0) {
            first.assign(data, data + size);
            firstWidth = width;
            firstHeight = height;
        }
    }
    uint32_t width() const override { return 0; }
    uint32_t height() const override { return 0; }
    std::mutex mutex;
    int frames = 0;             // guarded by mutex
    std::vector<uint8_t> first; // guarded by mutex
    uint32_t firstWidth = 0, firstHeight = 0;
};

std::string RunTool(const std::vector<std::string>& argv) {
    std::string out;
    qvtest::RunProgram(argv, &out);
    return out;
}

class QVPPlayerManagerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "php"}) {
            if (qvtest::FindProgram(tool).empty()) {
                GTEST_SKIP() << tool << " missing";
            }
        }
        m_work = qvtest::MakeTempDir("qv-live-session");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        os::paths::setDataHome(m_work + "/home");
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
        os::AudioDeviceSettings audio;
        audio.output = os::AudioDeviceSettings::Output::WavFile;
        audio.outputPath = m_work + "/out.wav";
        os::AudioDevice::setSettings(audio);
    }
    void TearDown() override {
        m_rtmp.Stop();
        m_site.reset();
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(false);
        os::paths::setDataHome("");
        if (!m_work.empty()) {
            qvtest::RemoveTree(m_work);
        }
    }

    std::string m_work;
    std::string m_host;
    std::unique_ptr<qvtest::SiteEmulator> m_site = std::make_unique<qvtest::SiteEmulator>();
    qvtest::PeerProcess m_rtmp;
};

TEST_F(QVPPlayerManagerSessionTest, JoinsTheDemoSessionAndDeliversMediaAndPages) {
    const std::string session = "demo";
    const std::string clip = m_work + "/clip.flv";
    // As testing/demo/live_session.py makes it: a test pattern with the red
    // box entering at the left edge, and a tone.
    ASSERT_EQ(qvtest::RunProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=320x240:rate=25:duration=15[bg];color=c=red:s=48x48:r=25[box];"
                                  "[bg][box]overlay=x='mod(t*120,W-w)':y=(H-h)/2:shortest=1",
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=15", "-c:v",
                                  "libx264", "-preset", "veryfast", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                                  "-g", "25", "-ac", "1", "-c:a", "aac", "-b:a", "64k", "-f", "flv", clip}),
              0);
    ASSERT_TRUE(m_site->Start(m_host));
    const std::string pages = m_site->DataDir() + "/pddata/" + session;
    ASSERT_EQ(qvtest::RunProgram({"mkdir", "-p", pages}), 0);
    for (int page : {1, 2}) {
        ASSERT_EQ(qvtest::RunProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                      page == 1 ? "smptehdbars=size=640x480" : "rgbtestsrc=size=640x480",
                                      "-frames:v", "1", pages + "/1_" + std::to_string(page) + ".png"}),
                  0);
        // The core asks for pages by their SWF names (documents by SWF);
        // the document view tells the picture by its bytes.
        ASSERT_EQ(qvtest::RunProgram({"cp", pages + "/1_" + std::to_string(page) + ".png",
                                      pages + "/1_" + std::to_string(page) + ".swf"}),
                  0);
    }
    const std::string source = qvtest::TestingSourceDir();
    ASSERT_TRUE(m_rtmp.Start({"/usr/bin/python3", source + "/rtmp_test_server.py", "--host", m_host, "--port", "1935",
                              "--session", source + "/demo/session.script", "--media", clip, "--report",
                              m_work + "/rtmp-report.jsonl"},
                             m_work + "/rtmp.log"));
    ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));

    const std::string domain = m_host + ":" + std::to_string(m_site->Port());
    const std::string site = "http://" + domain;
    m_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, "{}", "application/json");
    nlohmann::json login = {{"result", 1},
                            {"siteId", 3},
                            {"userId", 1001},
                            {"nickName", "Viewer"},
                            {"webcastId", session},
                            {"webcastSubject", "Demo"},
                            {"servicetype", 0},
                            {"ablServer", site},
                            {"liveUserReportUrl", site + "/tracking"},
                            {"array", {{{"code", "line1"}, {"name", "Line"}, {"description", "only"}}}}};
    m_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, login.dump(), "application/json");
    m_site->SetAnswer("/albcmd/ping", 200,
                      "<PingResult result=\"succeeded\" idcid=\"line1\" connectsvr=\"" + m_host + "\" topsvr=\"t\"/>", "text/xml");
    OnCoreThread([] { RegisterLivePlayer(PLAY_TYPE_RTMP, &CreateRtmpLivePlayer); });

    std::vector<std::string> calls;
    size_t audioBytes = 0;
    bool audioLengthsMatch = true;
    int videoCalls = 0;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveSelfJoinResult = [&](QVPPlayerManager&, int32_t r) { calls.push_back("join " + std::to_string(r)); };
    delegate->didReceiveSelfJoinResultCurrentIDC = [&](QVPPlayerManager&, int32_t r,
                                                       const std::optional<std::string>& k) {
        calls.push_back("join " + std::to_string(r) + " " + k.value_or("nil"));
    };
    delegate->didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC =
        [&](QVPPlayerManager&, int32_t r, const std::optional<std::string>& k, bool a) {
            calls.push_back("join " + std::to_string(r) + " " + k.value_or("nil") + " " + std::to_string(a));
        };
    delegate->didReceiveSubjectInfo = [&](QVPPlayerManager&, const std::string& s) { calls.push_back("subject " + s); };
    delegate->didReceiveWebacessInfo = [&](QVPPlayerManager&, const nlohmann::json&) { calls.push_back("webaccess"); };
    delegate->didReceiveAudioData = [&](QVPPlayerManager&, const uint8_t* data, uint32_t length, uint16_t) {
        audioBytes += length;
        audioLengthsMatch = audioLengthsMatch && data != nullptr;
    };
    delegate->didReceiveVideoData = [&](QVPPlayerManager&, const uint8_t* data, uint32_t h, uint32_t w) {
        ++videoCalls;
        EXPECT_EQ(data, nullptr);
        if (videoCalls == 1) {
            calls.push_back("video " + std::to_string(w) + "x" + std::to_string(h));
        }
    };
    delegate->timeStamp = [&](QVPPlayerManager&, uint32_t, uint32_t w, uint32_t h) {
        calls.push_back("page " + std::to_string(w) + "x" + std::to_string(h));
    };
    auto view = std::make_shared<FrameKeeper>();
    std::shared_ptr<QVDocView> docView;
    std::shared_ptr<QVPPlayerManager> manager;
    qvRunOnMain([&] {
        docView = QVDocView::make(os::Rect(0, 0, 320, 240));
        manager = QVPMultiPlayerManager::create();
        manager->setDelegate(delegate);
        manager->setVideoView(view);
        manager->setDocView(docView);
        auto param = std::make_shared<QVPJoinParam>();
        param->setDomain(domain);
        param->setWebcastID(session);
        param->nickName = "Viewer";
        EXPECT_TRUE(manager->joinWithParam(param));
    });
    auto count = [&](const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(qvServeMainUntil([&] { return count("page ") >= 2 && audioBytes > 32000 && videoCalls > 25; }))
        << "pages " << count("page ") << " audio " << audioBytes << " video " << videoCalls;

    std::vector<std::string> paths;
    for (const auto& r : m_site->Requests()) {
        paths.push_back(r.value("path", std::string()));
    }
    ASSERT_GE(paths.size(), 3u);
    std::string all;
    for (const auto& p : paths) {
        all += p + " ";
    }
    SCOPED_TRACE(all);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"/webcast/static/sdk/js/config.json", "/webcast/site/loginInfoEnhanced",
                                        "/albcmd/ping"}));
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"subject Demo", "webaccess", "join 6", "join 6 line1", "join 6 line1 0"}));
    EXPECT_TRUE(audioLengthsMatch);
    EXPECT_EQ(count("video 320x240"), 1);
    std::vector<std::string> pageCalls;
    for (const auto& c : calls) {
        if (c.rfind("page ", 0) == 0) {
            pageCalls.push_back(c);
        }
    }
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"page 640x480", "page 640x480"}));
    ASSERT_TRUE(docView->curPage());
    EXPECT_NE(docView->curPage()->filePath.find("1_2"), std::string::npos) << docView->curPage()->filePath;
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        ASSERT_EQ(view->firstWidth, 320u);
        ASSERT_EQ(view->firstHeight, 240u);
        ASSERT_GE(view->first.size(), 320u * 240u * 4u);
        // The red box starts at the left edge at mid-height (RGBA bytes).
        const uint8_t* px = view->first.data() + (120u * 320u + 10u) * 4u;
        EXPECT_GT(px[0], 180);
        EXPECT_LT(px[1], 90);
        EXPECT_LT(px[2], 90);
    }

    // Leave: nothing further reaches the delegate; invalidate ends the core.
    qvRunOnMain([&] { manager->leave(); });
    OnCoreThread([] {});
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    const size_t afterLeave = calls.size();
    const size_t audioAfterLeave = audioBytes;
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(calls.size(), afterLeave);
    EXPECT_EQ(audioBytes, audioAfterLeave);
    EXPECT_TRUE(QVUserManager::sharedInstance().users().empty());
    qvRunOnMain([&] {
        manager->invalidate();
        manager.reset();
        docView.reset();
    });
    OnCoreThread([] {});
    OnCoreThread([] { RegisterLivePlayer(PLAY_TYPE_RTMP, nullptr); });
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));

    // The PCM reached the audio device: 16 kHz mono and not silent.
    const std::string wav = m_work + "/out.wav";
    const std::string info = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of",
                                  "default=nw=1", wav});
    EXPECT_NE(info.find("sample_rate=16000"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
    const std::string volume = RunTool({"ffmpeg", "-nostdin", "-i", wav, "-af", "volumedetect", "-f", "null", "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(volume, m, std::regex("mean_volume: (-?[0-9.]+) dB"))) << volume;
    EXPECT_GT(std::stod(m[1]), -60.0);
}

} // namespace
