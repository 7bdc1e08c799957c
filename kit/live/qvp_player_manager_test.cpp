/*
 * Runs the player manager end to end against a local site emulator and fake core players.
 * Parameter checks, config.json, the login and the balancer ping lead to a player made through the
 * bridge, and core sink events must reach the delegate in the core's order. The fixture helpers
 * share three logs: the emulator's requests (Paths), the fake players' calls (PlayerCalls) and the
 * delegate's entries (m_delegate.calls). Most phases clear the delegate list first and compare
 * joined strings. Manager calls go through qvRunOnMain, and results are awaited by serving the
 * main loop, because several reports arrive after the call that caused them.
 */
#include "kit/live/qvp_player_manager_test_util.h"

namespace {

// Counts calls made through the hook installed with QVPSetHistoryStoreDeleteFile. It is reset to
// zero just before the one case that reads it.
int g_historyDeletes = 0;
// A plain function taking nothing, so its address can be passed as the hook; it only counts.
void CountHistoryDelete() {
    ++g_historyDeletes;
}

// Each spoiled parameter must make joinWithParam return false, with no delegate entry during the
// call. The history database file must already be gone, and the case's code must arrive later as
// three delegate entries: plain, with nil, and with nil and 0.
TEST_F(QVPPlayerManagerTest, FailedChecksReportLaterAndTheHistoryFileIsGoneFirst) {
    MakeManager();
    // The history file the failed join must delete. It is rewritten before every case, so each
    // case proves its own deletion.
    const std::string db = os::paths::documentsDirectory() + "/quorvane.db";
    // The name labels failures. The spoil function removes one required field from an otherwise
    // valid Param(). The result is the code expected in all three reports.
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
        // The documents directory may not exist in a fresh data home, so it is created before the
        // file is written into it.
        ASSERT_TRUE(os::paths::createDirectories(os::paths::documentsDirectory()));
        std::ofstream(db) << "history";
        // The empty-calls check inside the same main-thread block shows the report is not
        // delivered while joinWithParam runs.
        qvRunOnMain([&] {
            auto param = Param();
            c.spoil(*param);
            EXPECT_FALSE(m_manager->joinWithParam(param)) << c.name;
            EXPECT_TRUE(m_delegate.calls.empty()) << c.name << ": reported inside the call";
        });
        // Checked before WaitForCalls serves the loop for the reports, so the deletion does not
        // depend on them.
        EXPECT_FALSE(os::paths::fileExists(db)) << c.name;
        // A case that reports fewer than three entries fails here instead of comparing a partial
        // string.
        ASSERT_TRUE(WaitForCalls(3)) << c.name;
        const std::string r = std::to_string(c.result);
        // For the nick name case, r is "31" and the expected string is "join 31|join 31 nil|join
        // 31 nil 0".
        EXPECT_EQ(m_delegate.joined(), "join " + r + "|join " + r + " nil|join " + r + " nil 0") << c.name;
    }
    // No case reached the emulator: every failed check stops the road before config.json or the
    // login.
    EXPECT_TRUE(Paths().empty());

    // With a history store loaded, the store deletes its own file.
    g_historyDeletes = 0;
    // While the hook is set, one failed join must call it exactly once.
    QVPSetHistoryStoreDeleteFile(&CountHistoryDelete);
    qvRunOnMain([&] {
        auto param = Param();
        param->nickName.clear();
        m_manager->joinWithParam(param);
    });
    // The hook is cleared before checking, so later tests do not count into this global.
    QVPSetHistoryStoreDeleteFile(nullptr);
    EXPECT_EQ(g_historyDeletes, 1);
}

// Each config.json body is served at the same path and read for a given domain. The resulting IDC
// config shows whether line switching and log upload apply, and which waiting values hold; bodies
// that are not usable objects leave 60 and 60.
TEST_F(QVPPlayerManagerTest, ConfigJsonSetsLineSwitchingAndLogUploadForTheJoinDomain) {
    MakeManager();
    // The emulator's port is spliced into the netSelection entries so they name the same host and
    // port as the join domain.
    const std::string port = std::to_string(s_site->Port());
    struct Case {
        // The body to serve, the domain to request it for, and the expected switching flag, upload
        // flag and two waiting values.
        std::string body;
        std::string domain;
        bool autoChange, uploadLog;
        int64_t waitingTimes, waitingNumber;
    } cases[] = {
        {"<html>error</html>", m_domain, false, false, 60, 60},
        {"[1,2]", m_domain, false, false, 60, 60},
        {R"({"waitingTimes":"15","waitingNumber":7,"netSelection":["127.0.0.1:)" + port + R"(:log"]})",
         m_domain, false, true, 15, 7},
        {R"({"waitingTimes":0,"waitingNumber":-3,"netSelection":["x:log","127.0.0.1:)" + port +
             R"(:log&&preferred"]})",
         m_domain, true, true, 60, 60},
        // Two pieces are a domain and a mode: the port is not compared.
        {R"({"netSelection":["127.0.0.1:log"]})", m_domain, false, false, 60, 60},
        // Another letter case and no mode: preferred.
        {R"({"netSelection":["LocalHost:)" + port + R"(:"]})", "localhost:" + port, true, false, 60, 60},
        {R"({"netSelection":["127.0.0.1:)" + port + R"(:other"]})", m_domain, false, false, 60, 60},
    };
    // Traced: the third body gives waitingTimes as the string "15" and still yields 15; its entry
    // ends in ":log", so upload is on and switching off. The fourth body's 0 and -3 fall back to
    // 60, the "x:log" entry is skipped, and "log&&preferred" on the matching entry turns both
    // flags on.
    for (const auto& c : cases) {
        // The emulator's answer for the path is replaced before each case's request.
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", 200, c.body, "application/json");
        bool done = false;
        // The completion only sets done. The values are read afterwards from autoChangeIDCConfig,
        // so the config must be stored before the completion runs.
        qvRunOnMain([&] { m_manager->requestConfigJsonWithDomain(c.domain, [&] { done = true; }); });
        // Failures are labeled with the served body, since the cases have no names.
        ASSERT_TRUE(qvServeMainUntil([&] { return done; })) << c.body;
        const auto& config = *m_manager->autoChangeIDCConfig();
        EXPECT_EQ(config.enableAutoChangeIDC(), c.autoChange) << c.body;
        EXPECT_EQ(config.enableUploadLog(), c.uploadLog) << c.body;
        EXPECT_EQ(config.waitingTimes(), c.waitingTimes) << c.body;
        EXPECT_EQ(config.waitingNumber(), c.waitingNumber) << c.body;
    }
}

