// The exported entry points: the book of facades, speakers, recorded players
// and the download service; the heartbeat pump's timing lines on a stepped
// clock (past the 32-bit tick wrap); NetChange; DestroyAll and a fresh core.
#include "core/api/live_entry_points.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/api/offline_play_instance.h"
#include "core/api/player_kinds.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/live_player_wrapper.h"
#include "core/net/dns_manager.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/thread_test_util.h"

namespace live_entry_points_test {

using namespace livetest;

// Stand-ins for the recorded-session player and the download service, seen by
// the entry points only as opaque pointers through the factory rows.
struct CFakeRecorded {
    // Drawn from g_nextId, which players and services share, so ids in the expected log run 1 to 5
    // across both kinds in creation order.
    int id;
};
struct CFakeLog {
    std::vector<std::string> calls;
};
// Null outside a fixture, so factory calls made then are dropped instead of recorded.
CFakeLog* g_fakeLog = nullptr;
int g_nextId = 0;

void FakeLog(const std::string& call) {
    if (g_fakeLog)
        g_fakeLog->calls.push_back(call);
}
IOfflinePlayer* CreateFakeOffline(const COfflinePlayerParams& p) {
    auto* player = new CFakeRecorded{++g_nextId};
    FakeLog("create " + std::to_string(player->id) + " multi=" + std::to_string(p.bMultiInstance) +
            " api=" + std::to_string(p.bHaveClientApi) + " cache=" + p.strCacheDir);
    return reinterpret_cast<IOfflinePlayer*>(player);
}
void DestroyFakeOffline(IOfflinePlayer* player) {
    auto* fake = reinterpret_cast<CFakeRecorded*>(player);
    FakeLog("destroy " + std::to_string(fake->id));
    delete fake;
}
// The log shows DestroyOfflinePlayer going through this delayed row, while ClearOfflinePlayEnv
// uses the plain destroy row ("destroy 2").
void DestroyFakeOfflineDelay(IOfflinePlayer* player) {
    auto* fake = reinterpret_cast<CFakeRecorded*>(player);
    FakeLog("destroyDelay " + std::to_string(fake->id));
    delete fake;
}
IDownloadService* CreateFakeDownload(const CDownloadServiceParams& p) {
    auto* service = new CFakeRecorded{++g_nextId};
    FakeLog("download " + std::to_string(service->id) + " png=" + std::to_string(p.isDocDownloadPng));
    return reinterpret_cast<IDownloadService*>(service);
}
void DestroyFakeDownload(IDownloadService* service) {
    auto* fake = reinterpret_cast<CFakeRecorded*>(service);
    FakeLog("destroyDownload " + std::to_string(fake->id));
    delete fake;
}
int FakeChatInfo(const std::string& url, LONGLONG site, LONGLONG user) {
    FakeLog("chat " + url + " " + std::to_string(site) + " " + std::to_string(user));
    return 0;
}

class LiveEntryPointsTest : public ThreadManagerFixture {
protected:
    // The fake clock starts before the fixture's setup and stops after its teardown, so ticks read
    // by the heartbeat tests come from AdvanceMs.
    void SetUp() override {
        StartFakeClock();
        ThreadManagerFixture::SetUp();
        RegisterRecordingPlayers();
        g_playerLog = &m_players;
        g_fakeLog = &m_fakes;
        m_cacheDir = qvtest::MakeTempDir("qv-live-entry");
        // Runs last, once the recording rows and logs are in place; the test thread is the one
        // every entry point is then called from.
        InitOfflinePlayEnv(TRUE, VIDEO_RAW_RGB32, 1, AUDIO_16K_MONO, FALSE, 2);
    }
    void TearDown() override {
        // Clearing the singleton and the filter before the pump lets released players and
        // connections finish while the threads still run.
        ClearOfflinePlayEnv();
        DestroySensiviteTextFilter();
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        StopFakeClock();
        // Reinstalls the player kinds, so rows a test emptied or replaced with fakes do not carry
        // into the next test.
        InstallPlayerKinds();
        UnregisterRecordingPlayers();
        g_playerLog = nullptr;
        g_fakeLog = nullptr;
        qvtest::RemoveTree(m_cacheDir);
    }
    IRtmpPlayer* NewPlayer(const std::string& alb = "http://127.0.0.1:9/") {
        // The temp directory is absolute and not "/", which CreateRtmpPlayer needs to accept a
        // player.
        return CreateRtmpPlayer(11, 22, "viewer", alb, m_cacheDir, "", FALSE, TRUE);
    }
    // Refusals, assertions and timing warnings are written to stderr, so tests search the captured
    // text for them.
    static std::string Captured(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        body();
        return ::testing::internal::GetCapturedStderr();
    }
    // The facade address as an integer is the key CreateSpeaker, CreateSpeakerQuick and
    // DestroySpeaker look facades up by.
    static int64_t KeyOf(IRtmpPlayer* player) { return reinterpret_cast<intptr_t>(player); }

