#include "core/base/loop/thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>

#include "core/base/loop/msg_queue.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "testing/thread_test_util.h"

namespace {

using ThreadManagerTest = ThreadManagerFixture;

TEST_F(ThreadManagerTest, FirstInstanceAdoptsTheCallerAndStartsOneNetworkThread) {
    EXPECT_EQ(m_manager->GetCurrentThread(), m_main);
    CThreadWrapper* seen = m_main;
    std::thread([&] { seen = m_manager->GetCurrentThread(); }).join();
    EXPECT_EQ(seen, nullptr) << "a thread the core did not create";

    std::list<CThreadWrapper*> threads;
    m_manager->GetNetworkThreadList(threads);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.front(), m_manager->GetDefaultNetworkThread());
    EXPECT_EQ(threads.front()->GetType(), CThreadManager::TT_NETWORK);
    EXPECT_EQ(
        RunOn(threads.front(), [&] { return m_manager->GetCurrentThread() == threads.front() ? 0 : 1; }), 0);
    EXPECT_EQ(m_manager->GetNetworkThread(threads.front()->GetId()), threads.front());
    EXPECT_EQ(m_manager->GetNetworkThread(m_main->GetId()), nullptr);
    EXPECT_EQ(m_manager->Initialize(), RV_ERROR_ALREADY_INITIALIZED);
}

TEST_F(ThreadManagerTest, RegisteringTwiceIsRefusedAndUnregisteringTwiceIsNotFound) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(task), RV_OK);
    EXPECT_EQ(RunOn(task, [&] { return m_manager->GetCurrentThread() == task ? 0 : 1; }), 0);
    EXPECT_EQ(m_manager->RegisterThread(task), RV_ERROR_FOUND);
    EXPECT_EQ(m_manager->RegisterThread(nullptr), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_manager->UnregisterThread(task), RV_OK);
    EXPECT_EQ(m_manager->UnregisterThread(task), RV_ERROR_NOT_FOUND);
    task->Stop(nullptr);
    task->Join();
    task->Destory(0);
}

TEST_F(ThreadManagerTest, StopAndJoinAllRefuseAnyThreadButTheMain) {
    CThreadWrapper* network = m_manager->GetDefaultNetworkThread();
    EXPECT_EQ(RunOn(network, [&] { return m_manager->StopAllThreads(nullptr); }), RV_ERROR_FAILURE);
    EXPECT_EQ(RunOn(network, [&] { return m_manager->JoinAllThreads(); }), RV_ERROR_FAILURE);
    int fromOther = 0;
    std::thread([&] { fromOther = m_manager->StopAllThreads(nullptr); }).join();
    EXPECT_EQ(fromOther, RV_ERROR_FAILURE);
    // Nothing was stopped: the network thread still runs messages.
    EXPECT_EQ(RunOn(network, [] { return 7; }), 7);
}

TEST_F(ThreadManagerTest, PoolSizeZeroIsRefused) {
    EXPECT_EQ(CThreadManager::SetNetThreadNum(0), RV_ERROR_INVALID_ARG);
}

// Destroying the manager stops, joins and frees its threads and the network
// thread records, so the next start has records (and receive buffers) for
// its own network threads.
TEST_F(ThreadManagerTest, InitialisingAgainAfterDestroyGivesWorkingThreads) {
    for (int round = 0; round < 3; ++round) {
        CThreadWrapper* network = m_manager->GetDefaultNetworkThread();
        ASSERT_TRUE(network);
        CThreadInfo* info = nullptr;
        ASSERT_EQ(CSingletonT<CNetworkThreadManager>::Instance()->GetThreadInfo(network->GetId(), info),
                  RV_OK);
        ASSERT_NE(info->GetRecvBuffer(), nullptr);
        EXPECT_EQ(RunOn(network,
                        [&] {
                            info->GetRecvBuffer()[CThreadInfo::kRecvBufferSize - 1] = 1;
                            return 0;
                        }),
                  RV_OK);
        CThreadManager::Destroy();
        EXPECT_EQ(CThreadManager::Peek(), nullptr);
        m_manager = CThreadManager::Instance();
        ASSERT_TRUE(m_manager);
        EXPECT_EQ(m_manager->GetCurrentThread(), m_manager->GetMainThread());
    }
}

// A message still waiting on the main task thread at the end may hold an
// object bound to a network thread (a transport proxy whose disconnect came
// in just before the exit): it is ended while that thread object exists.
class CNetworkTouchingMsg : public IMsg {
public:
    explicit CNetworkTouchingMsg(CThreadWrapper* network, QV_THREAD_ID* seen)
        : m_network(network), m_seen(seen) {}
    ~CNetworkTouchingMsg() override { *m_seen = m_network->GetId(); }
    int OnMsgHandled() override { return 0; }

private:
    CThreadWrapper* m_network;
    QV_THREAD_ID* m_seen;
};