// EnumDvToPlayer turns login failure codes into join codes. A login refused through the whole road
// reports the mapped code and creates no player.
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
    // joinWithParam returns true because the parameter checks pass; the failure comes later, from
    // the login answer.
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_EQ(m_delegate.joined(), "join 21|join 21 nil|join 21 nil 0");
    // An empty player log: the road stops before the bridge creates any player.
    EXPECT_EQ(PlayerCalls(), "");
}

// Leaving right after a join that passed its checks lets the config.json request go out but ends
// the road there: no login request follows and the delegate hears nothing.
TEST_F(QVPPlayerManagerTest, LeaveDuringConfigJsonStopsTheRoadQuietly) {
    AnswerSite(LoginAnswer());
    MakeManager();
    qvRunOnMain([&] {
        EXPECT_TRUE(m_manager->joinWithParam(Param()));
        m_manager->leave();
    });
    // Waits until the emulator has seen config.json, so the leave happened while that request was
    // in flight.
    ASSERT_TRUE(s_site->WaitForRequests("/webcast/static/sdk/js/config.json", 1));
    // Serves the main loop for 300 ms with a predicate that never holds, giving a login request
    // time to appear if the road went on.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/webcast/static/sdk/js/config.json"});
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

// JoinThroughTheCore performs a whole join. The test then checks requests and parameters, core
// events turned into delegate entries and manager state, chat and calls turned into player
// operations, and finally leave and invalidate.
TEST_F(QVPPlayerManagerTest, JoinRoadReachesTheCoreAndEventsReachTheDelegateOnTheMainThread) {
    JoinThroughTheCore();
    // The road's order: config.json, then the login, then the balancer ping.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/webcast/static/sdk/js/config.json",
                                                 "/webcast/site/loginInfoEnhanced", "/albcmd/ping"}));
    const auto login = s_site->Requests("/webcast/site/loginInfoEnhanced");
    ASSERT_FALSE(login.empty());
    // The login post carries the join parameter's nick name.
    EXPECT_EQ(login.back()["post"].value("nickName", std::string()), "Ann");
    // The player's Join receives the webcast id and subject.
    EXPECT_NE(PlayerCalls().find("Join w-1 SubjectOne 0 0 0"), std::string::npos) << PlayerCalls();
    // The login answer's fields were reported in this order during the join.
    EXPECT_EQ(m_joinCalls, "subject SubjectOne|webaccess w-1|privateChat 1|cdn 0 ");
    EXPECT_EQ(m_manager->currentIdcKey(), "idc1");
    ASSERT_EQ(m_manager->IDCArray().size(), 2u);
    EXPECT_EQ(m_manager->IDCArray()[1].idcName, "Two");
    // The balancer address in the live info is the join domain with an http scheme prefixed.
    EXPECT_EQ(m_manager->liveInfoDict().value("quorvane.param.albaddress", std::string()),
              "http://" + m_domain);
    // Kept so the folder's removal can be checked after invalidate.
    const std::string cache = m_manager->cacheDirectory();
    EXPECT_NE(cache.find("QuorvaneCaches/"), std::string::npos);
    // The last four characters: "-w-1" for webcast id w-1.
    EXPECT_EQ(cache.substr(cache.size() - 4), "-w-1") << "a webcast id names the multi-instance folder";
    EXPECT_TRUE(std::filesystem::is_directory(cache));

    m_delegate.calls.clear();
    // A join answer of 6 on line idc2 sets both the first join line and the current line, and adds
    // one user to the shared roster.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc2"); });
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_EQ(m_delegate.joined(), "join 6|join 6 idc2|join 6 idc2 0");
    EXPECT_EQ(m_manager->firstJoinIdcId(), "idc2");
    EXPECT_EQ(m_manager->currentIdcKey(), "idc2");
    EXPECT_EQ(QVUserManager::sharedInstance().users().size(), 1u);

    // Media, pages, lines and states, in the core's order.
    m_delegate.calls.clear();
    // Read back later through lastAudio. The buffer is zeroed as soon as OnAudio returns, so the
    // six bytes survive only if the manager copied them during the call.
    std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6};
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnAudio(100, pcm.data(), 6, 3);
        // The core reuses its buffer once the call returns.
        std::fill(pcm.begin(), pcm.end(), 0);
        const std::string frame = "RGBA";
        // Two frames: 320x240 flagged TRUE, then 0x0 flagged FALSE.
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
    // Traced: audio gives length 6 and 3. The delegate gets 320x240 as 240x320 and 0x0 as 5x7.
    // OnBuffer(TRUE) gives "buffer 1" and OnPublish(FALSE) gives "paused 1". An empty document
    // name closes the document and a named one switches.
    EXPECT_EQ(m_delegate.joined(),
              "audio 6 3|video 1 240x320|video 1 5x7|page 300 40000x480|cdn 1 cdnB cdnA cdnB|"
              "buffer 1|paused 1|docClose|docSwitch");
    EXPECT_EQ(m_delegate.lastAudio, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    {
        // The view's frames are written from another thread, so they are read under its mutex.
        std::lock_guard<std::mutex> lock(m_view->mutex);
        // The view gets each frame as passed: size, length, flag, timestamp and bytes.
        EXPECT_EQ(m_view->frames, (std::vector<std::string>{"320x240 4 1 200 RGBA", "0x0 4 0 201 RGBA"}));
    }
    // 40000 would not fit a 16-bit field; it must arrive unchanged.
    EXPECT_EQ(m_manager->swfPageData()->pageWidth, 40000) << "the page size is kept whole";
    EXPECT_EQ(m_manager->swfPageData()->filePath, "/tmp/page.png");
    // OnUseCdn(TRUE) with lines cdnA and cdnB sets the flag and keeps the list in its given order.
    EXPECT_TRUE(m_manager->isUsingCDN());
    EXPECT_EQ(m_manager->usingCDNList(), (std::vector<std::string>{"cdnA", "cdnB"}));
    EXPECT_EQ(m_manager->playerTypeValue(), 3);
    // OnPublish(FALSE) leaves live play off.
    EXPECT_FALSE(m_manager->livePlayStatus());

    // Chat and calls reach the player as the core's operations.
    qvRunOnMain([&] {
        QVPChatMessage plain;
        plain.text = "hi";
        plain.msgID = "m1";
        // Plain text goes to the core with the text, a default SPAN wrapping it, and the message
        // id.
        EXPECT_TRUE(m_manager->chatWithAll(plain));
        QVPChatMessage span = plain;
        span.text = "<span style=x>hi</SPAN>";
        span.msgID = "m2";
        // Text that already starts with a span is sent as is, with an empty second field.
        EXPECT_TRUE(m_manager->chatWithAll(span));
        QVPChatMessage noID = plain;
        noID.msgID.clear();
        // A public chat needs both a message id and text; either one empty refuses it.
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
    // Expected ChatToAll arguments: the text, the wrapped rich text and the message id, joined by
    // commas.
    const std::string wrapped =
        "ChatToAll hi,<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; FONT-STYLE: normal\">hi</SPAN>,m1";
    EXPECT_NE(calls.find(wrapped), std::string::npos) << calls;
    EXPECT_NE(calls.find("ChatToAll <span style=x>hi</SPAN>,,m2"), std::string::npos) << calls;
    EXPECT_NE(
        calls.find(
            "Chat ,<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; FONT-STYLE: normal\"></SPAN>,m1,77"),
        std::string::npos)
        << calls;
    // Only the question's text reaches the core, not its id. enableAudio(false) becomes CloseAudio
    // 1.
    EXPECT_NE(calls.find("Question why?|CloseAudio 1"), std::string::npos) << calls;

    // Leave: the player leaves, the roster empties, the PCM player goes.
    m_delegate.calls.clear();
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->leave()); });
    EXPECT_NE(PlayerCalls().find("Leave 0"), std::string::npos);
    EXPECT_TRUE(QVUserManager::sharedInstance().users().empty());
    qvRunOnMain([&] {
        // After leave the volume change is refused and the volume reads 1.0.
        EXPECT_FALSE(m_manager->adjustSpeakerVolumeTo(0.5f));
        EXPECT_EQ(m_manager->currentSpeakerVolume(), 1.0f);
    });

    // Invalidate: the player is destroyed, the sink deleted (the pumping
    // stops) and the session's own cache folder removed.
    qvRunOnMain([&] { m_manager->invalidate(); });
    // An empty heartbeat task serves as a barrier for the work queued by invalidate.
    OnHeartbeat([] {});
    // The sink may be deleted after invalidate returns, so the loop is served until the bridge
    // reports no sink.
    EXPECT_TRUE(qvServeMainUntil([&] { return !QVPPlayerManagerFriend::bridge(*m_manager).hasRtmpSink(); }));
    EXPECT_NE(PlayerCalls().find("delete 0"), std::string::npos);
    // The session's folder, recorded before leaving, is gone.
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

