// Cost of crossing threads with core messages, each beside a minimal
// reference in the same run:
// - ping-pong latency between the main task thread (pumped by HeartBeat in a
//   loop, as the heartbeat thread would if it never slept) and a network
//   thread (woken through its reactor's socket pair), 1e6 rounds, beside two
//   threads bouncing eventfds, each asleep in poll (Ref_EventfdPollPingPong).
//   The main side spins where the reference sleeps: on a loaded machine that
//   saves it a scheduler wake-up per round;
// - posts per second from 1-8 producer threads to one consumer, through the
//   queue of a task thread (CCondVariableMsgQueue) and of a network thread
//   (CMsgQueueReactor), beside a plain mutex + condition variable + deque
//   queue (Ref_MutexCondvarDequeQueue).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/versus.h"
#include "core/base/event_wrapper.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"

namespace {

constexpr int kRounds = 1000000;
constexpr int kPosts = 1000000;

CThreadManager* Core() {
    CLogWrapper::Instance()->SetLogLevel(0); // errors only
    // The benchmark thread becomes the main task thread.
    static CThreadManager* manager = CThreadManager::Instance();
    return manager;
}

// ---- ping-pong ------------------------------------------------------------

void Ref_EventfdPollPingPong(benchmark::State& state) {
    const int toPeer = eventfd(0, EFD_CLOEXEC);
    const int toMain = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> quit{false};
    std::thread peer([&] {
        pollfd p = {toPeer, POLLIN, 0};
        uint64_t v;
        while (true) {
            poll(&p, 1, -1);
            if (read(toPeer, &v, sizeof(v)) != sizeof(v) || quit.load())
                break;
            v = 1;
            if (write(toMain, &v, sizeof(v)) != sizeof(v))
                break;
        }
    });
    pollfd p = {toMain, POLLIN, 0};
    uint64_t v = 1;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            v = 1;
            benchmark::DoNotOptimize(write(toPeer, &v, sizeof(v)));
            poll(&p, 1, -1);
            benchmark::DoNotOptimize(read(toMain, &v, sizeof(v)));
        }
    }
    quit = true;
    v = 1;
    benchmark::DoNotOptimize(write(toPeer, &v, sizeof(v)));
    peer.join();
    close(toPeer);
    close(toMain);
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(Ref_EventfdPollPingPong)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct CPongMsg : IMsg {
    explicit CPongMsg(bool& arrived) : m_arrived(arrived) {}
    int OnMsgHandled() override {
        m_arrived = true; // main task thread only
        return 0;
    }
    bool& m_arrived;
};

struct CPingMsg : IMsg {
    CPingMsg(IMsgQueue* replyTo, bool& arrived) : m_replyTo(replyTo), m_arrived(arrived) {}
    int OnMsgHandled() override { return m_replyTo->Post(new CPongMsg(m_arrived)); }
    IMsgQueue* m_replyTo;
    bool& m_arrived;
};

void MainToNetworkPingPong(benchmark::State& state) {
    Versus(state, "Ref_EventfdPollPingPong");
    CThreadManager* core = Core();
    CTaskWrapper* main = core->GetMainThread();
    IMsgQueue* network = core->GetDefaultNetworkThread()->GetMsgQueue();
    IMsgQueue* mainQueue = main->GetMsgQueue();
    bool arrived = false;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            arrived = false;
            network->Post(new CPingMsg(mainQueue, arrived));
            while (!arrived)
                main->HeartBeat();
        }
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(MainToNetworkPingPong)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- posts per second -------------------------------------------------------

// The same work per message everywhere: one allocation, one virtual call,
// one deletion, and a count on the consumer.
struct CCountMsg : IMsg {
    CCountMsg(int& count, int target, CEventWrapper& done) : m_count(count), m_target(target), m_done(done) {}
    int OnMsgHandled() override {
        if (++m_count == m_target)
            m_done.Signal();
        return 0;
    }
    int& m_count; // consumer thread only
    int m_target;
    CEventWrapper& m_done;
};

void RunProducers(benchmark::State& state, IMsgQueue* queue) {
    const int producers = static_cast<int>(state.range(0));
    const int perProducer = kPosts / producers;
    const int total = perProducer * producers;
    for (auto _ : state) {
        int count = 0;
        CEventWrapper done(FALSE, FALSE);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < perProducer; ++i)
                    queue->Post(new CCountMsg(count, total, done));
            });
        for (auto& t : threads)
            t.join();
        done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * total);
}

struct CPlainMsg {
    virtual ~CPlainMsg() = default;
    virtual void Run() = 0;
};

class CPlainQueue {
public:
    void Post(CPlainMsg* msg) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_msgs.push_back(msg);
        }
        m_cond.notify_one();
    }
    // Consumer: takes everything at once, as the core's task threads do.
    bool RunBatch() {
        std::deque<CPlainMsg*> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [&] { return !m_msgs.empty() || m_quit; });
            if (m_msgs.empty())
                return false;
            batch.swap(m_msgs);
        }
        for (CPlainMsg* msg : batch) {
            msg->Run();
            delete msg;
        }
        return true;
    }
    void Quit() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cond.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<CPlainMsg*> m_msgs;
    bool m_quit = false;
};

struct CPlainCountMsg : CPlainMsg {
    CPlainCountMsg(int& count, int target, CEventWrapper& done)
        : m_count(count), m_target(target), m_done(done) {}
    void Run() override {
        if (++m_count == m_target)
            m_done.Signal();
    }
    int& m_count;
    int m_target;
    CEventWrapper& m_done;
};

void Ref_MutexCondvarDequeQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int perProducer = kPosts / producers;
    const int total = perProducer * producers;
    CPlainQueue queue;
    std::thread consumer([&] {
        while (queue.RunBatch()) {
        }
    });
    for (auto _ : state) {
        int count = 0;
        CEventWrapper done(FALSE, FALSE);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < perProducer; ++i)
                    queue.Post(new CPlainCountMsg(count, total, done));
            });
        for (auto& t : threads)
            t.join();
        done.Wait();
    }
    queue.Quit();
    consumer.join();
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(Ref_MutexCondvarDequeQueue)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void CondVariableMsgQueuePosts(benchmark::State& state) {
    Versus(state, "Ref_MutexCondvarDequeQueue");
    CThreadManager* core = Core();
    CThreadWrapper* task = nullptr;
    core->CreateTaskThread(task);
    RunProducers(state, task->GetMsgQueue());
    task->Stop(nullptr);
    task->Join();
    task->Destory(0);
}
BENCHMARK(CondVariableMsgQueuePosts)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void MsgQueueReactorPosts(benchmark::State& state) {
    Versus(state, "Ref_MutexCondvarDequeQueue", state.range(0) >= 4 ? 1.5 : 0);
    RunProducers(state, Core()->GetDefaultNetworkThread()->GetMsgQueue());
}
BENCHMARK(MsgQueueReactorPosts)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
