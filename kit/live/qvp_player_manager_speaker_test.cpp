// The manager's speaker publishing against the real core publisher: the site
// emulator answers the login and the balancer, whose answer sends the
// speaker to nginx's RTMP module on a loopback address of the test's own,
// where "<webcast>_webvoice" records what arrives. Recording players stand in
// for the live player. The microphone is os/'s audio device reading a sox
// tone; the camera reads a Y4M picture whose left half is white and right
// half black, so a skewed frame shows in any column.
#include "kit/live/qvp_player_manager_test_util.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/media/media_test_util.h"
#include "kit/av/audio/qv_audio_unit_process.h"
#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/speaker/qvp_audio_send_engine.h"
#include "kit/live/speaker/qvp_camera_manager.h"
#include "kit/live/speaker/qvp_quick_speaker_sink.h"
#include "kit/live/speaker/qvp_rtmp_publish.h"
#include "os/audio/audio_device.h"
#include "os/audio/audio_session.h"
#include "os/paths.h"
#include "os/video/camera_source.h"
#include "os/view/screen.h"
#include "testing/live_test_doubles.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"

#include "core/live/rtmp_publish_interface.h"

namespace qvp_speaker_test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A BGRA frame of the test picture with `pad` bytes of junk after each row.
std::vector<uint8_t> PaddedFrame(int pad) {
    const size_t row = kWidth * 4 + static_cast<size_t>(pad);
    std::vector<uint8_t> frame(row * kHeight, 0x80);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &frame[static_cast<size_t>(y) * row + static_cast<size_t>(x) * 4];
            const uint8_t v = x < kWidth / 2 ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    return frame;
}

struct Recording {
    size_t audioTags = 0;
    size_t videoTags = 0;
};

// The tags of one recording.
Recording Tags(const std::string& path) {
    Recording r;
    for (const auto& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(path))) {
        r.audioTags += tag.type == 8;
        r.videoTags += tag.type == 9;
    }
    return r;
}

// nginx files the speaker's streams ("audio", then "video" on the same
// connection) by its own rules: the recording of a folder that holds the
// most tags of a kind (audio: 8, video: 9), and the sum over the folder.
std::string RecordingOf(const std::string& dir, int type) {
    std::string best;
    size_t most = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".flv") {
            continue;
        }
        const Recording r = Tags(entry.path().string());
        const size_t n = type == 8 ? r.audioTags : r.videoTags;
        if (n > most) {
            most = n;
            best = entry.path().string();
        }
    }
    return best;
}

Recording FolderTags(const std::string& dir) {
    Recording sum;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".flv") {
            const Recording r = Tags(entry.path().string());
            sum.audioTags += r.audioTags;
            sum.videoTags += r.videoTags;
        }
    }
    return sum;
}

