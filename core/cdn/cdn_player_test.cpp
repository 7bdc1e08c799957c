// The CDN player's object and timers without peers: join refusals, the CDN
// URL split, the private cache directory, the output tables, and the timer
// decisions (connect time-out, reconnect window, channel reopen, expire,
// status lines) on the injected clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/base/result_codes.h"
#include "core/cdn/cdn_player.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace cdn_player_test {

// Returns true when stat succeeds, i.e. the path names a file or a directory of any kind; the
// tests use it to see the player's cache directory appear and vanish.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each test gets a fresh temporary directory as the default cache location, and the host and sink
// doubles record every call made on them as text that the tests compare.
class CdnPlayerTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-cdn");
    }
    void TearDown() override {
        // The fake clock is stopped before the player leaves, so that the leave and anything it
        // queues run on the real clock.
        livetest::StopFakeClock();
        if (m_player) {
            // A connect a test started ends on the network thread first.
            m_player->Leave(0);
            // The predicate never holds, so Pump runs for its whole limit of 300 and gives queued
            // network-thread work the time to finish before the player is destroyed.
            Pump([] { return false; }, 300);
        }
        m_player.reset();
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    // An empty cacheDir stands for the fixture's directory; the CDN URL is the constructor's last
    // argument, so the tests vary it and the output types without repeating the rest.
    std::unique_ptr<CRtmpCDNPlayer> Make(const std::string& url = "rtmp://127.0.0.1/live/stream",
                                         const std::string& cacheDir = "",
                                         VideoRawType video = VIDEO_RAW_RGB24,
                                         AudioSampleSizeType audio = AUDIO_16K_MONO) {
        return std::make_unique<CRtmpCDNPlayer>(7, 8, "viewer", "alb", video, audio, FALSE,
                                                cacheDir.empty() ? m_dir : cacheDir, FALSE, TRUE, 0, url);
    }
    // A player registered with the recording host, the channel joined and the
    // stream playing, as the timers find it in the middle of a session.
    void MakePlaying() {
        m_player = Make();
        UserStatus status;
        // The returned user status is not checked; registering is what gives the player a host to
        // report joins, leaves and give-ups to.
        m_player->RegisterWrapper(&m_host, "127.0.0.1", "top", FALSE, status);
        m_player->SetSinkForTest(&m_sink);
        // The statuses are forced directly, so the timers run as if a join and a play had
        // succeeded, without any network traffic.
        m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_JOINED);
        m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_PLAYING);
    }
    // Any timer passes through PrintStatus first; the RTMP timer then reaches the media decision
    // in OnRtmpTimer.
    void FireMedia() { m_player->OnTimer(&m_player->RtmpTimerForTest()); }

    std::string m_dir;
    livetest::CRecordingHost m_host;
    livetest::CRecordingPlayerSink m_sink;
    std::unique_ptr<CRtmpCDNPlayer> m_player;
};

// Each row lacks exactly one prerequisite. Both statuses staying at NEW shows the refusal happens
// before any channel or media connect begins. The last row names a directory under /proc in which
// the private cache directory cannot be made.
TEST_F(CdnPlayerTest, JoinRefusesWithoutItsPrerequisitesAndStartsNothing) {
    struct Case {
        const char* what;
        std::string url;
        bool sink, wrapper;
        std::string conf;
        std::string cacheDir;
    } cases[] = {
        {"empty conference id", "rtmp://h/live/s", true, true, "", ""},
        {"null sink", "rtmp://h/live/s", false, true, "1", ""},
        {"no wrapper", "rtmp://h/live/s", true, false, "1", ""},
        {"CDN URL without /", "rtmp:stream", true, true, "1", ""},
        {"no private cache directory", "rtmp://h/live/s", true, true, "1", "/proc/no-such-dir"},
    };
    for (const Case& c : cases) {
        auto player = Make(c.url, c.cacheDir);
        UserStatus status;
        // Without this call the player has no host at all.
        if (c.wrapper)
            player->RegisterWrapper(&m_host, "127.0.0.1", "top", FALSE, status);
        EXPECT_EQ(player->Join(c.sink ? &m_sink : nullptr, SERVICE_WEBCAST, c.conf, "name", "", FALSE,
                               IRtmpPlayer::RATE_NORMAL, FALSE),
                  RV_ERROR_FAILURE)
            << c.what;
        EXPECT_EQ(player->GetChannelStatus(), CRtmpCDNPlayer::CS_NEW) << c.what;
        EXPECT_EQ(player->GetMediaStatus(), CRtmpCDNPlayer::MS_NEW) << c.what;
    }
}

