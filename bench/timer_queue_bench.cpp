// Timer queue cost: 100k one-shot timers with random intervals (1 ms to 10 s)
// are scheduled, a random third of them cancelled, and the rest fired by one
// pass after the clock passed them all. COrderedListTimerQueue runs beside the
// reference: a plain std::multimap keyed by due time with a handler index for
// cancel, the same contract written the obvious way. Both read the same
// hand-stepped monotonic clock. Throughput counts timers (reported as "bytes"
// so that bench/run.sh prints the ratio).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/versus.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/time_value.h"

namespace {

constexpr int kTimers = 100000;

std::atomic<int64_t> g_nowUs{1000000000};
int64_t FakeNow() {
    return g_nowUs.load(std::memory_order_relaxed);
}

struct Workload {
    std::vector<int64_t> intervalMs;
    std::vector<int> cancelled; // indexes, a random third
};

const Workload& TheWorkload() {
    static const Workload w = [] {
        Workload out;
        std::mt19937 rng(20240602);
        std::uniform_int_distribution<int64_t> interval(1, 10000);
        for (int i = 0; i < kTimers; ++i)
            out.intervalMs.push_back(interval(rng));
        for (int i = 0; i < kTimers; ++i)
            if (rng() % 3 == 0)
                out.cancelled.push_back(i);
        return out;
    }();
    return w;
}

class CCountingHandler : public ITimerHandler {
public:
    void OnTimeout(const CTimeValueWrapper&, void*) override { ++fired; }
    static inline int64_t fired = 0;
};

// The reference: due time -> handler, plus handler -> entry for cancel.
class CMultimapTimerQueue {
public:
    int Schedule(ITimerHandler* handler, void* arg, const CTimeValueWrapper& interval) {
        int64_t due = CTimeValueWrapper::GetMonotonicTime().GetTotalInUsec() + interval.GetTotalInUsec();
        int rv = 0;
        auto found = m_index.find(handler);
        if (found != m_index.end()) {
            m_timers.erase(found->second);
            rv = 1;
        }
        m_index[handler] = m_timers.emplace(due, Entry{handler, arg});
        return rv;
    }
    int Cancel(ITimerHandler* handler) {
        auto found = m_index.find(handler);
        if (found == m_index.end())
            return 1;
        m_timers.erase(found->second);
        m_index.erase(found);
        return 0;
    }
    int CheckExpire() {
        const CTimeValueWrapper now = CTimeValueWrapper::GetMonotonicTime();
        const int64_t nowUs = now.GetTotalInUsec();
        int fired = 0;
        while (!m_timers.empty() && m_timers.begin()->first <= nowUs) {
            Entry e = m_timers.begin()->second;
            m_index.erase(e.handler);
            m_timers.erase(m_timers.begin());
            e.handler->OnTimeout(now, e.arg);
            ++fired;
        }
        return fired;
    }

private:
    struct Entry {
        ITimerHandler* handler;
        void* arg;
    };
    std::multimap<int64_t, Entry> m_timers;
    std::unordered_map<ITimerHandler*, std::multimap<int64_t, Entry>::iterator> m_index;
};

CTimeValueWrapper Ms(int64_t ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

template <class Queue, class Fire> void RunWorkload(benchmark::State& state, Fire fire) {
    SetMonotonicSourceForTest(&FakeNow);
    const Workload& w = TheWorkload();
    std::vector<CCountingHandler> handlers(kTimers);
    for (auto _ : state) {
        Queue queue;
        for (int i = 0; i < kTimers; ++i)
            queue.Schedule(&handlers[i], nullptr, Ms(w.intervalMs[i]), 1);
        for (int i : w.cancelled)
            queue.Cancel(&handlers[i]);
        g_nowUs += 10001 * 1000;
        benchmark::DoNotOptimize(fire(queue));
    }
    SetMonotonicSourceForTest(nullptr);
    const int64_t timers = static_cast<int64_t>(state.iterations()) * kTimers;
    state.SetItemsProcessed(timers);
    state.SetBytesProcessed(timers);
}

struct CReferenceQueue : CMultimapTimerQueue {
    int Schedule(ITimerHandler* h, void* arg, const CTimeValueWrapper& interval, DWORD) {
        return CMultimapTimerQueue::Schedule(h, arg, interval);
    }
};

void Ref_MultimapTimerQueue(benchmark::State& state) {
    RunWorkload<CReferenceQueue>(state, [](CReferenceQueue& q) { return q.CheckExpire(); });
}
BENCHMARK(Ref_MultimapTimerQueue)->Unit(benchmark::kMillisecond);

void OrderedListTimerQueue(benchmark::State& state) {
    Versus(state, "Ref_MultimapTimerQueue");
    RunWorkload<COrderedListTimerQueue>(state, [](COrderedListTimerQueue& q) { return q.CheckExpire(); });
}
BENCHMARK(OrderedListTimerQueue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
