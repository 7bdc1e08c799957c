// End to end: the manager joins the session of testing/demo, played by the
// scripted RTMP server on a loopback address of the test's own, with the site
// emulator on the same address standing in for the site, the balancer and the
// page server.
#include "kit/live/qvp_player_manager_test_util.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/api/player_kinds.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/audio/audio_device.h"
#include "os/paths.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"
#include "testing/testing_source_dir.h"

#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

// The first frame and the frame count (core threads).
class FrameKeeper : public QVPVideoRenderTarget {
public:
    // Copies the first frame's bytes and size once, and counts every frame. The post-increment
    // compares the old count, so only the call that finds zero copies. It locks because core
    // threads call it while the test reads the same fields under this mutex. The bool and the last
    // integer are ignored.
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool,
                     uint64_t) override {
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
    // Written only inside the locked first-frame branch, so they are read under the mutex too.
    uint32_t firstWidth = 0, firstHeight = 0;
};

// Returns the text RunProgram put into out and drops its return value, so callers judge the run by
// the text alone.
std::string RunTool(const std::vector<std::string>& argv) {
    std::string out;
    qvtest::RunProgram(argv, &out);
    return out;
}

class QVPPlayerManagerSessionTest : public ::testing::Test {
protected:
    // A skip here also skips the test body. Each test gets a fresh work directory, a data home
    // inside it and a loopback address for the RTMP port. Audio goes to a WAV file so the first
    // test can probe what reached the device.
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
    // Undoes SetUp and StartSession: stops the RTMP server, destroys the emulator, then restores
    // the audio settings, the HTTP API flag and the data home.
    void TearDown() override {
        m_rtmp.Stop();
        m_site.reset();
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(false);
        os::paths::setDataHome("");
        // A skip in SetUp happens before m_work is set, so an empty path here means nothing was
        // made and nothing is removed.
        if (!m_work.empty()) {
            qvtest::RemoveTree(m_work);
        }
    }

