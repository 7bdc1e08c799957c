#include "kit/live/qvp_player_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_records.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/qv_velmora.h"
#include "kit/live/qvp_live_global_config.h"
#include "os/paths.h"
#include "testing/live_test_doubles.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"

// Test access to the manager's private state.
struct QVPPlayerManagerFriend {
    static void setSelf(QVPPlayerManager& m, std::shared_ptr<QVPUserInfo> self) {
        std::lock_guard<std::mutex> lock(m.m_mutex);
        m.m_selfUserInfo = std::move(self);
    }
    static void setDt(QVPPlayerManager& m, std::shared_ptr<QVDTJoinParams> dt) {
        std::lock_guard<std::mutex> lock(m.m_mutex);
        m.m_dtJoinParams = std::move(dt);
    }
    static QVVelmora& bridge(QVPPlayerManager& m) { return *m.m_bridge; }
};

namespace {

using livetest::CPlayerLog;
using livetest::CRecordingPlayer;

// Runs fn on the heartbeat thread (the core's main task thread) after every
// task queued before it, and waits for it.
void OnHeartbeat(const std::function<void()>& fn) {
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

// Every delegate call as a line, in order (main thread only).
struct RecordingDelegate {
    std::vector<std::string> calls;
    std::vector<uint8_t> lastAudio;
    std::shared_ptr<QVPPlayerManagerDelegate> protocol = std::make_shared<QVPPlayerManagerDelegate>();

    RecordingDelegate() {
        auto& p = *protocol;
        auto key = [](const std::optional<std::string>& k) { return k ? *k : std::string("nil"); };
        p.didReceiveSelfJoinResult = [this](QVPPlayerManager&, int32_t r) { add("join " + std::to_string(r)); };
        p.didReceiveSelfJoinResultCurrentIDC = [this, key](QVPPlayerManager&, int32_t r,
                                                           const std::optional<std::string>& k) {
            add("join " + std::to_string(r) + " " + key(k));
        };
        p.didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC =
            [this, key](QVPPlayerManager&, int32_t r, const std::optional<std::string>& k, bool a) {
                add("join " + std::to_string(r) + " " + key(k) + " " + std::to_string(a));
            };
        p.didReceiveSubjectInfo = [this](QVPPlayerManager&, const std::string& s) { add("subject " + s); };
        p.didReceiveWebacessInfo = [this](QVPPlayerManager&, const nlohmann::json& a) {
            add("webaccess " + a.value("webcastId", std::string()));
        };
        p.didSetPrivateChatEnable = [this](QVPPlayerManager&, bool on) { add("privateChat " + std::to_string(on)); };
        p.didReceiveAudioData = [this](QVPPlayerManager&, const uint8_t* data, uint32_t length, uint16_t level) {
            lastAudio.assign(data, data + length);
            add("audio " + std::to_string(length) + " " + std::to_string(level));
        };
        p.didReceiveVideoData = [this](QVPPlayerManager&, const uint8_t* data, uint32_t h, uint32_t w) {
            add("video " + std::to_string(data == nullptr) + " " + std::to_string(h) + "x" + std::to_string(w));
        };
        p.timeStamp = [this](QVPPlayerManager&, uint32_t t, uint32_t w, uint32_t h) {
            add("page " + std::to_string(t) + " " + std::to_string(w) + "x" + std::to_string(h));
        };
        p.playerManagerDidDocumentClose = [this](QVPPlayerManager&) { add("docClose"); };
        p.playerManagerDidDocumentSwitch = [this](QVPPlayerManager&) { add("docSwitch"); };
        p.playerManagerWillBuffer = [this](QVPPlayerManager&, bool b) { add("buffer " + std::to_string(b)); };
        p.isPaused = [this](QVPPlayerManager&, bool b) { add("paused " + std::to_string(b)); };
        p.playerManagerWillReconnect = [this](QVPPlayerManager&) { add("reconnect"); };
        p.didReceiveMediaInvitation = [this](QVPPlayerManager&, uint32_t t, bool o) {
            add("invite " + std::to_string(t) + " " + std::to_string(o));
        };
        p.playerManagerReconnectTimeoutMicAutoClose = [this](QVPPlayerManager&) { add("micClosed"); };
        p.playerManagerReconnectTimeoutCameraAutoClose = [this](QVPPlayerManager&) { add("cameraClosed"); };
        p.didSelfLeaveFor = [this](QVPPlayerManager&, int32_t r) { add("leave " + std::to_string(r)); };
        p.onCDNConfig = [this](QVPPlayerManager&, const std::shared_ptr<QVPCDNConfig>& c) {
            std::string lines;
            for (const auto& l : c->cdnLineArray.value_or(std::vector<std::string>{})) {
                lines += " " + l;
            }
            add("cdn " + std::to_string(c->isUseCdn) + " " + c->usingCdnLine.value_or("") + lines);
        };
    }
    void add(const std::string& call) {
        EXPECT_TRUE(os::RunLoop::main().isCurrent()) << call;
        calls.push_back(call);
    }
    std::string joined() const {
        std::string all;
        for (const auto& c : calls) {
            all += (all.empty() ? "" : "|") + c;
        }
        return all;
    }
};

// A video view that keeps a copy of each frame's first bytes and size.
class RecordingVideoView : public QVPVideoRenderTarget {
public:
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool isAs,
                     uint64_t timestamp) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(size) + " " +
                         std::to_string(isAs) + " " + std::to_string(timestamp) + " " +
                         std::string(reinterpret_cast<const char*>(data), size));
    }
    uint32_t width() const override { return 7; }
    uint32_t height() const override { return 5; }
    std::mutex mutex;
    std::vector<std::string> frames; // guarded by mutex
};

class QVPPlayerManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_site = new qvtest::SiteEmulator();
        s_siteOk = s_site->Start();
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(false);
    }
    void SetUp() override {
        ASSERT_TRUE(s_siteOk) << "php missing";
        m_home = qvtest::MakeTempDir("qv-live-manager");
        os::paths::setDataHome(m_home);
        s_site->ClearAnswers();
        OnHeartbeat([this] {
            livetest::RegisterRecordingPlayers();
            livetest::g_playerLog = &m_players;
        });
        m_domain = "127.0.0.1:" + std::to_string(s_site->Port());
        m_seen = s_site->Requests().size();
    }
    void TearDown() override {
        if (m_manager) {
            qvRunOnMain([&] { m_manager.reset(); });
            OnHeartbeat([] {});
            OnHeartbeat([] {});
        }
        OnHeartbeat([] {
            livetest::g_playerLog = nullptr;
            livetest::UnregisterRecordingPlayers();
        });
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        os::paths::setDataHome("");
        qvtest::RemoveTree(m_home);
    }

    // The paths of the site's requests made by this test, in order.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        auto all = s_site->Requests();
        for (size_t i = m_seen; i < all.size(); ++i) {
            paths.push_back(all[i].value("path", std::string()));
        }
        return paths;
    }
    std::string PlayerCalls() {
        std::string calls;
        OnHeartbeat([&] { calls = m_players.Joined(); });
        return calls;
    }
    std::shared_ptr<QVPJoinParam> Param(const std::string& webcastID = "w-1") {
        auto p = std::make_shared<QVPJoinParam>();
        p->setDomain(m_domain);
        p->setWebcastID(webcastID);
        p->nickName = "Ann";
        return p;
    }
    nlohmann::json LoginAnswer() const {
        return {{"result", 1},
                {"siteId", 11},
                {"userId", 22},
                {"nickName", "Ann"},
                {"webcastId", "w-1"},
                {"webcastSubject", "SubjectOne"},
                {"servicetype", 0},
                {"httpMode", false},
                {"webPriChat", true},
                {"ablServer", "http://" + m_domain},
                {"array", {{{"code", "idc1"}, {"name", "One"}, {"description", "first"}},
                           {{"code", "idc2"}, {"name", "Two"}, {"description", "second"}}}}};
    }
    void AnswerSite(const nlohmann::json& login) {
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, "{}", "application/json");
        s_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, login.dump(), "application/json");
        s_site->SetAnswer("/albcmd/ping", 200, "<PingResult result=\"succeeded\" connectsvr=\"cs\" topsvr=\"ts\"/>",
                          "text/xml");
    }
    // Makes a multi-instance manager with the recording delegate and view.
    void MakeManager() {
        qvRunOnMain([&] {
            m_manager = QVPMultiPlayerManager::create();
            m_manager->setDelegate(m_delegate.protocol);
            m_manager->setVideoView(m_view);
            m_manager->setReconnectTickInterval(std::chrono::milliseconds(5));
        });
    }
    // Joins and waits until the recording player has the sink.
    void JoinThroughTheCore() {
        AnswerSite(LoginAnswer());
        MakeManager();
        qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
        ASSERT_TRUE(qvServeMainUntil([&] {
            bool joined = false;
            OnHeartbeat([&] { joined = !m_players.alive.empty() && m_players.alive.front()->m_sink; });
            return joined;
        }));
        // The balancer's answer named no CDN: the facade reports so first.
        ASSERT_TRUE(qvServeMainUntil([&] {
            return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "cdn 0 ") != m_delegate.calls.end();
        }));
        m_joinCalls = m_delegate.joined();
        m_delegate.calls.clear();
    }
    // Calls the sink of the live player on the core's thread.
    void FromCore(const std::function<void(IRtmpPlayerSink&)>& event) {
        OnHeartbeat([&] {
            ASSERT_FALSE(m_players.alive.empty());
            event(*m_players.alive.back()->m_sink);
        });
    }
    bool WaitForCalls(size_t n) {
        return qvServeMainUntil([&] { return m_delegate.calls.size() >= n; });
    }

    static qvtest::SiteEmulator* s_site;
    static bool s_siteOk;
    std::string m_home;
    std::string m_domain;
    size_t m_seen = 0;
    std::string m_joinCalls; // the delegate's calls of the join road
    CPlayerLog m_players;
    RecordingDelegate m_delegate;
    std::shared_ptr<RecordingVideoView> m_view = std::make_shared<RecordingVideoView>();
    std::shared_ptr<QVPPlayerManager> m_manager;
};

