// Timing of the heartbeat and of the main queue.
// TickLateness: how late the process-wide heartbeat's 10 ms tick comes (mean,
// 99th percentile, worst), measured in the same window as a plain
// clock_nanosleep(TIMER_ABSTIME) 10 ms loop on a thread of its own, so both
// see the same machine load. The window is 60 s unless --qv_seconds=N or
// QV_BENCH_SECONDS=N says otherwise (short values for trials). The summary
// printed after the table gives both; goal: heartbeat p99 within 1 ms when the
// machine is idle.
// Round trips: another thread posts to os::DispatchQueue::main(), the main run
// loop runs it and answers on the poster's queue; the reference does the same
// with two mutex + condition variable queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "bench/versus.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "os/dispatch_queue.h"
#include "os/run_loop.h"

namespace {

constexpr int64_t kTickNs = 10'000'000; // the heartbeat's period
constexpr int kRoundTripsPerBatch = 10'000;

double g_seconds = 60.0;
std::string g_tickSummary;     // printed after the result table
double g_mainQueueRate = 0;    // round trips per second
double g_refRoundTripRate = 0; // round trips per second

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double LoadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// The rule both tick sources follow: the next tick is one period after the one
// due; when a tick comes more than a period after that, missed ticks are not
// made up and a new phase starts one period after it.
struct TickSchedule {
    explicit TickSchedule(int64_t firstDue) : due(firstDue) {}

    int64_t due;
    int missed = 0;
    size_t firstPhaseTicks = 0;    // ticks before the first new phase
    std::vector<int64_t> lateness; // ns

    int64_t onTick(int64_t now) {
        const int64_t late = now - due;
        lateness.push_back(late);
        if (missed == 0) {
            ++firstPhaseTicks;
        }
        due += kTickNs;
        if (due + kTickNs < now) {
            due = now + kTickNs;
            ++missed;
        }
        return due;
    }