// The manager fixture's site emulator and recording live players, with
// nginx's RTMP module as the speaker's server.
class QVPSpeakerTest : public QVPPlayerManagerTest {
protected:
    void SetUp() override {
        QVPPlayerManagerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"ffmpeg", "ffprobe", "sox"}) {
            if (qvtest::FindProgram(tool).empty()) {
                GTEST_SKIP() << tool << " missing";
            }
        }
        if (!qvtest::NginxPeer::HaveRtmpModule()) {
            GTEST_SKIP() << "nginx's RTMP module missing";
        }
        m_dir = qvtest::MakeTempDir("qv-live-speaker");
        os::paths::setDataHome(m_dir + "/home");
        m_rtmpHost = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_rtmpHost.empty());
        std::vector<qvtest::NginxPeer::RtmpApplication> apps;
        for (const char* webcast : {"w-raw", "w-h264", "w-a", "w-b"}) {
            ASSERT_EQ(0, qvtest::RunProgram({"mkdir", "-p", Recordings(webcast)}));
            apps.push_back({std::string(webcast) + "_webvoice",
                            "live on; record all; record_path " + Recordings(webcast) + ";"});
        }
        m_nginx.SetListenAddress(m_rtmpHost);
        m_nginx.SetRtmp(apps);
        ASSERT_TRUE(m_nginx.Start(""));
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, "{}", "application/json");
        s_site->SetAnswer("/albcmd/ping", 200,
                          "<PingResult result=\"succeeded\" connectsvr=\"" + m_rtmpHost +
                              ":1935\" topsvr=\"t\"/>",
                          "text/xml");
        // The microphone: a 16 kHz tone, looped.
        ASSERT_EQ(0, qvtest::RunProgram({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1",
                                         m_dir + "/mic.wav", "synth", "2", "sine", "500", "vol", "0.5"}));
        os::AudioDeviceSettings audio;
        audio.input = os::AudioDeviceSettings::Input::File;
        audio.inputPath = m_dir + "/mic.wav";
        os::AudioDevice::setSettings(audio);
        // The camera: left half white, right half black.
        ASSERT_TRUE(qv_camera_test::shell("ffmpeg -v error -y -f lavfi -i color=c=black:s=320x240:r=10 -vf "
                                          "\"geq=lum='if(lt(X,160),235,16)':cb=128:cr=128\" -frames:v 20 "
                                          "-pix_fmt yuv420p -f yuv4mpegpipe '" +
                                          m_dir + "/cam.y4m'"));
        os::CameraDeviceSettings back;
        back.position = os::CaptureDevicePosition::Back;
        back.y4mPath = m_dir + "/cam.y4m";
        os::CameraSettings::setDevices({back});
        m_scale = os::Screen::main().scale();
        m_bounds = os::Screen::main().bounds();
        os::Screen::main().setScale(1.0);
        os::Screen::main().setBounds(os::Rect(0, 0, 32, 24));
    }
    void TearDown() override {
        if (!m_dir.empty()) {
            qvRunOnMain([&] { m_managers.clear(); });
            OnHeartbeat([] {});
            OnHeartbeat([] {});
            qvServeMainUntil([] { return QVAudioUnitProcess::shareAudioUnitProcess()->recordFlag() == 0; });
            QVPLiveGlobalConfig::sharedInstance().setHardwareAccelerateEncode(false);
            os::CameraSettings::reset();
            os::Screen::main().setScale(m_scale);
            os::Screen::main().setBounds(m_bounds);
            os::AudioDevice::setSettings(os::AudioDeviceSettings{});
            m_nginx.Stop();
        }
        // The recording players and the data home go with the fixture.
        QVPPlayerManagerTest::TearDown();
        if (!m_dir.empty()) {
            qvtest::RemoveTree(m_dir);
        }
    }

    std::string Recordings(const std::string& webcast) const { return m_dir + "/rec-" + webcast; }

    // A multi-instance manager joined to the webcast through the core, with
    // the camera at 320 x 240 from the back camera at 10 fps.
    std::shared_ptr<QVPPlayerManager> Joined(const std::string& webcast) {
        const std::string domain = m_domain;
        nlohmann::json login = {
            {"result", 1},       {"siteId", 11},         {"userId", 22},
            {"nickName", "Ann"}, {"webcastId", webcast}, {"webcastSubject", "S"},
            {"servicetype", 0},  {"httpMode", false},    {"ablServer", "http://" + domain}};
        s_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, login.dump(), "application/json");
        std::shared_ptr<QVPPlayerManager> manager;
        const size_t players = AlivePlayers();
        qvRunOnMain([&] {
            manager = QVPMultiPlayerManager::create();
            manager->setDelegate(m_speakerDelegate);
            auto c = manager->videoConfiguration();
            c->setVideoSize(os::Size{kWidth, kHeight});
            c->setCameraPostion(1);
            c->setOutputImageOrientation(3);
            c->setVideoFrameRate(10);
            c->setVideoMaxKeyframeInterval(10);
            c->setBeautyFace(false);
            auto param = std::make_shared<QVPJoinParam>();
            param->setDomain(domain);
            param->setWebcastID(webcast);
            param->nickName = "Ann";
            EXPECT_TRUE(manager->joinWithParam(param));
        });
        EXPECT_TRUE(qvServeMainUntil([&] {
            bool joined = false;
            OnHeartbeat([&] { joined = m_players.alive.size() > players && m_players.alive.back()->m_sink; });
            return joined;
        }));
        m_managers.push_back(manager);
        return manager;
    }
    size_t AlivePlayers() {
        size_t n = 0;
        OnHeartbeat([&] { n = m_players.alive.size(); });
        return n;
    }
    // The host's command to a speaker: publish or stop (close) one medium.
    void HostPublishStatus(bool audio, bool close) {
        OnHeartbeat([&] {
            ASSERT_FALSE(m_players.alive.empty());
            m_players.alive.back()->m_wrapper->OnChangePublishStatus(audio ? 1 : 0, close ? 1 : 0);
        });
    }
    bool Ready(const std::shared_ptr<QVPPlayerManager>& manager) {
        return qvServeMainUntil([&] { return manager->livePlayerConfig()->isPublishInit; });
    }
    // Until the folder's recordings hold so many tags.
    bool WaitTags(const std::string& dir, size_t audio, size_t video) {
        return qvServeMainUntil([&] {
            const Recording r = FolderTags(dir);
            return r.audioTags >= audio && r.videoTags >= video;
        });
    }
    // The players' calls from the `from`th on.
    std::string PlayerCalls(size_t from = 0) {
        std::string calls;
        OnHeartbeat([&] {
            for (size_t i = from; i < m_players.calls.size(); ++i) {
                calls += m_players.calls[i] + "|";
            }
        });
        return calls;
    }
    size_t PlayerCallCount() {
        size_t n = 0;
        OnHeartbeat([&] { n = m_players.calls.size(); });
        return n;
    }

    std::string m_dir, m_rtmpHost;
    qvtest::NginxPeer m_nginx;
    std::vector<std::shared_ptr<QVPPlayerManager>> m_managers;
    std::vector<std::string> m_invitations; // main thread
    std::shared_ptr<QVPPlayerManagerDelegate> m_speakerDelegate = [this] {
        auto d = std::make_shared<QVPPlayerManagerDelegate>();
        d->didReceiveMediaInvitation = [this](QVPPlayerManager&, uint32_t type, bool open) {
            m_invitations.push_back(std::to_string(type) + " " + std::to_string(open));
        };
        return d;
    }();
    double m_scale = 2;
    os::Rect m_bounds;
};