// The split happens at the last '/', so every earlier path segment stays in the address and a
// query string stays in the media name; a URL without any '/' leaves both parts empty.
TEST_F(CdnPlayerTest, CdnUrlSplitsAtItsLastSlash) {
    const struct {
        std::string url, addr, media;
    } cases[] = {
        {"rtmp://h/app/stream", "rtmp://h/app", "stream"},
        {"rtmp://h:1935/live/abc?k=v", "rtmp://h:1935/live", "abc?k=v"},
        {"rtmp://h/a/b/s", "rtmp://h/a/b", "s"},
        {"no-slash", "", ""},
    };
    for (const auto& c : cases) {
        auto player = Make(c.url);
        EXPECT_EQ(player->GetRtmpAddr(), c.addr) << c.url;
        EXPECT_EQ(player->GetRtmpMedia(), c.media) << c.url;
    }
}

// The player creates its own subdirectory below the given cache directory and deletes it, together
// with its contents, when it is destroyed, while files placed directly in the given directory are
// left alone.
TEST_F(CdnPlayerTest, PrivateCacheDirectoryLivesWithThePlayerAndTheGivenOneKeepsItsFiles) {
    const std::string keep = m_dir + "/keep.txt";
    std::ofstream(keep) << "x";
    std::string own;
    {
        auto player = Make();
        own = player->GetCacheDir();
        ASSERT_FALSE(own.empty());
        // rfind with position 0 is a starts-with test: the private directory must lie directly
        // below the fixture's directory, with a trailing separator.
        EXPECT_EQ(own.rfind(m_dir + "/", 0), 0u) << own;
        EXPECT_EQ(own.back(), '/');
        EXPECT_TRUE(Exists(own));
        // A file inside the private directory checks that removal also deletes contents, not only
        // an empty directory.
        std::ofstream(own + "page.swf") << "y";
        player->Leave(0);
    }
    // The player went out of scope at the closing brace, so its directory must be gone by now.
    EXPECT_FALSE(Exists(own));
    EXPECT_TRUE(Exists(keep));
}

// The enum values are cast from plain integers, and each row pins the sample rate, the channel
// count and the video format that the constructor derives from them. For the raw row only
// IsRawH264 is checked; its format is not compared.
TEST_F(CdnPlayerTest, OutputFormatsFollowTheApplicationsChoice) {
    const struct {
        AudioSampleSizeType audio;
        DWORD rate, channels;
        VideoRawType video;
        int format;
        bool raw;
    } cases[] = {
        {static_cast<AudioSampleSizeType>(2), 44000, 1, static_cast<VideoRawType>(3), 3, false},
        {static_cast<AudioSampleSizeType>(7), 48000, 2, static_cast<VideoRawType>(0), 0, false},
        {static_cast<AudioSampleSizeType>(9), 16000, 1, static_cast<VideoRawType>(255), -1, true},
        {static_cast<AudioSampleSizeType>(6), 44000, 2, static_cast<VideoRawType>(6), -1, false},
    };
    for (const auto& c : cases) {
        auto player = Make("rtmp://h/a/s", "", c.video, c.audio);
        EXPECT_EQ(player->GetSampleRate(), c.rate);
        EXPECT_EQ(player->GetChannels(), c.channels);
        EXPECT_EQ(player->IsRawH264() != FALSE, c.raw);
        if (!c.raw) {
            EXPECT_EQ(player->GetVideoFormat(), c.format);
        }
    }
}

