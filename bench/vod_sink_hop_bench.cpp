// The recorded sink adapter's hop: a 1080p RGB32 frame (and a 16 kHz audio
// block) handed to the adapter from a core thread, copied, posted and
// delivered to a delegate on the main run loop, per frame; beside a bare
// memcpy of the same bytes into a new buffer (Ref_). Goal for the frame:
// within 2x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/versus.h"
#include "kit/vod/bridge/vod_av_doc_sink.h"
#include "os/run_loop.h"

#pragma GCC visibility push(hidden)
#include "core/play/live_types.h"
#include "core/vod/offline_player.h"
#pragma GCC visibility pop

namespace {

constexpr size_t kFrameBytes = 1920 * 1080 * 4;
constexpr size_t kAudioBytes = 640; // 20 ms of 16 kHz mono

// Each iteration: the core thread's call, then the main run loop serves the
// post until the delegate has the bytes.
void Hop(benchmark::State& state, size_t bytes, bool video) {
    std::vector<uint8_t> source(bytes, 7);
    std::atomic<size_t> delivered{0};
    auto delegate = std::make_shared<VodAVDocSinkDelegate>();
    delegate->onVideo = [&](uint32_t, const QVVodData& data, uint32_t) { delivered += data->size(); };
    delegate->onAudio = [&](uint32_t, const QVVodData& data, uint32_t, uint16_t) {
        delivered += data->size();
    };
    auto sink = VodAVDocSink::create();
    sink->setDelegate(delegate);
    IOfflinePlayerSink* core = sink->psink();
    size_t expected = 0;
    for (auto _ : state) {
        if (video) {
            core->OnVideo(1, source.data(), static_cast<unsigned>(bytes));
        } else {
            core->OnAudio(1, source.data(), static_cast<unsigned>(bytes), 0);
        }
        expected += bytes;
        os::RunLoop::main().runUntil([&] { return delivered.load() >= expected; }, std::chrono::seconds(10));
    }
    sink->destroy();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void Copy(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> source(bytes, 7);
    for (auto _ : state) {
        auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
        std::memcpy(copy->data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_VodSinkVideo1080p(benchmark::State& state) {
    Versus(state, "Ref_Memcpy1080p", 2);
    Hop(state, kFrameBytes, true);
}

void Ref_Memcpy1080p(benchmark::State& state) {
    Copy(state, kFrameBytes);
}

// No goal: for 640 bytes the post to the main run loop (a task and a
// wake-up, about 150 ns) outweighs the copy itself by far.
void BM_VodSinkAudio16k(benchmark::State& state) {
    Versus(state, "Ref_MemcpyAudio16k");
    Hop(state, kAudioBytes, false);
}

void Ref_MemcpyAudio16k(benchmark::State& state) {
    Copy(state, kAudioBytes);
}

} // namespace

BENCHMARK(BM_VodSinkVideo1080p);
BENCHMARK(Ref_Memcpy1080p);
BENCHMARK(BM_VodSinkAudio16k);
BENCHMARK(Ref_MemcpyAudio16k);
BENCHMARK_MAIN();