    // For a source whose first due time is unknown: moves the first phase so
    // that its earliest tick counts as on time (no tick comes early).
    void fitFirstPhase() {
        if (firstPhaseTicks == 0) {
            return;
        }
        const auto first = lateness.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(firstPhaseTicks);
        const int64_t earliest = *std::min_element(first, last);
        for (auto it = first; it != last; ++it) {
            *it -= earliest;
        }
    }
};

struct LatenessStats {
    double meanUs = 0;
    double p99Us = 0;
    double minUs = 0;
    double maxUs = 0;
    size_t ticks = 0;
};

LatenessStats Summarize(std::vector<int64_t> ns) {
    LatenessStats s;
    s.ticks = ns.size();
    if (ns.empty()) {
        return s;
    }
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (int64_t v : ns) {
        sum += static_cast<double>(v);
    }
    const size_t p99 = (ns.size() * 99 + 99) / 100 - 1; // nearest rank
    s.meanUs = sum / static_cast<double>(ns.size()) / 1e3;
    s.p99Us = static_cast<double>(ns[std::min(p99, ns.size() - 1)]) / 1e3;
    s.minUs = static_cast<double>(ns.front()) / 1e3;
    s.maxUs = static_cast<double>(ns.back()) / 1e3;
    return s;
}

// A plain absolute-deadline sleep loop, the best a thread of its own can do.
TickSchedule ClockNanosleepTicks(int64_t firstDue, int64_t endNs) {
    TickSchedule sched(firstDue);
    int64_t due = firstDue;
    while (due < endNs) {
        timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        due = sched.onTick(MonotonicNs());
    }
    return sched;
}

void TickLateness(benchmark::State& state) {
    const auto window = static_cast<int64_t>(g_seconds * 1e9);
    const double loadBefore = LoadAverage();
    LatenessStats hb;
    LatenessStats ref;
    LatenessStats refFit; // the reference measured the heartbeat's way
    int hbMissed = 0;
    int refMissed = 0;
    for (auto _ : state) {
        // Tick times are written by the tick thread only and read after
        // stopHeartbeat() has joined it.
        std::vector<int64_t> tickTimes(static_cast<size_t>(window / kTickNs) + 1000);
        std::atomic<size_t> count{0};
        auto block = QVMakeHeartbeatBlock([&] {
            const int64_t now = MonotonicNs();
            const size_t n = count.load(std::memory_order_relaxed);
            if (n < tickTimes.size()) {
                tickTimes[n] = now;
                count.store(n + 1, std::memory_order_relaxed);
            }
        });
        QVHeartbeat heartbeat;
        heartbeat.setCastHeartbeat(block);
        const int64_t start = MonotonicNs();
        heartbeat.startHeartbeat();
        // Half a period apart, so the two sleepers do not wake together.
        std::thread refThread;
        TickSchedule refSched(0);
        refThread = std::thread(
            [&] { refSched = ClockNanosleepTicks(start + kTickNs + kTickNs / 2, start + window); });
        std::this_thread::sleep_for(std::chrono::nanoseconds(window));
        heartbeat.stopHeartbeat();
        heartbeat.removeCastHeartbeat(block);
        refThread.join();

        // The tick clock takes its phase when its new thread first waits, which
        // a busy machine may delay by milliseconds, and keeps it private. So the
        // heartbeat's schedule is fitted to its earliest tick: this understates
        // its lateness by the smallest true lateness (about ref_min_us); the
        // reference is given both ways.
        const size_t ticks = count.load();
        TickSchedule hbSched(ticks > 0 ? tickTimes[0] : 0);
        for (size_t i = 0; i < ticks; ++i) {
            hbSched.onTick(tickTimes[i]);
        }
        hbSched.fitFirstPhase();
        hb = Summarize(std::move(hbSched.lateness));
        ref = Summarize(refSched.lateness);
        refSched.fitFirstPhase();
        refFit = Summarize(std::move(refSched.lateness));
        hbMissed = hbSched.missed;
        refMissed = refSched.missed;
    }
    const double loadAfter = LoadAverage();
    state.counters["hb_mean_us"] = hb.meanUs;
    state.counters["hb_p99_us"] = hb.p99Us;
    state.counters["hb_max_us"] = hb.maxUs;
    state.counters["hb_min_us"] = hb.minUs;
    state.counters["hb_ticks"] = static_cast<double>(hb.ticks);
    state.counters["hb_missed"] = hbMissed;
    state.counters["ref_mean_us"] = ref.meanUs;
    state.counters["ref_p99_us"] = ref.p99Us;
    state.counters["ref_max_us"] = ref.maxUs;
    state.counters["ref_min_us"] = ref.minUs;
    state.counters["ref_missed"] = refMissed;
    state.counters["ref_fit_mean_us"] = refFit.meanUs;
    state.counters["ref_fit_p99_us"] = refFit.p99Us;
    state.counters["load1"] = loadAfter;

    char line[1024];
    std::snprintf(
        line, sizeof line,
        "tick lateness over %.0f s (10 ms tick; load average %.1f -> %.1f on %u cores):\n"
        "  heartbeat (fitted)        mean %7.1f us  p99 %8.1f us  max %9.1f us  ticks %zu  phases lost %d\n"
        "  clock_nanosleep           mean %7.1f us  p99 %8.1f us  max %9.1f us  ticks %zu  phases lost %d\n"
        "  clock_nanosleep (fitted)  mean %7.1f us  p99 %8.1f us\n"
        "  (fitted: earliest tick taken as on time, as the heartbeat's phase is private)\n"
        "  goal heartbeat p99 <= 1000 us on an idle machine: %s here\n",
        g_seconds, loadBefore, loadAfter, std::thread::hardware_concurrency(), hb.meanUs, hb.p99Us, hb.maxUs,
        hb.ticks, hbMissed, ref.meanUs, ref.p99Us, ref.maxUs, ref.ticks, refMissed, refFit.meanUs,
        refFit.p99Us, hb.p99Us <= 1000.0 ? "met" : "NOT met");
    g_tickSummary = line;
}
BENCHMARK(TickLateness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A queue of work served by one thread: the mutex + condition variable form.
class CvQueue {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work.push_back(std::move(fn));
        }
        m_cv.notify_one();
    }
    // Runs work until a work item sets `quit`.
    void serve(const bool& quit) {
        while (!quit) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [&] { return !m_work.empty(); });
                fn = std::move(m_work.front());
                m_work.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work; // guarded by m_mutex
};

