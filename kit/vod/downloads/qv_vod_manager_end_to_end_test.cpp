// The recorded road from end to end: the site emulator answers a room-number
// lookup whose record XML lies on nginx; QVVodManager builds the item and
// plays it online (on-demand FLV, then HLS) with two document pages, at 1x
// and at 2x with a seek forward and back; the PCM player's WAV is compared
// with ffmpeg's decode (atempo for 2x); the same item then downloads through
// the queue into "QuorvaneVodDownloads"/<id> and plays offline with nothing
// fetched from nginx.
#include "kit/vod/downloads/qv_vod_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/media/media_test_util.h"
#include "kit/vod/player/qv_vod_doc_view.h"
#include "kit/vod/player/vod_player.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/audio/audio_device.h"
#include "os/audio/audio_session.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/view/window.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/pcm_compare.h"
#include "testing/recording_fixtures.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace vod_manager_end_to_end_test {

constexpr double kSeconds = 6;

std::string pagesModule() {
    return "<module name=\"document\"><document name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\">"
           "<page id=\"1\" title=\"one\" hls=\"pages/p1.png\" content=\"pages/p1.png\" height=\"64\" "
           "width=\"96\" "
           "starttimestamp=\"0\" stoptimestamp=\"3\"/>"
           "<page id=\"2\" title=\"two\" hls=\"pages/p2.png\" content=\"pages/p2.png\" height=\"64\" "
           "width=\"96\" "
           "starttimestamp=\"3\" stoptimestamp=\"6\"/></document></module>";
}

// The application's delegate: statuses, positions, pages, seeks.
struct Heard {
    Heard() {
        delegate->onVodPlayStatus = [this](uint32_t s) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(s);
        };
        delegate->onPosition = [this](int32_t p) { positions.push_back(p); };
        delegate->onPage = [this](int32_t t, uint32_t, uint32_t) { pages.push_back(t); };
        delegate->onSeek = [this](int32_t p) { seeks.push_back(p); };
        delegate->onInit = [this](int32_t r, bool, int32_t, const nlohmann::json& docs) {
            init = r;
            documents = docs;
        };
        delegate->onPageReturnDocPageAndAnnoRenderImage = [this](const std::shared_ptr<os::Image>& i) {
            snapshot = i;
        };
    }
    bool has(uint32_t s) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
    std::shared_ptr<VodPlayDelegate> delegate = std::make_shared<VodPlayDelegate>();
    std::mutex mutex;
    std::vector<uint32_t> statuses; // guarded by mutex (status 3 comes on the heartbeat thread)
    std::vector<int32_t> positions;
    std::vector<int32_t> pages;
    std::vector<int32_t> seeks;
    int init = -1;
    nlohmann::json documents;
    std::shared_ptr<os::Image> snapshot;
};

struct ManagerEvents {
    ManagerEvents() {
        delegate->downloadFinished = [this](QVVodManager&, const std::shared_ptr<downItem>&) { ++finished; };
        delegate->downloadError = [this](QVVodManager&, const std::shared_ptr<downItem>&, long) { ++errors; };
    }
    std::shared_ptr<QVVodManagerDelegate> delegate = std::make_shared<QVVodManagerDelegate>();
    int finished = 0;
    int errors = 0;
};

class QVVodManagerEndToEndTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-vode2e"));
        os::paths::setDataHome(*s_dir + "/home");
        const std::string flv = *s_dir + "/flv", hls = *s_dir + "/hls";
        std::filesystem::create_directories(flv + "/pages");
        std::filesystem::create_directories(hls + "/pages");
        using qvtest::recording::Shell;
        s_ok = qvtest::recording::MakeAvFlv(flv + "/main.flv", kSeconds) &&
               Shell("ffmpeg -v error -y -f lavfi -i color=c=red:s=96x64 -frames:v 1 '" + flv +
                     "/pages/p1.png'") &&
               Shell("ffmpeg -v error -y -f lavfi -i color=c=blue:s=96x64 -frames:v 1 '" + flv +
                     "/pages/p2.png'") &&
               qvtest::recording::MakeHlsFromFlv(flv + "/main.flv", hls + "/hls") &&
               Shell("cp '" + flv + "/main.flv' '" + hls + "/' && cp '" + flv + "/pages/'* '" + hls +
                     "/pages/'");
        const std::string head = "<conf duration=\"6.0\" videowidth=\"96\" videoheight=\"64\" storage=\"1\" "
                                 "starttime=\"2014-05-01 10:00:00\"";
        std::ofstream(flv + "/record.xml") << head << " flv=\"main.flv\">\n"
                                           << pagesModule() << "\n</conf>\n";
        std::ofstream(hls + "/record.xml") << head << " flv=\"main.flv\" hls=\"hls/index.m3u8\">\n"
                                           << pagesModule() << "\n</conf>\n";
    }
    static void TearDownTestSuite() {
        os::paths::setDataHome("");
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "ffmpeg with libx264 and aac needed";
        m_served = *s_dir + (GetParam() ? "/hls" : "/flv");
        ASSERT_TRUE(m_nginx.Start("location /rec/ { alias " + m_served + "/; access_log " + *s_dir +
                                  "/access.log; }\n"
                                  "location /lbok/albcmd/downloadreport { default_type text/plain; "
                                  "if ($arg_type = 0) { return 200 \"12\"; } return 200 \"\"; }\n"));
        ASSERT_TRUE(m_site.Start());
        os::AudioSession::sharedInstance().resetForTesting();
        VodGlobaleConfig::sharedInstance().httpMode = true;
    }
    void TearDown() override {
        qvRunOnMain([&] {
            QVVodManager::sharedInstance()->cleanPlayer();
            m_docView.reset();
            m_view.reset();
            m_window.reset();
        });
        qvRunOnHeartbeat([] {});
        qvServeMainUntil([] { return true; });
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        VodGlobaleConfig::sharedInstance().httpMode = false;
    }
    std::string wav(const std::string& name) const {
        return *s_dir + "/" + name + (GetParam() ? "-hls" : "-flv") + ".wav";
    }
    // Plays the item through the manager into a WAV file until it ends.
    void play(const std::shared_ptr<downItem>& item, bool online, const std::string& wavPath, Heard& heard,
              const std::function<void(VodPlayer&)>& during = nullptr) {
        os::AudioDeviceSettings audio;
        audio.output = os::AudioDeviceSettings::Output::WavFile;
        audio.outputPath = wavPath;
        os::AudioDevice::setSettings(audio);
        auto manager = QVVodManager::sharedInstance();
        qvRunOnMain([&] {
            manager->cleanPlayer();
            auto& player = manager->player();
            player->delegate = heard.delegate;
            m_view = VodGLView::initWithFrame({0, 0, 96, 64});
            m_window = std::make_shared<os::Window>(os::Rect(0, 0, 96, 64));
            m_window->addSubview(m_view);
            player->mVideoView = m_view;
            m_docView = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
            player->setDocView(m_docView);
            manager->play(item, online);
        });
        ASSERT_TRUE(qvServeMainUntil([&] { return heard.has(0); }));
        if (during) {
            during(*manager->player());
        }
        ASSERT_TRUE(qvServeMainUntil([&] { return heard.has(4); })) << "the recording did not end";
        qvRunOnMain([&] { manager->player()->stop(); });
        qvRunOnHeartbeat([] {});
        qvServeMainUntil([] { return true; });
    }
    // Against ffmpeg's decode: plain, tempo-changed ("tempo"), or sped up
    // with the pitch raised ("pitch").
    double correlation(const std::string& played, const std::string& kind) {
        uint32_t rate = 0;
        const auto out = qvtest::WavFirstChannel(played, rate);
        if (rate == 0) {
            return -2;
        }
        const std::string filter = kind == "tempo"   ? "-af atempo=2.0"
                                   : kind == "pitch" ? "-af asetrate=" + std::to_string(2 * rate)
                                                     : "";
        const std::string ref = played + ".ref.wav";
        qvmediatest::Shell("ffmpeg -v error -y -i '" + *s_dir + "/flv/main.flv' " + filter + " -ac 1 -ar " +
                           std::to_string(rate) + " -c:a pcm_s16le '" + ref + "'");
        uint32_t refRate = 0;
        return qvtest::BestPcmCorrelation(qvtest::WavFirstChannel(ref, refRate), out, rate);
    }

    static std::string* s_dir;
    static bool s_ok;
    std::string m_served;
    qvtest::NginxPeer m_nginx;
    qvtest::SiteEmulator m_site;
    std::shared_ptr<VodGLView> m_view;
    std::shared_ptr<os::Window> m_window;
    std::shared_ptr<QVVodDocView> m_docView;
};
std::string* QVVodManagerEndToEndTest::s_dir = nullptr;
bool QVVodManagerEndToEndTest::s_ok = false;

