// The whole recorded chain: the core's recorded player on a recording served
// by nginx (and on its downloaded copy), the bridge, the sink adapter,
// VodPlayer, the PCM player (writing a WAV file) and VodGLView. Main-thread
// code runs on the main run loop; status 3 comes on the heartbeat thread.
#include "kit/vod/player/qv_vod_doc_view.h"
#include "kit/vod/player/vod_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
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
    for (size_t i = info.dataOffset; i + 2 <= info.dataOffset + length && i + 2 <= bytes.size();
         i += 2u * info.channels) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v);
    }
    return out;
}

// The best normalised correlation of a one-second window of `reference`
// (from its second second) against `played` at any lag.
double bestCorrelation(const std::vector<int16_t>& reference, const std::vector<int16_t>& played,
                       size_t rate) {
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

// The recording's pages: a marker box of 24 x 16 on white, one colour and
// place per page.
struct Marker {
    int page;
    int x, y;
    const char* name;
    os::Color color;
};
const Marker kMarkers[] = {{1, 8, 8, "red", os::Color::rgba(1, 0, 0)},
                           {2, 64, 40, "blue", os::Color::rgba(0, 0, 1)}};

// Whether an image of a 96 x 64 page shows that page's marker at its place,
// and white at the other page's.
::testing::AssertionResult showsPage(const std::shared_ptr<os::Image>& image, int page) {
    if (!image) {
        return ::testing::AssertionFailure() << "no image";
    }
    const double sx = image->pixelWidth() / 96.0, sy = image->pixelHeight() / 64.0;
    for (const Marker& m : kMarkers) {
        const os::Color want = m.page == page ? m.color : os::Color::white();
        const os::Color got =
            image->pixelAt(static_cast<int>((m.x + 12) * sx), static_cast<int>((m.y + 8) * sy));
        if (std::abs(got.red - want.red) > 0.1 || std::abs(got.green - want.green) > 0.1 ||
            std::abs(got.blue - want.blue) > 0.1) {
            return ::testing::AssertionFailure() << "page " << page << ": at the " << m.name << " marker "
                                                 << got.description() << " instead of " << want.description();
        }
    }
    return ::testing::AssertionSuccess();
}

// Mean absolute difference (0-255) of an image against a packed RGB24 frame
// of its size.
double meanDifference(const os::Image& image, const std::string& rgb, int width, int height) {
    if (image.pixelWidth() != width || image.pixelHeight() != height ||
        rgb.size() != static_cast<size_t>(width) * height * 3) {
        return 255;
    }
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const os::Color c = image.pixelAt(x, y);
            const auto* p =
                reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
            sum +=
                std::abs(c.red * 255 - p[0]) + std::abs(c.green * 255 - p[1]) + std::abs(c.blue * 255 - p[2]);
        }
    }
    return sum / (3.0 * width * height);
}