qvtest::SiteEmulator* QVPPlayerManagerTest::s_site = nullptr;
bool QVPPlayerManagerTest::s_siteOk = false;

int g_historyDeletes = 0;
void CountHistoryDelete() {
    ++g_historyDeletes;
}

TEST_F(QVPPlayerManagerTest, FailedChecksReportLaterAndTheHistoryFileIsGoneFirst) {
    MakeManager();
    const std::string db = os::paths::documentsDirectory() + "/quorvane.db";
    struct Case {
        const char* name;
        std::function<void(QVPJoinParam&)> spoil;
        int result;
    } cases[] = {
        {"no room number or webcast id", [](QVPJoinParam& p) { p.setWebcastID(std::string()); }, 22},
        {"no nick name", [](QVPJoinParam& p) { p.nickName.clear(); }, 31},
        {"no domain", [](QVPJoinParam& p) { p.setDomain(std::nullopt); }, 25},
    };
    for (const auto& c : cases) {
        m_delegate.calls.clear();
        ASSERT_TRUE(os::paths::createDirectories(os::paths::documentsDirectory()));
        std::ofstream(db) << "history";
        qvRunOnMain([&] {
            auto param = Param();
            c.spoil(*param);
            EXPECT_FALSE(m_manager->joinWithParam(param)) << c.name;
            EXPECT_TRUE(m_delegate.calls.empty()) << c.name << ": reported inside the call";
        });
        EXPECT_FALSE(os::paths::fileExists(db)) << c.name;
        ASSERT_TRUE(WaitForCalls(3)) << c.name;
        const std::string r = std::to_string(c.result);
        EXPECT_EQ(m_delegate.joined(), "join " + r + "|join " + r + " nil|join " + r + " nil 0") << c.name;
    }
    EXPECT_TRUE(Paths().empty());

    // With a history store loaded, the store deletes its own file.
    g_historyDeletes = 0;
    QVPSetHistoryStoreDeleteFile(&CountHistoryDelete);
    qvRunOnMain([&] {
        auto param = Param();
        param->nickName.clear();
        m_manager->joinWithParam(param);
    });
    QVPSetHistoryStoreDeleteFile(nullptr);
    EXPECT_EQ(g_historyDeletes, 1);
}