    // The session of testing/demo on the test's own address: the clip as
    // live_session.py makes it (a test pattern with the red box entering at
    // the left edge, and a tone), its pages, the scripted RTMP server and
    // the site emulator's answers (two lines, the first one pinged).
    void StartSession() {
        // A 15 s, 320x240, 25 fps pattern with a 48x48 red box at x = mod(t*120, W-w) and y =
        // (240-48)/2 = 96. At t=0 the box covers columns 0–47 and rows 96–143, which the
        // first-frame pixel check relies on. It has a keyframe every 25 frames and a 440 Hz mono
        // AAC tone.
        const std::string clip = m_work + "/clip.flv";
        ASSERT_EQ(
            qvtest::RunProgram({"ffmpeg",
                                "-nostdin",
                                "-y",
                                "-loglevel",
                                "error",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc=size=320x240:rate=25:duration=15[bg];color=c=red:s=48x48:r=25[box];"
                                "[bg][box]overlay=x='mod(t*120,W-w)':y=(H-h)/2:shortest=1",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=44100:duration=15",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "veryfast",
                                "-profile:v",
                                "baseline",
                                "-pix_fmt",
                                "yuv420p",
                                "-g",
                                "25",
                                "-ac",
                                "1",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "64k",
                                "-f",
                                "flv",
                                clip}),
            0);
        // The emulator must run before its DataDir is filled with the pages.
        ASSERT_TRUE(m_site->Start(m_host));
        const std::string pages = m_site->DataDir() + "/pddata/" + std::string(kSession);
        ASSERT_EQ(qvtest::RunProgram({"mkdir", "-p", pages}), 0);
        // Writes 1_1.swf and 1_2.swf, each 640x480. This is why two "page 640x480" reports are
        // expected and the last page's path holds "1_2".
        for (int page : {1, 2}) {
            // The core fetches a page by its SWF name.
            ASSERT_EQ(qvtest::RunProgram({"/usr/bin/python3", "-c",
                                          "import sys; sys.path.insert(0, sys.argv[1]); import make_swf; "
                                          "make_swf.write_plain_page(sys.argv[2], 640, 480, (255, 240, 200))",
                                          std::string(qvtest::TestingSourceDir()) + "/swf",
                                          pages + "/1_" + std::to_string(page) + ".swf"}),
                      0);
        }
        const std::string source = qvtest::TestingSourceDir();
        // The server plays the session script and the clip, and appends what it receives to
        // rtmp-report.jsonl, which Received reads.
        ASSERT_TRUE(m_rtmp.Start({"/usr/bin/python3", source + "/rtmp_test_server.py", "--host", m_host,
                                  "--port", "1935", "--session", source + "/demo/session.script", "--media",
                                  clip, "--report", m_work + "/rtmp-report.jsonl"},
                                 m_work + "/rtmp.log"));
        // m_domain is built only once port 1935 answers.
        ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));
        m_domain = m_host + ":" + std::to_string(m_site->Port());
        const std::string site = "http://" + m_domain;
        m_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, "{}", "application/json");
        // ablServer and the tracking URL point back at the emulator. The two entries of "array"
        // are the lines line1 and line2. The viewer's userId 1001 shows up in the roster later.
        nlohmann::json login = {{"result", 1},
                                {"siteId", 3},
                                {"userId", 1001},
                                {"nickName", "Viewer"},
                                {"webcastId", kSession},
                                {"webcastSubject", "Demo"},
                                {"servicetype", 0},
                                {"ablServer", site},
                                {"liveUserReportUrl", site + "/tracking"},
                                {"array",
                                 {{{"code", "line1"}, {"name", "Line"}, {"description", "first"}},
                                  {{"code", "line2"}, {"name", "Other"}, {"description", "second"}}}}};
        m_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, login.dump(), "application/json");
        // The balancer's answer picks line1 and names m_host as the server to connect to, so the
        // core reaches the scripted RTMP server.
        m_site->SetAnswer("/albcmd/ping", 200,
                          "<PingResult result=\"succeeded\" idcid=\"line1\" connectsvr=\"" + m_host +
                              "\" topsvr=\"t\"/>",
                          "text/xml");
        // LeaveAndEnd later registers a null RTMP player through OnHeartbeat in the same way.
        OnHeartbeat([] { InstallPlayerKinds(); });
    }
    // Makes a manager with the delegate (and the views given) and joins.
    void Join(const std::shared_ptr<QVPPlayerManagerDelegate>& delegate,
              const std::shared_ptr<QVPVideoRenderTarget>& view, const std::shared_ptr<QVDocView>& docView) {
        // All manager calls run on the main thread. The doc view is optional; the line-change test
        // passes nullptr. The domain points the join's requests at the emulator.
        qvRunOnMain([&] {
            m_manager = QVPMultiPlayerManager::create();
            m_manager->setDelegate(delegate);
            m_manager->setVideoView(view);
            if (docView) {
                m_manager->setDocView(docView);
            }
            auto param = std::make_shared<QVPJoinParam>();
            param->setDomain(m_domain);
            param->setWebcastID(kSession);
            param->nickName = "Viewer";
            EXPECT_TRUE(m_manager->joinWithParam(param));
        });
    }
    // Leave, then invalidate ends the core.
    void LeaveAndEnd() {
        // Leave, invalidate and release happen in one main task. The heartbeat task after it
        // clears the RTMP player registration. The main loop then runs for the whole 100 ms,
        // because its predicate is never true, so queued tasks can drain.
        qvRunOnMain([&] {
            m_manager->leave();
            m_manager->invalidate();
            m_manager.reset();
        });
        OnHeartbeat([] {});
        OnHeartbeat([] { RegisterLivePlayer(PLAY_TYPE_RTMP, nullptr); });
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // The commands the scripted server received by name, their values as
    // JSON text, in order.
    std::vector<std::string> Received(const std::string& name) const {
        // Rereads the whole report on each call. Parsing without exceptions turns a bad or
        // half-written line into a discarded value, which is not an object, so such lines are
        // skipped.
        std::vector<std::string> out;
        std::ifstream in(m_work + "/rtmp-report.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "received" && j.value("name", "") == name) {
                out.push_back(j["values"].dump());
            }
        }
        return out;
    }

    static constexpr const char* kSession = "demo";
    std::string m_domain;
    std::shared_ptr<QVPPlayerManager> m_manager;
    std::string m_work;
    std::string m_host;
    // Made with the fixture so StartSession can use it; TearDown releases it.
    std::unique_ptr<qvtest::SiteEmulator> m_site = std::make_unique<qvtest::SiteEmulator>();
    qvtest::PeerProcess m_rtmp;
};

