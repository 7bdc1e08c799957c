#include "core/base/slab_memory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Piece {
    unsigned char* at;
    size_t bytes;
    unsigned char fill;
};

bool HoldsItsFill(const Piece& p) {
    for (size_t i = 0; i < p.bytes; ++i)
        if (p.at[i] != p.fill)
            return false;
    return true;
}

// Pieces of every size class a slab deals with, and past it (a slab of its
// own): each aligned for any scalar, spanning its own bytes without touching
// a neighbour's (the sanitizer also catches a write past a piece).
TEST(SlabMemory, PiecesAreAlignedAndDisjoint) {
    const size_t sizes[] = {
        1, 15, 16, 17, 64, 2000, 4096, qv_slab::kMaxPieceBytes, qv_slab::kMaxPieceBytes + 1, 70000};
    std::vector<Piece> pieces;
    unsigned char fill = 1;
    for (int round = 0; round < 40; ++round) {
        for (size_t bytes : sizes) {
            auto* at = static_cast<unsigned char*>(qv_slab::Allocate(bytes));
            ASSERT_NE(nullptr, at);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(at) % alignof(std::max_align_t)) << bytes;
            std::memset(at, fill, bytes);
            pieces.push_back({at, bytes, fill});
            fill = static_cast<unsigned char>(fill % 250 + 1);
        }
    }
    for (const Piece& p : pieces) {
        EXPECT_TRUE(HoldsItsFill(p)) << p.bytes;
        qv_slab::Free(p.at);
    }
    qv_slab::Free(nullptr);
}

// Pieces made on threads that come and go and freed on another one, partly
// while their thread still carves from the same slab and partly after it has
// ended: every piece keeps its bytes until freed, and each slab goes back
// exactly once (a slab never given back is a leak, one given back twice a
// double free, both reported by the sanitizers; a race by the thread sanitizer).
TEST(SlabMemory, PiecesFreedOnAnotherThreadWhileAndAfterTheirThreadRuns) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Piece> handed;
    bool makersDone = false;
    size_t freed = 0;
    size_t bad = 0;
    std::thread freer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return !handed.empty() || makersDone; });
            if (handed.empty())
                return;
            Piece p = handed.front();
            handed.pop_front();
            lock.unlock();
            if (!HoldsItsFill(p))
                ++bad;
            qv_slab::Free(p.at);
            lock.lock();
            ++freed;
        }
    });
    constexpr int kMakers = 4;
    constexpr int kPiecesEach = 3000;
    for (int wave = 0; wave < 2; ++wave) {
        std::vector<std::thread> makers;
        for (int m = 0; m < kMakers; ++m) {
            makers.emplace_back([&, m] {
                uint32_t seed = static_cast<uint32_t>(m * 7919 + wave + 1);
                for (int i = 0; i < kPiecesEach; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    const size_t bytes = 1 + (seed >> 8) % 3000;
                    auto* at = static_cast<unsigned char*>(qv_slab::Allocate(bytes));
                    ASSERT_NE(nullptr, at);
                    const auto fill = static_cast<unsigned char>(1 + (seed >> 4) % 250);
                    std::memset(at, fill, bytes);
                    std::lock_guard<std::mutex> lock(mutex);
                    handed.push_back({at, bytes, fill});
                    ready.notify_one();
                }
            });
        }
        for (std::thread& t : makers)
            t.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        makersDone = true;
        ready.notify_one();
    }
    freer.join();
    EXPECT_EQ(size_t{2} * kMakers * kPiecesEach, freed);
    EXPECT_EQ(0u, bad);
}

} // namespace
