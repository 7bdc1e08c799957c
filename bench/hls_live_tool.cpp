// Timing driver of bench/hls_live.sh: plays a live HLS rendition served over
// HTTP through the HLS live player, as a join result would start it: the
// playlist polled, one segment at a time demultiplexed, AAC decoded on the
// audio output thread to 16 kHz mono PCM that a sink plays in real time,
// H.264 released against that audio and decoded on the decode thread to
// RGB24 pictures. Runs for the given seconds (the publisher's length plus a
// margin), then stops.
// Usage: hls_live_tool <http port> <playlist path, e.g. /live/a.m3u8> <seconds>
//   prints "<pictures> <pcm samples> <cpu seconds>", the CPU time (user and
//   system, every thread) of the whole run.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/hls/hls_live_player.h"

namespace {

// 16 kHz mono: 32 bytes of PCM a millisecond, played as the wall clock goes.
struct RealTimeSink : IRtmpPlayerSink {
    std::mutex mutex;
    std::deque<DWORD> queue;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    uint64_t carry = 0;
    std::atomic<long> pictures{0};
    std::atomic<long> samples{0};
    std::atomic<bool> badPicture{false};

    void Drain() {
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        last += std::chrono::milliseconds(ms);
        uint64_t budget = carry + static_cast<uint64_t>(ms) * 32;
        while (!queue.empty() && budget >= queue.front()) {
            budget -= queue.front();
            queue.pop_front();
        }
        carry = queue.empty() ? 0 : budget;
    }
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override {
        std::lock_guard<std::mutex> lock(mutex);
        Drain();
        queue.push_back(length);
        samples += length / 2;
    }
    int OnGetAudioQueueLen() override {
        std::lock_guard<std::mutex> lock(mutex);
        Drain();
        return static_cast<int>(queue.size());
    }
    int OnGetAudioDataSize() override {
        std::lock_guard<std::mutex> lock(mutex);
        Drain();
        DWORD total = 0;
        for (DWORD b : queue)
            total += b;
        return static_cast<int>(total);
    }
    void OnVideo(DWORD, const BYTE*, DWORD length, DWORD width, DWORD height, BOOL) override {
        ++pictures;
        if (width == 0 || height == 0 || length != width * height * 3)
            badPicture = true;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <http port> <playlist path> <seconds>\n", argv[0]);
        return 2;
    }
    const DWORD port = static_cast<DWORD>(std::stoul(argv[1]));
    const std::string playlist = argv[2];
    const int seconds = std::stoi(argv[3]);
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    if (!main) {
        std::fprintf(stderr, "no main task thread\n");
        return 1;
    }
    RealTimeSink sink;
    const double cpu0 = CpuSeconds();
    {
        CHlsLivePlayer player(1, 2, "bench", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "", FALSE, FALSE,
                              IRtmpPlayer::RATE_NORMAL);
        player.m_portConfig = port;
        UserStatus status;
        player.RegisterWrapper(nullptr, "127.0.0.1", "", FALSE, status);
        player.SetSinkForTest(&sink);
        player.StartPlayingForTest(1, {playlist, "", ""});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The main task thread is beaten every 10 ms, as the kit's heartbeat
        // does: a shorter beat only adds the driver's own wake-ups.
        while (std::chrono::steady_clock::now() < end) {
            main->HeartBeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        player.Leave(0);
    }
    const double cpu = CpuSeconds() - cpu0;
    if (sink.badPicture) {
        std::fprintf(stderr, "a picture was not RGB24 of its size\n");
        return 1;
    }
    std::printf("%ld %ld %.3f\n", sink.pictures.load(), sink.samples.load(), cpu);
    return 0;
}