// Reconnects reach the delegate, and after the ten ticks the camera and microphone invitations are
// reported closed and a reset is marked needed. A later join answer reports the devices that were
// open before the reconnect as closed, and sends HandleInvite for both to the core.
TEST_F(QVPPlayerManagerTest, ReconnectTimesOutAfterTenTicksAndTheNextJoinClosesTheDevices) {
    JoinThroughTheCore();
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnReconnecting();
        sink.OnReconnecting();
        sink.OnReconnecting();
    });
    ASSERT_TRUE(WaitForCalls(5));
    // Three reconnects give one pair of invite reports, camera (2) then microphone (1).
    EXPECT_EQ(m_delegate.joined(), "reconnect|reconnect|reconnect|invite 2 0|invite 1 0");
    EXPECT_TRUE(m_manager->livePlayerConfig()->isReconnectResetNeeded);

    // After the time-out another reconnect starts no timer.
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnReconnecting(); });
    ASSERT_TRUE(WaitForCalls(1));
    // 150 ms is given for a timer to fire; only the reconnect entry must be seen.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(m_delegate.joined(), "reconnect");

    m_delegate.calls.clear();
    // Both flags say microphone and camera were open before the reconnect, so the join must report
    // both closed.
    m_manager->livePlayerConfig()->isMicOpenBefreReconnect = true;
    m_manager->livePlayerConfig()->isCameraOpenBefreReconnect = true;
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(5));
    EXPECT_EQ(m_delegate.joined(), "join 6|join 6 idc1|join 6 idc1 0|micClosed|cameraClosed");
    EXPECT_FALSE(m_manager->livePlayerConfig()->isReconnectResetNeeded);
    // The join clears the reset and forgets the last invitation, leaving -1.
    EXPECT_EQ(m_manager->livePlayerConfig()->lastInviteType.load(), -1);
    // The core receives HandleInvite for type 1, then for type 2, both with 0.
    EXPECT_NE(PlayerCalls().find("HandleInvite 1 0|HandleInvite 2 0"), std::string::npos) << PlayerCalls();

    // A join answer within the ten ticks cancels the timer.
    m_delegate.calls.clear();
    // Reconnect and join back to back: the join cancels the timer, so no invite entries appear
    // within 150 ms.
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
    // A sentinel that any call of the hook overwrites with the roster size at that moment.
    size_t usersWhenHeard = 99;
    // Records the roster size when the delegate hears the leave.
    m_delegate.protocol->didSelfLeaveFor = [&](QVPPlayerManager&, int32_t reason) {
        usersWhenHeard = QVUserManager::sharedInstance().users().size();
        m_delegate.add("leave " + std::to_string(reason));
    };
    FromCore([](IRtmpPlayerSink& sink) { sink.OnLeave(7); });
    // The reason 7 passes through unchanged.
    EXPECT_TRUE(WaitForCalls(1));
    // The hook is removed before the locals it captures go out of scope.
    m_delegate.protocol->didSelfLeaveFor = nullptr;
    EXPECT_EQ(m_delegate.joined(), "leave 7");
    EXPECT_EQ(usersWhenHeard, 0u);
}

