// The whole recorded chain: the core's recorded player on a recording served
// by nginx (and on its downloaded copy), the bridge, the sink adapter,
// VodPlayer, the PCM player (writing a WAV file) and VodGLView. Main-thread
// code runs on the main run loop; status 3 comes on the heartbeat thread.
#include "kit/vod/vod_player.h"
#include "kit/vod/qv_vod_doc_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/record/download/record_download_factory.h"
#include "core/vod/offline_player_factory.h"
#include "kit/vod/vod_globale_config.h"
#include "kit/vod/vod_recording_id.h"
#include "os/application.h"
#include "os/audio/audio_device.h"
#include "os/audio/audio_session.h"
#include "os/log.h"
#include "os/notification_center.h"
#include "os/paths.h"
#include "os/user_defaults.h"
#include "os/view/window.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/recording_fixtures.h"

namespace vod_player_chain_test {

// 16-bit samples of the first channel of a WAV file; empty when it is none.
std::vector<int16_t> wavSamples(const std::string& path, uint32_t& rate) {
    const std::string bytes = qvmediatest::ReadFile(path);
    os::WavPcmInfo info;
    if (os::parseWavPcm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info) != 0 ||
        info.channels == 0) {
        return {};
    }
    rate = info.sampleRate;
    const size_t length = info.dataLength ? info.dataLength : bytes.size() - info.dataOffset;
    std::vector<int16_t> out;
    for (size_t i = info.dataOffset; i + 2 <= info.dataOffset + length && i + 2 <= bytes.size(); i += 2u * info.channels) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v);
    }
    return out;
}

// The best normalised correlation of a one-second window of `reference`
// (from its second second) against `played` at any lag.
double bestCorrelation(const std::vector<int16_t>& reference, const std::vector<int16_t>& played, size_t rate) {
    if (reference.size() < 2 * rate || played.size() < rate) {
        return -1;
    }
    double best = -1;
    for (size_t lag = 0; lag + rate <= played.size(); ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < rate; i += 7) {
            const double a = reference[rate + i], b = played[lag + i];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        if (aa > 0 && bb > 0) {
            best = std::max(best, ab / std::sqrt(aa * bb));
        }
    }
    return best;
}

struct Heard {
    Heard() {
        delegate->onVodPlayStatus = [this](uint32_t status) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(std::to_string(status) + (os::RunLoop::main().isCurrent() ? "@main" : "@other"));
        };
        delegate->onPosition = [this](int32_t p) {
            std::lock_guard<std::mutex> lock(mutex);
            positions.push_back(p);
        };
        delegate->onStop = [this] { ++stops; };
        delegate->onFirstVideoUsedTime = [this](double) { ++firstVideoTimes; };
        delegate->onInit = [this](int32_t result, bool, int32_t duration, const nlohmann::json& docs) {
            initResult = result;
            initDuration = duration;
            std::lock_guard<std::mutex> lock(mutex);
            documents = docs;
        };
    }
    bool has(const std::string& status) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
    std::vector<std::string> takeStatuses() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(statuses, {});
    }
    std::shared_ptr<VodPlayDelegate> delegate = std::make_shared<VodPlayDelegate>();
    std::atomic<int> stops{0};
    std::atomic<int> firstVideoTimes{0};
    std::atomic<int> initResult{-1};
    std::atomic<int> initDuration{0};
    std::mutex mutex;
    std::vector<std::string> statuses; // guarded by mutex
    std::vector<int32_t> positions;    // guarded by mutex
    nlohmann::json documents;          // guarded by mutex
};

class VodPlayerChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-vodchain"));
        s_ok = qvtest::recording::MakeAvFlv(*s_dir + "/main.flv", 3) &&
               qvtest::recording::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 '" +
                                        *s_dir + "/p1.png'");
        qvmediatest::WriteFile(
            *s_dir + "/record.xml",
            "<conf duration=\"3.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" "
            "starttime=\"2014-05-01 10:00:00\">\n<module name=\"document\"><document name=\"D\" id=\"5\" "
            "type=\"2\" timestamp=\"0\"><page id=\"1\" title=\"one\" hls=\"p1.png\" content=\"p1.png\" height=\"64\" width=\"96\" "
            "starttimestamp=\"1\" stoptimestamp=\"3\"/></document></module>\n</conf>\n");
        s_ok = s_ok && qvtest::recording::MakeHlsFromFlv(*s_dir + "/main.flv", *s_dir + "/hls");
        qvmediatest::WriteFile(
            *s_dir + "/hls.xml",
            "<conf duration=\"3.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" "
            "starttime=\"2016-05-01 10:00:00\" hls=\"hls/index.m3u8\">\n<module name=\"document\"><document "
            "name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\"><page id=\"1\" title=\"one\" hls=\"p1.png\" content=\"p1.png\" "
            "height=\"64\" width=\"96\" starttimestamp=\"1\" stoptimestamp=\"3\"/></document></module>\n</conf>\n");
        RegisterOfflinePlayer();
        RegisterRecordDownloadService();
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
        m_work = qvtest::MakeTempDir("qv-vodchain-work");
        os::paths::setDataHome(m_work + "/home");
        os::AudioDeviceSettings audio;
        audio.output = os::AudioDeviceSettings::Output::WavFile;
        audio.outputPath = m_work + "/out.wav";
        os::AudioDevice::setSettings(audio);
        os::AudioSession::sharedInstance().resetForTesting();
        ASSERT_TRUE(m_nginx.Start("location /rec/ { alias " + *s_dir + "/; access_log " + m_work +
                                  "/access.log; }\n"));
        m_previous = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
        m_item = std::make_shared<downItem>();
        m_item->strURL = m_nginx.Url("/rec/record.xml");
        m_item->strDownloadID = "rec";
        m_item->mDomain = "127.0.0.1";
        m_item->tid = "t";
    }
    void TearDown() override {
        if (!s_ok) {
            return;
        }
        qvRunOnMain([&] {
            for (auto& player : m_players) {
                player->destroy();
            }
        });
        // Let the destroys reach the core before the peers go.
        qvRunOnHeartbeat([] {});
        qvServeMainUntil([] { return true; });
        qvRunOnMain([&] {
            m_players.clear();
            m_view.reset();
            m_window.reset();
        });
        os::setLogSink(m_previous);
        m_nginx.Stop();
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        os::paths::setDataHome("");
        VodGlobaleConfig::sharedInstance().init();
        qvtest::RemoveTree(m_work);
    }
    size_t linesWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // Waits until every task queued on the heartbeat so far has run, and
    // then for the completions they posted to main.
    void settle() {
        qvRunOnHeartbeat([] {});
        bool drained = false;
        os::RunLoop::main().post([&] { drained = true; });
        qvServeMainUntil([&] { return drained; });
    }
    std::shared_ptr<VodPlayer> player(bool multi, Heard& heard) {
        std::shared_ptr<VodPlayer> p;
        qvRunOnMain([&] {
            p = multi ? VodPlayer::initMultInst() : VodPlayer::init();
            p->delegate = heard.delegate;
            p->playItem = m_item;
            if (!m_view) {
                m_view = VodGLView::initWithFrame({0, 0, 96, 64});
                m_window = std::make_shared<os::Window>(os::Rect(0, 0, 96, 64));
                m_window->addSubview(m_view);
            }
            p->mVideoView = m_view;
        });
        m_players.push_back(p);
        return p;
    }
    void interrupt(nlohmann::json info) {
        qvRunOnMain([&] {
            os::NotificationCenter::defaultCenter().postNotification(os::AVAudioSessionInterruptionNotification,
                                                                     nullptr, info);
        });
        settle();
    }

    static std::string* s_dir;
    static bool s_ok;
    qvtest::NginxPeer m_nginx;
    std::string m_work;
    std::shared_ptr<downItem> m_item;
    std::shared_ptr<VodGLView> m_view;
    std::shared_ptr<os::Window> m_window;
    std::vector<std::shared_ptr<VodPlayer>> m_players;
    os::LogSink m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
};