// The audible part of a sound: its 10 ms windows louder than a tenth of the
// loudest one (silence the output wrote while it waited is left out), their
// total length and the rate of upward zero crossings inside them.
struct Audible {
    double seconds = 0;
    double hertz = 0;
};
Audible audible(const std::vector<int16_t>& samples, uint32_t rate) {
    const size_t window = rate / 100;
    std::vector<double> rms;
    for (size_t at = 0; window && at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        rms.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    const double loudest = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
    size_t windows = 0, crossings = 0;
    for (size_t w = 0; w < rms.size(); ++w) {
        if (rms[w] <= loudest / 10) {
            continue;
        }
        ++windows;
        for (size_t i = w * window + 1; i < (w + 1) * window; ++i) {
            crossings += samples[i - 1] < 0 && samples[i] >= 0;
        }
    }
    Audible out;
    out.seconds = static_cast<double>(windows * window) / rate;
    out.hertz = out.seconds > 0 ? static_cast<double>(crossings) / out.seconds : 0;
    return out;
}

struct Heard {
    Heard() {
        delegate->onVodPlayStatus = [this](uint32_t status) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(std::to_string(status) +
                               (os::RunLoop::main().isCurrent() ? "@main" : "@other"));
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
        const std::string& d = *s_dir;
        // Two pages, each a white sheet with one marker box of its own colour
        // at its own place (see kMarkers).
        std::string pages = "mkdir -p '" + d + "/docs'";
        for (const Marker& m : kMarkers) {
            pages += " && ffmpeg -v error -y -f lavfi -i 'color=white:size=96x64,drawbox=x=" +
                     std::to_string(m.x) + ":y=" + std::to_string(m.y) + ":w=24:h=16:color=" + m.name +
                     ":t=fill' -frames:v 1 '" + d + "/docs/5_" + std::to_string(m.page) + ".png'";
        }
        s_ok = qvtest::recording::MakeAvFlv(d + "/main.flv", 3) &&
               qvtest::recording::MakeAvFlv(d + "/long.flv", 6) && qvtest::recording::Shell(pages) &&
               qvtest::recording::Shell("ffmpeg -v error -y -i '" + d +
                                        "/long.flv' -f rawvideo -pix_fmt rgb24 '" + d + "/long.rgb'") &&
               qvtest::recording::MakeHlsFromFlv(d + "/long.flv", d + "/longhls");
        const auto xml = [&](const std::string& name, const std::string& flv, const std::string& seconds,
                             const std::string& hls) {
            qvmediatest::WriteFile(
                d + "/" + name,
                "<conf duration=\"" + seconds + "\" flv=\"" + flv +
                    "\" videowidth=\"96\" videoheight=\"64\" starttime=\"2014-05-01 10:00:00\"" +
                    (hls.empty() ? "" : " hls=\"" + hls + "/index.m3u8\"") +
                    ">\n<module name=\"document\"><document name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\">"
                    "<page id=\"1\" title=\"one\" hls=\"docs/5_1.png\" content=\"docs/5_1.png\" "
                    "height=\"64\" "
                    "width=\"96\" starttimestamp=\"0\" stoptimestamp=\"1\"/>"
                    "<page id=\"2\" title=\"two\" hls=\"docs/5_2.png\" content=\"docs/5_2.png\" "
                    "height=\"64\" "
                    "width=\"96\" starttimestamp=\"1\" stoptimestamp=\"" +
                    seconds + "\"/></document></module>\n</conf>\n");
        };
        xml("record.xml", "main.flv", "3.0", "");
        xml("long.xml", "long.flv", "6.0", "");
        xml("longhls.xml", "long.flv", "6.0", "longhls");
        xml("gone.xml", "gone.flv", "3.0", ""); // its FLV file is not there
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
            os::NotificationCenter::defaultCenter().postNotification(
                os::AVAudioSessionInterruptionNotification, nullptr, info);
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
        // Positions come from sound and pictures alike, at each new second of
        // either: a picture decoded late (a busy machine) may put one back,
        // so only the range (to the last frame, a little past the
        // duration) and the seconds reached are checked.
        std::set<int32_t> seconds;
        for (int32_t position : heard.positions) {
            EXPECT_GE(position, 0);
            EXPECT_LT(position, heard.initDuration + 1000); // the last frame may end past the duration
            seconds.insert(position / 1000);
        }
        EXPECT_TRUE(seconds.count(1) && seconds.count(2)) << ::testing::PrintToString(heard.positions);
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

// A recording whose FLV file answers 404: the application hears a failed
// onInit before the stop, so it can tell a missing recording from its end.
TEST_F(VodPlayerChainTest, MissingRecordingFileEndsWithAFailedInit) {
    Heard heard;
    auto p = player(false, heard);
    m_item->strURL = m_nginx.Url("/rec/gone.xml");
    qvRunOnMain([&] { p->OnlinePlay(false, false); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.stops > 0; }));
    EXPECT_NE(heard.initResult, 0);
    EXPECT_NE(heard.initResult, -1);
    EXPECT_EQ(heard.firstVideoTimes, 0);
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
        {"ended with option 1 resumes",
         Info{{os::AVAudioSessionInterruptionTypeKey, 0}, {os::AVAudioSessionInterruptionOptionKey, 1}},
         false, 0, 1},
        {"ended with the secondary-audio hint does not",
         Info{{os::AVAudioSessionInterruptionTypeKey, 0}, {os::AVAudioSessionInterruptionOptionKey, 1}}, true,
         0, 0},
        {"was-suspended is ignored",
         Info{{os::AVAudioSessionInterruptionTypeKey, 1},
              {os::AVAudioSessionInterruptionWasSuspendedKey, true}},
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

TEST_F(VodPlayerChainTest, TwoMultiInstancePlayersPlayTwoRecordingsSideBySide) {
    Heard heard[2];
    std::shared_ptr<VodPlayer> players[2];
    std::shared_ptr<VodGLView> views[2];
    std::shared_ptr<os::Window> windows[2];
    const char* recordings[2] = {"/rec/record.xml", "/rec/long.xml"};
    qvRunOnMain([&] {
        for (int i = 0; i < 2; ++i) {
            players[i] = VodPlayer::initMultInst();
            players[i]->delegate = heard[i].delegate;
            auto item = std::make_shared<downItem>(*m_item);
            item->strURL = m_nginx.Url(recordings[i]);
            item->strDownloadID = i == 0 ? "rec" : "long";
            players[i]->playItem = item;
            views[i] = VodGLView::initWithFrame({0, 0, 96, 64});
            windows[i] = std::make_shared<os::Window>(os::Rect(0, 0, 96, 64));
            windows[i]->addSubview(views[i]);
            players[i]->mVideoView = views[i];
            players[i]->OnlinePlay(false, false);
        }
    });
    m_players.assign(std::begin(players), std::end(players));
    // Each pauses itself after its first second, showing pictures.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(qvServeMainUntil([&] { return heard[i].has("1@main"); })) << i;
    }
    qvRunOnMain([&] {
        EXPECT_NE(players[0]->plimsaImpl(), players[1]->plimsaImpl());
        ASSERT_TRUE(players[0]->audioUnitSteamer() && players[1]->audioUnitSteamer());
        EXPECT_NE(players[0]->audioUnitSteamer(), players[1]->audioUnitSteamer());
        for (auto& p : players) {
            p->resume();
        }
    });
    // Both play on, each into its own PCM player and surface, to the end.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(
            qvServeMainUntil([&] { return players[i]->audioUnitSteamer()->audioDataTotalSize() > 0; }));
        ASSERT_TRUE(qvServeMainUntil([&] { return views[i]->movieASImageView()->image() != nullptr; }));
        ASSERT_TRUE(qvServeMainUntil([&] { return heard[i].has("4@main"); }));
        EXPECT_EQ(heard[i].initDuration, i == 0 ? 3000 : 6000);
        EXPECT_EQ(heard[i].stops, 1);
    }
    qvRunOnMain([&] {
        for (auto& p : players) {
            p->destroy();
        }
    });
    settle();
    qvRunOnMain([&] {
        for (int i = 0; i < 2; ++i) {
            views[i].reset();
            windows[i].reset();
        }
    });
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
class VodPlayerEndToEndTest : public VodPlayerChainTest, public ::testing::WithParamInterface<bool> {
protected:
    // What reaches the player after the latest seek, and every image shown;
    // main thread only.
    struct Watch {
        std::vector<int32_t> seeks;
        bool seeking = false;
        QVVodData firstFrame;                          // the first frame after the latest seek
        std::vector<std::shared_ptr<os::Image>> shown; // images shown since the latest seek
        std::vector<std::shared_ptr<os::Image>> snapshots;
        std::vector<uint32_t> snapshotPages; // the document view's page when each came
        std::weak_ptr<QVVodDocView> docView;
        std::vector<uint32_t> pages; // every page the document view switched to
        size_t pagesAtSeek = 0;      // how many of them came before the latest seek
    };
    // Hooks the player's sink side and the surface's delegate (on main).
    void watch(const std::shared_ptr<VodPlayer>& p, const std::shared_ptr<Watch>& w) {
        auto sink = p->sinkDelegate();
        auto seek = sink->onSeek;
        auto video = sink->onVideo;
        auto page = sink->onPageStrAnimations;
        sink->onPageStrAnimations = [w, page](uint32_t timeStamp, const QVVodData& data, uint32_t length,
                                              uint32_t width, uint32_t height,
                                              const std::string& animations) {
            page(timeStamp, data, length, width, height, animations);
            if (auto view = w->docView.lock(); view && view->curPage()) {
                w->pages.push_back(view->curPage()->pageID);
            }
        };
        sink->onSeek = [w, seek](int32_t position) {
            w->seeks.push_back(position);
            w->pagesAtSeek = w->pages.size();
            w->seeking = true;
            w->firstFrame.reset();
            w->shown.clear();
            seek(position);
        };
        sink->onVideo = [w, video](uint32_t timeStamp, const QVVodData& data, uint32_t length) {
            if (w->seeking && !w->firstFrame) {
                w->firstFrame = data;
            }
            video(timeStamp, data, length);
        };
        m_viewDelegate = std::make_shared<QVVodGLViewDelegate>();
        m_viewDelegate->currentRenderImage = [w](VodGLView&, const std::shared_ptr<os::Image>& image) {
            w->shown.push_back(image);
        };
        m_view->setDelegate(m_viewDelegate);
        m_view->setEnableRenderImage(true);
    }
    // Seeks to `target` and checks the picture against ffmpeg's frame on
    // show at the time the core is asked for (one below the target): the
    // first frame the player gets after the seek, and an image shown.
    void seekAndCompare(const std::shared_ptr<VodPlayer>& p, const std::shared_ptr<Watch>& w,
                        int32_t target) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        const size_t seeks = w->seeks.size();
        // From a pause whose pictures are all converted: the picture at the
        // target is then among the first to convert, and a loaded machine's
        // full conversion queue (four at most) cannot drop it.
        qvRunOnMain([&] { p->pause(); });
        ASSERT_TRUE(qvServeMainUntil([&] { return p->softCacheCount() == 0; }));
        qvRunOnMain([&] {
            p->seekTo(target);
            p->resume();
        });
        ASSERT_TRUE(qvServeMainUntil([&] { return w->seeks.size() > seeks && w->firstFrame; }));
        // Paused while the pictures are checked, so that a loaded machine
        // does not reach the end of the recording meanwhile.
        qvRunOnMain([&] { p->pause(); });
        constexpr size_t kFrame = 96 * 64 * 3;
        const std::string frames = qvmediatest::ReadFile(*s_dir + "/long.rgb");
        const size_t index = static_cast<size_t>(target - 1) / 40; // 25 fps
        ASSERT_LE((index + 1) * kFrame, frames.size());
        const std::string expected = frames.substr(index * kFrame, kFrame);
        std::shared_ptr<os::Image> first;
        qvRunOnMain([&] { first = p->convertBitmapRGBA8ToUIImage(w->firstFrame, 96, 64); });
        ASSERT_TRUE(first);
        // Which frame it is, for the message.
        size_t closest = 0;
        double closestDifference = 256;
        for (size_t i = 0; (i + 1) * kFrame <= frames.size(); ++i) {
            const double d = meanDifference(*first, frames.substr(i * kFrame, kFrame), 96, 64);
            if (d < closestDifference) {
                closestDifference = d;
                closest = i;
            }
        }
        EXPECT_LT(meanDifference(*first, expected, 96, 64), 3.0)
            << "expected frame " << index << ", closest is frame " << closest << " (" << closestDifference
            << ")";
        EXPECT_TRUE(qvServeMainUntil([&] {
            return std::any_of(w->shown.begin(), w->shown.end(), [&](const auto& image) {
                return meanDifference(*image, expected, 96, 64) < 3.0;
            });
        })) << "the picture at the target was not shown";
        qvRunOnMain([&] { p->resume(); });
    }
    // Asks for the page snapshot and checks it shows the page the document
    // view shows when it comes (the core answers for its own current page,
    // which the next page item may have changed since `page` was shown).
    void snapshotShows(const std::shared_ptr<VodPlayer>& p, const std::shared_ptr<Watch>& w, int page) {
        SCOPED_TRACE("snapshot after page " + std::to_string(page));
        // The core draws the snapshot from the page file in its cache: asked
        // for only once the file of the page on show is there whole.
        ASSERT_TRUE(qvServeMainUntil([&] {
            auto view = w->docView.lock();
            if (!view || !view->curPage()) {
                return false;
            }
            std::error_code error;
            const auto have = std::filesystem::file_size(view->curPage()->filePath, error);
            return !error &&
                   have == std::filesystem::file_size(*s_dir + "/docs/5_" +
                                                      std::to_string(view->curPage()->pageID) + ".png");
        }));
        const size_t before = w->snapshots.size();
        qvRunOnMain([&] { p->getDocPageAndAnnoRenderImage(); });
        ASSERT_TRUE(qvServeMainUntil([&] { return w->snapshots.size() > before; }));
        EXPECT_GE(w->snapshotPages.back(), static_cast<uint32_t>(page));
        EXPECT_TRUE(showsPage(w->snapshots.back(), static_cast<int>(w->snapshotPages.back())));
    }
    std::shared_ptr<QVVodGLViewDelegate> m_viewDelegate;
};

TEST_P(VodPlayerEndToEndTest, PlaysWithPagesSpeedAndSeeksToTheEnd) {
    Heard heard;
    auto w = std::make_shared<Watch>();
    heard.delegate->onPageReturnDocPageAndAnnoRenderImage = [w](const std::shared_ptr<os::Image>& image) {
        w->snapshots.push_back(image);
        auto view = w->docView.lock();
        w->snapshotPages.push_back(view && view->curPage() ? view->curPage()->pageID : 0);
    };
    auto p = player(false, heard);
    // Six seconds: at 2x, room for both seeks on a loaded machine.
    m_item->strURL = m_nginx.Url(GetParam() ? "/rec/longhls.xml" : "/rec/long.xml");
    std::shared_ptr<QVVodDocView> docView;
    qvRunOnMain([&] {
        watch(p, w);
        docView = QVDocView::make<QVVodDocView>({0, 0, 96, 64});
        w->docView = docView;
        p->setDocView(docView);
        p->OnlinePlay(false, false);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("0@main"); }));
    // Whether the document view switched to `page` since the latest seek.
    const auto pageShown = [&](uint32_t page) {
        return qvServeMainUntil([&] {
            return std::find(w->pages.begin() + w->pagesAtSeek, w->pages.end(), page) != w->pages.end();
        });
    };
    // Each page item reaches the document view; the page file is fetched
    // into the cache by the core, and the snapshot shows that page.
    ASSERT_TRUE(pageShown(1));
    EXPECT_EQ(docView->curPage()->docID, 5u);
    EXPECT_EQ(docView->curPage()->pageWidth, 96);
    EXPECT_TRUE(qvServeMainUntil([&] { return std::filesystem::exists(docView->curPage()->filePath); }))
        << docView->curPage()->filePath;
    snapshotShows(p, w, 1);
    ASSERT_TRUE(pageShown(2));
    snapshotShows(p, w, 2);

    qvRunOnMain([&] { p->SpeedPlay(4); });
    seekAndCompare(p, w, 2000);
    seekAndCompare(p, w, 500);
    // Back before the second page: the first is shown again.
    ASSERT_TRUE(pageShown(1));
    snapshotShows(p, w, 1);
    // The position each seek reached, as the core reports it: the target it
    // was asked for (FLV), or the time delivery resumes at, the first item
    // at or after that target (HLS).
    ASSERT_EQ(w->seeks.size(), 2u);
    if (GetParam()) {
        EXPECT_GE(w->seeks[0], 1999);
        EXPECT_LT(w->seeks[0], 1999 + 40);
        EXPECT_GE(w->seeks[1], 499);
        EXPECT_LT(w->seeks[1], 499 + 40);
    } else {
        EXPECT_EQ(w->seeks, (std::vector<int32_t>{1999, 499}));
    }
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("4@main"); }));
    EXPECT_EQ(heard.stops, 1);
    qvRunOnMain([&] { docView.reset(); });
}

