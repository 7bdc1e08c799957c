// The speaker PCM path: one hour of 16 kHz mono 16-bit PCM pushed in 640-byte
// chunks by one thread through QVAudioUnitSteamer (the pooled queue of 16
// blocks) and pulled in 640-byte render requests by another, unpaced. The
// reference moves the same bytes through Boost's lock-free single-producer
// ring of the same capacity (16 x 5120 bytes) in the same run. Reported: ns
// per served pull (p50, p99) and the heap allocations made on the pulling
// thread (goal: p99 within 3x of the ring, no allocation).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "bench/versus.h"
#include "kit/av/audio/qv_audio_player.h"
#include "os/log.h"

namespace {

thread_local bool t_countAllocations = false;
std::atomic<uint64_t> g_renderAllocations{0};

constexpr size_t kChunk = 640;
constexpr size_t kHourChunks = 16000 * 2 * 3600 / kChunk; // 180000

struct PullTimes {
    std::vector<uint32_t> ns;
    void report(benchmark::State& state) {
        std::sort(ns.begin(), ns.end());
        state.counters["p50_ns"] = ns.empty() ? 0 : ns[ns.size() / 2];
        state.counters["p99_ns"] = ns.empty() ? 0 : ns[ns.size() * 99 / 100];
        state.counters["render_allocs"] = static_cast<double>(g_renderAllocations.load());
    }
};

// Every chunk's samples are its sequence number with the low bit set, so a
// served request is never all zeros and an underrun (silence) is seen.
void fillChunk(uint8_t* chunk, uint32_t seq) {
    uint16_t v = static_cast<uint16_t>(seq | 1);
    for (size_t i = 0; i < kChunk; i += 2)
        std::memcpy(chunk + i, &v, 2);
}

void BM_SteamerPull(benchmark::State& state) {
    VersusOn(state, "Ref_SpscRing", "p99_ns", 3);
    os::setLogSink([](const std::string&) {}); // underrun lines are not the subject
    for (auto _ : state) {
        auto player = QVAudioFactory::multiAudioUnitPlayer();
        // The benchmark pulls itself: the private unit never starts.
        player->audioUnit()->destroy();
        player->setRunning(true);
        player->audioUnit()->taskQueue()->sync([] {});
        PullTimes times;
        times.ns.reserve(kHourChunks);
        g_renderAllocations = 0;
        uint64_t underruns = 0, underrunAllocations = 0;
        std::thread producer([&] {
            uint8_t chunk[kChunk];
            // One more than the hour: the queue keeps its last chunk back.
            for (uint32_t seq = 0; seq <= kHourChunks;) {
                fillChunk(chunk, seq);
                // Polled without the queue's lock, as the ring's side polls
                // without one; insert itself still takes the locks.
                if (player->bufferQueue().countNolock() >= 16) {
                    std::this_thread::yield();
                    continue;
                }
                player->insertPCMDataToQueue(chunk, kChunk, 0);
                ++seq;
            }
        });
        std::thread consumer([&] {
            t_countAllocations = true;
            uint8_t out[kChunk];
            os::AudioBufferList list;
            list.mBuffers[0].mData = out;
            list.mBuffers[0].mDataByteSize = kChunk;
            size_t served = 0;
            while (served < kHourChunks) {
                uint64_t before = g_renderAllocations.load(std::memory_order_relaxed);
                auto t0 = std::chrono::steady_clock::now();
                player->audioUnitOnGetData(nullptr, kChunk / 2, &list);
                auto t1 = std::chrono::steady_clock::now();
                if (out[0] == 0) {
                    // An underrun: its once-per-underrun log line is where
                    // any allocation of this thread comes from.
                    underrunAllocations += g_renderAllocations.load(std::memory_order_relaxed) - before;
                    ++underruns;
                    std::this_thread::yield();
                    continue;
                }
                times.ns.push_back(static_cast<uint32_t>(std::chrono::nanoseconds(t1 - t0).count()));
                ++served;
            }
            t_countAllocations = false;
        });
        producer.join();
        consumer.join();
        times.report(state);
        state.counters["underruns"] = static_cast<double>(underruns);
        state.counters["served_allocs"] =
            static_cast<double>(g_renderAllocations.load() - underrunAllocations);
        player->destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHourChunks * kChunk));
    os::setLogSink(nullptr);
}
BENCHMARK(BM_SteamerPull)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Ref_SpscRing(benchmark::State& state) {
    for (auto _ : state) {
        boost::lockfree::spsc_queue<uint8_t> ring(16 * 5120);
        PullTimes times;
        times.ns.reserve(kHourChunks);
        g_renderAllocations = 0;
        std::thread producer([&] {
            uint8_t chunk[kChunk];
            for (uint32_t seq = 0; seq < kHourChunks;) {
                fillChunk(chunk, seq);
                if (ring.write_available() < kChunk) {
                    std::this_thread::yield();
                    continue;
                }
                ring.push(chunk, kChunk);
                ++seq;
            }
        });
        std::thread consumer([&] {
            t_countAllocations = true;
            uint8_t out[kChunk];
            size_t served = 0;
            while (served < kHourChunks) {
                auto t0 = std::chrono::steady_clock::now();
                bool ok = ring.read_available() >= kChunk && ring.pop(out, kChunk) == kChunk;
                auto t1 = std::chrono::steady_clock::now();
                if (!ok) {
                    std::this_thread::yield();
                    continue;
                }
                times.ns.push_back(static_cast<uint32_t>(std::chrono::nanoseconds(t1 - t0).count()));
                ++served;
            }
            t_countAllocations = false;
        });
        producer.join();
        consumer.join();
        times.report(state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHourChunks * kChunk));
}
BENCHMARK(Ref_SpscRing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Counts allocations made on the pulling thread (the render path). The
// sample vector is reserved before the thread starts. The replacement pair
// is malloc/free on both sides; GCC cannot see that through the operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (t_countAllocations)
        ++g_renderAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

BENCHMARK_MAIN();
