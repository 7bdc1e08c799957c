// The player object's chat and Q&A history against testing/chat_history_peer.py
// on 127.0.0.1 (chat files by GET, client-API pages by POST, every request
// logged), nginx with the test CA in front of it for https, and the chat
// file of a downloaded copy. The players are opened for real (the core's
// player fails on the missing recordings, which the history does not need).
#include "kit/vod/player/vod_player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/media/media_test_util.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/audio/audio_device.h"
#include "os/audio/audio_session.h"
#include "os/paths.h"
#include "os/user_defaults.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/nginx_peer.h"
#include "testing/peer_port_file.h"
#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"

using namespace std::chrono_literals;

namespace vod_player_history_test {

// What the application's delegate heard, in order.
struct Heard {
    // Each delegate callback appends one line, for example "chat more=1 page=1:
    // ann@1456822810=hello bo@1456822811=there". The tests compare these lines exactly.
    Heard() {
        auto& d = *delegate;
        d.vodRecChatList = [this](const std::vector<std::shared_ptr<VodChatInfo>>& chats, bool more,
                                  int32_t page) {
            // std::to_string on a bool prints 0 or 1.
            std::string line = "chat more=" + std::to_string(more) + " page=" + std::to_string(page) + ":";
            for (const auto& c : chats) {
                // The timestamp is printed as a whole number of seconds.
                line += " " + c->senderName + "@" + std::to_string(static_cast<long long>(c->utctimestamp)) +
                        "=" + c->text;
            }
            add(line);
        };
        d.vodRecQaList = [this](const std::vector<nlohmann::json>& qas, bool more, int32_t page) {
            add("qa more=" + std::to_string(more) + " page=" + std::to_string(page) + ": " +
                nlohmann::json(qas).dump());
        };
        d.vodRecChatListFailedCurrentPageIndex = [this](int32_t page) {
            add("chat failed " + std::to_string(page));
        };
        d.vodRecQaListFailedcurrentPageIndex = [this](int32_t page) {
            add("qa failed " + std::to_string(page));
        };
        d.OnChatCensor = [this](const std::vector<nlohmann::json>& censors) {
            add("censor " + nlohmann::json(censors).dump());
        };
    }
    // Callbacks append while the test thread reads through count() and all(), so every access
    // takes the mutex.
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    std::shared_ptr<VodPlayDelegate> delegate = std::make_shared<VodPlayDelegate>();
    std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

// Answers for the peer, one list for chat and one for Q&A. The tests treat the n-th entry as the
// answer to page n. Page 0 has no entry and gets a 404, and a status entry answers with that
// status. The Q&A entries for pages 4 and 5 carry chats only.
const char* kScript = R"({
 "chat": [
  {"more": "true", "page": "1", "chats": [{"time": 1456822810, "sender": "ann", "text": "hello"},
                                           {"time": 1456822811, "sender": "bo", "text": "there"}]},
  {"listName": "other", "more": "YES", "page": "2", "chats": [{"time": 1, "sender": "x", "text": "ignored"}]},
  {"status": 500}
 ],
 "qa": [
  {"more": "true", "page": "1", "qas": [{"id": "q1", "question": "why"}]},
  {"status": 500},
  {"status": 500},
  {"more": "true", "page": "4", "chats": [{"time": 5, "sender": "cy", "text": "only chat"}]},
  {"more": "false", "page": "5", "chats": [{"time": 6, "sender": "di", "text": "last"}], "chatMore": "true"}
 ]
})";

