// Test support (header only, tests only): the fixture of the live players'
// end-to-end suites through the facade. It registers the player of one play
// type for the test, makes a temp folder and the offline play environment,
// holds the peers such a suite starts (the site emulator answering the
// facade's ping, nginx, ffmpeg and the scripted command server) and, in
// TearDown, destroys the facade before it stops them. Used on the test
// thread, the core's main task thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/api/live_entry_points.h"
#include "core/base/time_value.h"
#include "core/live/live_player_factory.h"
#include "core/media/media_test_util.h"
#include "testing/live_command_peer.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"
#include "testing/thread_test_util.h"

namespace livetest {

// Real time plus an offset the test can jump (past a reconnect window, say),
// for the fixtures that make it the monotonic source.
inline std::atomic<int64_t>& ClockOffsetUs() {
    static std::atomic<int64_t> offset{0};
    return offset;
}
inline int64_t ShiftedNowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + ClockOffsetUs().load();
}

class LiveFacadeFixture : public ThreadManagerFixture {
protected:
    struct PlayerKind {
        DWORD playType = 0;
        LivePlayerConstructor constructor = nullptr;
        std::string dirPrefix;
        VideoRawType videoRawType = VIDEO_RAW_RGB24;
        bool rtmpModule = false;   // skipped without nginx's RTMP module
        bool shiftedClock = false; // ShiftedNowUs is the monotonic source, its offset 0
    };

    // The derived SetUp calls this first and returns when IsSkipped().
    // Skipped without ffmpeg (or the RTMP module where the kind needs it).
    void SetUpFacade(const PlayerKind& kind) {
        m_kind = kind;
        if (kind.rtmpModule && (!qvtest::NginxPeer::HaveRtmpModule() || !qvmediatest::HaveFfmpeg()))
            GTEST_SKIP() << "nginx with the RTMP module or ffmpeg missing";
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg missing";
        if (kind.shiftedClock) {
            ClockOffsetUs() = 0;
            SetMonotonicSourceForTest(&ShiftedNowUs);
        }
        ThreadManagerFixture::SetUp();
        RegisterLivePlayer(kind.playType, kind.constructor);
        m_dir = qvtest::MakeTempDir(kind.dirPrefix);
        InitOfflinePlayEnv(TRUE, kind.videoRawType, 1, AUDIO_16K_MONO, FALSE, 0);
    }
    void TearDown() override {
        if (m_facade)
            DestroyRtmpPlayer(m_facade);
        m_facade = nullptr;
        ClearOfflinePlayEnv();
        Pump([] { return false; }, 100);
        m_ffmpeg.Stop();
        m_server.Stop();
        m_nginx.reset();
        ThreadManagerFixture::TearDown();
        if (m_kind.shiftedClock)
            SetMonotonicSourceForTest(nullptr);
        RegisterLivePlayer(m_kind.playType, nullptr);
        qvtest::RemoveTree(m_dir);
    }

    // The command server with its report in m_dir, its ports in m_wsPort and
    // m_cmdHttpPort.
    void StartCommandPeer(const CLiveCommandPeer::Options& options) {
        ASSERT_TRUE(m_server.Start(m_dir, options));
        m_wsPort = m_server.WsPort();
        m_cmdHttpPort = m_server.HttpPort();
    }
    // The facade through the entry points, its ping answered with
    // `pingResult` (a whole PingResult document), its cache in `cacheDir`,
    // the command server's WebSocket port and nginx's port in its port word.
    void MakeFacade(const std::string& pingResult, const std::string& cacheDir) {
        ASSERT_TRUE(m_site.Start());
        m_site.SetAnswer("/albcmd/ping", 200, pingResult, "text/xml");
        m_facade = CreateRtmpPlayer(11, 22, "viewer", m_site.Url(""), cacheDir, "", FALSE, TRUE);
        ASSERT_NE(m_facade, nullptr);
        m_facade->m_portConfig = (static_cast<DWORD>(m_wsPort) << 16) | static_cast<DWORD>(m_nginxPort);
    }

    PlayerKind m_kind;
    std::string m_dir;
    qvtest::SiteEmulator m_site;
    std::unique_ptr<qvtest::NginxPeer> m_nginx;
    qvtest::PeerProcess m_ffmpeg;
    CLiveCommandPeer m_server;
    int m_wsPort = 0;
    int m_cmdHttpPort = 0;
    int m_nginxPort = 0;
    IRtmpPlayer* m_facade = nullptr;
};

} // namespace livetest