// Outside a reconnect, a connect still pending when the media timer fires is reported to the host
// as a join time-out carrying the session id as text, which is 0 here; the media status itself is
// left unchanged.
TEST_F(CdnPlayerTest, ConnectTimeOutOutsideAReconnectReportsNineWithTheSessionIdText) {
    MakePlaying();
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_CONNECTING);
    FireMedia();
    EXPECT_TRUE(m_host.Has("OnJoin 9 0")) << m_host.Joined();
    // Inside a reconnect the attempt waits a second and tries again instead.
    m_player->SetReconnectForTest(m_player->GetMyTick());
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_CONNECTED);
    FireMedia();
    EXPECT_EQ(m_player->GetMediaStatus(), CRtmpCDNPlayer::MS_RECONNECT);
}

// On the fake clock an elapsed time of exactly 59999 ms still counts as inside the window (elapsed
// <= kReconnectWindowMs). The sink hears OnReconnecting and Connect2RtmpSvr moves the media to
// CONNECTING. One more millisecond (60000 elapsed) hands the session to the host instead: first
// SetUserStatus 0, then OnReconnecting.
TEST_F(CdnPlayerTest, ReconnectWindowRetriesUpTo59999MsThenHandsTheSessionBack) {
    livetest::StartFakeClock();
    MakePlaying();
    const DWORD start = m_player->GetMyTick();
    m_player->SetReconnectForTest(start);
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_RECONNECT);
    livetest::AdvanceMs(59999);
    FireMedia();
    EXPECT_TRUE(m_sink.Has("OnReconnecting"));
    EXPECT_EQ(m_player->GetMediaStatus(), CRtmpCDNPlayer::MS_CONNECTING);
    EXPECT_FALSE(m_host.Has("OnReconnecting"));

    // The first tick left the media in CONNECTING, so the reconnect status is forced again before
    // the second decision.
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_RECONNECT);
    livetest::AdvanceMs(1);
    FireMedia();
    EXPECT_EQ(m_host.Joined(), "SetUserStatus 0|OnReconnecting");
}

// The 1000 ms elapsed lies inside the window, but a retry also needs the channel to be CS_JOINED;
// with it reopening, the player gives up on the first tick.
TEST_F(CdnPlayerTest, ReconnectDecisionWhileTheChannelReopensGivesUpAtOnce) {
    livetest::StartFakeClock();
    MakePlaying();
    m_player->SetReconnectForTest(m_player->GetMyTick());
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_RECONNECT);
    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_REOPEN);
    livetest::AdvanceMs(1000);
    FireMedia();
    EXPECT_FALSE(m_sink.Has("OnReconnecting"));
    EXPECT_TRUE(m_host.Has("OnReconnecting")) << m_host.Joined();
}

// The expire command only marks the channel CS_OVER and tells no one. The next media tick then
// calls the host's OnLeave, then the sink's OnLeave with the stored leave reason (4 here), and
// then Leave(0), which stops the media.
TEST_F(CdnPlayerTest, ExpireEndsTheSessionAtTheNextMediaTick) {
    MakePlaying();
    m_player->HandleCmdData("expire({})");
    EXPECT_EQ(m_player->GetChannelStatus(), CRtmpCDNPlayer::CS_OVER);
    EXPECT_TRUE(m_sink.events.empty());
    FireMedia();
    EXPECT_TRUE(m_sink.Has("OnLeave 4")) << m_sink.Joined();
    EXPECT_TRUE(m_host.Has("OnLeave"));
    EXPECT_EQ(m_player->GetMediaStatus(), CRtmpCDNPlayer::MS_STOPPED);
    // Left: the host got the user status and is forgotten.
    m_host.calls.clear();
    // A second tick reaches no host call at all, so Leave must have dropped the host.
    FireMedia();
    EXPECT_TRUE(m_host.calls.empty());
}