// Each test gets its own temporary directory, data home, WAV audio output, chat files and peer.
// Players are opened on the main thread and kept until TearDown.
class VodPlayerHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qvtest::MakeTempDir("qv-vodhistory");
        os::paths::setDataHome(m_dir + "/home");
        os::AudioDeviceSettings audio;
        audio.output = os::AudioDeviceSettings::Output::WavFile;
        audio.outputPath = m_dir + "/out.wav";
        os::AudioDevice::setSettings(audio);
        os::AudioSession::sharedInstance().resetForTesting();
        // Files under "files" are served by GET: a/chat.xml and b/chat.xml for the multi-instance
        // test.
        std::filesystem::create_directories(m_dir + "/files/a");
        std::filesystem::create_directories(m_dir + "/files/b");
        std::ofstream(m_dir + "/files/a/chat.xml")
            << R"(<root><chat timestamp="1"><ems id="1" sender="A">from a</ems></chat></root>)";
        std::ofstream(m_dir + "/files/b/chat.xml")
            << R"(<root><chat timestamp="2"><ems id="2" sender="B">from b</ems></chat></root>)";
        std::ofstream(m_dir + "/script.json") << kScript;
        // The peer takes a port the system chooses: a port merely free a moment
        // before may be taken by another test's server meanwhile, and the
        // requests then go to a peer that may never answer them.
        ASSERT_TRUE(m_peer.Start({"/usr/bin/python3",
                                  std::string(qvtest::TestingSourceDir()) + "/chat_history_peer.py", "--port",
                                  "0", "--port-file", m_dir + "/port", "--script", m_dir + "/script.json",
                                  "--log", m_dir + "/requests.log", "--files", m_dir + "/files"},
                                 m_dir + "/peer.out"));
        m_port = qvtest::WaitForPortFile(m_dir + "/port");
        ASSERT_GT(m_port, 0);
        // http mode sends client-API requests through the blocking worker path. The https test
        // turns it off, and TearDown restores it.
        VodGlobaleConfig::sharedInstance().httpMode = true;
    }
    // Players are destroyed on the main thread, then the heartbeat thread and the main queue are
    // drained so that posted blocks run. Only after that are the players released on main. The
    // peer and the global settings go last.
    void TearDown() override {
        qvRunOnMain([&] {
            for (auto& p : m_players) {
                p->destroy();
            }
        });
        qvRunOnHeartbeat([] {});
        qvServeMainUntil([] { return true; });
        qvRunOnMain([&] { m_players.clear(); });
        m_peer.Stop();
        VodGlobaleConfig::sharedInstance().httpMode = false;
        os::AudioDevice::setSettings(os::AudioDeviceSettings{});
        os::paths::setDataHome("");
        qvtest::RemoveTree(m_dir);
    }

    // The record.xml URL is one the core's player cannot load, so playback fails while the history
    // still works. The site and user ids, 11 and 22, appear in every request body.
    std::shared_ptr<downItem> item(const std::string& id, const std::string& folder) const {
        auto i = std::make_shared<downItem>();
        i->strDownloadID = id;
        i->strURL = "http://127.0.0.1:" + std::to_string(m_port) + "/" + folder + "/record.xml";
        i->mDomain = "127.0.0.1:" + std::to_string(m_port);
        i->llSiteID = 11;
        i->llUserID = 22;
        i->sc = 1;
        return i;
    }
    // Opens a real player on the main thread, online or offline from playItem, with the shared
    // delegate.
    std::shared_ptr<VodPlayer> open(const std::shared_ptr<downItem>& it, bool online, bool multi = false) {
        std::shared_ptr<VodPlayer> p;
        qvRunOnMain([&] {
            p = multi ? VodPlayer::initMultInst() : VodPlayer::init();
            p->delegate = heard.delegate;
            p->playItem = it;
            online ? p->OnlinePlay(false, false) : p->OfflinePlay(false);
        });
        m_players.push_back(p);
        return p;
    }
    // Serves the main thread until at least n events are heard, and returns qvServeMainUntil's
    // result.
    bool waitEvents(size_t n) {
        return qvServeMainUntil([&] { return heard.count() >= n; });
    }
    // Runs the main loop for 300 ms with a condition that is never met, so any late extra event
    // shows up before exact comparisons.
    static void settle() {
        os::RunLoop::main().runUntil([] { return false; }, 300ms);
    }
    // The log holds GET lines and POST bodies. Only GETs of record.xml, which come from the core
    // player, are left out.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(qvmediatest::ReadFile(m_dir + "/requests.log"));
        for (std::string line; std::getline(in, line);) {
            // The core's own player asks for the record XML: not ours.
            if (line.rfind("GET ", 0) != 0 || line.find("/record.xml") == std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::string m_dir;
    int m_port = 0;
    qvtest::PeerProcess m_peer;
    std::vector<std::shared_ptr<VodPlayer>> m_players;
    Heard heard;
};

// An offline player reads chat.xml from its download folder. The message comes first, then the
// censor list, with the id and type from the file and timestamp 4.
TEST_F(VodPlayerHistoryTest, OfflineChatFileGivesTheWholeListThenTheCensorList) {
    auto it = item("off1", "a");
    const std::string folder = qvVodDownloadFolder("off1");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/chat.xml")
        << R"(<root><chat timestamp="3"><ems id="c" sender="S">one</ems></chat>)"
           R"(<chat timestamp="4"><chatcensor id="c" type="del"/></chat></root>)";
    auto p = open(it, false);
    // Page 7 is ignored offline; the report says page 1.
    qvRunOnMain([&] { p->getChatListWithPageIndex(7); });
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"chat more=0 page=1: S@0=one",
                                                     R"(censor [{"id":"c","timestamp":4.0,"type":"del"}])"}));
    // Nothing reaches the peer: the file is read from disk.
    EXPECT_TRUE(requests().empty()); // nothing fetched
}