// A second joinWithServiceType on the bridge while a player exists makes the core leave before the
// new Join.
TEST_F(QVPPlayerManagerTest, RejoinOnTheSamePlayerLeavesBeforeJoiningWithTheNewSink) {
    JoinThroughTheCore();
    qvRunOnMain([&] {
        QVPPlayerManagerFriend::bridge(*m_manager)
            .joinWithServiceType(0, "w-1", "again", "", false, false, m_manager, nullptr);
    });
    // The facade pings again and joins a new player with the new sink.
    ASSERT_TRUE(qvServeMainUntil([&] { return PlayerCalls().find("Join w-1 again") != std::string::npos; }));
    const std::string calls = PlayerCalls();
    // rfind takes the last Leave, the one from this rejoin, and it must precede the new Join.
    const size_t leave = calls.rfind("Leave 0");
    ASSERT_NE(leave, std::string::npos) << calls;
    EXPECT_LT(leave, calls.find("Join w-1 again")) << calls;
    // The newest player holds the new sink; events through it arrive.
    m_delegate.calls.clear();
    // An event through the newest sink still yields the three join entries.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(3));
}

// A bridge made with no player answers a join with false and holds no sink. Its text filter passes
// the text through.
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
    // filtered is checked right after the call, so with no filter the completion runs before
    // filterText returns.
    bridge->filterText("words", [&](const std::string& t) { filtered = t; });
    EXPECT_EQ(filtered, "words");
}

// With a group list in the login answer, a join whose group code is not in it reports 30 after the
// login fields, and the player gets no Join. A code that matches ignoring case joins through
// DTJoin with the list's code and name.
TEST_F(QVPPlayerManagerTest, GroupedClassWithoutTheGroupReports30AndMakesNoJoinCall) {
    auto answer = LoginAnswer();
    // The string entry is not an object and is skipped.
    answer["starClazzList"] = {{{"groupCode", "G1"}, {"groupName", "One"}}, "skipped"};
    AnswerSite(answer);
    MakeManager();
    qvRunOnMain([&] {
        auto param = Param();
        param->groupCode = "g2";
        EXPECT_TRUE(m_manager->joinWithParam(param));
    });
    // Six entries: three login fields, then three join reports.
    ASSERT_TRUE(qvServeMainUntil([&] { return m_delegate.calls.size() >= 6; }));
    EXPECT_EQ(m_delegate.joined(),
              "subject SubjectOne|webaccess w-1|privateChat 1|join 30|join 30 nil|join 30 nil 0");
    // A heartbeat barrier, so a Join queued on the bridge would already show in the player log.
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
    // The join parameter said g1, yet DTJoin carries the list's spelling G1 and the name One.
    EXPECT_NE(PlayerCalls().find("DTJoin   w-1 SubjectOne 0 G1 One"), std::string::npos) << PlayerCalls();
}

// Failures after the parameter checks: joinWithParam returns true and each code arrives as three
// join reports.
TEST_F(QVPPlayerManagerTest, FailuresAfterTheChecksReachTheDelegateAsJoinResults) {
    // Started and then stopped, so its port refuses connections.
    qvtest::SiteEmulator stopped;
    ASSERT_TRUE(stopped.Start());
    stopped.Stop();
    // A relative folder name made unique by the process id.
    const std::string relativeHome = "qv-relative-home-" + std::to_string(getpid());
    auto noWebcast = LoginAnswer();
    // A login answer with no webcastId.
    noWebcast.erase("webcastId");
    struct Case {
        const char* name;
        std::string domain;
        nlohmann::json login;
        std::string home;
        int result;
    } cases[] = {
        {"the site does not answer", "127.0.0.1:" + std::to_string(stopped.Port()), LoginAnswer(), "", 25},
        // The core refuses a relative cache folder: no player.
        {"relative cache folder", m_domain, LoginAnswer(), relativeHome, 1},
        // The facade refuses a join without a session id.
        {"login without a webcast id", m_domain, noWebcast, "", 2},
    };
    MakeManager();
    for (const auto& c : cases) {
        m_delegate.calls.clear();
        AnswerSite(c.login);
        if (!c.home.empty()) {
            // Only the relative-folder case changes the data home; it is set back to m_home once
            // the reports arrive.
            os::paths::setDataHome(c.home);
        }
        qvRunOnMain([&] {
            auto param = Param();
            param->setDomain(c.domain);
            EXPECT_TRUE(m_manager->joinWithParam(param)) << c.name;
        });
        // Waits on joins(), the join reports alone, since other delegate entries may come before
        // them.
        ASSERT_TRUE(qvServeMainUntil([&] { return m_delegate.joins().size() >= 3; })) << c.name;
        os::paths::setDataHome(m_home);
        const std::string r = std::to_string(c.result);
        const auto joins = m_delegate.joins();
        EXPECT_EQ(std::vector<std::string>(joins.begin(), joins.begin() + 3),
                  (std::vector<std::string>{"join " + r, "join " + r + " nil", "join " + r + " nil 0"}))
            << c.name << ": " << m_delegate.joined();
        // Each case leaves before the next, so no road is still running when the next case starts.
        qvRunOnMain([&] { m_manager->leave(); });
    }
    // The relative folder is created under the working directory, so it is removed by the same
    // name.
    qvtest::RemoveTree(relativeHome);

    // A "config.json" that fails keeps the defaults and the login still runs.
    for (int status : {500, 404}) {
        AnswerSite(LoginAnswer());
        s_site->SetAnswer("/webcast/static/sdk/js/config.json", status, "oops", "text/plain");
        // Records the emulator's request count, so Paths() lists only this round's requests.
        m_seen = s_site->Requests().size();
        qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
        ASSERT_TRUE(qvServeMainUntil([&] { return Paths().size() >= 3; })) << status;
        EXPECT_EQ(Paths()[1], "/webcast/site/loginInfoEnhanced") << status;
        // The defaults hold: no switching, and waitingTimes 60.
        EXPECT_FALSE(m_manager->autoChangeIDCConfig()->enableAutoChangeIDC());
        EXPECT_EQ(m_manager->autoChangeIDCConfig()->waitingTimes(), 60);
        qvRunOnMain([&] { m_manager->leave(); });
    }
}