    CPlayerLog m_players;
    CFakeLog m_fakes;
    std::string m_cacheDir;
};

TEST_F(LiveEntryPointsTest, FacadesAreFiledByAddressAndOnlyFiledOnesAreDestroyed) {
    IRtmpPlayer* first = NewPlayer();
    IRtmpPlayer* second = NewPlayer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 2u);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->FindLivePlayer(KeyOf(first)), first);

    DestroyRtmpPlayer(first);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 1u);
    // A second destroy and a foreign pointer are logged and left alone.
    int foreign = 0;
    // Both the repeat destroy and the foreign pointer log "unknown player=" and leave the count at
    // one.
    std::string log = Captured([&] {
        DestroyRtmpPlayer(first);
        DestroyRtmpPlayer(reinterpret_cast<IRtmpPlayer*>(&foreign));
    });
    EXPECT_NE(log.find("unknown player="), std::string::npos);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 1u);

    // Cache directories the players could not clean safely are refused.
    for (const char* dir : {"", "/", "cache"}) {
        SCOPED_TRACE(dir);
        // "" and "/" are refused, and so is the relative "cache"; none of them adds a facade.
        EXPECT_EQ(CreateRtmpPlayer(1, 2, "n", "http://a/", dir, "", FALSE, TRUE), nullptr);
    }
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 1u);

    // Without a balancer address a join sends nothing.
    IRtmpPlayer* noAlb = CreateRtmpPlayer(1, 2, "n", "", m_cacheDir, "", FALSE, TRUE);
    CRecordingSink sink;
    EXPECT_EQ(noAlb->Join(&sink, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              RV_ERROR_INVALID_ARG);
    // Join rejects the empty balancer address with RV_ERROR_INVALID_ARG before any ping, so the
    // failure count stays 0.
    EXPECT_EQ(static_cast<CLivePlayerWrapper*>(noAlb)->GetPingFailures(), 0u);
    DestroyRtmpPlayer(noAlb);
    DestroyRtmpPlayer(second);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 0u);
}

TEST_F(LiveEntryPointsTest, SpeakerLookupFollowsTheKeyAndFilesTheAnswer) {
    // Key 0 with no facade: null, no line.
    std::string log =
        Captured([] { EXPECT_EQ(CreateSpeakerQuick(nullptr, VIDEO_RAW_RGB24, 1, "", 0), nullptr); });
    EXPECT_EQ(log.find("failed in multi-instance mode"), std::string::npos);
    IRtmpPlayer* player = NewPlayer();
    // Once a facade exists, key 0 is an error: a speaker request must name its player.
    log = Captured([] { EXPECT_EQ(CreateSpeakerQuick(nullptr, VIDEO_RAW_RGB24, 1, "", 0), nullptr); });
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("CreateSpeakerQuick failed in multi-instance mode, rtmp_player_ptr must be set"),
              std::string::npos);
    log = Captured([] { DestroySpeaker(nullptr, 0); });
    EXPECT_NE(log.find("DestroySpeaker ignored in multi-instance mode"), std::string::npos);

    // A key naming no facade: null and nothing filed.
    EXPECT_EQ(CreateSpeakerQuick(nullptr, VIDEO_RAW_RGB24, 1, "", 12345), nullptr);
    // The facade's key: it is asked once (no publisher yet: null), the answer is filed.
    log = Captured([&] {
        // Three requests with the same key produce one "not exist" line, so only the first asks
        // the facade, and its null answer is filed and reused.
        EXPECT_EQ(CreateSpeakerQuick(nullptr, VIDEO_RAW_RGB24, 1, "", KeyOf(player)), nullptr);
        EXPECT_EQ(CreateSpeakerQuick(nullptr, VIDEO_RAW_RGB24, 1, "", KeyOf(player)), nullptr);
        EXPECT_EQ(CreateSpeaker(nullptr, 1, 2, "n", "http://a/", VIDEO_RAW_RGB24, 1, "", KeyOf(player)),
                  nullptr);
    });
    size_t first = log.find("error live player is not exist!!!");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("error live player is not exist!!!", first + 1), std::string::npos);
    DestroySpeaker(nullptr, KeyOf(player));
    DestroyRtmpPlayer(player);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 0u);
    EXPECT_EQ(CreateRtmpPublisher(), nullptr);
}

