// The live manager's test fixture: the manager joins through the site
// emulator and the recording live players, a recording delegate and video
// view, and events sent through the player's sink on the heartbeat thread.
// Shared by the manager's and the sink's test files.
#pragma once

#include "kit/live/qvp_player_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_records.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/log.h"
#include "os/network_monitor.h"
#include "os/paths.h"
#include "os/video/filter_pipeline.h"
#include "testing/live_test_doubles.h"
#include "testing/loopback_listeners.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"

// Test access to the manager's private state.
struct QVPPlayerManagerFriend {
    // Takes the manager's own mutex, as setDt below does, so the write cannot interleave with code
    // that reads these members under that lock; the argument is moved in and left empty.
    static void setSelf(QVPPlayerManager& m, std::shared_ptr<QVPUserInfo> self) {
        std::lock_guard<std::mutex> lock(m.m_mutex);
        m.m_selfUserInfo = std::move(self);
    }
    static void setDt(QVPPlayerManager& m, std::shared_ptr<QVDTJoinParams> dt) {
        std::lock_guard<std::mutex> lock(m.m_mutex);
        m.m_dtJoinParams = std::move(dt);
    }
    // Dereferences m_bridge without a check, so the reference is only usable while the manager
    // holds a bridge and must not be kept past the manager's life.
    static QVVelmora& bridge(QVPPlayerManager& m) { return *m.m_bridge; }
    // A manager of the single-instance kind without touching the shared one.
    static std::shared_ptr<QVPPlayerManager> makeSingle() {
        // The constructor is reached through the friend, so make_shared cannot be used here; the
        // raw new is wrapped in a shared_ptr at once.
        return std::shared_ptr<QVPPlayerManager>(new QVPPlayerManager(false));
    }
    // Unlike setSelf and setDt, this and the other writers below take no lock on m_mutex.
    static void setJoinParam(QVPPlayerManager& m, std::shared_ptr<QVPJoinParam> p) {
        m.m_joinParam = std::move(p);
    }
    static void prepareCacheDirectory(QVPPlayerManager& m) { m.prepareCacheDirectory(); }
    static void setSendUserId(QVPPlayerManager& m, int64_t id) { m.m_sendUserId.store(id); }
    // Puts the key straight into the manager's parameter dictionary; eraseWebcastIdOfTheAnswer
    // removes the same key, so a test can have it present or absent.
    static void setWebcastIdOfTheAnswer(QVPPlayerManager& m, const std::string& id) {
        m.m_paramDic["webcastId"] = id;
    }
    static void eraseWebcastIdOfTheAnswer(QVPPlayerManager& m) { m.m_paramDic.erase("webcastId"); }
    // Asks the private audioHelper accessor and reports only whether it returned a non-null
    // pointer.
    static bool hasAudioHelper(QVPPlayerManager& m) { return m.audioHelper() != nullptr; }
    static void setLoginParams(QVPPlayerManager& m, std::shared_ptr<QVLoginParams> p) {
        m.m_loginParams = std::move(p);
    }
    // A monitor made elsewhere (in a network namespace, or one whose status
    // a test injects) in place of the one the join would make.
    static void setInternetReachability(QVPPlayerManager& m, std::shared_ptr<os::NetworkMonitor> monitor) {
        // The raw pointer is stored before the move: once monitor has been moved into
        // m_internetReachability, monitor.get() would return null. The pointer stays valid while
        // m_internetReachability holds the shared_ptr.
        m.m_reachabilitySender.store(monitor.get());
        m.m_internetReachability = std::move(monitor);
    }
};

namespace {

using livetest::CPlayerLog;
using livetest::CRecordingPlayer;

// Runs fn on the heartbeat thread (the core's main task thread) after every
// task queued before it, and waits for it.
void OnHeartbeat(const std::function<void()>& fn) {
    // A function-local static is created once, on the first call, even when several threads call
    // at the same time. It is never deleted, so one heartbeat thread serves every test in the
    // process.
    static QVHeartbeat* heartbeat = [] {
        auto* h = new QVHeartbeat();
        h->startHeartbeat();
        return h;
    }();
    // The flag and the condition variable live on this stack frame. The task captures them by
    // reference and sets the flag under the lock before notifying.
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
    // The predicate guards against spurious wakeups and against a notify that fires before the
    // wait starts. If 20 seconds pass first, ASSERT_TRUE fails the test and returns from this
    // function.
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(20), [&] { return ran; }));
}