TEST_F(QVPPlayerManagerTest, ConfigJsonSetsLineSwitchingAndLogUploadForTheJoinDomain) {
    MakeManager();
    const std::string port = std::to_string(s_site->Port());
    struct Case {
        std::string body;
        std::string domain;
        bool autoChange, uploadLog;
        int64_t waitingTimes, waitingNumber;
    } cases[] = {
        {"<html>error</html>", m_domain, false, false, 60, 60},
        {"[1,2]", m_domain, false, false, 60, 60},
        {R"({"waitingTimes":"15","waitingNumber":7,"netSelection":["127.0.0.1:)" + port + R"(:log"]})", m_domain,
         false, true, 15, 7},
        {R"({"waitingTimes":0,"waitingNumber":-3,"netSelection":["x:log","127.0.0.1:)" + port +
             R"(:log&&preferred"]})",
         m_domain, true, true, 60, 60},
        // Two pieces are a domain and a mode: the port is not compared.
        {R"({"netSelection":["127.0.0.1:log"]})", m_domain, false, false, 60, 60},
        // Another letter case and no mode: preferred.
        {R"({"netSelection":["LocalHost:)" + port + R"(:"]})", "localhost:" + port, true, false, 60, 60},
        {R"({"netSelection":["127.0.0.1:)" + port + R"(:other"]})", m_domain, false, false, 60, 60},
    };
    for (const auto& c : cases) {
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, c.body, "application/json");
        bool done = false;
        qvRunOnMain([&] { m_manager->requestConfigJsonWithDomain(c.domain, [&] { done = true; }); });
        ASSERT_TRUE(qvServeMainUntil([&] { return done; })) << c.body;
        const auto& config = *m_manager->autoChangeIDCConfig();
        EXPECT_EQ(config.enableAutoChangeIDC(), c.autoChange) << c.body;
        EXPECT_EQ(config.enableUploadLog(), c.uploadLog) << c.body;
        EXPECT_EQ(config.waitingTimes(), c.waitingTimes) << c.body;
        EXPECT_EQ(config.waitingNumber(), c.waitingNumber) << c.body;
    }
}

TEST_F(QVPPlayerManagerTest, LoginFailuresAreMappedToJoinResults) {
    const struct {
        unsigned long login;
        int64_t join;
    } cases[] = {{1, 3}, {2, 21}, {6, 25}, {7, 7}, {8, 4}, {11, 27}, {20, 9}, {99, 99}};
    for (const auto& c : cases) {
        EXPECT_EQ(QVPPlayerManager::EnumDvToPlayer(c.login), c.join) << c.login;
    }
    // Through the road: a refused login ("result" 0 is code 2) reports 21 and
    // creates no player.
    AnswerSite({{"result", 0}});
    MakeManager();
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_EQ(m_delegate.joined(), "join 21|join 21 nil|join 21 nil 0");
    EXPECT_EQ(PlayerCalls(), "");
}