// The listener never accepts, so config.json hangs until its 5 s time-out. The leave has cancelled
// by then, so no login follows and the delegate hears nothing.
TEST_F(QVPPlayerManagerTest, LeaveWhileConfigJsonHangsSendsNoLoginAfterItsTimeOut) {
    qvtest::NonAcceptingListener silent;
    LogCapture log;
    MakeManager();
    qvRunOnMain([&] {
        auto param = Param();
        param->setDomain("127.0.0.1:" + std::to_string(silent.Port()));
        EXPECT_TRUE(m_manager->joinWithParam(param));
        m_manager->leave();
    });
    // The request gives up after its 5 s time-out; the road then stops.
    ASSERT_TRUE(qvServeMainUntil([&] { return log.Has("isCancel"); }));
    // Another 200 ms for a late login to be logged.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(log.Has("loginInfoEnhanced")) << "no login after the leave";
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

// A single-instance manager uses the fixed SimpleInst folder. A multi-instance one names its
// folder by room number and gets a new folder each time it prepares one.
TEST_F(QVPPlayerManagerTest, CacheFolderIsSharedByOneInstanceAndOwnedByEachOfMany) {
    auto single = QVPPlayerManagerFriend::makeSingle();
    QVPPlayerManagerFriend::prepareCacheDirectory(*single);
    EXPECT_EQ(single->cacheDirectory(), os::paths::cachesDirectory() + "/QuorvaneCaches/SimpleInst");
    auto multi = QVPMultiPlayerManager::create();
    auto param = Param();
    param->setRoomNumber("room-9");
    QVPPlayerManagerFriend::setJoinParam(*multi, param);
    QVPPlayerManagerFriend::prepareCacheDirectory(*multi);
    const std::string first = multi->cacheDirectory();
    // The last seven characters: "-room-9".
    EXPECT_EQ(first.substr(first.size() - 7), "-room-9");
    EXPECT_TRUE(std::filesystem::is_directory(first));
    QVPPlayerManagerFriend::prepareCacheDirectory(*multi);
    EXPECT_NE(multi->cacheDirectory(), first) << "each session of many has its own folder";
    // Both managers are released on the main thread.
    qvRunOnMain([&] {
        single.reset();
        multi.reset();
    });
}

// Commands queued on the bridge in one main-thread block reach the player in that order.
// pauseStreamStatus answers on the heartbeat thread and setCDNLine on the main thread.
TEST_F(QVPPlayerManagerTest, BridgeRunsABurstInOrderWithEachCompletionOnItsThread) {
    JoinThroughTheCore();
    std::thread::id heartbeat;
    // Records the heartbeat thread's id; a later OnHeartbeat replaces only the task, not the
    // thread.
    OnHeartbeat([&] { heartbeat = std::this_thread::get_id(); });
    auto& bridge = QVPPlayerManagerFriend::bridge(*m_manager);
    std::vector<std::string> answers; // main thread only
    std::atomic<bool> pausedOnHeartbeat{false};
    std::atomic<bool> pausedAnswered{false};
    // A commandResult of 0 makes the fake player's commands succeed. It is set on the heartbeat
    // thread, before the burst.
    OnHeartbeat([&] { m_players.commandResult = 0; });
    qvRunOnMain([&] {
        bridge.question("q", "one");
        bridge.handUp(true);
        bridge.closeVideo(true);
        bridge.pauseStreamStatus([&](bool) {
            pausedOnHeartbeat = std::this_thread::get_id() == heartbeat;
            pausedAnswered = true;
        });
        bridge.setCDNLine("0", [&](std::optional<int32_t> error, const std::string& text) {
            EXPECT_TRUE(os::RunLoop::main().isCurrent());
            answers.push_back(error ? std::to_string(*error) + " " + text : "ok");
        });
        bridge.changeUserName("Bea");
    });
    // Both answers must arrive: one from setCDNLine and the pause flag.
    ASSERT_TRUE(qvServeMainUntil([&] { return answers.size() == 1 && pausedAnswered; }));
    EXPECT_TRUE(pausedOnHeartbeat);
    const std::string calls = PlayerCalls();
    // Queued order is kept, even though two of the calls have completions and the others do not.
    EXPECT_NE(calls.find("Question one|HandUp|CloseVideo 1|SetCdnLine 0|ChangeUserName Bea"),
              std::string::npos)
        << calls;
    // A failing line change answers with the core's code.
    OnHeartbeat([&] { m_players.commandResult = 10009; });
    qvRunOnMain([&] {
        bridge.setCDNLine("2", [&](std::optional<int32_t> error, const std::string& text) {
            answers.push_back(error ? std::to_string(*error) + " " + text : "ok");
        });
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return answers.size() == 2; }));
    // Back to 0, so later commands in the fixture succeed.
    OnHeartbeat([&] { m_players.commandResult = 0; });
    // The first answer is "ok"; the second is the code, a space and the text.
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "10009 操作失败"}));
}

