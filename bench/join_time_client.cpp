// Timing driver of bench/join_time.sh: joins a live session JOINS times in
// one process through the exported entry points, as an application does (the
// core on the heartbeat's tick thread), leaving after each join once the
// first audio and the first decoded video frame arrived. Per join it prints
// the CLOCK_MONOTONIC second of the Join call, then the milliseconds from it
// to the balancer's answer (the player type), the join result, the first
// audio and the first video frame, and that frame's size:
//   join <i> <t0> <ping ms> <join ms> <audio ms> <video ms> <w>x<h>
// Exits 1 if a join failed or missed its audio or video (10 s each).
// Usage: join_time_client BALANCER SESSION HTTP_PORT JOINS
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

#include "core/api/live_entry_points.h"
#include "kit/heartbeat/qv_heartbeat.h"

namespace {

using Clock = std::chrono::steady_clock;

// The times of one join, set on the core's threads.
class JoinTimes final : public IRtmpPlayerSink {
public:
    explicit JoinTimes(Clock::time_point start) : m_start(start) {}

    void OnPlayerType(DWORD) override { mark(m_ping); }
    void OnJoin(RET_CODE code, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_code = code;
        m_join = since();
        m_changed.notify_all();
    }
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override {
        if (length > 0)
            mark(m_audio);
    }
    void OnVideo(DWORD, const BYTE*, DWORD length, DWORD width, DWORD height, BOOL) override {
        // Only a whole decoded picture counts.
        if (width == 0 || height == 0 || length < static_cast<size_t>(width) * height * 4)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_video < 0) {
            m_video = since();
            m_width = width, m_height = height;
            m_changed.notify_all();
        }
    }

    // True once both the audio and the video came.
    bool wait(Clock::duration limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            return (m_join >= 0 && m_code != RET_JOIN_OK) || (m_audio >= 0 && m_video >= 0);
        }) && m_code == RET_JOIN_OK;
    }
    void print(int index) {
        std::lock_guard<std::mutex> lock(m_lock);
        const double t0 = std::chrono::duration<double>(m_start.time_since_epoch()).count();
        std::printf("join %d %.6f %.1f %.1f %.1f %.1f %ux%u\n", index, t0, m_ping, m_join, m_audio, m_video,
                    m_width, m_height);
        std::fflush(stdout);
    }

private:
    double since() const { return std::chrono::duration<double, std::milli>(Clock::now() - m_start).count(); }
    void mark(double& at) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (at < 0) {
            at = since();
            m_changed.notify_all();
        }
    }

    const Clock::time_point m_start;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_code = -1;
    double m_ping = -1, m_join = -1, m_audio = -1, m_video = -1;
    unsigned m_width = 0, m_height = 0;
};

// Runs `task` on the heartbeat's tick thread and waits for it.
template <typename Task> void OnCoreThread(QVHeartbeat& heartbeat, Task task) {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    if (!heartbeat.addTask([&] {
            task();
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            cv.notify_all();
        }))
        std::abort(); // the heartbeat is not running
    std::unique_lock<std::mutex> guard(lock);
    cv.wait(guard, [&] { return done; });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s BALANCER SESSION HTTP_PORT JOINS\n", argv[0]);
        return 2;
    }
    const std::string balancer = argv[1], session = argv[2];
    const DWORD httpPort = static_cast<DWORD>(std::atoi(argv[3]));
    const int joins = std::atoi(argv[4]);
    char dir[] = "/tmp/qv-join-time.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    set_log_level(0);
    QVHeartbeat heartbeat;
    heartbeat.startHeartbeat();
    auto beat = QVMakeHeartbeatBlock([] { OPHeartBeat(); });
    OnCoreThread(heartbeat, [] {
        InitOfflinePlayEnv(TRUE, VIDEO_RAW_RGB32, SERVICE_WEBCAST, AUDIO_16K_MONO, FALSE, 0);
    });
    heartbeat.setCastHeartbeat(beat);
    int failed = 0;
    for (int i = 0; i < joins; ++i) {
        IRtmpPlayer* player = nullptr;
        JoinTimes* times = nullptr;
        OnCoreThread(heartbeat, [&] {
            player = CreateRtmpPlayer(1, 1000 + i, "join_time", balancer, dir, "", FALSE, FALSE);
            if (!player)
                return;
            player->m_portConfig = httpPort;
            times = new JoinTimes(Clock::now());
            player->Join(times, SERVICE_WEBCAST, session, "join_time", "", FALSE, IRtmpPlayer::RATE_NORMAL,
                         FALSE);
        });
        const bool ok = times && times->wait(std::chrono::seconds(10));
        failed += ok ? 0 : 1;
        OnCoreThread(heartbeat, [&] {
            if (player) {
                player->Leave(0);
                DestroyRtmpPlayer(player);
            }
        });
        // No call reaches the sink once its player is gone.
        if (times)
            times->print(i);
        delete times;
    }
    OnCoreThread(heartbeat, [] { ClearOfflinePlayEnv(); });
    heartbeat.removeCastHeartbeat(beat);
    heartbeat.stopHeartbeat();
    std::filesystem::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