std::string* VodPlayerChainTest::s_dir = nullptr;
bool VodPlayerChainTest::s_ok = false;

TEST_F(VodPlayerChainTest, OnlineOpenPlaysToTheEndIntoTheSurfaceAndThePcmPlayer) {
    Heard heard;
    auto p = player(false, heard);
    qvRunOnMain([&] { p->OnlinePlay(false, false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("4@main"); }));
    EXPECT_EQ(heard.initResult, 0);
    EXPECT_EQ(heard.initDuration, 3000);
    EXPECT_EQ(heard.stops, 1);
    EXPECT_EQ(heard.firstVideoTimes, 1);
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        EXPECT_EQ(heard.statuses, (std::vector<std::string>{"0@main", "4@main"}));
        ASSERT_GE(heard.positions.size(), 2u);
        EXPECT_TRUE(std::is_sorted(heard.positions.begin(), heard.positions.end()));
        EXPECT_EQ(heard.documents.at(0).at("docName"), "D");
    }
    ASSERT_TRUE(qvServeMainUntil([&] { return m_view->movieASImageView()->image() != nullptr; }));
    qvRunOnMain([&] {
        EXPECT_EQ(m_view->movieASImageView()->image()->pixelWidth(), 96);
        // The chat-file address, on the object and in the defaults.
        EXPECT_EQ(p->chatXMLURL(), m_nginx.Url("/rec/chat.xml"));
        EXPECT_EQ(os::UserDefaults::standard().stringForKey("quorvaneChatXML"), m_nginx.Url("/rec/chat.xml"));
        EXPECT_TRUE(std::filesystem::is_directory(os::paths::documentsDirectory() + "/onLine"));
        EXPECT_EQ(os::AudioSession::sharedInstance().categoryOptions(), 13u);
        EXPECT_TRUE(os::AudioSession::sharedInstance().isActive());
        p->stop();
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("3@other"); }));
    // The PCM player played the recording's audio, as ffmpeg decodes it.
    settle();
    uint32_t rate = 0;
    const auto played = wavSamples(m_work + "/out.wav", rate);
    ASSERT_GT(rate, 0u);
    ASSERT_TRUE(qvtest::recording::Shell("ffmpeg -v error -y -i '" + *s_dir + "/main.flv' -vn -ac 1 -ar " +
                                         std::to_string(rate) + " -f wav '" + m_work + "/ref.wav'"));
    uint32_t refRate = 0;
    const auto reference = wavSamples(m_work + "/ref.wav", refRate);
    EXPECT_GT(bestCorrelation(reference, played, rate), 0.99);
}