TEST_F(QVPPlayerManagerTest, LeaveDuringConfigJsonStopsTheRoadQuietly) {
    AnswerSite(LoginAnswer());
    MakeManager();
    qvRunOnMain([&] {
        EXPECT_TRUE(m_manager->joinWithParam(Param()));
        m_manager->leave();
    });
    ASSERT_TRUE(s_site->WaitForRequests("/webcast/static/sdk/js/config.json", 1));
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/webcast/static/sdk/js/config.json"});
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

TEST_F(QVPPlayerManagerTest, JoinRoadReachesTheCoreAndEventsReachTheDelegateOnTheMainThread) {
    JoinThroughTheCore();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/webcast/static/sdk/js/config.json",
                                                 "/webcast/site/loginInfoEnhanced", "/albcmd/ping"}));
    const auto login = s_site->Requests("/webcast/site/loginInfoEnhanced");
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(login.back()["post"].value("nickName", std::string()), "Ann");
    EXPECT_NE(PlayerCalls().find("Join w-1 SubjectOne 0 0 0"), std::string::npos) << PlayerCalls();
    EXPECT_EQ(m_joinCalls, "subject SubjectOne|webaccess w-1|privateChat 1|cdn 0 ");
    EXPECT_EQ(m_manager->currentIdcKey(), "idc1");
    ASSERT_EQ(m_manager->IDCArray().size(), 2u);
    EXPECT_EQ(m_manager->IDCArray()[1].idcName, "Two");
    EXPECT_EQ(m_manager->liveInfoDict().value("quorvane.param.albaddress", std::string()), "http://" + m_domain);
    const std::string cache = m_manager->cacheDirectory();
    EXPECT_NE(cache.find("QuorvaneCaches/"), std::string::npos);
    EXPECT_EQ(cache.substr(cache.size() - 4), "-w-1") << "a webcast id names the multi-instance folder";
    EXPECT_TRUE(std::filesystem::is_directory(cache));

    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc2"); });
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_EQ(m_delegate.joined(), "join 6|join 6 idc2|join 6 idc2 0");
    EXPECT_EQ(m_manager->firstJoinIdcId(), "idc2");
    EXPECT_EQ(m_manager->currentIdcKey(), "idc2");
    EXPECT_EQ(QVUserManager::sharedInstance().users().size(), 1u);

    // Media, pages, lines and states, in the core's order.
    m_delegate.calls.clear();
    std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6};
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnAudio(100, pcm.data(), 6, 3);
        // The core reuses its buffer once the call returns.
        std::fill(pcm.begin(), pcm.end(), 0);
        const std::string frame = "RGBA";
        sink.OnVideo(200, reinterpret_cast<const BYTE*>(frame.data()), 4, 320, 240, TRUE);
        sink.OnVideo(201, reinterpret_cast<const BYTE*>(frame.data()), 4, 0, 0, FALSE);
        sink.OnPage(300, "/tmp/page.png", 40000, 480, "");
        const std::string lines[] = {"cdnA", "cdnB"};
        sink.OnUseCdn(TRUE, "cdnB", lines, 2);
        sink.OnPlayerType(3);
        sink.OnBuffer(TRUE);
        sink.OnPublish(FALSE);
        sink.OnDocSwitch(DOCUMENT_TYPE{}, "");
        sink.OnDocSwitch(DOCUMENT_TYPE{}, "deck");
    });
    ASSERT_TRUE(WaitForCalls(9));
    EXPECT_EQ(m_delegate.joined(), "audio 6 3|video 1 240x320|video 1 5x7|page 300 40000x480|cdn 1 cdnB cdnA cdnB|"
                                   "buffer 1|paused 1|docClose|docSwitch");
    EXPECT_EQ(m_delegate.lastAudio, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    {
        std::lock_guard<std::mutex> lock(m_view->mutex);
        EXPECT_EQ(m_view->frames, (std::vector<std::string>{"320x240 4 1 200 RGBA", "0x0 4 0 201 RGBA"}));
    }
    EXPECT_EQ(m_manager->swfPageData()->pageWidth, 40000) << "the page size is kept whole";
    EXPECT_EQ(m_manager->swfPageData()->filePath, "/tmp/page.png");
    EXPECT_TRUE(m_manager->isUsingCDN());
    EXPECT_EQ(m_manager->usingCDNList(), (std::vector<std::string>{"cdnA", "cdnB"}));
    EXPECT_EQ(m_manager->playerTypeValue(), 3);
    EXPECT_FALSE(m_manager->livePlayStatus());

    // Chat and calls reach the player as the core's operations.
    qvRunOnMain([&] {
        QVPChatMessage plain;
        plain.text = "hi";
        plain.msgID = "m1";
        EXPECT_TRUE(m_manager->chatWithAll(plain));
        QVPChatMessage span = plain;
        span.text = "<span style=x>hi</SPAN>";
        span.msgID = "m2";
        EXPECT_TRUE(m_manager->chatWithAll(span));
        QVPChatMessage noID = plain;
        noID.msgID.clear();
        EXPECT_FALSE(m_manager->chatWithAll(noID));
        QVPChatMessage empty = plain;
        empty.text.clear();
        EXPECT_FALSE(m_manager->chatWithAll(empty));
        EXPECT_TRUE(m_manager->chatWithUser(77, empty)) << "an empty private text is sent";
        EXPECT_TRUE(m_manager->askQuestion("q1", "why?"));
        EXPECT_TRUE(m_manager->enableAudio(false));
        EXPECT_EQ(m_manager->selfUserInfo()->userID, 22);
        EXPECT_EQ(m_manager->textFilter("plain words"), "plain words") << "no filter: the text itself";
    });
    const std::string calls = PlayerCalls();
    const std::string wrapped =
        "ChatToAll hi,<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; FONT-STYLE: normal\">hi</SPAN>,m1";
    EXPECT_NE(calls.find(wrapped), std::string::npos) << calls;
    EXPECT_NE(calls.find("ChatToAll <span style=x>hi</SPAN>,,m2"), std::string::npos) << calls;
    EXPECT_NE(calls.find("Chat ,<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; FONT-STYLE: normal\"></SPAN>,m1,77"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("Question why?|CloseAudio 1"), std::string::npos) << calls;

    // Leave: the player leaves, the roster empties, the PCM player goes.
    m_delegate.calls.clear();
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->leave()); });
    EXPECT_NE(PlayerCalls().find("Leave 0"), std::string::npos);
    EXPECT_TRUE(QVUserManager::sharedInstance().users().empty());
    qvRunOnMain([&] {
        EXPECT_FALSE(m_manager->adjustSpeakerVolumeTo(0.5f));
        EXPECT_EQ(m_manager->currentSpeakerVolume(), 1.0f);
    });

    // Invalidate: the player is destroyed, the sink deleted (the pumping
    // stops) and the session's own cache folder removed.
    qvRunOnMain([&] { m_manager->invalidate(); });
    OnHeartbeat([] {});
    EXPECT_TRUE(qvServeMainUntil([&] { return !QVPPlayerManagerFriend::bridge(*m_manager).hasRtmpSink(); }));
    EXPECT_NE(PlayerCalls().find("delete 0"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

TEST_F(QVPPlayerManagerTest, ReconnectTimesOutAfterTenTicksAndTheNextJoinClosesTheDevices) {
    JoinThroughTheCore();
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnReconnecting();
        sink.OnReconnecting();
        sink.OnReconnecting();
    });
    ASSERT_TRUE(WaitForCalls(5));
    EXPECT_EQ(m_delegate.joined(), "reconnect|reconnect|reconnect|invite 2 0|invite 1 0");
    EXPECT_TRUE(m_manager->livePlayerConfig()->isReconnectResetNeeded);

    // After the time-out another reconnect starts no timer.
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnReconnecting(); });
    ASSERT_TRUE(WaitForCalls(1));
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(m_delegate.joined(), "reconnect");

    m_delegate.calls.clear();
    m_manager->livePlayerConfig()->isMicOpenBefreReconnect = true;
    m_manager->livePlayerConfig()->isCameraOpenBefreReconnect = true;
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(5));
    EXPECT_EQ(m_delegate.joined(), "join 6|join 6 idc1|join 6 idc1 0|micClosed|cameraClosed");
    EXPECT_FALSE(m_manager->livePlayerConfig()->isReconnectResetNeeded);
    EXPECT_EQ(m_manager->livePlayerConfig()->lastInviteType.load(), -1);
    EXPECT_NE(PlayerCalls().find("HandleInvite|HandleInvite"), std::string::npos);

    // A join answer within the ten ticks cancels the timer.
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnReconnecting();
        sink.OnJoin(6, "idc1");
    });
    ASSERT_TRUE(WaitForCalls(4));
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(m_delegate.joined(), "reconnect|join 6|join 6 idc1|join 6 idc1 0");
}