TEST_F(ThreadManagerTest, MessagesLeftOnTheMainThreadEndBeforeNetworkThreadsAreFreed) {
    CThreadWrapper* network = m_manager->GetDefaultNetworkThread();
    ASSERT_TRUE(network);
    const QV_THREAD_ID id = network->GetId();
    QV_THREAD_ID seen{};
    ASSERT_EQ(m_main->GetMsgQueue()->Post(new CNetworkTouchingMsg(network, &seen)), RV_OK);
    CThreadManager::Destroy();
    EXPECT_TRUE(IsThreadEqual(seen, id));
    m_manager = CThreadManager::Instance();
    m_main = m_manager->GetMainThread();
}

TEST_F(ThreadManagerTest, SetNetThreadNumTakesEffectAtTheNextStart) {
    ASSERT_EQ(CThreadManager::SetNetThreadNum(3), RV_OK);
    CThreadManager::Destroy();
    m_manager = CThreadManager::Instance();
    ASSERT_EQ(CThreadManager::SetNetThreadNum(1), RV_OK);
    std::list<CThreadWrapper*> threads;
    m_manager->GetNetworkThreadList(threads);
    EXPECT_EQ(threads.size(), 3u);
    for (CThreadWrapper* thread : threads)
        EXPECT_EQ(RunOn(thread, [] { return 5; }), 5);
}

// The process may end (exit) on any thread while core threads run; it must
// end cleanly with the code given.
enum class ExitFrom { MainThread, ForeignThread, NetworkThread, TaskThread };

class ProcessExitTest : public ::testing::TestWithParam<ExitFrom> {};

void StartCoreAndExit(ExitFrom where) {
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    CThreadWrapper* task = nullptr;
    manager->CreateTaskThread(task, true);
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    // Work in flight on every thread.
    static CCountedMsg::Counts s_counts;
    for (int i = 0; i < 50; ++i) {
        task->GetMsgQueue()->Post(new CCountedMsg(s_counts));
        network->GetMsgQueue()->Post(new CCountedMsg(s_counts));
        main->GetMsgQueue()->Post(new CCountedMsg(s_counts));
    }
    const int code = 3 + static_cast<int>(where);
    switch (where) {
    case ExitFrom::MainThread:
        exit(code);
    case ExitFrom::ForeignThread:
        std::thread([code] { exit(code); }).detach();
        break;
    case ExitFrom::NetworkThread:
        network->GetMsgQueue()->Post(new CCountedMsg(s_counts, [code]() -> int { exit(code); }));
        break;
    case ExitFrom::TaskThread:
        task->GetMsgQueue()->Post(new CCountedMsg(s_counts, [code]() -> int { exit(code); }));
        break;
    }
    for (;;) { // the main task thread keeps beating until the process is gone
        main->HeartBeat();
        Sleep(1);
    }
}

TEST_P(ProcessExitTest, ExitWithThreadsRunningEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitFrom where = GetParam();
    EXPECT_EXIT(StartCoreAndExit(where), ::testing::ExitedWithCode(3 + static_cast<int>(where)), "");
}

std::string ExitName(const ::testing::TestParamInfo<ExitFrom>& info) {
    static const char* const kNames[] = {"MainThread", "ForeignThread", "NetworkThread", "TaskThread"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Where, ProcessExitTest,
                         ::testing::Values(ExitFrom::MainThread, ExitFrom::ForeignThread,
                                           ExitFrom::NetworkThread, ExitFrom::TaskThread),
                         ExitName);

// An owner on the main task thread destroys its thread while an exit on
// another thread is still stopping and joining the threads from its list.
void DestroyAThreadWhileTheExitJoins() {
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    static std::atomic<bool> s_release{false};
    static CCountedMsg::Counts s_counts;
    // Threads the exit's joins wait on until the owner is done.
    for (int i = 0; i < 8; ++i) {
        CThreadWrapper* blocker = nullptr;
        manager->CreateTaskThread(blocker);
        blocker->GetMsgQueue()->Post(new CCountedMsg(s_counts, []() -> int {
            while (!s_release)
                Sleep(1);
            return 0;
        }));
    }
    CThreadWrapper* owned = nullptr;
    manager->CreateTaskThread(owned);
    std::thread([] { exit(9); }).detach();
    owned->Join(); // returns once the exit has stopped it
    owned->Destory(0);
    s_release = true;
    for (;;) {
        main->HeartBeat();
        Sleep(1);
    }
}

TEST(ProcessExitDestroyTest, AThreadDestroyedByItsOwnerDuringTheExitStaysForTheExitsJoin) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DestroyAThreadWhileTheExitJoins(), ::testing::ExitedWithCode(9), "");
}

} // namespace