// A bridge with no player or filter: a join answers false, setCDNLine never calls back, destroy
// still calls its completion, and a NULL player is logged.
TEST_F(QVPPlayerManagerTest, BridgeWithoutObjectsLogsAndDestroysNothing) {
    LogCapture log;
    auto bridge = QVVelmora::create();
    std::optional<bool> accepted;
    std::optional<bool> created;
    std::atomic<bool> destroyed{false}; // set on the heartbeat thread
    qvRunOnMain([&] {
        bridge->joinWithServiceType(0, "conf", "name", "", false, false, {}, [&](bool ok) { accepted = ok; });
        bridge->setCDNLine("1",
                           [&](std::optional<int32_t>, const std::string&) { ADD_FAILURE() << "no player"; });
        bridge->destroyRtmpPlayer([&] { destroyed = true; });
        bridge->destroySensiviteTextFilter();
    });
    // destroyed is set on the heartbeat thread, so it is an atomic read from the main thread.
    ASSERT_TRUE(qvServeMainUntil([&] { return accepted.has_value() && destroyed; }));
    EXPECT_FALSE(*accepted);
    EXPECT_TRUE(log.Has("rtmpPlayer is NULL"));
    EXPECT_FALSE(bridge->hasRtmpSink());
    // A relative cache folder is refused by the core: the answer says so.
    qvRunOnMain([&] {
        // Sets up the offline environment, then asks for a player in a relative folder, which
        // makes the answer false.
        bridge->initOfflinePlayEnv(false, 0, 0, 0);
        bridge->createRtmpPlayer(1, 2, "n", "http://127.0.0.1:1", "relative/dir", "", false, true,
                                 [&](bool ok) { created = ok; });
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return created.has_value(); }));
    EXPECT_FALSE(*created);
    // The bridge is released on the main thread.
    qvRunOnMain([&] { bridge.reset(); });
}

// The first OnJoin's line is kept as the first join line even though its result 9 failed. The
// current line follows the latest answer.
TEST_F(QVPPlayerManagerTest, SinkKeepsTheFirstAnswersKeyAndTakesMediaFromAnyThread) {
    JoinThroughTheCore();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnJoin(9, "idcX");
        sink.OnJoin(6, "idc2");
    });
    ASSERT_TRUE(WaitForCalls(6));
    EXPECT_EQ(m_manager->firstJoinIdcId(), "idcX") << "the first answer's line, though it failed";
    EXPECT_EQ(m_manager->currentIdcKey(), "idc2");

    // Audio and video from an output thread of the core, the buffers freed as
    // soon as each call returns; then video without a view.
    m_delegate.calls.clear();
    IRtmpPlayerSink* sink = nullptr;
    // The sink pointer is read on the heartbeat thread, from the newest player.
    OnHeartbeat([&] { sink = m_players.alive.back()->m_sink; });
    // A separate thread stands in for the core's output thread. Each buffer is freed right after
    // its call, so the manager must copy it during the call.
    std::thread output([&] {
        auto pcm = std::make_unique<BYTE[]>(640);
        std::fill(pcm.get(), pcm.get() + 640, BYTE{7});
        sink->OnAudio(1, pcm.get(), 640, 9);
        pcm.reset();
        auto frame = std::make_unique<BYTE[]>(8);
        std::fill(frame.get(), frame.get() + 8, BYTE{'x'});
        sink->OnVideo(2, frame.get(), 8, 2, 1, FALSE);
        frame.reset();
        (void)sink->OnGetAudioQueueLen();
        (void)sink->OnGetAudioDataSize();
    });
    output.join();
    ASSERT_TRUE(WaitForCalls(2));
    // 640 bytes with 9; the delegate gets the 2x1 frame as 1x2.
    EXPECT_EQ(m_delegate.joined(), "audio 640 9|video 1 1x2");
    EXPECT_EQ(m_delegate.lastAudio, std::vector<uint8_t>(640, 7));
    {
        std::lock_guard<std::mutex> lock(m_view->mutex);
        ASSERT_FALSE(m_view->frames.empty());
        // The view's entry: 2x1, length 8, flag 0, timestamp 2, then the eight bytes.
        EXPECT_EQ(m_view->frames.back(), "2x1 8 0 2 xxxxxxxx");
    }
    m_delegate.calls.clear();
    // With no view, video still reaches the delegate.
    qvRunOnMain([&] { m_manager->setVideoView({}); });
    const std::string frame = "RGBA";
    FromCore([&](IRtmpPlayerSink& s) {
        s.OnVideo(3, reinterpret_cast<const BYTE*>(frame.data()), 4, 0, 0, FALSE);
        s.OnVideo(4, reinterpret_cast<const BYTE*>(frame.data()), 4, 4, 1, FALSE);
    });
    ASSERT_TRUE(WaitForCalls(2));
    // With no view, 0x0 gives 0x0 (the view case gave 5x7), and 4x1 gives 1x4.
    EXPECT_EQ(m_delegate.joined(), "video 1 0x0|video 1 1x4");
}

TEST_F(QVPPlayerManagerTest, AnnotationsAreDrawnOnTheirPageOnly) {
    JoinThroughTheCore();
    // Builds a type 5 command with one point and one end point; the argument is its id.
    auto annotation = [](int id) {
        return "<c><command type=\"5\" id=\"" + std::to_string(id) +
               "\" color=\"#000000,1\"><p>1,1</p><ep>5,5</ep></command></c>";
    };
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnPage(10, "/tmp/one.png", 640, 480, "");
        for (int i = 1; i <= 3; ++i) {
            sink.OnAnnotaion(10 + i, annotation(i).c_str());
        }
    });
    // One page and three annotations on it, each kept in the page's annosArray.
    ASSERT_TRUE(WaitForCalls(4));
    EXPECT_EQ(m_delegate.joined(), "page 10 640x480|anno 11|anno 12|anno 13");
    EXPECT_EQ(m_manager->swfPageData()->annosArray.size(), 3u);

    // An annotation parsed for a page that has been turned meanwhile is dropped.
    m_delegate.calls.clear();
    // The annotation comes before the page turn, yet it is dropped: page 21 is current by the time
    // it has been parsed.
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnAnnotaion(20, annotation(4).c_str());
        sink.OnPage(21, "/tmp/two.png", 640, 480, "");
    });
    ASSERT_TRUE(WaitForCalls(1));
    // 200 ms, so a late annotation entry would have shown.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m_delegate.joined(), "page 21 640x480");
    EXPECT_TRUE(m_manager->swfPageData()->annosArray.empty());
}