TEST_F(VodPlayerChainTest, ControlsAndInterruptionsReachTheCorePlayer) {
    Heard heard;
    auto p = player(false, heard);
    m_item->strURL = m_nginx.Url("/rec/record.xml");
    qvRunOnMain([&] { p->OnlinePlay(false, false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("0@main"); }));
    qvRunOnMain([&] { p->pause(); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("1@main"); }));
    qvRunOnMain([&] { p->resume(); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("2@main"); }));
    qvRunOnMain([&] {
        EXPECT_EQ(p->seekTo(1000), 0);
        p->seekTo(1);
        p->seekTo(0);
    });
    settle();
    EXPECT_EQ(linesWith("Seek position:999 result:"), 1u);
    EXPECT_EQ(linesWith("Seek position:0 result:"), 2u);

    const size_t pauses = linesWith("] Pause "), resumes = linesWith("] Resume ");
    using Info = nlohmann::json;
    const struct {
        const char* name;
        Info info;
        bool hint;
        size_t pauses, resumes;
    } cases[] = {
        {"began pauses the core player", Info{{os::AVAudioSessionInterruptionTypeKey, 1}}, false, 1, 0},
        {"ended with option 1 resumes", Info{{os::AVAudioSessionInterruptionTypeKey, 0},
                                            {os::AVAudioSessionInterruptionOptionKey, 1}}, false, 0, 1},
        {"ended with the secondary-audio hint does not",
         Info{{os::AVAudioSessionInterruptionTypeKey, 0}, {os::AVAudioSessionInterruptionOptionKey, 1}}, true, 0, 0},
        {"was-suspended is ignored",
         Info{{os::AVAudioSessionInterruptionTypeKey, 1}, {os::AVAudioSessionInterruptionWasSuspendedKey, true}},
         false, 0, 0},
    };
    size_t expectPauses = pauses, expectResumes = resumes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::AudioSession::sharedInstance().setSecondaryAudioShouldBeSilencedHint(c.hint);
        interrupt(c.info);
        expectPauses += c.pauses;
        expectResumes += c.resumes;
        EXPECT_EQ(linesWith("] Pause "), expectPauses);
        EXPECT_EQ(linesWith("] Resume "), expectResumes);
    }
    os::AudioSession::sharedInstance().setSecondaryAudioShouldBeSilencedHint(false);
    // Becoming active after an interruption resumes.
    interrupt(Info{{os::AVAudioSessionInterruptionTypeKey, 1}});
    qvRunOnMain([] { os::Application::shared().setApplicationState(os::Application::State::Inactive); });
    qvRunOnMain([] { os::Application::shared().setApplicationState(os::Application::State::Active); });
    settle();
    EXPECT_EQ(linesWith("] Resume "), expectResumes + 1);
    EXPECT_FALSE(p->isRunningByInterrupt());

    // An open while paused registers its observers once: one resume per
    // interruption.
    qvRunOnMain([&] { p->pause(); });
    qvRunOnMain([&] { p->OnlinePlay(false, false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return p->playing(); }));
    settle();
    const size_t before = linesWith("] Resume ");
    interrupt(Info{{os::AVAudioSessionInterruptionTypeKey, 0}, {os::AVAudioSessionInterruptionOptionKey, 1}});
    EXPECT_EQ(linesWith("] Resume "), before + 1);

    // After stop a notification changes nothing.
    qvRunOnMain([&] { p->stop(); });
    settle();
    const size_t afterStop = linesWith("VodPlayer::handleInterruption");
    EXPECT_GT(afterStop, 0u);
    interrupt(Info{{os::AVAudioSessionInterruptionTypeKey, 1}});
    EXPECT_EQ(linesWith("VodPlayer::handleInterruption"), afterStop);
}

TEST_F(VodPlayerChainTest, AMultiInstancePlayerPausesAfterItsFirstSecondAndIsInertAfterDestroy) {
    Heard heard;
    auto p = player(true, heard);
    qvRunOnMain([&] { p->OnlinePlay(false, false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("1@main"); }));
    // Until resume its audio was dropped (pictures are shown meanwhile).
    qvRunOnMain([&] {
        EXPECT_FALSE(p->playing());
        ASSERT_TRUE(p->audioUnitSteamer());
        EXPECT_EQ(p->audioUnitSteamer()->audioDataTotalSize(), 0u);
        p->resume();
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("2@main"); }));
    ASSERT_TRUE(qvServeMainUntil([&] { return p->audioUnitSteamer()->audioDataTotalSize() > 0; }));
    ASSERT_TRUE(qvServeMainUntil([&] { return m_view->movieASImageView()->image() != nullptr; }));
    qvRunOnMain([&] { p->destroy(); });
    settle();
    qvRunOnMain([&] {
        EXPECT_EQ(p->seekTo(1000), 0);
        EXPECT_FALSE(p->adjustSpeakerVolumeTo(0.5f));
        EXPECT_EQ(p->currentSpeakerVolume(), 0.0f);
        EXPECT_FALSE(p->vodAudioPlayer());
        p->pause();
    });
    settle();
    EXPECT_FALSE(heard.has("3@other"));
    EXPECT_FALSE(heard.has("3@main"));
}