// Every video frame of a recording rewritten for ffmpeg, decoded to grey: the
// white half stays left and the black half right on every sampled row.
void ExpectUnskewedPictures(const std::string& flv) {
    ASSERT_TRUE(qv_camera_test::shell("ffmpeg -v error -y -i '" + flv + "' -f rawvideo -pix_fmt gray '" +
                                      flv + ".gray'"));
    const std::string grey = qvmediatest::ReadFile(flv + ".gray");
    const size_t picture = static_cast<size_t>(kWidth) * kHeight;
    ASSERT_GE(grey.size(), picture);
    int skewed = 0;
    for (size_t at = 0; at + picture <= grey.size(); at += picture) {
        for (int y = 8; y < kHeight - 8; y += 8) {
            const auto left = static_cast<uint8_t>(grey[at + static_cast<size_t>(y) * kWidth + kWidth / 8]);
            const auto right =
                static_cast<uint8_t>(grey[at + static_cast<size_t>(y) * kWidth + kWidth * 7 / 8]);
            skewed += left < 160 || right > 96;
        }
    }
    EXPECT_EQ(0, skewed) << grey.size() / picture << " frames";
}

// Raw frames (send type 7, the core encodes) and encoded units (send type
// 255, our encoder's Annex B): an invitation of type 0 opens microphone and
// camera; the host then has the speaker publish video too. The microphone
// goes off while the camera runs and the publisher stays; the camera goes
// off and it is destroyed.
TEST_F(QVPSpeakerTest, MicrophoneAndCameraReachTheRecordingRawAndEncoded) {
    for (const bool encoded : {false, true}) {
        SCOPED_TRACE(encoded ? "encoded" : "raw");
        QVPLiveGlobalConfig::sharedInstance().setHardwareAccelerateEncode(encoded);
        const std::string webcast = encoded ? "w-h264" : "w-raw";
        const size_t calls = PlayerCallCount();
        auto manager = Joined(webcast);
        qvRunOnMain([&] { manager->acceptMediaInvitation(true, 0); });
        EXPECT_TRUE(manager->isMicUsing());
        EXPECT_TRUE(manager->isCameraUsing());
        ASSERT_TRUE(Ready(manager)) << qvmediatest::ReadFile(m_nginx.Dir() + "/error.log");
        HostPublishStatus(false, false);
        std::atomic<bool> stop{false};
        std::thread padded;
        if (!encoded) {
            // A capture thread whose rows are padded, beside the camera's.
            padded = std::thread([&] {
                const std::vector<uint8_t> frame = PaddedFrame(64);
                auto buffer = os::PixelBuffer::create(kWidth, kHeight, os::kPixelFormatBGRA);
                while (!stop) {
                    manager->cameraManager()->captureOutput(frame.data(), kWidth * kHeight, kWidth, kHeight,
                                                            kWidth * 4 + 64, buffer);
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                }
            });
        }
        const std::string rec = Recordings(webcast);
        EXPECT_TRUE(WaitTags(rec, 40, 0));
        EXPECT_TRUE(WaitTags(rec, 0, 20));
        stop = true;
        if (padded.joinable()) {
            padded.join();
        }

        // Microphone off: the camera keeps the publisher.
        qvRunOnMain([&] { manager->activateMicrophone(false); });
        OnHeartbeat([] {});
        EXPECT_TRUE(manager->livePlayerConfig()->isPublishInit);
        EXPECT_EQ(PlayerCalls(calls).find("StartSpeaker 0"), std::string::npos);
        const size_t before = FolderTags(rec).videoTags;
        EXPECT_TRUE(WaitTags(rec, 0, before + 5));
        EXPECT_EQ(0, manager->getCurrentAudioMicLevel()) << "the holder is cleared";

        // Camera off: the publisher goes.
        qvRunOnMain([&] { manager->activateCamera(false); });
        EXPECT_FALSE(manager->livePlayerConfig()->isPublishInit);
        OnHeartbeat([] {});
        EXPECT_NE(PlayerCalls(calls).find("StartSpeaker 0"), std::string::npos);
        os::RunLoop::main().runUntil([] { return false; },
                                     std::chrono::milliseconds(300)); // nginx closes the files

        const std::string audioFile = RecordingOf(rec, 8);
        const std::string videoFile = RecordingOf(rec, 9);
        ASSERT_FALSE(audioFile.empty());
        ASSERT_FALSE(videoFile.empty());
        const auto packets = qv_camera_test::probe(audioFile, "-show_packets");
        size_t audioPackets = 0;
        for (const auto& p : packets) {
            audioPackets +=
                p.kind == "PACKET" && p.fields.count("codec_type") && p.fields.at("codec_type") == "audio";
        }
        EXPECT_GE(audioPackets, 40u);
        // The first video body is the configuration (made from the parameter
        // sets that come first); Main from our encoder, Baseline from the core.
        const std::string flv =
            qv_camera_test::speakerStandardFlv(videoFile, m_dir + "/" + webcast + ".std.flv");
        const auto streams = qv_camera_test::probe(flv, "-show_streams -select_streams v");
        ASSERT_EQ(1u, streams.size());
        EXPECT_EQ(std::to_string(kWidth), streams[0].fields.at("width"));
        EXPECT_EQ(encoded ? "Main" : "Constrained Baseline", streams[0].fields.at("profile"));
        if (!encoded) {
            ExpectUnskewedPictures(flv);
        }
    }
}