// The missing chat file draws a 404 for the GET. The fallback then POSTs page 1, and the script's
// first chat entry answers it.
TEST_F(VodPlayerHistoryTest, OnlineChatFileMissingFallsBackToTheClientApiPage) {
    auto p = open(item("r1", "missing"), true);
    qvRunOnMain([&] { p->getChatListWithPageIndex(1); });
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(heard.all()[0], "chat more=1 page=1: ann@1456822810=hello bo@1456822811=there");
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory  siteid=\"11\" confid=\"r1\" "
        "userid=\"22\" live=\"false\" page=\"1\"></chatHistory>";
    const auto logged = requests();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0], "GET /missing/chat.xml");
    EXPECT_EQ(logged[1], body);
    std::ofstream(m_dir + "/body.xml") << body;
    // The posted body must also be well-formed XML.
    EXPECT_TRUE(qvmediatest::Shell("xmllint --noout '" + m_dir + "/body.xml'"));

    // A 500 for the asked page: the failure with that page.
    qvRunOnMain([&] { p->getChatListWithPageIndex(3); });
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(heard.all()[1], "chat failed 3");
    EXPECT_EQ(p->chatPageIndex(), 3);
}

TEST_F(VodPlayerHistoryTest, AnswerShapes) {
    struct Row {
        const char* name;
        bool qa;
        int page;
        std::vector<std::string> heard;
    };
    // Each row asks one page and checks the last lines heard. Chat rows first send index-0
    // requests, which both fail.
    const Row rows[] = {
        {"first child not chatlist: an empty list with its more and page", false, 2, {"chat more=1 page=2:"}},
        {"questions", true, 1, {R"(qa more=1 page=1: [{"id":"q1","question":"why"}])"}},
        {"chat entries only: only the chat list; entries without more say NO",
         true,
         4,
         {"chat more=0 page=4: cy@5=only chat"}},
        {"the last chat entry decides more", true, 5, {"chat more=1 page=5: di@6=last"}},
    };
    auto p = open(item("r2", "missing"), true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = heard.count();
        qvRunOnMain([&] {
            if (row.qa) {
                p->getQaListWithPageIndex(row.page);
            } else {
                // At index 0, both lists draw 404s, so two failure lines come before the page
                // under test.
                p->getChatAndQalistAction(); // warms nothing: index 0 pages are 404s
            }
        });
        if (!row.qa) {
            ASSERT_TRUE(waitEvents(before + 2)); // both index-0 requests fail
            qvRunOnMain([&] { p->getChatListWithPageIndex(row.page); });
            ASSERT_TRUE(waitEvents(before + 3));
        } else {
            ASSERT_TRUE(waitEvents(before + row.heard.size()));
        }
        settle();
        auto all = heard.all();
        // Only the tail added by this row is compared, so earlier rows' lines do not matter.
        std::vector<std::string> got(all.end() - static_cast<long>(row.heard.size()), all.end());
        EXPECT_EQ(got, row.heard);
    }
}