TEST_F(QVPPlayerManagerTest, LeaveReportedByTheCoreEmptiesTheRosterBeforeTheDelegateHears) {
    JoinThroughTheCore();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(3));
    m_delegate.calls.clear();
    size_t usersWhenHeard = 99;
    m_delegate.protocol->didSelfLeaveFor = [&](QVPPlayerManager&, int32_t reason) {
        usersWhenHeard = QVUserManager::sharedInstance().users().size();
        m_delegate.add("leave " + std::to_string(reason));
    };
    FromCore([](IRtmpPlayerSink& sink) { sink.OnLeave(7); });
    EXPECT_TRUE(WaitForCalls(1));
    m_delegate.protocol->didSelfLeaveFor = nullptr;
    EXPECT_EQ(m_delegate.joined(), "leave 7");
    EXPECT_EQ(usersWhenHeard, 0u);
}

TEST_F(QVPPlayerManagerTest, RejoinOnTheSamePlayerLeavesBeforeJoiningWithTheNewSink) {
    JoinThroughTheCore();
    qvRunOnMain([&] {
        QVPPlayerManagerFriend::bridge(*m_manager)
            .joinWithServiceType(0, "w-1", "again", "", false, false, m_manager, nullptr);
    });
    // The facade pings again and joins a new player with the new sink.
    ASSERT_TRUE(qvServeMainUntil([&] { return PlayerCalls().find("Join w-1 again") != std::string::npos; }));
    const std::string calls = PlayerCalls();
    const size_t leave = calls.rfind("Leave 0");
    ASSERT_NE(leave, std::string::npos) << calls;
    EXPECT_LT(leave, calls.find("Join w-1 again")) << calls;
    // The newest player holds the new sink; events through it arrive.
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(3));
}