// The vote view's side of the votes (main thread).
class RecordingVoteView : public QVPInvestigationViewTarget {
public:
    // Appends each batch, so votes keeps every vote across all calls.
    void receiveVote(const std::vector<std::shared_ptr<QVPInvestigation>>& received) override {
        votes.insert(votes.end(), received.begin(), received.end());
    }
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls>) override {}
    std::vector<std::shared_ptr<QVPInvestigation>> votes;
};

// One vote as a line: subject, then each question's subject and items.
std::string VoteLine(const QVPInvestigation& vote) {
    // Example: theme "Can you hear the tone?" with one question "The tone" and options yes and no
    // gives "vote Can you hear the tone? | The tone [yes] [no]".
    std::string line = "vote " + vote.theme;
    for (const auto& q : vote.questions) {
        line += " | " + q->content;
        for (const auto& o : q->options) {
            line += " [" + o->content + "]";
        }
    }
    return line;
}

TEST_F(QVPPlayerManagerSessionTest, JoinsTheDemoSessionAndDeliversMediaPagesAndTheClass) {
    StartSession();
    std::vector<std::string> calls;
    size_t audioBytes = 0;
    // Stays true only while every audio callback has had non-null data.
    bool audioLengthsMatch = true;
    int videoCalls = 0;
    std::shared_ptr<QVPInvestigation> vote;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveSelfJoinResult = [&](QVPPlayerManager&, int32_t r) {
        calls.push_back("join " + std::to_string(r));
    };
    delegate->didReceiveSelfJoinResultCurrentIDC = [&](QVPPlayerManager&, int32_t r,
                                                       const std::optional<std::string>& k) {
        calls.push_back("join " + std::to_string(r) + " " + k.value_or("nil"));
    };
    delegate->didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC =
        [&](QVPPlayerManager&, int32_t r, const std::optional<std::string>& k, bool a) {
            calls.push_back("join " + std::to_string(r) + " " + k.value_or("nil") + " " + std::to_string(a));
        };
    delegate->didReceiveSubjectInfo = [&](QVPPlayerManager&, const std::string& s) {
        calls.push_back("subject " + s);
    };
    delegate->didReceiveWebacessInfo = [&](QVPPlayerManager&, const nlohmann::json&) {
        calls.push_back("webaccess");
    };
    delegate->didReceiveAudioData = [&](QVPPlayerManager&, const uint8_t* data, uint32_t length, uint16_t) {
        audioBytes += length;
        audioLengthsMatch = audioLengthsMatch && data != nullptr;
    };
    // The parameters come as height then width; the label prints width x height. Each call must
    // carry null data, and the pixels are checked through FrameKeeper instead. Only the first call
    // is recorded, so "video 320x240" appears once.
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
    // The class: roster, chat, the vote and the roll call.
    delegate->didUserJoin = [&](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
        calls.push_back("joined " + std::to_string(u->userID) + " " + u->userName);
    };
    delegate->didReceiveChatMessage = [&](QVPPlayerManager&, const std::shared_ptr<QVPChatMessage>& m) {
        calls.push_back("chat " + m->senderName + ": " + m->text);
    };
    delegate->didReceiveInvestigation = [&](QVPPlayerManager&,
                                            const std::vector<std::shared_ptr<QVPInvestigation>>& v) {
        for (const auto& one : v) {
            vote = one;
            calls.push_back(VoteLine(*one));
        }
    };
    delegate->didReceiveRollCall = [&](QVPPlayerManager&, uint32_t t) {
        calls.push_back("rollcall " + std::to_string(t));
    };
    auto view = std::make_shared<FrameKeeper>();
    auto voteView = std::make_shared<RecordingVoteView>();
    std::shared_ptr<QVDocView> docView;
    qvRunOnMain([&] { docView = QVDocView::make(os::Rect(0, 0, 320, 240)); });
    Join(delegate, view, docView);
    qvRunOnMain([&] { m_manager->setInvestigationView(voteView); });
    // rfind(prefix, 0) == 0 is a starts-with test.
    auto count = [&](const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    // Waits for both pages, two chats, more than 32000 audio bytes and more than 25 video calls,
    // which is over one second of the 25 fps clip.
    EXPECT_TRUE(qvServeMainUntil([&] {
        return count("page ") >= 2 && count("chat ") >= 2 && audioBytes > 32000 && videoCalls > 25;
    })) << "pages "
        << count("page ") << " chats " << count("chat ") << " audio " << audioBytes << " video "
        << videoCalls;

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
    // The join road's first three requests, in order: config, login, then the balancer ping.
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"/webcast/static/sdk/js/config.json",
                                        "/webcast/site/loginInfoEnhanced", "/albcmd/ping"}));
    ASSERT_GE(calls.size(), 5u);
    // Subject and web access come before the three join callbacks, all with result 6, line1 and an
    // auto-changed flag of 0.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin(), calls.begin() + 5),
        (std::vector<std::string>{"subject Demo", "webaccess", "join 6", "join 6 line1", "join 6 line1 0"}));
    EXPECT_TRUE(audioLengthsMatch);
    EXPECT_EQ(count("video 320x240"), 1);
    // The session text's class, in its order.
    std::vector<std::string> classCalls;
    std::vector<std::string> pageCalls;
    // Keeps the class events in arrival order and the page reports apart.
    for (const auto& c : calls) {
        for (const char* kind : {"joined ", "chat ", "vote ", "rollcall "}) {
            if (c.rfind(kind, 0) == 0) {
                classCalls.push_back(c);
            }
        }
        if (c.rfind("page ", 0) == 0) {
            pageCalls.push_back(c);
        }
    }
    EXPECT_EQ(classCalls,
              (std::vector<std::string>{"joined 7 Tess Teacher", "joined 8 Sam",
                                        "chat Tess Teacher: Welcome, everyone: the first page is coming.",
                                        "vote Can you hear the tone? | The tone [yes] [no]", "rollcall 30",
                                        "chat Sam: Page two is here."}));
    ASSERT_EQ(voteView->votes.size(), 1u);
    // Both sides must hold the same shared_ptr, not equal copies.
    EXPECT_EQ(voteView->votes[0], vote) << "the view and the delegate get the same record";
    std::vector<int64_t> roster;
    // Sorted because the user map's order is not relied on. 1001 is the login answer's userId.
    for (const auto& [key, u] : QVUserManager::sharedInstance().users()) {
        roster.push_back(u->userID);
    }
    std::sort(roster.begin(), roster.end());
    EXPECT_EQ(roster, (std::vector<int64_t>{7, 8, 1001})) << "the two who joined and the viewer";
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"page 640x480", "page 640x480"}));
    ASSERT_TRUE(docView->curPage());
    EXPECT_NE(docView->curPage()->filePath.find("1_2"), std::string::npos) << docView->curPage()->filePath;
    {
        // The lock is still needed: core threads keep incrementing frames.
        std::lock_guard<std::mutex> lock(view->mutex);
        ASSERT_EQ(view->firstWidth, 320u);
        ASSERT_EQ(view->firstHeight, 240u);
        // 320*240*4 = 307200 bytes, one RGBA frame.
        ASSERT_GE(view->first.size(), 320u * 240u * 4u);
        // The red box starts at the left edge at mid-height (RGBA bytes).
        const uint8_t* px = view->first.data() + (120u * 320u + 10u) * 4u;
        // Loose bounds on red, green and blue allow for codec loss.
        EXPECT_GT(px[0], 180);
        EXPECT_LT(px[1], 90);
        EXPECT_LT(px[2], 90);
    }

    // The viewer answers the roll call and the vote: both reach the server,
    // the vote as a well-formed document.
    ASSERT_TRUE(vote);
    qvRunOnMain([&] {
        EXPECT_TRUE(m_manager->replyRollCall(true));
        EXPECT_TRUE(m_manager->submitInvestigation(*vote));
    });
    ASSERT_TRUE(qvServeMainUntil([&] {
        return !Received("voteSubmit").empty() && !Received("userStatus").empty();
    })) << "the server's commands: "
        << Received("voteSubmit").size() << " votes";
    // Takes the first voteSubmit. If several values hold a "<module" string, the last one wins.
    const auto values = nlohmann::json::parse(Received("voteSubmit").front());
    std::string xml;
    for (const auto& v : values) {
        if (v.value("v", nlohmann::json()).is_string() &&
            v["v"].get<std::string>().find("<module") != std::string::npos) {
            xml = v["v"].get<std::string>();
        }
    }
    std::ofstream(m_work + "/vote.xml") << xml;
    // xmllint --noout exits 0 only for a well-formed document.
    EXPECT_EQ(qvtest::RunProgram({"xmllint", "--noout", m_work + "/vote.xml"}), 0) << xml;
    EXPECT_NE(xml.find("v1"), std::string::npos) << xml;

    // Leave: nothing further reaches the delegate; invalidate ends the core.
    qvRunOnMain([&] { m_manager->leave(); });
    OnHeartbeat([] {});
    // Lets whatever was queued before leave arrive before the snapshot. The counts must then stay
    // still over a further 500 ms.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    const size_t afterLeave = calls.size();
    const size_t audioAfterLeave = audioBytes;
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(calls.size(), afterLeave);
    EXPECT_EQ(audioBytes, audioAfterLeave);
    // Leave also empties the shared roster.
    EXPECT_TRUE(QVUserManager::sharedInstance().users().empty());
    // Calls leave a second time, then invalidate, and releases the manager.
    LeaveAndEnd();
    // The doc view was made on the main thread and is released there.
    qvRunOnMain([&] { docView.reset(); });

    // The PCM reached the audio device: 16 kHz mono and not silent.
    const std::string wav = m_work + "/out.wav";
    // The clip's tone is 44100 Hz, but the file must hold 16000 Hz mono.
    const std::string info = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=sample_rate,channels", "-of", "default=nw=1", wav});
    EXPECT_NE(info.find("sample_rate=16000"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
    // volumedetect prints mean_volume; above -60 dB counts as not silent.
    const std::string volume =
        RunTool({"ffmpeg", "-nostdin", "-i", wav, "-af", "volumedetect", "-f", "null", "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(volume, m, std::regex("mean_volume: (-?[0-9.]+) dB"))) << volume;
    EXPECT_GT(std::stod(m[1]), -60.0);
}

// Another line for the running session: the real player reconnects through
// the balancer with the new line and joins again.
TEST_F(QVPPlayerManagerSessionTest, AnotherLineReconnectsAndJoinsAgain) {
    StartSession();
    std::vector<std::string> calls;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveSelfJoinResultCurrentIDC = [&](QVPPlayerManager&, int32_t r,
                                                       const std::optional<std::string>& k) {
        calls.push_back("join " + std::to_string(r) + " " + k.value_or("nil"));
    };
    delegate->playerManagerWillReconnect = [&](QVPPlayerManager&) { calls.push_back("reconnect"); };
    Join(delegate, std::make_shared<FrameKeeper>(), nullptr);
    // The first callback must be the join on line1 alone.
    ASSERT_TRUE(qvServeMainUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"join 6 line1"}));
    // Ping count before the switch, so a new ping can be told apart.
    const size_t pings = m_site->Requests("/albcmd/ping").size();
    // The balancer serves the line asked for.
    m_site->SetAnswer("/albcmd/ping", 200,
                      "<PingResult result=\"succeeded\" idcid=\"line2\" connectsvr=\"" + m_host +
                          "\" topsvr=\"t\"/>",
                      "text/xml");
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->setCurrentIDC("line2")); });
    // calls[0] is the first join; a reconnect and the second join must follow.
    ASSERT_TRUE(qvServeMainUntil([&] { return calls.size() >= 3; })) << calls.size();
    EXPECT_EQ(calls[1], "reconnect");
    EXPECT_EQ(calls[2], "join 6 line2");
    const auto allPings = m_site->Requests("/albcmd/ping");
    // At least one new ping was made, and the last one asked for idc=line2 in its query.
    ASSERT_GT(allPings.size(), pings);
    EXPECT_NE(allPings.back().value("query", std::string()).find("idc=line2"), std::string::npos)
        << allPings.back().dump();
    EXPECT_EQ(m_manager->currentIdcKey(), "line2");
    LeaveAndEnd();
}

} // namespace