double RatePerSecond(int64_t roundTrips, std::chrono::steady_clock::duration spent) {
    return static_cast<double>(roundTrips) / std::chrono::duration<double>(spent).count();
}

void Ref_MutexCondvarRoundTrip(benchmark::State& state) {
    CvQueue mainQueue;
    CvQueue clientQueue;
    bool clientQuit = false; // client thread only
    std::thread client([&] { clientQueue.serve(clientQuit); });

    int left = 0;      // client thread only once the batch starts
    bool done = false; // benchmark thread only
    std::function<void()> ping = [&] {
        mainQueue.post([&] {
            clientQueue.post([&] {
                if (--left == 0) {
                    mainQueue.post([&] { done = true; });
                } else {
                    ping();
                }
            });
        });
    };
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        done = false;
        clientQueue.post([&] {
            left = kRoundTripsPerBatch;
            ping();
        });
        mainQueue.serve(done);
    }
    g_refRoundTripRate =
        RatePerSecond(state.iterations() * kRoundTripsPerBatch, std::chrono::steady_clock::now() - begin);
    clientQueue.post([&] { clientQuit = true; });
    client.join();
    state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
}
BENCHMARK(Ref_MutexCondvarRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The benchmark thread runs the main run loop, so it is "the main thread".
void MainQueueRoundTrip(benchmark::State& state) {
    Versus(state, "Ref_MutexCondvarRoundTrip");
    std::shared_ptr<os::DispatchQueue> mainQueue = os::DispatchQueue::main();
    std::shared_ptr<os::DispatchQueue> clientQueue = os::DispatchQueue::create("qv.bench.client");

    int left = 0; // client queue only once the batch starts
    std::atomic<bool> done{false};
    std::function<void()> ping = [&] {
        mainQueue->async([&] {
            clientQueue->async([&] {
                if (--left == 0) {
                    // Through the main queue, so the loop sees the end at once.
                    mainQueue->async([&] { done.store(true); });
                } else {
                    ping();
                }
            });
        });
    };
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        done.store(false);
        clientQueue->async([&] {
            left = kRoundTripsPerBatch;
            ping();
        });
        if (!os::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(60))) {
            state.SkipWithError("round trips did not finish within 60 s");
            break;
        }
    }
    g_mainQueueRate =
        RatePerSecond(state.iterations() * kRoundTripsPerBatch, std::chrono::steady_clock::now() - begin);
    clientQueue.reset(); // joins its thread after the work already queued
    state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
}
BENCHMARK(MainQueueRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Takes --qv_seconds=N out of the arguments (Google Benchmark rejects flags it
// does not know); QV_BENCH_SECONDS=N works too, the flag wins.
void ParseSeconds(int& argc, char** argv) {
    const char* text = std::getenv("QV_BENCH_SECONDS");
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--qv_seconds=", 13) == 0) {
            text = argv[i] + 13;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    if (text && *text) {
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end && *end == '\0' && v > 0 && v <= 24 * 3600) {
            g_seconds = v;
        } else {
            std::fprintf(stderr, "ignoring bad tick window \"%s\"; using %.0f s\n", text, g_seconds);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ParseSeconds(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    if (!g_tickSummary.empty()) {
        std::printf("%s", g_tickSummary.c_str());
    }
    if (g_mainQueueRate > 0 && g_refRoundTripRate > 0) {
        std::printf("round trips: main queue %.0f/s, mutex + condition variable queues %.0f/s "
                    "(x reference = %.2f: how many times slower)\n",
                    g_mainQueueRate, g_refRoundTripRate, g_refRoundTripRate / g_mainQueueRate);
    }
    std::fflush(stdout);
    return 0;
}
