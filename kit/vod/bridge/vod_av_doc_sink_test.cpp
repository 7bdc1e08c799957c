// The recorded player's sink adapter with the real main run loop and
// heartbeat thread: the core's callbacks are made on the heartbeat thread, as
// the core makes them, and the delegate's messages are checked for their
// values and the thread they arrive on.
#include "kit/vod/bridge/vod_av_doc_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "kit/live/log_report_net.h"
#include "os/run_loop.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"
#include "testing/site_emulator.h"

#pragma GCC visibility push(hidden)
#include "core/play/live_types.h"
#include "core/vod/offline_player.h"
#pragma GCC visibility pop

// The test's own types hold the core's hidden interface.
#pragma GCC visibility push(hidden)
namespace vod_av_doc_sink_test {

// Where a delegate message ran.
std::string threadName(std::thread::id heartbeat) {
    // The main run loop is checked first. Any thread that is neither main nor the heartbeat, such
    // as the chat queue's, reads as "other".
    if (os::RunLoop::main().isCurrent()) {
        return "main";
    }
    return std::this_thread::get_id() == heartbeat ? "heartbeat" : "other";
}

// A delegate that answers everything and notes each message with its thread.
struct Recorder {
    explicit Recorder(std::thread::id heartbeat) : heartbeat(heartbeat) {
        auto& d = *delegate;
        // This takes the lock because chat messages arrive on the chat queue's thread while the
        // others arrive on main, and both append to events.
        auto note = [this](std::string event) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event) + " @" + threadName(this->heartbeat));
        };
        d.OnInit = [=](int32_t result, bool video, uint32_t length, const nlohmann::json& docs, int32_t n) {
            note("OnInit " + std::to_string(result) + " " + std::to_string(video) + " " +
                 std::to_string(length) + " " + docs.dump() + " " + std::to_string(n));
        };
        d.onDocIndex = [=](const nlohmann::json& docs, int32_t n) {
            note("onDocIndex " + docs.dump() + " " + std::to_string(n));
        };
        d.onVideoBegin = [=] { note("onVideoBegin"); };
        d.onAudio = [=](uint32_t time, const QVVodData& data, uint32_t len, uint16_t level) {
            note("onAudio " + std::to_string(time) + " " + std::string(data->begin(), data->end()) + " " +
                 std::to_string(len) + " " + std::to_string(level));
        };
        d.onVideoParam = [=](uint32_t ts, uint32_t h, uint32_t w, bool real) {
            note("onVideoParam " + std::to_string(ts) + " " + std::to_string(h) + " " + std::to_string(w) +
                 " " + std::to_string(real));
        };
        d.onPageStrAnimations = [=](uint32_t ts, const QVVodData& data, uint32_t len, uint32_t w, uint32_t h,
                                    const std::string& animations) {
            note("onPageStrAnimations " + std::to_string(ts) + " " + std::string(data->begin(), data->end()) +
                 " " + std::to_string(len) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                 animations);
        };
        d.vodDrawAnno = [=](const std::string& xml) { note("vodDrawAnno " + xml); };
        d.onVodReceiveBroadcastMessage = [=](const std::vector<std::shared_ptr<QVVodBroadcastMessage>>& all) {
            std::string line = "broadcast " + std::to_string(all.size());
            for (const auto& m : all) {
                line += " [" + m->senderName + "|" + m->text + "|" + std::to_string(m->sendTime) + "|" +
                        std::to_string(m->playTime) + "]";
            }
            note(line);
        };
        d.onVodLayoutSet = [=](uint32_t ts, int32_t type) {
            note("onVodLayoutSet " + std::to_string(ts) + " " + std::to_string(type));
        };
        d.onRecordInfo = [=](const std::shared_ptr<QVRecordInfo>& info) {
            note("onRecordInfo " + info->startTime + "|" + info->duration + "|" + info->storage);
        };
        d.OnChat = [=](const std::vector<std::shared_ptr<VodChatInfo>>& chats) {
            note("OnChat " + std::to_string(chats.size()) + " " + chats.at(0)->text);
        };
        d.OnCensorship = [=](const nlohmann::json& censor) { note("OnCensorship " + censor.dump()); };
        d.OnPagePngFile = [=](const std::string& path) { note("OnPagePngFile " + path); };
        d.onStop = [=] { note("onStop"); };
        d.OnGetAudioQueueLen = [=] {
            note("OnGetAudioQueueLen");
            // A nonzero answer, so the test can tell a real reply from the 0 given when no
            // delegate answers.
            return 7;
        };
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Empties the list, so each await sees only messages that arrived since the last one.
        return std::exchange(events, {});
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    // Serves the main loop until n messages have arrived.
    std::vector<std::string> await(size_t n) {
        // EXPECT rather than ASSERT: on a timeout, what did arrive is still returned, and the
        // caller's comparison shows what is missing.
        EXPECT_TRUE(qvServeMainUntil([&] { return count() >= n; })) << count() << " of " << n;
        return take();
    }

    std::thread::id heartbeat;
    // The sink holds this only weakly, so resetting it, as the delegate-gone test does, makes
    // every later message drop.
    std::shared_ptr<VodAVDocSinkDelegate> delegate = std::make_shared<VodAVDocSinkDelegate>();
    std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

class VodAVDocSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        heartbeat = qvHeartbeatThreadID();
        recorder = std::make_unique<Recorder>(heartbeat);
        // The sink is created and its delegate set on the heartbeat thread, as the bridge does it.
        qvRunOnHeartbeat([&] {
            sink = VodAVDocSink::create();
            sink->setDelegate(recorder->delegate);
        });
    }
    void TearDown() override {
        qvRunOnHeartbeat([&] { sink->destroy(); });
        // Posts still queued hold the owner; let them run out.
        qvServeMainUntil([] { return true; });
    }
    // Calls the adapter on the heartbeat thread, as the core does.
    void core(const std::function<void(IOfflinePlayerSink&)>& call) {
        // The callers read values set inside call right after core returns, so they rely on the
        // block having finished by then.
        qvRunOnHeartbeat([&] { call(*sink->psink()); });
    }

    std::thread::id heartbeat;
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<VodAVDocSink> sink;
};

// OnGetAudioQueueLen is listed first although it is called last: it answers synchronously on the
// heartbeat thread, while every other message is still waiting in the main queue.
TEST_F(VodAVDocSinkTest, CallbacksArriveConvertedInOrderOnTheirThreads) {
    int answer = 0;
    core([&](IOfflinePlayerSink& s) {
        s.OnInit(0, true, 8000, nullptr, 0, true);
        CDocumentPageInfo docs[2];
        docs[0].SetDocName("第一");
        docs[0].m_dwPageCount = 2;
        docs[0].m_pPages = new CPageTitleInfo[2];
        docs[0].m_pPages[0].m_dwTimeStamp = 1000;
        docs[0].m_pPages[0].SetTitle("p1");
        // The largest 32-bit value, which checks that the timestamp reaches the JSON unsigned and
        // unnarrowed.
        docs[0].m_pPages[1].m_dwTimeStamp = 4294967295u;
        docs[0].m_pPages[1].SetTitle("p2");
        // Document B has no pages set, so it is expected as "pages":[].
        docs[1].SetDocName("B");
        s.OnDocIndex(docs, 2);
        s.OnVideoBegin();
        // The core's buffer is reused after the call: the delegate sees a copy.
        unsigned char pcm[] = "abcd";
        s.OnAudio(40, pcm, 4, 9);
        // This overwrites the core's buffer after the call, yet "abcd" is still expected, which
        // shows the adapter made its copy during the call.
        std::memset(pcm, 'x', 4);
        s.OnVideoParam(40, 64, 96, true);
        const unsigned char path[] = "/p/1.png";
        s.OnPage(1, path, 8, 96, 64); // this delegate answers only the form with animations
        s.OnPage(2, path, 8, 96, 64, "/p/1.xml");
        s.OnAnnotaion(5, "\v<anno a=\"1\">\vx\t y\v</anno>\n");
        s.OnLayoutSet(3, 2);
        CRecordInfo info;
        info.m_strStartTime = "2014-05-01 10:00:00";
        info.m_strDuration = "8";
        info.m_strStorage = "\xff\xfe";
        s.OnRecordInfo(info);
        s.OnPagePngFile("/cache/页.png");
        s.OnStop();
        answer = s.OnGetAudioQueueLen();
    });
    // 7 is the recorder's reply, which shows the call was answered synchronously rather than
    // posted.
    EXPECT_EQ(answer, 7);
    const std::vector<std::string> expected = {
        "OnGetAudioQueueLen @heartbeat",
        "OnInit 0 1 8000 [] 0 @main",
        R"(onDocIndex [{"docName":"第一","pages":[{"timestamp":1000,"title":"p1"},{"timestamp":4294967295,"title":"p2"}]},)"
        R"({"docName":"B","pages":[]}] 2 @main)",
        "onVideoBegin @main",
        "onAudio 40 abcd 4 9 @main",
        "onVideoParam 40 64 96 1 @main",
        "onPageStrAnimations 2 /p/1.png 8 96x64 /p/1.xml @main",
        "vodDrawAnno <anno a=\"1\">x\t y</anno>\n @main",
        "onVodLayoutSet 3 2 @main",
        "onRecordInfo 2014-05-01 10:00:00|8| @main",
        "OnPagePngFile /cache/页.png @main",
        "onStop @main",
    };
    EXPECT_EQ(recorder->await(expected.size()), expected);
}

