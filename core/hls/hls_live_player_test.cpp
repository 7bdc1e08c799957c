// The HLS live player's object: construction tables, join refusals, the
// double-teacher conference choice, leave in each state, the cache folder
// and the row of the play-type table.
#include <sys/stat.h>

#include <fstream>

#include "core/api/player_kinds.h"
#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"
#include "testing/loopback_listeners.h"

namespace hls_live_player_test {

// Returns true when stat succeeds on the path, whether it names a file or a folder; the tests
// below use it to see which cache folders and files survive a player's destruction.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Adds nothing to the shared HLS fixture: every test uses its MakePlayer, m_player, m_sink, m_host
// and m_cacheBase.
class HlsLivePlayerTest : public hlstest::HlsPlayerFixture {};

// Three refusals: a null sink, an empty conference id, and a player that was built directly and
// never registered. All three leave the status at PS_CREATED and make no host call.
TEST_F(HlsLivePlayerTest, JoinRefusesWhatItCannotJoin) {
    CHlsLivePlayer& p = MakePlayer();
    EXPECT_EQ(RV_ERROR_FAILURE,
              p.Join(nullptr, SERVICE_WEBCAST, "123", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    EXPECT_EQ(RV_ERROR_FAILURE,
              p.Join(&m_sink, SERVICE_WEBCAST, "", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    // Built on the stack without RegisterWrapper, so it has no host to join through, unlike the
    // fixture's player.
    CHlsLivePlayer unregistered(1, 2, "v", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, m_cacheBase, FALSE,
                                FALSE, IRtmpPlayer::RATE_NORMAL);
    EXPECT_EQ(RV_ERROR_FAILURE, unregistered.Join(&m_sink, SERVICE_WEBCAST, "123", "", "", FALSE,
                                                  IRtmpPlayer::RATE_NORMAL, FALSE));
    EXPECT_EQ(CHlsLivePlayer::PS_CREATED, p.PlayStatusForTest());
    EXPECT_EQ(CHlsLivePlayer::PS_CREATED, unregistered.PlayStatusForTest());
    EXPECT_TRUE(m_host.calls.empty());
}

// The channel address: the connect server's bare host, the high half of the
// port word when there is one, never the server text's own port or path.
TEST_F(HlsLivePlayerTest, ChannelUrlFromConnectServerAndPortWord) {
    struct Case {
        const char* server;
        DWORD portWord;
        const char* url;
    };
    // The high half of the port word is the port and the low half is ignored, so 8080u << 16 | 80
    // gives :8080. 0xFFFF has a zero high half and gives no port. A scheme, port, path and query
    // in the server text are all dropped, and IPv6 brackets stay.
    const Case cases[] = {
        {"127.0.0.1", 0, "ws://127.0.0.1/quorvane_websocket"},
        {"127.0.0.1", 0xFFFF, "ws://127.0.0.1/quorvane_websocket"},
        {"127.0.0.1", 8080u << 16 | 80, "ws://127.0.0.1:8080/quorvane_websocket"},
        {"http://live.example:1935/app/x?y=1", 8080u << 16, "ws://live.example:8080/quorvane_websocket"},
        {"[::1]:1935", 0, "ws://[::1]/quorvane_websocket"},
    };
    for (const Case& c : cases) {
        CHlsLivePlayer p(1, 2, "v", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, m_cacheBase, FALSE, FALSE,
                         IRtmpPlayer::RATE_NORMAL);
        // Set before RegisterWrapper, so the address read afterwards reflects this case's port
        // word.
        p.m_portConfig = c.portWord;
        UserStatus status;
        p.RegisterWrapper(&m_host, c.server, "t", FALSE, status);
        EXPECT_EQ(c.url, p.ChannelUrlForTest()) << c.server;
    }
}

TEST_F(HlsLivePlayerTest, DoubleTeacherJoinsMainOrSubByStatus) {
    // The port goes into the high half of the port word; with no listener there, DTJoin still
    // returns 0 and the player sits in PS_CONNECTING.
    const int port = qvtest::FreeLoopbackPort(); // nobody listens: the channel fails later
    // Status 1 joins the main conference id; both 0 and 2 join the sub one.
    for (DWORD status : {1u, 0u, 2u}) {
        CHlsLivePlayer& p = MakePlayer(static_cast<DWORD>(port) << 16);
        DoubleTeacherStatus dt;
        dt.status = status;
        ASSERT_EQ(0, p.DTJoin(&m_sink, SERVICE_WEBCAST, "main", "", "sub", "", dt, "", "", "", FALSE,
                              IRtmpPlayer::RATE_NORMAL, FALSE));
        EXPECT_EQ(status == 1 ? "main" : "sub", p.ConfIdForTest());
        EXPECT_EQ(CHlsLivePlayer::PS_CONNECTING, p.PlayStatusForTest());
        m_player.reset();
    }
}

TEST_F(HlsLivePlayerTest, LeaveByStatusAndOnlyOnce) {
    // Playing: ends in 5.
    CHlsLivePlayer& p = MakePlayer(1);
    p.StartPlayingForTest(9, {"/x/a.m3u8", "", ""});
    EXPECT_EQ(CHlsLivePlayer::PS_PLAYING, p.PlayStatusForTest());
    EXPECT_EQ(0, p.Leave(0));
    EXPECT_EQ(CHlsLivePlayer::PS_FINISHED, p.PlayStatusForTest());
    // A second Leave after the end still returns 0.
    EXPECT_EQ(0, p.Leave(0));
    m_player.reset();
    EXPECT_EQ("OnJoin 6 9|SetUserStatus 0", m_host.Joined());

    // Connecting: stays in 2, and nothing reaches the host or the sink later.
    m_host.calls.clear();
    const int port = qvtest::FreeLoopbackPort();
    CHlsLivePlayer& q = MakePlayer(static_cast<DWORD>(port) << 16);
    ASSERT_EQ(0, q.Join(&m_sink, SERVICE_WEBCAST, "123", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    EXPECT_EQ(CHlsLivePlayer::PS_CONNECTING, q.PlayStatusForTest());
    // Leave while connecting returns 0 but leaves the status unchanged at PS_CONNECTING.
    EXPECT_EQ(0, q.Leave(0));
    EXPECT_EQ(CHlsLivePlayer::PS_CONNECTING, q.PlayStatusForTest());
    // Gives a late channel failure 300 ms to show up; the expectations below require that none of
    // it reaches the host or the sink.
    Pump([] { return false; }, 300);
    EXPECT_EQ(0, q.Leave(0));
    // Only the status reset reached the host; no OnJoin was reported for the abandoned connect.
    EXPECT_EQ("SetUserStatus 0", m_host.Joined());
    EXPECT_TRUE(m_sink.Events().empty());
}

TEST_F(HlsLivePlayerTest, TwoPlayersOnOneCacheFolderKeepEachOthersFiles) {
    const std::string given = m_cacheBase + "/shared"; // no trailing '/'
    std::ofstream(m_cacheBase + "/keep.txt") << "x";
    auto make = [&] {
        return std::make_unique<CHlsLivePlayer>(1, 2, "v", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, given,
                                                FALSE, FALSE, IRtmpPlayer::RATE_NORMAL);
    };
    auto a = make();
    auto b = make();
    ASSERT_FALSE(a->CacheDirForTest().empty());
    // Each player gets its own subfolder under the given folder, even though both were given the
    // same one.
    ASSERT_NE(a->CacheDirForTest(), b->CacheDirForTest());
    EXPECT_EQ(given + "/", a->CacheDirForTest().substr(0, given.size() + 1));
    // The cache folder text ends in '/', so a file name is appended directly.
    std::ofstream(b->CacheDirForTest() + "page.png") << "x";
    const std::string aDir = a->CacheDirForTest();
    a.reset();
    // Destroying a removes only its own subfolder: b's file, the base's keep.txt and the given
    // folder itself all remain.
    EXPECT_FALSE(Exists(aDir));
    EXPECT_TRUE(Exists(b->CacheDirForTest() + "page.png"));
    EXPECT_TRUE(Exists(m_cacheBase + "/keep.txt"));
    const std::string bDir = b->CacheDirForTest();
    b.reset();
    EXPECT_FALSE(Exists(bDir));
    EXPECT_TRUE(Exists(given));
}

TEST_F(HlsLivePlayerTest, PlayTypeTwoMakesThisPlayer) {
    InstallPlayerKinds();
    CLivePlayerParams params;
    params.strCacheDir = m_cacheBase;
    params.rate = IRtmpPlayer::RATE_AUDIO_ONLY;
    // The HLS play type from the table installed above builds this player class from plain
    // parameters.
    std::unique_ptr<CLivePlayerBase> player(FindLivePlayer(PLAY_TYPE_HLS)(params));
    ASSERT_TRUE(dynamic_cast<CHlsLivePlayer*>(player.get()));
    BYTE aac = 7;
    // Fails while not playing, and the argument keeps its value of 7.
    EXPECT_EQ(RV_ERROR_FAILURE, player->GetAudioType(aac)); // not playing
    EXPECT_EQ(7, aac);
    EXPECT_EQ(0, player->SetIdcId("x"));
    EXPECT_EQ(RV_ERROR_FAILURE, player->ChatToAll("a", "", "", "", ""));
}

} // namespace hls_live_player_test