// The log lines written while it lives, from any thread.
class LogCapture {
public:
    // Installs a sink that appends every line under m_mutex and keeps the sink it replaced. The
    // destructor puts that sink back, so nested captures must end in reverse order. The lambda
    // captures this, so the object must stay where it is while it is installed.
    LogCapture() {
        m_previous = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { os::setLogSink(m_previous); }
    // Serves the main loop until a line holds the text.
    bool WaitFor(const std::string& part) const {
        return qvServeMainUntil([&] { return Has(part); });
    }
    // How many lines hold the text (not counting the line that says an
    // online event was not sent, which repeats it).
    size_t Count(const std::string& part) const {
        // Example: with lines "x event" and "x event" followed by the excluded marker text,
        // Count("event") is 1. Has and Lines do not apply this exclusion.
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos && l.find("没有开启日志上报") == std::string::npos;
        }));
    }
    // Each matching line is cut after its first ']' to drop the prefix. If a line has no ']', find
    // gives npos, npos + 1 wraps to 0, and the whole line is kept.
    std::string Lines(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& l : m_lines) {
            if (l.find(part) != std::string::npos) {
                all += l.substr(l.find(']') + 1) + "\n";
            }
        }
        return all;
    }
    bool Has(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

private:
    os::LogSink m_previous;
    // Mutable so that the const readers can still lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Every delegate call as a line, in order (main thread only).
struct RecordingDelegate {
    // One line per delegate call, in arrival order, in the formats built below, for example "join
    // 0 idc1 1" or "cdn 0 ".
    std::vector<std::string> calls;
    // Only the latest audio buffer is kept; each call overwrites the one before.
    std::vector<uint8_t> lastAudio;
    std::vector<std::shared_ptr<QVPChatMessage>> chats;
    std::vector<std::shared_ptr<QVPQaData>> qa;
    std::vector<std::shared_ptr<QVPQaData>> newQa;
    // The manager is handed this protocol. Its lambdas capture this, so the delegate must outlive
    // every call the manager makes through it.
    std::shared_ptr<QVPPlayerManagerDelegate> protocol = std::make_shared<QVPPlayerManagerDelegate>();

    RecordingDelegate() {
        auto& p = *protocol;
        // Renders a missing IDC key as "nil", so a join with no current IDC records as "join 0
        // nil".
        auto key = [](const std::optional<std::string>& k) { return k ? *k : std::string("nil"); };
        p.didReceiveSelfJoinResult = [this](QVPPlayerManager&, int32_t r) {
            add("join " + std::to_string(r));
        };
        // All three join callbacks record lines starting with "join ", so joins() collects every
        // variant.
        p.didReceiveSelfJoinResultCurrentIDC = [this, key](QVPPlayerManager&, int32_t r,
                                                           const std::optional<std::string>& k) {
            add("join " + std::to_string(r) + " " + key(k));
        };
        p.didReceiveSelfJoinResultCurrentIDCIsAutoChangedIDC =
            [this, key](QVPPlayerManager&, int32_t r, const std::optional<std::string>& k, bool a) {
                // The bool prints as "1" or "0" through std::to_string.
                add("join " + std::to_string(r) + " " + key(k) + " " + std::to_string(a));
            };
        p.didReceiveSubjectInfo = [this](QVPPlayerManager&, const std::string& s) { add("subject " + s); };
        p.didReceiveWebacessInfo = [this](QVPPlayerManager&, const nlohmann::json& a) {
            add("webaccess " + a.value("webcastId", std::string()));
        };
        p.didSetPrivateChatEnable = [this](QVPPlayerManager&, bool on) {
            add("privateChat " + std::to_string(on));
        };
        p.didReceiveAudioData = [this](QVPPlayerManager&, const uint8_t* data, uint32_t length,
                                       uint16_t level) {
            lastAudio.assign(data, data + length);
            add("audio " + std::to_string(length) + " " + std::to_string(level));
        };
        p.didReceiveVideoData = [this](QVPPlayerManager&, const uint8_t* data, uint32_t h, uint32_t w) {
            // Records only whether the pointer was null, then the height and the width in that
            // order, so a null 480-by-640 frame gives "video 1 480x640".
            add("video " + std::to_string(data == nullptr) + " " + std::to_string(h) + "x" +
                std::to_string(w));
        };
        p.timeStamp = [this](QVPPlayerManager&, uint32_t t, uint32_t w, uint32_t h) {
            add("page " + std::to_string(t) + " " + std::to_string(w) + "x" + std::to_string(h));
        };
        p.annoTimeStamp = [this](QVPPlayerManager&, uint32_t t) { add("anno " + std::to_string(t)); };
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
        p.didReceiveChatMessage = [this](QVPPlayerManager&, const std::shared_ptr<QVPChatMessage>& m) {
            chats.push_back(m);
            add("chat " + std::to_string(m->chatType) + " " + m->senderName + ": " + m->text);
        };
        p.didUserJoin = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
            add("joined " + u->userName);
        };
        p.didUserLeave = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
            add("left " + u->userName);
        };
        p.didUserStatusChange = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
            add("changed " + u->userName);
        };
        p.onlineNum = [this](QVPPlayerManager&, uint32_t n) { add("online " + std::to_string(n)); };
        p.didReceiveQaData = [this](QVPPlayerManager&, const std::vector<std::shared_ptr<QVPQaData>>& r) {
            qa = r;
            add("qa " + std::to_string(r.size()));
        };
        p.didReceiveNewQaData = [this](QVPPlayerManager&, const std::vector<std::shared_ptr<QVPQaData>>& r) {
            newQa = r;
            add("newQa " + std::to_string(r.size()));
        };
        p.didReceiveInvestigation = [this](QVPPlayerManager&,
                                           const std::vector<std::shared_ptr<QVPInvestigation>>& v) {
            // An empty vector still records a line: "vote " with nothing after the space.
            add("vote " + (v.empty() ? std::string() : v.front()->theme));
        };
        p.didReceiveRollCall = [this](QVPPlayerManager&, uint32_t t) {
            add("rollcall " + std::to_string(t));
        };
        p.didReceiveLottryInfo = [this](QVPPlayerManager&, const std::string& info, uint32_t type) {
            add("lottery " + std::to_string(type) + " [" + info + "]");
        };
        p.didReceiveRewardTip = [this](QVPPlayerManager&, const std::vector<std::shared_ptr<QVHongbao>>& t) {
            add("tip " + std::to_string(t.size()) + " " + (t.empty() ? std::string() : t.front()->userName));
        };
        p.userInfo = [this](QVPPlayerManager&, const std::vector<std::shared_ptr<QVPUserInfo>>& users,
                            uint32_t n) {
            // Example: two users, Ann with data "x" and Bob with none, and n = 2 give "users 2
            // Ann=x Bob=".
            std::string line = "users " + std::to_string(n);
            for (const auto& u : users) {
                line += " " + u->userName + "=" + u->userData;
            }
            add(line);
        };
        p.onDoubleTeacherStatusChange = [this](QVPPlayerManager&, int64_t s) {
            add("dt " + std::to_string(s));
        };
        p.didReceiveBroadcastMessage = [this](QVPPlayerManager&, const std::shared_ptr<QVPBroadcastMsg>& b,
                                              int64_t from) {
            add("broadcast " + std::to_string(from) + " " + b->msg + " " + std::to_string(b->sendTime));
        };
        p.onCDNConfig = [this](QVPPlayerManager&, const std::shared_ptr<QVPCDNConfig>& c) {
            std::string lines;
            // value_or yields an empty list when there is no line array. A config with isUseCdn
            // false, no line in use and no lines therefore records "cdn 0 ", the exact string
            // JoinThroughTheCore waits for.
            for (const auto& l : c->cdnLineArray.value_or(std::vector<std::string>{})) {
                lines += " " + l;
            }
            add("cdn " + std::to_string(c->isUseCdn) + " " + c->usingCdnLine.value_or("") + lines);
        };
    }
    void add(const std::string& call) {
        // EXPECT rather than ASSERT, so a call made off the main thread is reported with its text
        // and still recorded.
        EXPECT_TRUE(os::RunLoop::main().isCurrent()) << call;
        calls.push_back(call);
    }
    // The join results alone.
    std::vector<std::string> joins() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // rfind starting at position 0 matches only a prefix, so "join " must open the line.
            if (c.rfind("join ", 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::string joined() const {
        std::string all;
        for (const auto& c : calls) {
            // Joins the calls with '|', for example "join 0|subject SubjectOne"; no calls gives an
            // empty string.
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
        // Copies size bytes from data into the line, so the frame's bytes themselves can be
        // compared. The lock lets a test read frames while the renderer's thread is still adding
        // to them.
        frames.push_back(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(size) +
                         " " + std::to_string(isAs) + " " + std::to_string(timestamp) + " " +
                         std::string(reinterpret_cast<const char*>(data), size));
    }
    uint32_t width() const override { return 7; }
    uint32_t height() const override { return 5; }
    std::mutex mutex;
    std::vector<std::string> frames; // guarded by mutex
};

class QVPPlayerManagerTest : public ::testing::Test {
protected:
    // One site emulator serves the whole suite. Its start result is kept, so each test's SetUp
    // fails with a message instead of the suite setup aborting.
    static void SetUpTestSuite() {
        s_site = new qvtest::SiteEmulator();
        s_siteOk = s_site->Start();
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(false);
        // A camera's last picture may still be on its way to the preview
        // (the filter queue runs behind on a loaded machine, and the capture
        // it comes from is let go on the main queue). It has to be drawn
        // before the process ends: the GL library's exit handlers take the
        // display away from under a draw still running.
        qvRunOnMain([] {});
        os::FilterContext::shared().runSync([] {});
    }
    // Each test gets a fresh data home and no leftover site answers. The recording players are
    // registered on the heartbeat thread, where g_playerLog is used. m_seen records how many
    // requests were made before this test.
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
            // The manager is released on the main thread. The two heartbeat drains that follow let
            // tasks queued by its destruction, and the tasks those queue, run while the recording
            // players are still registered.
            qvRunOnMain([&] { m_manager.reset(); });
            OnHeartbeat([] {});
            OnHeartbeat([] {});
        }
        OnHeartbeat([] {
            livetest::g_playerLog = nullptr;
            livetest::UnregisterRecordingPlayers();
        });
        // The predicate never holds, so the main loop runs for the full 50 ms to finish late work
        // before the data home is removed.
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        os::paths::setDataHome("");
        qvtest::RemoveTree(m_home);
    }

    // The paths of the site's requests made by this test, in order.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        auto all = s_site->Requests();
        // Skips the requests made before SetUp. With m_seen at 3 and five requests in all, only
        // the paths of requests 3 and 4 are returned.
        for (size_t i = m_seen; i < all.size(); ++i) {
            paths.push_back(all[i].value("path", std::string()));
        }
        return paths;
    }
    std::string PlayerCalls() {
        std::string calls;
        // m_players is written on the heartbeat thread, so it is read there too.
        OnHeartbeat([&] { calls = m_players.Joined(); });
        return calls;
    }
    // The default webcast ID matches the webcastId in LoginAnswer.
    std::shared_ptr<QVPJoinParam> Param(const std::string& webcastID = "w-1") {
        auto p = std::make_shared<QVPJoinParam>();
        p->setDomain(m_domain);
        p->setWebcastID(webcastID);
        p->nickName = "Ann";
        return p;
    }
    nlohmann::json LoginAnswer() const {
        // ablServer points back at the emulator, so the balancer's ping also reaches the canned
        // answer set in AnswerSite. The array offers two IDCs.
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
                {"array",
                 {{{"code", "idc1"}, {"name", "One"}, {"description", "first"}},
                  {{"code", "idc2"}, {"name", "Two"}, {"description", "second"}}}}};
    }
    // Sets the three canned answers a join needs: the JS config, the login, and a successful ping
    // naming its servers.
    void AnswerSite(const nlohmann::json& login, const std::string& config = "{}") {
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, config, "application/json");
        s_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, login.dump(), "application/json");
        s_site->SetAnswer("/albcmd/ping", 200,
                          "<PingResult result=\"succeeded\" connectsvr=\"cs\" topsvr=\"ts\"/>", "text/xml");
    }
    // Makes a multi-instance manager with the recording delegate and view.
    void MakeManager() {
        // The manager is made and wired on the main thread. The 5 ms reconnect tick keeps
        // reconnect paths short in tests.
        qvRunOnMain([&] {
            m_manager = QVPMultiPlayerManager::create();
            m_manager->setDelegate(m_delegate.protocol);
            m_manager->setVideoView(m_view);
            m_manager->setReconnectTickInterval(std::chrono::milliseconds(5));
            m_manager->setLogReportHost(m_logReportHost);
        });
    }
    // Joins and waits until the recording player has the sink.
    void JoinThroughTheCore(const nlohmann::json& login, const std::string& config) {
        AnswerSite(login, config);
        MakeManager();
        if (m_beforeJoin) {
            qvRunOnMain([&] { m_beforeJoin(*m_manager); });
        }
        qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
        // Each polling round hops to the heartbeat thread, because that is where the players are
        // recorded.
        ASSERT_TRUE(qvServeMainUntil([&] {
            bool joined = false;
            OnHeartbeat([&] { joined = !m_players.alive.empty() && m_players.alive.front()->m_sink; });
            return joined;
        }));
        // The balancer's answer named no CDN: the facade reports so first.
        ASSERT_TRUE(qvServeMainUntil([&] {
            return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "cdn 0 ") !=
                   m_delegate.calls.end();
        }));
        // Keeps the join's calls for later checks, then clears the list so the test's own
        // expectations start from empty.
        m_joinCalls = m_delegate.joined();
        m_delegate.calls.clear();
    }
    void JoinThroughTheCore() { JoinThroughTheCore(LoginAnswer(), "{}"); }
    // Calls the sink of the live player on the core's thread.
    // A line change makes the facade replace its player; the event waits
    // for the new one to hold the sink.
    void FromCore(const std::function<void(IRtmpPlayerSink&)>& event) {
        bool sent = false;
        // Uses the newest live player and retries until it holds a sink. Once the event has been
        // delivered, sent stops the loop, so the event is sent only once.
        ASSERT_TRUE(qvServeMainUntil([&] {
            OnHeartbeat([&] {
                if (!m_players.alive.empty() && m_players.alive.back()->m_sink) {
                    event(*m_players.alive.back()->m_sink);
                    sent = true;
                }
            });
            return sent;
        }));
    }
    bool WaitForCalls(size_t n) {
        // Counts every recorded call, so n must include calls already present.
        return qvServeMainUntil([&] { return m_delegate.calls.size() >= n; });
    }

    static inline qvtest::SiteEmulator* s_site = nullptr;
    static inline bool s_siteOk = false;
    std::string m_home;
    std::string m_domain;
    // The number of site requests made before this test began.
    size_t m_seen = 0;
    std::string m_joinCalls; // the delegate's calls of the join road
    std::optional<std::string> m_logReportHost;
    std::function<void(QVPPlayerManager&)> m_beforeJoin; // between the manager's making and the join
    CPlayerLog m_players;
    RecordingDelegate m_delegate;
    std::shared_ptr<RecordingVideoView> m_view = std::make_shared<RecordingVideoView>();
    // Declared after m_delegate and m_view, so if TearDown has not reset the manager, it is
    // destroyed first.
    std::shared_ptr<QVPPlayerManager> m_manager;
};

} // namespace