TEST_F(VodPlayerChainTest, OfflineOpenPlaysTheDownloadedFolderAndRefusesUnsafeIds) {
    Heard heard;
    auto p = player(false, heard);
    for (const char* id : {"", "../x"}) {
        m_item->strDownloadID = id;
        const size_t envs = linesWith("hardwareAccelerateDecode:");
        qvRunOnMain([&] { p->OfflinePlay(false); });
        settle();
        EXPECT_EQ(linesWith("hardwareAccelerateDecode:"), envs) << id;
        EXPECT_FALSE(p->isOfflinePlay());
    }
    EXPECT_EQ(linesWith("OfflinePlay refused"), 2u);

    // The core's download service fills the recording's folder.
    m_item->strDownloadID = "rec";
    const std::string folder = qvVodDownloadFolder("rec");
    std::filesystem::create_directories(folder);
    auto bridge = QVPlimsaImpl::shareManage();
    auto downloads = std::make_shared<VodDownSinkDelegate>();
    std::atomic<bool> finished{false};
    downloads->onStatus = [&](const std::string&, int32_t status) { finished = finished || status == 2; };
    bridge->initOfflinePlayEnv(false, 0, 1, true, 0);
    bridge->destroyDownloadService();
    bridge->createDownloadService(1, 2, "viewer", "", "", false);
    bridge->download(m_item->strURL.value(), folder + "/record.xml", "rec", downloads, nullptr);
    ASSERT_TRUE(qvServeMainUntil([&] { return finished.load(); }));
    bridge->destroyDownloadService();
    settle();
    const auto fetched = std::filesystem::file_size(m_work + "/access.log");

    qvRunOnMain([&] { p->OfflinePlay(false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("4@main"); }));
    EXPECT_EQ(heard.initResult, 0);
    EXPECT_EQ(heard.firstVideoTimes, 0);
    EXPECT_TRUE(qvServeMainUntil([&] { return m_view->movieASImageView()->image() != nullptr; }));
    EXPECT_EQ(std::filesystem::file_size(m_work + "/access.log"), fetched);
}

// FLV and HLS: pages into the document view, 2x speed, seeks forward and back.
class VodPlayerEndToEndTest : public VodPlayerChainTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VodPlayerEndToEndTest, PlaysWithPagesSpeedAndSeeksToTheEnd) {
    Heard heard;
    std::vector<int32_t> seeks;
    heard.delegate->onSeek = [&](int32_t position) { seeks.push_back(position); };
    auto p = player(false, heard);
    if (GetParam()) {
        m_item->strURL = m_nginx.Url("/rec/hls.xml");
    }
    std::shared_ptr<QVVodDocView> docView;
    qvRunOnMain([&] {
        docView = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        p->setDocView(docView);
        p->OnlinePlay(false, false);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("0@main"); }));
    // The recording's page reaches the document view.
    ASSERT_TRUE(qvServeMainUntil([&] { return docView->curPage() != nullptr; }));
    // The page file is fetched into the cache by the core.
    EXPECT_TRUE(qvServeMainUntil([&] { return std::filesystem::exists(docView->curPage()->filePath); }))
        << docView->curPage()->filePath;
    EXPECT_EQ(docView->curPage()->pageWidth, 96);
    qvRunOnMain([&] { p->SpeedPlay(4); });
    qvRunOnMain([&] { p->seekTo(2000); });
    ASSERT_TRUE(qvServeMainUntil([&] { return seeks.size() == 1; }));
    qvRunOnMain([&] { p->seekTo(500); });
    ASSERT_TRUE(qvServeMainUntil([&] { return seeks.size() == 2; }));
    // The position each seek reached: within the group of pictures (2 s)
    // around the target the core was asked for (one below the request).
    EXPECT_NEAR(seeks[0], 1999, 2000);
    EXPECT_NEAR(seeks[1], 499, 2000);
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("4@main"); }));
    EXPECT_EQ(heard.stops, 1);
    EXPECT_TRUE(qvServeMainUntil([&] { return m_view->movieASImageView()->image() != nullptr; }));
    qvRunOnMain([&] { docView.reset(); });
}

INSTANTIATE_TEST_SUITE_P(FlvAndHls, VodPlayerEndToEndTest, ::testing::Bool());

} // namespace vod_player_chain_test