// Chat targets depend on the double-teacher parameters. Invitations reach the core as HandleInvite
// and clear the last invitation. The event handler gets the login params when set after the join,
// or on update once they exist.
TEST_F(QVPPlayerManagerTest, SessionCallsReachTheCoreWithTheirTargetsAndFlags) {
    JoinThroughTheCore();
    struct Case {
        const char* name;
        // Null means no double-teacher class.
        std::shared_ptr<QVDTJoinParams> dt;
        const char* target;
    } cases[] = {
        {"no double-teacher class", nullptr, ""},
        {"sub-class in its class",
         [] {
             auto dt = std::make_shared<QVDTJoinParams>();
             dt->dtStatus = 1;
             dt->subClassId = "sub";
             dt->groupCode = "G";
             return dt;
         }(),
         " to sub/G"},
        // The main room speaks to every sub-class, but still to its group.
        {"double-teacher status 0",
         [] {
             auto dt = std::make_shared<QVDTJoinParams>();
             dt->dtStatus = 0;
             dt->subClassId = "sub";
             dt->groupCode = "G";
             return dt;
         }(),
         " to /G"},
    };
    for (const auto& c : cases) {
        // The parameters are swapped in directly for each case.
        QVPPlayerManagerFriend::setDt(*m_manager, c.dt);
        qvRunOnMain([&] {
            QVPChatMessage m;
            m.text = "t";
            m.richText = "r";
            m.msgID = c.name;
            EXPECT_TRUE(m_manager->chatWithAll(m));
            EXPECT_TRUE(m_manager->chatWithUser(3, m));
        });
        const std::string calls = PlayerCalls();
        // Traced for the sub-class case: "ChatToAll t,r,sub-class in its class to sub/G|Chat
        // t,r,sub-class in its class,3"; the private chat never has a target.
        EXPECT_NE(
            calls.find("ChatToAll t,r," + std::string(c.name) + c.target + "|Chat t,r," + c.name + ",3"),
            std::string::npos)
            << c.name << ": " << calls;
    }
    // Cleared so the later checks run without double-teacher parameters.
    QVPPlayerManagerFriend::setDt(*m_manager, nullptr);
    EXPECT_EQ(m_manager->sendUserId(), 22) << "the public chat records the sender for the echo filter";

    // Invitations: 1 the microphone, 2 the camera, any other both; the last
    // invitation is forgotten.
    for (int64_t type : {1, 2, 0}) {
        // Preset, so the loop shows that acceptMediaInvitation clears both.
        m_manager->livePlayerConfig()->lastIsOpen.store(true);
        m_manager->livePlayerConfig()->lastInviteType.store(static_cast<int>(type));
        // The first argument is true for types 1 and 0, and false for 2.
        qvRunOnMain([&] { m_manager->acceptMediaInvitation(type != 2, type); });
        EXPECT_FALSE(m_manager->livePlayerConfig()->lastIsOpen.load());
        EXPECT_EQ(m_manager->livePlayerConfig()->lastInviteType.load(), -1);
    }
    // Types 1, 2 and 0 send HandleInvite with 1, 0 and 1 in turn.
    EXPECT_NE(PlayerCalls().find("HandleInvite 1 1|HandleInvite 2 0|HandleInvite 0 1"), std::string::npos)
        << PlayerCalls();

    // The event handler hears the login parameters whichever comes first.
    std::vector<std::shared_ptr<QVLoginParams>> heard;
    auto handler = std::make_shared<QVEventHandleProtocol>();
    handler->updateEventHandleParam = [&](const std::shared_ptr<QVLoginParams>& p) { heard.push_back(p); };
    auto joinedParams = m_manager->loginParams();
    ASSERT_TRUE(joinedParams) << "the join filled the login parameters";
    // Setting the handler after the join hands it the current login params at once.
    qvRunOnMain([&] { m_manager->setEventHandleProtocol(handler); });
    EXPECT_EQ(heard, std::vector<std::shared_ptr<QVLoginParams>>{joinedParams});
    heard.clear();
    auto fresh = QVPMultiPlayerManager::create();
    qvRunOnMain([&] {
        fresh->setEventHandleProtocol(handler);
        // A manager that has not joined has no login params, so setting the handler calls nothing.
        EXPECT_TRUE(heard.empty()) << "nothing before the join";
        auto later = std::make_shared<QVLoginParams>();
        QVPPlayerManagerFriend::setLoginParams(*fresh, later);
        // The update passes the params set just before.
        fresh->updateEventHandleParams();
        EXPECT_EQ(heard, std::vector<std::shared_ptr<QVLoginParams>>{later});
        // Released on the main thread.
        fresh.reset();
    });
}

// Leave clears the session's state but keeps the self user and the video view; only invalidate
// drops the self user.
TEST_F(QVPPlayerManagerTest, LeaveClearsTheSessionAndKeepsTheUserAndViews) {
    JoinThroughTheCore();
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(WaitForCalls(3));
    qvRunOnMain([&] {
        QVPChatMessage m;
        m.text = "t";
        m.msgID = "id";
        m_manager->chatWithAll(m);
        m_manager->livePlayerConfig()->isReconnectResetNeeded = true;
        m_manager->livePlayerConfig()->isMicOpenBefreReconnect = true;
        m_manager->setLivePlayStatus(true);
    });
    // Asserted first, so the false checks after leave show that leave removed them.
    ASSERT_TRUE(QVPPlayerManagerFriend::hasAudioHelper(*m_manager));
    ASSERT_EQ(QVUserManager::sharedInstance().users().size(), 1u);
    m_delegate.calls.clear();
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->leave()); });
    EXPECT_EQ(m_manager->loginParams(), nullptr);
    EXPECT_TRUE(m_manager->isCancel());
    EXPECT_FALSE(m_manager->livePlayStatus());
    EXPECT_FALSE(m_manager->livePlayerConfig()->isReconnectResetNeeded);
    EXPECT_FALSE(m_manager->livePlayerConfig()->isMicOpenBefreReconnect);
    EXPECT_FALSE(QVPPlayerManagerFriend::hasAudioHelper(*m_manager));
    EXPECT_TRUE(QVUserManager::sharedInstance().users().empty());
    EXPECT_EQ(m_manager->sendUserId(), 0);
    EXPECT_EQ(m_manager->swfPageData()->filePath, "") << "the page was cleared";
    EXPECT_NE(m_manager->selfUserInfo(), nullptr) << "the user stays until invalidate";
    EXPECT_NE(m_manager->videoView(), nullptr);
    const std::string calls = PlayerCalls();
    // Leave 0 is the last player call.
    EXPECT_EQ(calls.substr(calls.rfind('|') + 1), "Leave 0") << calls;
    qvRunOnMain([&] { m_manager->invalidate(); });
    // invalidate clears the self user.
    EXPECT_EQ(m_manager->selfUserInfo(), nullptr);
    EXPECT_TRUE(qvServeMainUntil([&] { return !QVPPlayerManagerFriend::bridge(*m_manager).hasRtmpSink(); }));
    EXPECT_TRUE(m_delegate.calls.empty()) << m_delegate.joined();
}

