// Timing driver of bench/join_time.sh's third side: joins a live session
// JOINS times in one process through the live session manager, as an
// application does (the site's "config.json", its login, the balancer's ping
// and the RTMP join), leaving after each join once the first decoded video
// frame reached the manager's video view. Per join it prints the
// CLOCK_MONOTONIC second of the joinWithParam call, then the milliseconds
// from it to the join result and to that first frame, and the frame's size:
//   join <i> <t0> <join ms> <video ms> <w>x<h>
// Exits 1 if a join failed or missed its video (10 s).
// Usage: join_time_manager_client DOMAIN WEBCAST_ID JOINS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

#include "bench/on_main.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/paths.h"
#include "os/run_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The video view: notes the first whole decoded picture (core threads).
class FirstFrameView final : public QVPVideoRenderTarget {
public:
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool,
                     uint64_t) override {
        if (!data || width == 0 || height == 0 || size < static_cast<size_t>(width) * height * 4) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_seen) {
            m_seen = true;
            m_at = Clock::now();
            m_width = width, m_height = height;
        }
    }
    uint32_t width() const override { return 0; }
    uint32_t height() const override { return 0; }

    void reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen = false;
    }
    bool seen(Clock::time_point& at, uint32_t& w, uint32_t& h) {
        std::lock_guard<std::mutex> lock(m_lock);
        at = m_at, w = m_width, h = m_height;
        return m_seen;
    }

private:
    std::mutex m_lock;
    bool m_seen = false;
    Clock::time_point m_at;
    uint32_t m_width = 0, m_height = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: join_time_manager_client DOMAIN WEBCAST_ID JOINS\n");
        return 2;
    }
    const std::string domain = argv[1], webcastId = argv[2];
    const int joins = std::atoi(argv[3]);
    char home[] = "/tmp/qv-join-manager-XXXXXX";
    if (!mkdtemp(home)) {
        return 1;
    }
    os::paths::setDataHome(home);
    QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    auto manager = QVPPlayerManager::sharedManager();
    manager->setLogLevel(0);
    auto view = std::make_shared<FirstFrameView>();
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    std::atomic<int> joinCode{-1};
    Clock::time_point joinAt;
    delegate->didReceiveSelfJoinResult = [&](QVPPlayerManager&, int32_t code) {
        if (joinCode.load() < 0) {
            joinCode = code;
            joinAt = Clock::now();
        }
    };
    int status = 0;
    for (int i = 0; i < joins && status == 0; ++i) {
        view->reset();
        joinCode = -1;
        double t0 = 0;
        Clock::time_point start;
        qvbench::OnMain(std::chrono::seconds(30), [&] {
            manager->setDelegate(delegate);
            manager->setVideoView(view);
            auto param = std::make_shared<QVPJoinParam>();
            param->setDomain(domain);
            param->setWebcastID(webcastId);
            param->nickName = "join_time";
            t0 = monotonicSeconds();
            start = Clock::now();
            manager->joinWithParam(param);
        });
        Clock::time_point videoAt;
        uint32_t w = 0, h = 0;
        const bool got = os::RunLoop::main().runUntil(
            [&] { return (joinCode.load() >= 0 && joinCode.load() != 6) || view->seen(videoAt, w, h); },
            std::chrono::seconds(10));
        if (!got || joinCode.load() != 6) {
            std::fprintf(stderr, "join %d: result %d, video %s\n", i, joinCode.load(), got ? "yes" : "no");
            status = 1;
        } else {
            auto ms = [&](Clock::time_point t) {
                return std::chrono::duration<double, std::milli>(t - start).count();
            };
            std::printf("join %d %.6f %.1f %.1f %ux%u\n", i, t0, ms(joinAt), ms(videoAt), w, h);
            std::fflush(stdout);
        }
        qvbench::OnMain(std::chrono::seconds(30), [&] { manager->leave(); });
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    qvbench::OnMain(std::chrono::seconds(30), [&] { manager->invalidate(); });
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    std::filesystem::remove_all(home);
    return status;
}