TEST_F(QVPPlayerManagerTest, BridgeWithoutAPlayerAnswersNoAndDoesNotPump) {
    auto bridge = QVVelmora::create();
    std::optional<bool> accepted;
    qvRunOnMain([&] {
        bridge->joinWithServiceType(0, "conf", "name", "", false, false, {}, [&](bool ok) { accepted = ok; });
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return accepted.has_value(); }));
    EXPECT_FALSE(*accepted);
    EXPECT_FALSE(bridge->hasRtmpSink());
    std::string filtered;
    bridge->filterText("words", [&](const std::string& t) { filtered = t; });
    EXPECT_EQ(filtered, "words");
}

TEST_F(QVPPlayerManagerTest, GroupedClassWithoutTheGroupReports30AndMakesNoJoinCall) {
    auto answer = LoginAnswer();
    answer["starClazzList"] = {{{"groupCode", "G1"}, {"groupName", "One"}}, "skipped"};
    AnswerSite(answer);
    MakeManager();
    qvRunOnMain([&] {
        auto param = Param();
        param->groupCode = "g2";
        EXPECT_TRUE(m_manager->joinWithParam(param));
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return m_delegate.calls.size() >= 6; }));
    EXPECT_EQ(m_delegate.joined(), "subject SubjectOne|webaccess w-1|privateChat 1|join 30|join 30 nil|join 30 nil 0");
    OnHeartbeat([] {});
    EXPECT_EQ(PlayerCalls().find("Join"), std::string::npos) << PlayerCalls();

    // The same class with a matching group (other letter case) joins by DTJoin.
    m_delegate.calls.clear();
    qvRunOnMain([&] {
        auto param = Param();
        param->groupCode = "g1";
        EXPECT_TRUE(m_manager->joinWithParam(param));
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return PlayerCalls().find("DTJoin") != std::string::npos; }));
    EXPECT_NE(PlayerCalls().find("DTJoin   w-1 SubjectOne 0 G1 One"), std::string::npos) << PlayerCalls();
}