// The channel timer acts only in CS_REOPEN, so these three statuses must pass through both timers
// unchanged, with no host call and no HTTP command left queued.
TEST_F(CdnPlayerTest, ChannelAndKeepAliveTimersActOnlyInTheirStatus) {
    MakePlaying();
    for (DWORD status :
         {CRtmpCDNPlayer::CS_OPENING, CRtmpCDNPlayer::CS_JOIN_REPLY, CRtmpCDNPlayer::CS_JOINED}) {
        m_player->SetChannelStatusForTest(status);
        m_player->OnTimer(&m_player->WsTimerForTest());
        m_player->OnTimer(&m_player->KeepAliveTimerForTest());
        EXPECT_EQ(m_player->GetChannelStatus(), status);
    }
    EXPECT_TRUE(m_host.calls.empty()) << m_host.Joined();
    EXPECT_EQ(m_player->GetHttpCmdQueueLen(), 0u);
    // Reopening while the stream does not play hands the session back.
    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_REOPEN);
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_CONNECTING);
    m_player->OnTimer(&m_player->WsTimerForTest());
    EXPECT_EQ(m_host.Joined(), "SetUserStatus 0|OnReconnecting");
}

// The first line is written at once because the last-print tick starts unset. After 3000 ms the
// condition now - last <= kStatusLineMs still suppresses a line, and at 3001 ms a line is printed
// and the tick moves to first + 3001.
TEST_F(CdnPlayerTest, StatusLinesAreMoreThan3000MsApart) {
    livetest::StartFakeClock();
    MakePlaying();
    m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_NEW); // no pacing: only the line
    m_player->OnTimer(&m_player->KeepAliveTimerForTest());
    const DWORD first = m_player->GetLastStatusPrint();
    ASSERT_NE(first, 0xFFFFFFFFu);
    livetest::AdvanceMs(3000);
    m_player->OnTimer(&m_player->KeepAliveTimerForTest());
    EXPECT_EQ(m_player->GetLastStatusPrint(), first);
    livetest::AdvanceMs(1);
    m_player->OnTimer(&m_player->KeepAliveTimerForTest());
    EXPECT_EQ(m_player->GetLastStatusPrint(), first + 3001);
}

// Join replies and metadata arrive as name({json}) text and move the channel status.
TEST_F(CdnPlayerTest, ServerMessagesDriveTheChannel) {
    MakePlaying();
    // Metadata before the join reply is dropped.
    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_OPENING);
    m_player->HandleCmdData("metadata({\"lasttimestamp\":5})");
    // -1 means the last timestamp was never set.
    EXPECT_EQ(m_player->GetLastTimestamp(), -1);
    // An empty join reply has no result: refused, the channel waits to reopen.
    m_player->HandleCmdData("joinresult({})");
    EXPECT_EQ(m_player->GetChannelStatus(), CRtmpCDNPlayer::CS_REOPEN);
    EXPECT_TRUE(m_player->IsFailover());
    // Malformed messages change nothing.
    for (const char* bad : {"joinresult()", "joinresult[{}]", "", "hello({})", "metadata({\"a\":1"}) {
        m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_OPENING);
        m_player->HandleCmdData(bad);
        EXPECT_EQ(m_player->GetChannelStatus(), CRtmpCDNPlayer::CS_OPENING) << bad;
    }

    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_JOINED);
    // "vod" reaches the facade once per change.
    for (const char* vod : {"true", "true", "other", "false", "false"})
        m_player->HandleCmdData(std::string("metadata({\"vod\":\"") + vod + "\"})");
    EXPECT_EQ(m_host.Joined(), "OnLiveDemand 1|OnLiveDemand 0");
    // Every element of every item, in order.
    m_player->HandleCmdData(
        "metadata({\"timestamp\":9,\"lasttimestamp\":77,\"data\":["
        "{\"content\":\"<module name='ems'><ems type='chat' id='1' sender='a'>one</ems></module>"
        "<module name='ems'><ems type='chat' id='2' sender='a'>two</ems></module>\"},"
        "{\"content\":\"\"},{\"content\":\"no element\"},"
        "{\"content\":\"<module name='ems'><ems type='chat' id='3' sender='a'>three</ems></module>"
        "<module name='ems'><ems type='chat' id='4' sender='a'>four</ems></module>\"}]})");
    EXPECT_EQ(m_player->GetLastTimestamp(), 77);
    std::string chats;
    // The last space-separated field of each OnChat event is the message id, so concatenating them
    // checks both the count and the order.
    for (const std::string& e : m_sink.events)
        if (e.rfind("OnChat ", 0) == 0)
            chats += e.substr(e.rfind(' ') + 1);
    EXPECT_EQ(chats, "1234");
}

} // namespace cdn_player_test