// Two managers feed on one microphone: both recordings grow while both speak;
// when one stops, recording goes on for the other.
TEST_F(QVPSpeakerTest, TwoManagersShareTheMicrophone) {
    auto first = Joined("w-a");
    auto second = Joined("w-b");
    auto engine = QVPAudioSendEngine::shareAuidoSendEngine();
    qvRunOnMain([&] {
        first->activateMicrophone(true);
        second->activateMicrophone(true);
    });
    ASSERT_TRUE(Ready(first));
    ASSERT_TRUE(Ready(second));
    EXPECT_EQ(2u, engine->rtmpPublishCount());
    EXPECT_TRUE(WaitTags(Recordings("w-a"), 25, 0));
    EXPECT_TRUE(WaitTags(Recordings("w-b"), 25, 0));

    qvRunOnMain([&] { first->activateMicrophone(false); });
    EXPECT_EQ(1u, engine->rtmpPublishCount());
    EXPECT_EQ(nullptr, first->audioRtmpPublish()->rtmpPublishImpl());
    const size_t before = FolderTags(Recordings("w-b")).audioTags;
    EXPECT_TRUE(WaitTags(Recordings("w-b"), before + 25, 0));
    EXPECT_EQ(1, QVAudioUnitProcess::shareAudioUnitProcess()->recordFlag());

    qvRunOnMain([&] { second->activateMicrophone(false); });
    EXPECT_EQ(0u, engine->rtmpPublishCount());
    EXPECT_TRUE(
        qvServeMainUntil([] { return QVAudioUnitProcess::shareAudioUnitProcess()->recordFlag() == 0; }));
}