// Values holding XML special characters must give well-formed XML, and XPath must read back the
// original text.
TEST(QVPPlayerManagerVoteTest, VoteXmlIsWellFormedForXmllint) {
    if (qvtest::FindProgram("xmllint").empty()) {
        GTEST_SKIP() << "xmllint missing";
    }
    auto manager = QVPMultiPlayerManager::create();
    auto self = std::make_shared<QVPUserInfo>();
    self->userID = 5;
    // The user name holds <, & and quotes, to test escaping.
    self->userName = "<Ann & \"Bo\">";
    QVPPlayerManagerFriend::setSelf(*manager, self);
    QVPInvestigation vote;
    vote.siteID = "s'1";
    vote.configID = "c<2>";
    vote.ID = "v&3";
    auto single = std::make_shared<QVPInvestigationQuestion>();
    single->ID = "q\"1";
    single->questionType = 0;
    for (int i = 0; i < 4; ++i) {
        auto o = std::make_shared<QVPInvestigationOption>();
        o->ID = "o" + std::to_string(i);
        // Two options are selected in a single-choice question; the XML keeps only o1.
        o->isSelected = i == 1 || i == 3;
        single->options.push_back(o);
    }
    auto essay = std::make_shared<QVPInvestigationQuestion>();
    essay->ID = "e";
    essay->questionType = 2;
    // Essay text that would close the item element if it were left unescaped.
    essay->essayAnswer = "</item><item idx=\"9\">& more";
    vote.questions = {single, essay};
    const std::string dir = qvtest::MakeTempDir("qv-vote-xml");
    const std::string path = dir + "/vote.xml";
    std::ofstream(path) << manager->convertFromInvestigation(vote);
    std::string out;
    // xmllint exits 0 only when the file is well formed.
    EXPECT_EQ(qvtest::RunProgram({"xmllint", "--noout", path}, &out), 0) << out;
    const struct {
        const char* xpath;
        const char* value;
    } checks[] = {
        {"count(//item)", "2"},
        {"string(/module/@username)", "<Ann & \"Bo\">"},
        {"string(/module/@confid)", "c<2>"},
        {"string(//question[1]/item/@id)", "o1"},
        {"string(//question[2]/item[@idx='0'])", "</item><item idx=\"9\">& more"},
    };
    for (const auto& c : checks) {
        out.clear();
        EXPECT_EQ(qvtest::RunProgram({"xmllint", "--xpath", c.xpath, path}, &out), 0) << c.xpath;
        // xmllint's output may end in a newline, which is dropped before comparing.
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        EXPECT_EQ(out, c.value) << c.xpath;
    }
    // Removes the temporary folder made for the file.
    qvtest::RemoveTree(dir);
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
    // Builds a question with one option per flag, with ids made from the question id, "o" and the
    // index.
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
    // Single choice with options 1 and 3 selected keeps only idx 1; multiple choice keeps both.
    vote.questions.push_back(question("single", 0, {false, true, false, true}));
    vote.questions.push_back(question("multi", 1, {false, true, false, true}));
    auto essay = question("essay", 2, {true});
    // Essay text with <, & and quotes, expected as &lt;, &amp; and &quot;.
    essay->essayAnswer = "x < y & \"z\"";
    vote.questions.push_back(essay);
    EXPECT_EQ(
        manager->convertFromInvestigation(vote),
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><module name=\"vote\" siteid=\"s\" confid=\"c\" "
        "userid=\"5\" username=\"A&amp;B\" live=\"1\" ver=\"2\"><command id=\"v\" type=\"submit\" userid = "
        "\"5\"><question id=\"single\"><item idx=\"1\" id=\"singleo1\"/></question><question id=\"multi\">"
        "<item idx=\"1\" id=\"multio1\"/><item idx=\"3\" id=\"multio3\"/></question><question id=\"essay\">"
        "<item idx=\"0\">x &lt; y &amp; &quot;z&quot;</item></question></command></module>");
    // A card vote changes the command type to submit_card.
    vote.isCard = true;
    EXPECT_NE(manager->convertFromInvestigation(vote).find("type=\"submit_card\""), std::string::npos);
}

TEST(QVPPlayerManagerVoteTest, BalancerAddressReachesTheCoreAsReceived) {
    // The core speaks and verifies https itself: nothing is turned into plain
    // http, and ports stay.
    for (const char* address : {"https://alb.example.com:8443", "https://alb.example.com:443/",
                                "http://alb:80/x", "alb.example.com:8080", ""}) {
        // Each address is returned unchanged, the empty one included.
        EXPECT_EQ(QVPPlayerManager::normalizedAlbAddress(address), address);
    }
}

// A configuration nested too deeply for its dump and copies is refused
// before it is read, as any other text that is not an object.
TEST(QVPPlayerManagerConfigTest, DeepConfigJsonIsRefused) {
    QVPIDCConfig config;
    // 100000 opening brackets followed by as many closing ones.
    const size_t deep = 100000;
    EXPECT_FALSE(QVPPlayerManager::readConfigJson(
        R"({"x":)" + std::string(deep, '[') + std::string(deep, ']') + "}", "example.com", config));
    // An empty object is accepted.
    EXPECT_TRUE(QVPPlayerManager::readConfigJson("{}", "example.com", config));
}

// sharedManager returns the same single-instance manager each time, and
// QVPSharedPlayerManagerCalls returns that same pointer; a manager made with create is a separate
// multi-instance one.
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