// The expected play times show the broadcast timestamp in seconds becoming milliseconds, with the
// fraction cut: 12.3456 gives 12345, and 2 gives 2000. Empty <ems> elements are left out of an
// array, while a lone empty one posts nothing.
TEST_F(VodAVDocSinkTest, BroadcastsBecomeMessagesWithTheBroadcastsPlayTime) {
    const struct {
        const char* name;
        const char* xml;
        const char* expected; // "" for no post
    } cases[] = {
        {"ems as a dictionary",
         R"(<module name="broadcast"><broadcast timestamp="12.3456"><ems sender="Ann" time="1400000000123">hi</ems></broadcast></module>)",
         "broadcast 1 [Ann|hi|1400000000123|12345]"},
        {"an array of three, one empty",
         R"(<module><broadcast timestamp="2"><ems sender="A" time="1">a</ems><ems/><ems sender="C" time="3">c</ems></broadcast></module>)",
         "broadcast 2 [A|a|1|2000] [C|c|3|2000]"},
        {"an array of empty elements",
         R"(<module><broadcast timestamp="2"><ems/><ems/></broadcast></module>)", "broadcast 0"},
        {"a single empty ems", R"(<module><broadcast timestamp="2"><ems/></broadcast></module>)", ""},
        {"no broadcast", R"(<module><other/></module>)", ""},
        {"not XML", "<module><broadcast", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core([&](IOfflinePlayerSink& s) {
            s.OnBroadCast(c.xml);
            s.OnStop(); // a marker: everything before it has been posted
        });
        std::vector<std::string> expected;
        if (*c.expected) {
            expected.push_back(std::string(c.expected) + " @main");
        }
        expected.push_back("onStop @main");
        // A case that posts nothing waits only for the onStop marker, so a stray broadcast would
        // show up as an extra line.
        EXPECT_EQ(recorder->await(expected.size()), expected);
    }
}

// Four chats go in, and three messages come out in order on the chat queue's thread; the malformed
// third chat yields nothing and does not hold up the fourth.
TEST_F(VodAVDocSinkTest, ChatIsParsedOffTheMainThreadInArrivalOrder) {
    core([&](IOfflinePlayerSink& s) {
        s.OnChat(R"(<chat timestamp="3"><ems sender="A" senderId="1" id="c1">first</ems></chat>)");
        s.OnChat(R"(<root><chatcensor id="c1" type="1" timestamp="4"/></root>)");
        s.OnChat("<chat><ems>broken");
        s.OnChat(R"(<chat timestamp="5"><ems id="c2">second</ems></chat>)");
    });
    const std::vector<std::string> expected = {
        "OnChat 1 first @other",
        R"(OnCensorship {"id":"c1","timestamp":0.0,"type":"1"} @other)",
        "OnChat 1 second @other",
    };
    EXPECT_EQ(recorder->await(expected.size()), expected);
}

TEST_F(VodAVDocSinkTest, WithTheDelegateGoneEveryMessageIsDroppedAndTheQueueLengthIsZero) {
    int answer = -1;
    core([&](IOfflinePlayerSink& s) {
        // This block is posted while the delegate lives but runs after the reset below, so it
        // checks that blocks read the delegate when they run, not when they are posted.
        s.OnStop(); // posted while the delegate lives, run after it is gone
        recorder->delegate.reset();
        s.OnVideoParam(1, 2, 3, false);
        s.OnChat(R"(<chat timestamp="3"><ems id="c1">x</ems></chat>)");
        answer = s.OnGetAudioQueueLen();
    });
    EXPECT_EQ(answer, 0);
    // Let every post and the chat parse run out.
    qvRunOnHeartbeat([&] { sink->destroy(); });
    bool drained = false;
    // Serving main until this later post has run lets the earlier main posts run first. The sleep
    // then gives the chat queue's thread time to finish its parse before the empty list is
    // checked.
    os::RunLoop::main().post([&] { drained = true; });
    ASSERT_TRUE(qvServeMainUntil([&] { return drained; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->take(), std::vector<std::string>{});
}

// destroy() is called inside the same heartbeat block, after OnStop has been posted. The message
// still arrives because the block holds the owner.
TEST_F(VodAVDocSinkTest, PostsQueuedBeforeDestroyStillReachTheDelegate) {
    core([&](IOfflinePlayerSink& s) {
        s.OnStop();
        sink->destroy();
    });
    EXPECT_EQ(sink->psink(), nullptr);
    EXPECT_EQ(recorder->await(1), std::vector<std::string>{"onStop @main"});
}

TEST_F(VodAVDocSinkTest, TrackingEventsGoToTheReportServiceAtOnce) {
    qvtest::SiteEmulator site;
    // The report service is emulated locally; without it, the test is skipped rather than failed.
    if (!site.Start()) {
        GTEST_SKIP() << "php missing";
    }
    const std::string event = R"({"type":"onPlay","vodId":"v1","currentTime":0})";
    core([&](IOfflinePlayerSink& s) { s.OnReportDataTracking(site.Url("/tracking"), event); });
    // The post's answer is handled on the shared URL session's main queue.
    ASSERT_TRUE(qvServeMainUntil([&] { return !site.Requests("/tracking").empty(); }));
    const auto requests = site.Requests("/tracking");
    // The body must arrive exactly as given, and no delegate message may be noted, since tracking
    // bypasses the delegate.
    EXPECT_EQ(site.Body(requests.at(0)), event);
    EXPECT_TRUE(site.JqAccepts(requests.at(0), R"(.type == "onPlay" and .vodId == "v1")"));
    EXPECT_EQ(recorder->take(), std::vector<std::string>{});
}

} // namespace vod_av_doc_sink_test
#pragma GCC visibility pop