// Pages 2 and 3 are both 500s. When page 2's answer comes back, the current body is page 3's, so
// only page 3's failure is heard. Both POSTs still reach the peer.
TEST_F(VodPlayerHistoryTest, AFailureForAPageNoLongerAskedIsNotReported) {
    auto p = open(item("r3", "missing"), true);
    qvRunOnMain([&] {
        p->getQaListWithPageIndex(2);
        p->getQaListWithPageIndex(3);
    });
    ASSERT_TRUE(waitEvents(1));
    settle();
    EXPECT_EQ(heard.all(), std::vector<std::string>{"qa failed 3"});
    EXPECT_EQ(requests().size(), 2u);
}

// Each multi-instance player GETs its own chat file. Its stored URL is not affected by the
// user-defaults value written after opening.
TEST_F(VodPlayerHistoryTest, TwoMultiInstancePlayersFetchTheirOwnChatFiles) {
    auto a = open(item("ra", "a"), true, true);
    auto b = open(item("rb", "b"), true, true);
    // A later writer of the process-wide address changes neither.
    os::UserDefaults::standard().setString("http://127.0.0.1:1/elsewhere/chat.xml", "quorvaneChatXML");
    qvRunOnMain([&] { a->getChatListWithPageIndex(1); });
    ASSERT_TRUE(waitEvents(2));
    qvRunOnMain([&] { b->getChatListWithPageIndex(1); });
    ASSERT_TRUE(waitEvents(4));
    const auto all = heard.all();
    EXPECT_EQ(all[0], "chat more=0 page=1: A@0=from a");
    EXPECT_EQ(all[2], "chat more=0 page=1: B@0=from b");
}

// Two nginx proxies to the peer, signed by different CAs. Only the trusted CA's certificate is
// placed in the resources directory under the given name. The trusted proxy should return the Q&A
// page, and the other should produce exactly one failure line.
TEST_F(VodPlayerHistoryTest, HttpsPassesOnlyForTheTrustedCA) {
    qvtest::TestCertificates trusted, other;
    std::filesystem::create_directories(m_dir + "/ca");
    std::filesystem::create_directories(m_dir + "/other");
    std::filesystem::create_directories(m_dir + "/res");
    ASSERT_TRUE(qvtest::MakeTestCertificates(m_dir + "/ca", trusted));
    ASSERT_TRUE(qvtest::MakeTestCertificates(m_dir + "/other", other));
    std::filesystem::copy_file(trusted.caPem, m_dir + "/res/RapidSSL SHA256 CA - G3.cer");
    os::paths::setResourcesDirectory(m_dir + "/res");
    const std::string proxy =
        "location /clientapi/ { proxy_pass http://127.0.0.1:" + std::to_string(m_port) + "; }\n";
    qvtest::NginxPeer good, bad;
    ASSERT_TRUE(good.Start(proxy, &trusted));
    ASSERT_TRUE(bad.Start(proxy, &other));
    // With http mode off, requestEx takes the URLSession path and the scheme becomes https.
    VodGlobaleConfig::sharedInstance().httpMode = false;
    struct Row {
        qvtest::NginxPeer* peer;
        const char* heard;
    };
    for (const Row& row :
         {Row{&good, R"(qa more=1 page=1: [{"id":"q1","question":"why"}])"}, Row{&bad, "qa failed 1"}}) {
        auto it = item("t1", "missing");
        // historyRequest adds the scheme itself, so the domain keeps only host and port.
        it->mDomain = row.peer->TlsUrl("").substr(std::string("https://").size());
        std::shared_ptr<VodPlayer> p;
        const size_t before = heard.count();
        qvRunOnMain([&] {
            p = VodPlayer::init();
            p->delegate = heard.delegate;
            p->playItem = it;
            p->getQaListWithPageIndex(1);
        });
        m_players.push_back(p);
        ASSERT_TRUE(waitEvents(before + 1));
        settle();
        EXPECT_EQ(heard.all().back(), row.heard);
        EXPECT_EQ(heard.count(), before + 1);
    }
    os::paths::setResourcesDirectory("");
}

} // namespace vod_player_history_test