TEST(QVPPlayerManagerVoteTest, VoteXmlKeepsOneSingleChoiceAndEscapesValues) {
    auto manager = QVPMultiPlayerManager::create();
    auto self = std::make_shared<QVPUserInfo>();
    self->userID = 5;
    self->userName = "A&B";
    QVPPlayerManagerFriend::setSelf(*manager, self);
    QVPInvestigation vote;
    vote.siteID = "s";
    vote.configID = "c";
    vote.live = "1";
    vote.ver = "2";
    vote.ID = "v";
    auto question = [](const std::string& id, uint64_t type, std::vector<bool> selected) {
        auto q = std::make_shared<QVPInvestigationQuestion>();
        q->ID = id;
        q->questionType = type;
        for (size_t i = 0; i < selected.size(); ++i) {
            auto o = std::make_shared<QVPInvestigationOption>();
            o->ID = id + "o" + std::to_string(i);
            o->isSelected = selected[i];
            q->options.push_back(o);
        }
        return q;
    };
    vote.questions.push_back(question("single", 0, {false, true, false, true}));
    vote.questions.push_back(question("multi", 1, {false, true, false, true}));
    auto essay = question("essay", 2, {true});
    essay->essayAnswer = "x < y & \"z\"";
    vote.questions.push_back(essay);
    EXPECT_EQ(manager->convertFromInvestigation(vote),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><module name=\"vote\" siteid=\"s\" confid=\"c\" "
              "userid=\"5\" username=\"A&amp;B\" live=\"1\" ver=\"2\"><command id=\"v\" type=\"submit\" userid = "
              "\"5\"><question id=\"single\"><item idx=\"1\" id=\"singleo1\"/></question><question id=\"multi\">"
              "<item idx=\"1\" id=\"multio1\"/><item idx=\"3\" id=\"multio3\"/></question><question id=\"essay\">"
              "<item idx=\"0\">x &lt; y &amp; &quot;z&quot;</item></question></command></module>");
    vote.isCard = true;
    EXPECT_NE(manager->convertFromInvestigation(vote).find("type=\"submit_card\""), std::string::npos);
}

TEST(QVPPlayerManagerVoteTest, BalancerAddressReachesTheCoreAsReceived) {
    // The core speaks and verifies https itself: nothing is turned into plain
    // http, and ports stay.
    for (const char* address : {"https://alb.example.com:8443", "https://alb.example.com:443/", "http://alb:80/x",
                                "alb.example.com:8080", ""}) {
        EXPECT_EQ(QVPPlayerManager::normalizedAlbAddress(address), address);
    }
}

TEST(QVPPlayerManagerSharedTest, SharedManagerIsMadeOnceAndFillsTheViewsSlot) {
    auto first = QVPPlayerManager::sharedManager();
    EXPECT_EQ(first, QVPPlayerManager::sharedManager());
    EXPECT_FALSE(first->isMultiInst());
    EXPECT_EQ(QVPSharedPlayerManagerCalls(), first);
    auto other = QVPMultiPlayerManager::create();
    EXPECT_NE(other, first);
    EXPECT_TRUE(other->isMultiInst());
}

} // namespace
