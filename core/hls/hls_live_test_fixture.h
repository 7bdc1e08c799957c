// Tests only: the fixture of the HLS live player's suites. It owns the
// thread manager (the test thread is the main task thread), makes ffmpeg
// fixtures once per suite in a temp folder, and builds a player with a
// recording host and a thread-safe media sink, joined to nothing: the media
// half starts as a join result would start it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/hls/hls_live_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace hlstest {

// lavfi inputs of `seconds`: 160x120 test pattern at 25 fps, a 440 Hz sine at 44.1 kHz.
inline std::string Inputs(double seconds) {
    const std::string d = std::to_string(seconds);
    return "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + d +
           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d + " ";
}
// H.264 with a key frame every 25 frames, AAC mono.
inline const char* kEncode = " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -ac 1 -b:a 32k ";

class HlsPlayerFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_cacheBase = qvtest::MakeTempDir("hls_live_cache");
    }
    void TearDown() override {
        m_player.reset();
        Pump([] { return false; }, 20); // pictures posted before the player went
        if (!m_cacheBase.empty())
            qvtest::RemoveTree(m_cacheBase);
        ThreadManagerFixture::TearDown();
    }
    // A player for connect server 127.0.0.1 with the given port word.
    CHlsLivePlayer& MakePlayer(DWORD portWord = 0, VideoRawType raw = VIDEO_RAW_RGB24,
                               AudioSampleSizeType audio = AUDIO_16K_MONO,
                               IRtmpPlayer::RateValue rate = IRtmpPlayer::RATE_NORMAL) {
        m_player = std::make_unique<CHlsLivePlayer>(1, 2, "viewer", "", raw, audio, FALSE, m_cacheBase, FALSE,
                                                    FALSE, rate);
        m_player->m_portConfig = portWord;
        UserStatus status;
        m_player->RegisterWrapper(&m_host, "127.0.0.1", "top:1", FALSE, status);
        m_player->SetSinkForTest(&m_sink);
        return *m_player;
    }

    livetest::CRecordingHost m_host;
    livetest::CMediaRecordingSink m_sink;
    std::unique_ptr<CHlsLivePlayer> m_player;
    std::string m_cacheBase;
};

} // namespace hlstest