// A new join destroys the player, which would close the publisher under the
// capture threads; the speaker goes first. Then invalidate while they send.
// Both run clean under the sanitizers.
TEST_F(QVPSpeakerTest, NewJoinAndInvalidateWhileCaptureThreadsSend) {
    auto manager = Joined("w-raw");
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        const std::vector<uint8_t> frame = PaddedFrame(0);
        auto buffer = os::PixelBuffer::create(kWidth, kHeight, os::kPixelFormatBGRA);
        while (!stop) {
            if (auto camera = manager->cameraManager()) {
                camera->captureOutput(frame.data(), kWidth * kHeight, kWidth, kHeight, kWidth * 4, buffer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < 2; ++round) {
        qvRunOnMain([&] { manager->acceptMediaInvitation(true, 0); });
        ASSERT_TRUE(Ready(manager));
        HostPublishStatus(false, false);
        EXPECT_TRUE(WaitTags(Recordings("w-raw"), 0, 5 + static_cast<size_t>(round) * 5));
        if (round == 0) {
            const size_t players = AlivePlayers();
            qvRunOnMain([&] {
                auto param = std::make_shared<QVPJoinParam>();
                param->setDomain(m_domain);
                param->setWebcastID("w-raw");
                param->nickName = "Ann";
                manager->joinWithParam(param);
            });
            // The old player is gone and the new one joined; the speaker was
            // torn down on the way.
            ASSERT_TRUE(qvServeMainUntil([&] {
                bool joined = false;
                OnHeartbeat([&] {
                    joined = m_players.alive.size() == players && m_players.alive.back()->m_sink &&
                             m_players.Has("delete 0");
                });
                return joined && manager->audioRtmpPublish()->rtmpPublishImpl() == nullptr;
            }));
            qvRunOnMain([&] {
                manager->activateCamera(false);
                manager->activateMicrophone(false);
            });
        }
    }
    qvRunOnMain([&] { manager->invalidate(); });
    OnHeartbeat([] {});
    EXPECT_EQ(nullptr, manager->audioRtmpPublish()->rtmpPublishImpl());
    stop = true;
    capture.join();
}

// A live-on-demand stream opens: the core stops the publisher, whose leave
// (reason 4) tears the speaker down on the main thread. The invitations are
// withdrawn and declined while the stream is open. Also the orientation
// values and the audio session for speaking.
TEST_F(QVPSpeakerTest, LiveOnDemandClosesTheSpeakerAndDeclinesInvitations) {
    auto manager = Joined("w-a");
    qvRunOnMain([&] { manager->activateMicrophone(true); });
    ASSERT_TRUE(Ready(manager));
    ASSERT_NE(nullptr, manager->audioRtmpPublish()->rtmpPublishImpl());
    bool keptOnTheCoreThread = false;
    OnHeartbeat([&] {
        m_players.alive.back()->m_wrapper->OnLiveDemand(1);
        // The leave came inside this call; the teardown waits for the main
        // thread.
        keptOnTheCoreThread = manager->audioRtmpPublish()->rtmpPublishImpl() != nullptr;
    });
    EXPECT_TRUE(keptOnTheCoreThread);
    ASSERT_TRUE(qvServeMainUntil([&] { return !manager->livePlayerConfig()->isPublishInit; }));
    EXPECT_EQ(nullptr, manager->audioRtmpPublish()->rtmpPublishImpl());
    EXPECT_EQ(0u, QVPAudioSendEngine::shareAuidoSendEngine()->rtmpPublishCount());

    // The same notice reached the manager through the live sink: the stream
    // is open there and both invitations are withdrawn.
    ASSERT_TRUE(qvServeMainUntil([&] { return m_invitations.size() >= 2; }));
    qvRunOnMain([&] {
        EXPECT_EQ(m_invitations, (std::vector<std::string>{"1 0", "2 0"}));
        EXPECT_TRUE(manager->onInvite(1, true));
        EXPECT_FALSE(manager->isMicUsing());
        manager->setCameraOrientation(true);
        EXPECT_EQ(3, manager->videoConfiguration()->outputImageOrientation());
        manager->setCameraOrientation(false);
        EXPECT_EQ(1, manager->videoConfiguration()->outputImageOrientation());

        auto& session = os::AudioSession::sharedInstance();
        session.setCategory(os::AVAudioSessionCategoryPlayback, 0);
        manager->enableBackgroundMode();
        EXPECT_EQ(os::AVAudioSessionCategoryPlayAndRecord, session.category());
        EXPECT_EQ(QVPLiveGlobalConfig::sharedInstance().sessionCategoryOption(), session.categoryOptions());
        EXPECT_EQ(os::AVAudioSessionModeVideoChat, session.mode());
        EXPECT_TRUE(session.isActive());
    });
    EXPECT_NE(PlayerCalls().find("HandleInvite"), std::string::npos);
}

// A readiness failure leaves the start callbacks unrun: neither recording nor
// capture starts, even when readiness comes later; a request made while the
// publisher is ready starts at once.
TEST_F(QVPSpeakerTest, FailedReadinessStartsNothing) {
    s_site->SetAnswer("/albcmd/ping", 200, "<PingResult result=\"succeeded\" connectsvr=\"127.0.0.1:9\"/>",
                      "text/xml");
    auto manager = Joined("w-b");
    qvRunOnMain([&] {
        manager->activateMicrophone(true);
        manager->activateCamera(true);
    });
    OnHeartbeat([] {});
    qvRunOnMain([&] {
        manager->onSpeakerPublishInit(9);
        manager->onSpeakerPublishInit(6);
        EXPECT_TRUE(manager->livePlayerConfig()->isPublishInit);
        EXPECT_FALSE(manager->livePlayerConfig()->isMicOpen);
        EXPECT_FALSE(manager->livePlayerConfig()->isCameraOpen);
        EXPECT_EQ(nullptr, manager->cameraManager()->videocapture());
    });
    EXPECT_EQ(0, QVAudioUnitProcess::shareAudioUnitProcess()->recordFlag());

    // Once the publisher counts as ready, a microphone request starts
    // recording as soon as the publisher is handed back.
    qvRunOnMain([&] { manager->activateMicrophone(true); });
    EXPECT_TRUE(
        qvServeMainUntil([] { return QVAudioUnitProcess::shareAudioUnitProcess()->recordFlag() == 1; }));
    EXPECT_TRUE(manager->livePlayerConfig()->isMicOpenBefreReconnect);
}

// The other speakers' audio: the PCM player and the delegate get it, the
// delegate later on the main thread, from a copy: the core reuses its buffer
// once the call returns.
TEST_F(QVPSpeakerTest, OtherSpeakersAudioReachesTheDelegateAsACopy) {
    std::shared_ptr<QVPPlayerManager> manager;
    std::vector<uint8_t> heard;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveAudioData = [&](QVPPlayerManager&, const uint8_t* data, uint32_t length,
                                        uint16_t level) {
        EXPECT_TRUE(os::RunLoop::main().isCurrent());
        heard.assign(data, data + length);
        heard.push_back(static_cast<uint8_t>(level));
    };
    qvRunOnMain([&] {
        manager = QVPMultiPlayerManager::create();
        manager->setDelegate(delegate);
    });
    IQvRtmpPublishSink* sink = QVPQuickSpeakerSinkCreate(manager);
    std::thread core([&] {
        std::vector<uint8_t> pcm = {1, 2, 3, 4};
        sink->OnPublishAudio(pcm.data(), 4, 7);
        std::fill(pcm.begin(), pcm.end(), 0);
        EXPECT_EQ(0, sink->OnGetAudioQueueLen());
    });
    core.join();
    QVPQuickSpeakerSinkDelete(sink);
    EXPECT_TRUE(qvServeMainUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, (std::vector<uint8_t>{1, 2, 3, 4, 7}));
    m_managers.push_back(manager);
}

} // namespace
} // namespace qvp_speaker_test