TEST_P(QVVodManagerEndToEndTest, LookUpPlayOnlineDownloadAndPlayOffline) {
    const std::string id = GetParam() ? "e2ehls" : "e2eflv";
    m_site.SetAnswer("/webcast/site/loginVodEnhanced", 200,
                     nlohmann::json{{"result", 1},
                                    {"vodId", id},
                                    {"userId", 2},
                                    {"siteId", 1},
                                    {"xmlUrl", m_nginx.Url("/rec/record.xml")},
                                    {"connectSvr", m_nginx.Url("/lbok")}}
                         .dump(),
                     "application/json");
    auto manager = QVVodManager::sharedInstance();
    auto info = std::make_shared<QVConnectInfo>();
    info->setDomain("127.0.0.1:" + std::to_string(m_site.Port()));
    info->setRoomNumber("R-" + id);
    info->nickName = "viewer";
    std::shared_ptr<downItem> item;
    qvRunOnMain([&] {
        manager->request(info, false, [&](const std::shared_ptr<downItem>& i, unsigned long code) {
            EXPECT_EQ(code, 1u);
            item = i;
        });
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return item != nullptr; }));
    EXPECT_EQ(item->strDownloadID, id);
    EXPECT_EQ(m_site.Requests("/webcast/site/loginVodEnhanced").back()["post"]["entryByCode"], "true");

    // 1x to the end: both pages, positions, the WAV as ffmpeg decodes it.
    Heard normal;
    play(item, true, wav("normal"), normal);
    EXPECT_EQ(normal.init, 0);
    EXPECT_GE(normal.pages.size(), 2u);
    EXPECT_FALSE(normal.positions.empty());
    EXPECT_GT(correlation(wav("normal"), ""), 0.9);

    // 2x with a seek forward and back: the page due after the forward seek
    // is drawn; the WAV matches the tempo-changed decode.
    Heard fast;
    play(item, true, wav("fast"), fast, [&](VodPlayer& p) {
        qvRunOnMain([&] { p.SpeedPlay(4); });
        qvRunOnMain([&] { p.seekTo(4000); });
        ASSERT_TRUE(qvServeMainUntil([&] { return fast.seeks.size() == 1; }));
        const bool second = qvServeMainUntil([&] {
            return m_docView->curPage() && m_docView->curPage()->filePath.find("p2") != std::string::npos;
        });
        EXPECT_TRUE(second) << (m_docView->curPage() ? m_docView->curPage()->filePath : "no page");
        // The core hands the due page's file; the snapshot lays it under
        // the annotations.
        qvRunOnMain([&] { p.getDocPageAndAnnoRenderImage(); });
        EXPECT_TRUE(qvServeMainUntil([&] { return fast.snapshot != nullptr; }));
        if (fast.snapshot) {
            const os::Color c =
                fast.snapshot->pixelAt(fast.snapshot->pixelWidth() / 2, fast.snapshot->pixelHeight() / 2);
            EXPECT_GT(c.blue, 0.8);
            EXPECT_LT(c.red, 0.2);
        }
        qvRunOnMain([&] { p.seekTo(500); });
        ASSERT_TRUE(qvServeMainUntil([&] { return fast.seeks.size() == 2; }));
    });
    // Closer to the tempo-changed decode (pitch kept) than to the plain one.
    const double tempo = correlation(wav("fast"), "tempo");
    const double pitch = correlation(wav("fast"), "pitch");
    EXPECT_GT(tempo, 0.7);
    EXPECT_GT(tempo, pitch);

    // The download through the queue, equal to the served tree.
    ManagerEvents events;
    qvRunOnMain([&] {
        manager->delegate = events.delegate;
        item->strAlbAddress = m_nginx.Url("/lbok");
        manager->saveCache(item);
        manager->startDownload(id);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return events.finished + events.errors > 0; }));
    ASSERT_EQ(events.finished, 1);
    // Every file the recording names, byte for byte (the core keeps page
    // files as "<name>.1"); the HLS segments are not part of a download.
    const std::string folder = qvVodDownloadFolder(id);
    for (const char* name : {"record.xml", "main.flv", "pages/p1.png", "pages/p2.png"}) {
        const std::string served = qvmediatest::ReadFile(m_served + "/" + name);
        std::string got = qvmediatest::ReadFile(folder + "/" + name);
        if (got.empty()) {
            got = qvmediatest::ReadFile(folder + "/" + name + ".1");
        }
        EXPECT_FALSE(served.empty()) << name;
        EXPECT_EQ(got, served) << name;
    }

    // Offline: nothing reaches nginx.
    std::filesystem::resize_file(*s_dir + "/access.log", 0);
    Heard offline;
    play(item, false, wav("offline"), offline);
    EXPECT_EQ(offline.init, 0);
    EXPECT_GE(offline.pages.size(), 2u);
    EXPECT_EQ(qvmediatest::ReadFile(*s_dir + "/access.log"), "");
    qvRunOnMain([&] { manager->delegate.reset(); });
}

INSTANTIATE_TEST_SUITE_P(FlvAndHls, QVVodManagerEndToEndTest, ::testing::Bool());

} // namespace vod_manager_end_to_end_test