TEST_F(LiveEntryPointsTest, RecordedPlayersAndDownloadServiceGoThroughTheirRows) {
    // With no singleton, the destroy and download calls fail their assertions instead of creating
    // one.
    ClearOfflinePlayEnv();
    std::string log = Captured([] {
        EXPECT_EQ(DestroyOfflinePlayer(nullptr), RV_ERROR_NOT_OPEN);
        EXPECT_EQ(DestroyDownloadService(nullptr), RV_ERROR_NOT_OPEN);
        EXPECT_EQ(CreateDownloadService(1, 2, "n", "http://a/", "", FALSE), nullptr);
    });
    EXPECT_NE(log.find("Assert failed: COffLinePlayInstantce::s_instance"), std::string::npos);

    // Emptied rows: the creating entry points refuse.
    RegisterOfflinePlayerFactory({});
    RegisterDownloadServiceFactory({});
    // CreateOfflinePlayer goes through GetInstance, which recreates the singleton, but the empty
    // row still yields null.
    EXPECT_EQ(CreateOfflinePlayer(1, 2, "n", "http://a/", "", "", ""), nullptr);
    InitOfflinePlayEnv(FALSE, VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, FALSE, 0);
    EXPECT_EQ(CreateDownloadService(1, 2, "n", "http://a/", "", FALSE), nullptr);

    RegisterOfflinePlayerFactory({&CreateFakeOffline, &DestroyFakeOffline, &DestroyFakeOfflineDelay});
    RegisterDownloadServiceFactory({&CreateFakeDownload, &DestroyFakeDownload, &FakeChatInfo});
    m_fakes.calls.clear();
    IOfflinePlayer* single = CreateOfflinePlayer(1, 2, "n", "http://a/", "https://api/", "", "");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(CreateOfflinePlayer(1, 2, "n", "http://a/", "", "", ""), nullptr);
    CFakeRecorded stranger{99};
    EXPECT_EQ(DestroyOfflinePlayer(reinterpret_cast<IOfflinePlayer*>(&stranger)), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(DestroyOfflinePlayer(single), 0);
    EXPECT_EQ(DestroyOfflinePlayer(single), RV_ERROR_NOT_FOUND); // already gone
    IOfflinePlayer* again = CreateOfflinePlayer(1, 2, "n", "http://a/", "", "", "");
    ASSERT_NE(again, nullptr);
    IOfflinePlayer* online1 = CreateOnlinePlayer(1, 2, "n", "http://a/", m_cacheDir, "", "", true, "");
    IOfflinePlayer* online2 = CreateOnlinePlayer(1, 2, "n", "http://a/", m_cacheDir, "", "", true, "");
    ASSERT_NE(online1, nullptr);
    EXPECT_NE(online1, online2);
    EXPECT_EQ(DestroyOfflinePlayer(online1), 0);

    IDownloadService* download = CreateDownloadService(3, 4, "n", "http://a/", "https://api/", TRUE);
    ASSERT_NE(download, nullptr);
    // A second service is refused while one exists, yet the log shows chat info fetched again
    // before that refusal.
    EXPECT_EQ(CreateDownloadService(3, 4, "n", "http://a/", "https://api/", TRUE), nullptr);
    // The pointer is ignored, so null still destroys service 5 and returns 0.
    EXPECT_EQ(DestroyDownloadService(nullptr), 0);
    EXPECT_EQ(DestroyOfflinePlayer(online2), 0);
    EXPECT_EQ(m_fakes.calls,
              (std::vector<std::string>{
                  "chat https://api/ 1 2", "create 1 multi=0 api=1 cache=", "destroyDelay 1",
                  "create 2 multi=0 api=0 cache=", "create 3 multi=1 api=0 cache=" + m_cacheDir,
                  "create 4 multi=1 api=0 cache=" + m_cacheDir, "destroyDelay 3", "chat https://api/ 3 4",
                  "download 5 png=1", "chat https://api/ 3 4", "destroyDownload 5", "destroyDelay 4"}));
    // Player 2, the one still alive, is destroyed through the plain row, not the delayed one.
    ClearOfflinePlayEnv(); // the single player goes at once
    EXPECT_EQ(m_fakes.calls.back(), "destroy 2");
}

TEST_F(LiveEntryPointsTest, HeartBeatLinesUseUnsignedTickDifferencesAcrossTheWrap) {
    OPHeartBeat(); // takes the current tick as the last beat
    std::string log = Captured([] {
        AdvanceMs(150);
        OPHeartBeat();
    });
    // The "]" after the number makes this an exact match: 150 is over the 100 ms limit.
    EXPECT_NE(log.find("CAUTION1: heart interval 150]"), std::string::npos) << log;

    // A pass that takes 600 ms: a due timer moves the clock inside the beat.
    struct CSlowTimer : CTimerWrapperSink {
        void OnTimer(CTimerWrapper*) override { AdvanceMs(600); }
    } slow;
    CTimerWrapper timer;
    // A zero-delay timer runs inside the next beat and moves the clock 600 ms there, which
    // OPHeartBeat measures as time spent.
    timer.Schedule(&slow, CTimeValueWrapper::s_zero, 1);
    log = Captured([] { OPHeartBeat(); });
    EXPECT_NE(log.find("OPHeartBeat spend too many time:600]"), std::string::npos) << log;

    // Beats every 10 ms print nothing until 30 s went by.
    log = Captured([] {
        // 30001 ms since the last print gives one line. The following 100 beats of 10 ms add only
        // 1000 ms, which neither prints nor exceeds 100 ms per gap.
        AdvanceMs(30001);
        OPHeartBeat();
        for (int i = 0; i < 100; ++i) {
            AdvanceMs(10);
            OPHeartBeat();
        }
    });
    EXPECT_NE(log.find("heartbeat print: "), std::string::npos);
    EXPECT_EQ(log.find("heartbeat print: ", log.find("heartbeat print: ") + 1), std::string::npos);
    EXPECT_EQ(log.find("CAUTION1: heart interval 10]"), std::string::npos);

    // Just before the 32-bit tick wraps, then past it: still printed.
    AdvanceMs((int64_t{1} << 32) - 20000 - get_tick_count64());
    Captured([] { OPHeartBeat(); });
    AdvanceMs(5000);
    Captured([] { OPHeartBeat(); });
    log = Captured([] {
        // 5000 + 25001 ms later the 32-bit tick reads 10001, and 10001 minus the pre-wrap print
        // tick, taken as unsigned, is 30001, so the line prints.
        AdvanceMs(25001);
        OPHeartBeat();
    });
    EXPECT_LT(get_tick_count(), 20000u); // wrapped
    EXPECT_NE(log.find("heartbeat print: 10001 last: "), std::string::npos) << log;
}

TEST_F(LiveEntryPointsTest, HeartBeatsOfANewSessionDoNotCountThePauseBeforeIt) {
    // Beats stop when a session ends; the next join creates a player and
    // its first beat starts the interval afresh.
    for (int session = 0; session < 3; ++session) {
        IRtmpPlayer* player = NewPlayer();
        ASSERT_NE(player, nullptr);
        std::string log = Captured([] {
            // The player created just above reset the clock, so the first beat's gap counts from
            // itself and the 5000 ms pause after the previous session is not reported.
            OPHeartBeat();
            AdvanceMs(10);
            OPHeartBeat();
        });
        EXPECT_EQ(log.find("CAUTION1: heart interval"), std::string::npos) << log;
        DestroyRtmpPlayer(player);
        AdvanceMs(5000);
    }
    // Without a join in between, a late beat is still reported.
    OPHeartBeat();
    std::string log = Captured([] {
        AdvanceMs(5000);
        OPHeartBeat();
    });
    EXPECT_NE(log.find("CAUTION1: heart interval 5000]"), std::string::npos) << log;
}

TEST_F(LiveEntryPointsTest, NetChangeFailsEveryFacadeOverAndEmptiesTheDnsCache) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start("location = /albcmd/ping { default_type text/xml; return 200 "
                            "'<PingResult result=\"succeeded\" idcid=\"i1\"/>'; }"));
    CRecordingSink sinks[2];
    for (CRecordingSink& sink : sinks) {
        IRtmpPlayer* player = NewPlayer(nginx.Url("/"));
        ASSERT_EQ(player->Join(&sink, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
    }
    // Both facades have joined once two underlying players are alive; only then is the DNS cache
    // primed with "localhost" and the lookup count sampled.
    ASSERT_TRUE(Pump([&] { return m_players.alive.size() == 2; }, 10000));
    CDnsRecord* record = nullptr;
    ASSERT_EQ(CDnsManager::Instance()->SyncResolve(record, "localhost"), 0);
    record->ReleaseReference();
    int lookups = CDnsManager::Instance()->GetLookupCount();

    NetChange();
    // NetChange acts synchronously: each facade has reported reconnecting before the call returns.
    for (CRecordingSink& sink : sinks)
        EXPECT_EQ(sink.events.back(), "OnReconnecting");
    // Failover replaces one underlying player (its delete is logged) and keeps two alive; the join
    // log shows a join with the next index.
    ASSERT_TRUE(Pump([&] { return m_players.alive.size() == 2 && m_players.Has("delete 0"); }, 10000));
    EXPECT_NE(m_players.Joined().find("RegisterWrapper   1"), std::string::npos); // a failover join
    record = nullptr;
    ASSERT_EQ(CDnsManager::Instance()->SyncResolve(record, "localhost"), 0);
    record->ReleaseReference();
    // The cache was emptied, so resolving "localhost" again costs exactly one more lookup.
    EXPECT_EQ(CDnsManager::Instance()->GetLookupCount(), lookups + 1);
}

TEST_F(LiveEntryPointsTest, CallsOffTheMainTaskThreadAreRefused) {
    // Preset to a non-null value, so a null afterwards proves the refused call ran and returned
    // null.
    IRtmpPlayer* made = reinterpret_cast<IRtmpPlayer*>(1);
    int rv = 0;
    std::string log = Captured([&] {
        std::thread([&] {
            made = NewPlayer();
            rv = DestroyOfflinePlayer(nullptr);
        }).join();
    });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(rv, RV_ERROR_NOT_AVAILABLE);
    EXPECT_NE(log.find("CreateRtmpPlayer called off the core's main task thread"), std::string::npos);
    EXPECT_EQ(COffLinePlayInstantce::s_instance->LivePlayerCount(), 0u);
}

TEST_F(LiveEntryPointsTest, DestroyAllLeavesNothingBehindAndANewCoreStarts) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start("location = /albcmd/ping { default_type text/xml; return 200 "
                            "'<PingResult result=\"succeeded\"/>'; }"));
    std::ofstream(nginx.Root() + "/words.txt") << "bad\n";
    CRecordingSink sink;
    IRtmpPlayer* player = NewPlayer(nginx.Url(""));
    ASSERT_EQ(player->Join(&sink, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE), 0);
    ASSERT_TRUE(Pump([&] { return m_players.alive.size() == 1; }, 10000));
    m_players.alive[0]->ReportJoin(RET_JOIN_OK);
    CreateSensiviteTextFilter(nginx.Url("/words.txt"));
    std::string out;
    // The filter loads its word list asynchronously from the served file; the pump waits until
    // "bad" comes back masked as "***".
    ASSERT_TRUE(Pump([&] { return FilterText("bad", out) == 0 && out == "***"; }, 10000));
    CThreadManager* before = CThreadManager::Peek();

    DestroyAll();
    EXPECT_EQ(CThreadManager::Peek(), nullptr);
    EXPECT_EQ(COffLinePlayInstantce::s_instance, nullptr);
    EXPECT_TRUE(m_players.alive.empty());
    // The filter went with DestroyAll, so calling from the test thread without a manager still
    // answers RV_ERROR_NOT_INITIALIZED.
    EXPECT_EQ(FilterText("bad", out), RV_ERROR_NOT_INITIALIZED);

    InitOfflinePlayEnv(FALSE, VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, FALSE, 0);
    ASSERT_NE(CThreadManager::Peek(), nullptr);
    (void)before;
    // m_main is pointed at the new core's main task thread before the fixture's Pump is used
    // again.
    m_main = CThreadManager::Peek()->GetMainThread();
    IRtmpPlayer* fresh = NewPlayer(nginx.Url(""));
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->Join(&sink, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE), 0);
    // A player created after the restart joins and comes alive, so the new core's threads and
    // singleton work from scratch.
    ASSERT_TRUE(Pump([&] { return m_players.alive.size() == 1; }, 10000));
}

} // namespace live_entry_points_test
