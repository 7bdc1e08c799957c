// Timing driver of bench/live_sink.sh: pushes decoded media through the live
// event sink the way the core does. Reads 16 kHz mono 16-bit PCM from a file
// and WIDTHxHEIGHT RGBA frames from a pipe (ffmpeg's decode of the same
// clip), and hands them on a worker thread (the core's) to QVPRtmpSink's
// OnVideo and, two 20 ms blocks per 40 ms frame, OnAudio. The sink sends the
// PCM to a QVAudioUnitSteamer, the frames to a video view that copies each one
// and counts it, and both to a counting delegate through the main queue,
// which the main thread serves.
// Prints "blocks=N frames=N delegate_audio=N delegate_video=N cpu_s=S", the
// CPU time of the whole process over the run without what reading the pipe
// cost the worker.
// Usage: live_sink_tool PCM_FILE FRAMES_PIPE WIDTH HEIGHT
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/av/audio/qv_audio_player.h"
#include "kit/live/bridge/qvp_rtmp_sink.h"
#include "kit/live/qvp_player_manager.h"
#include "os/run_loop.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_player_interface.h"
#pragma GCC visibility pop

// The manager's PCM player is made by the join road; the driver hands it one
// directly instead of joining.
struct QVPPlayerManagerFriend {
    static void setAudioHelper(QVPPlayerManager& m, std::shared_ptr<QVAudioUnitSteamer> helper) {
        m.setAudioHelper(std::move(helper));
    }
};

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A view that copies each frame before it returns, as a real one must.
class CountingView : public QVPVideoRenderTarget {
public:
    void renderVideo(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size, bool,
                     uint64_t) override {
        m_copy.assign(data, data + size);
        m_width = width;
        m_height = height;
        frames.fetch_add(1);
    }
    uint32_t width() const override { return m_width; }
    uint32_t height() const override { return m_height; }
    std::atomic<uint64_t> frames{0};

private:
    std::vector<uint8_t> m_copy;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PCM_FILE FRAMES_PIPE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    std::ifstream pcmFile(argv[1], std::ios::binary);
    const std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(pcmFile)),
                                   std::istreambuf_iterator<char>());
    FILE* frames = std::fopen(argv[2], "rb");
    const size_t frameSize = static_cast<size_t>(std::stoul(argv[3])) * std::stoul(argv[4]) * 4;
    if (pcm.empty() || !frames || frameSize == 0) {
        std::fprintf(stderr, "no PCM or no frames\n");
        return 1;
    }
    const uint32_t width = static_cast<uint32_t>(std::stoul(argv[3]));
    const uint32_t height = static_cast<uint32_t>(std::stoul(argv[4]));

    auto manager = QVPMultiPlayerManager::create();
    auto view = std::make_shared<CountingView>();
    manager->setVideoView(view);
    uint64_t delegateAudio = 0;
    uint64_t delegateVideo = 0;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveAudioData = [&](QVPPlayerManager&, const uint8_t*, uint32_t, uint16_t) {
        ++delegateAudio;
    };
    delegate->didReceiveVideoData = [&](QVPPlayerManager&, const uint8_t*, uint32_t, uint32_t) {
        ++delegateVideo;
    };
    manager->setDelegate(delegate);
    auto helper = QVAudioFactory::multiAudioUnitPlayer();
    if (helper) {
        helper->setRunning(true);
    }
    QVPPlayerManagerFriend::setAudioHelper(*manager, helper);
    IRtmpPlayerSink* sink = QVPRtmpSinkCreate(manager);

    constexpr size_t kBlock = 640; // 20 ms at 16 kHz mono, 16-bit
    std::atomic<bool> done{false};
    uint64_t blocks = 0;
    uint64_t pushedFrames = 0;
    double readCpu = 0;
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread core([&] {
        std::vector<uint8_t> frame(frameSize);
        size_t offset = 0;
        DWORD timestamp = 0;
        auto pushAudio = [&] {
            if (offset + kBlock <= pcm.size()) {
                sink->OnAudio(timestamp, pcm.data() + offset, kBlock, 100);
                offset += kBlock;
                ++blocks;
            }
        };
        for (;;) {
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const size_t got = std::fread(frame.data(), 1, frameSize, frames);
            readCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
            if (got != frameSize) {
                break;
            }
            pushAudio();
            timestamp += 20;
            pushAudio();
            timestamp += 20;
            sink->OnVideo(timestamp, frame.data(), static_cast<DWORD>(frameSize), width, height, FALSE);
            ++pushedFrames;
        }
        while (offset + kBlock <= pcm.size()) {
            pushAudio();
            timestamp += 20;
        }
        done = true;
    });
    os::RunLoop::main().runUntil(
        [&] { return done.load() && delegateAudio == blocks && delegateVideo == pushedFrames; },
        std::chrono::hours(1));
    core.join();
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start - readCpu;
    QVPRtmpSinkDelete(sink);
    std::fclose(frames);
    if (helper) {
        helper->setRunning(false);
        helper->destroy();
    }
    QVPPlayerManagerFriend::setAudioHelper(*manager, nullptr);
    std::printf(
        "blocks=%llu frames=%llu delegate_audio=%llu delegate_video=%llu view_frames=%llu cpu_s=%.3f\n",
        static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(pushedFrames),
        static_cast<unsigned long long>(delegateAudio), static_cast<unsigned long long>(delegateVideo),
        static_cast<unsigned long long>(view->frames.load()), cpu);
    return 0;
}