TEST_P(VodPlayerEndToEndTest, AtTwiceTheSpeedTheSoundTakesHalfTheTimeAtTheSamePitch) {
    Heard heard;
    auto p = player(false, heard);
    m_item->strURL = m_nginx.Url(GetParam() ? "/rec/longhls.xml" : "/rec/long.xml");
    // The PCM bytes handed to the player (16-bit mono); its PCM player may
    // drop blocks when a loaded machine makes them come in bursts.
    auto pcmBytes = std::make_shared<size_t>(0);
    qvRunOnMain([&] {
        auto sink = p->sinkDelegate();
        auto audio = sink->onAudio;
        sink->onAudio = [pcmBytes, audio](uint32_t timeStamp, const QVVodData& data, uint32_t length,
                                          uint16_t level) {
            *pcmBytes += length;
            audio(timeStamp, data, length, level);
        };
        p->OnlinePlay(false, false);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("0@main"); }));
    qvRunOnMain([&] { p->SpeedPlay(4); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("4@main"); }));
    // The PCM player plays out what it holds.
    ASSERT_TRUE(qvServeMainUntil([&] { return p->audioUnitSteamer()->unprocessdNumber() == 0; }));
    qvRunOnMain([&] { p->stop(); });
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.has("3@other"); }));
    settle();
    uint32_t rate = 0;
    const auto samples = wavSamples(m_work + "/out.wav", rate);
    ASSERT_GT(rate, 0u);
    const Audible played = audible(samples, rate);
    ASSERT_TRUE(qvtest::recording::Shell("ffmpeg -v error -y -i '" + *s_dir + "/long.flv' -vn -ac 1 -ar " +
                                         std::to_string(rate) + " -af atempo=2.0 -f wav '" + m_work +
                                         "/ref.wav'"));
    uint32_t refRate = 0;
    const auto refSamples = wavSamples(m_work + "/ref.wav", refRate);
    const Audible reference = audible(refSamples, refRate);
    ASSERT_GT(reference.seconds, 2.5);
    const double delivered = static_cast<double>(*pcmBytes) / 2 / rate;
    EXPECT_NEAR(delivered, reference.seconds, reference.seconds * 0.03);
    EXPECT_NEAR(played.hertz, reference.hertz, reference.hertz * 0.03) << played.seconds << " s";
    EXPECT_NEAR(reference.hertz, 440, 440 * 0.03);
}

INSTANTIATE_TEST_SUITE_P(FlvAndHls, VodPlayerEndToEndTest, ::testing::Bool());

} // namespace vod_player_chain_test
