#include "core/base/loop/thread_wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/event_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"
#include "testing/thread_test_util.h"

namespace {

using ThreadWrapperTest = ThreadManagerFixture;

struct CRecordingTimer : ITimerHandler {
    explicit CRecordingTimer(std::string& log) : m_log(log) {}
    void OnTimeout(const CTimeValueWrapper&, void*) override { m_log += 'T'; }
    std::string& m_log;
};

TEST_F(ThreadWrapperTest, HeartBeatRunsDueTimersThenTheMessagesPendingWhenItLooked) {
    std::string log;
    CCountedMsg::Counts counts;
    CRecordingTimer timer(log);
    IMsgQueue* queue = m_main->GetMsgQueue();
    ASSERT_EQ(queue->Post(new CCountedMsg(counts, [&] { return log += '1', 0; })), RV_OK);
    ASSERT_EQ(queue->Post(new CCountedMsg(counts,
                                          [&] {
                                              log += '2';
                                              // Posted during the beat: waits for the next one.
                                              queue->Post(
                                                  new CCountedMsg(counts, [&] { return log += '4', 0; }));
                                              return 0;
                                          })),
              RV_OK);
    ASSERT_EQ(queue->Post(new CCountedMsg(counts, [&] { return log += '3', 0; })), RV_OK);
    ASSERT_EQ(m_main->GetTimerQueue()->Schedule(&timer, nullptr, CTimeValueWrapper::s_zero, 1), RV_OK);

    m_main->HeartBeat();
    EXPECT_EQ(log, "T123");
    m_main->HeartBeat();
    EXPECT_EQ(log, "T1234");
    m_main->HeartBeat(); // nothing due, nothing pending: returns at once
    EXPECT_EQ(log, "T1234");
    EXPECT_EQ(counts.handled.load(), 4);
    EXPECT_EQ(counts.destroyed.load(), 4);
}

TEST_F(ThreadWrapperTest, MainThreadIsAdoptedNotStarted) {
    EXPECT_TRUE(IsEqualCurrentThread(m_main->GetId()));
    EXPECT_EQ(m_main->GetType(), CThreadManager::TT_MAIN);
    EXPECT_EQ(m_main->Join(), RV_ERROR_FAILURE);
    EXPECT_NE(m_main->GetTimerQueue(), nullptr);
}

TEST_F(ThreadWrapperTest, WrongThreadTypeIsRefused) {
    CMsgQueueTask* task = new CMsgQueueTask();
    EXPECT_EQ(task->Create(static_cast<CThreadManager::ThreadType>(3), CThreadManager::TF_JOINABLE, -1),
              RV_ERROR_UNEXPECTED);
    task->Destory(0);
}

// Stop semantics of both task kinds.
class TaskThreadStopTest : public ThreadManagerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TaskThreadStopTest, StopRunsItsBatchThenRefusesAndEndsLaterMessages) {
    const bool withTimers = GetParam();
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(task, withTimers, static_cast<CThreadManager::ThreadFlag>(0), -1),
              RV_OK);
    EXPECT_EQ(task->GetTimerQueue() != nullptr, withTimers);
    IMsgQueue* queue = task->GetMsgQueue();

    // Hold the task in a message so that the next ones, the stop message
    // among them, are taken out in one batch.
    CEventWrapper release(TRUE, FALSE);
    CCountedMsg::Counts before, sameBatch, after;
    ASSERT_EQ(queue->Post(new CCountedMsg(before, [&] { return release.Wait(); })), RV_OK);
    while (before.handled.load() == 0) // the task is inside the first message
        std::this_thread::yield();
    ASSERT_EQ(queue->Post(new CCountedMsg(before)), RV_OK);
    int stopResult = -1;
    std::thread stopper([&] { stopResult = task->Stop(nullptr); });
    while (queue->GetPendingCount() < 2) // the second message and the stop message
        std::this_thread::yield();
    ASSERT_EQ(queue->Post(new CCountedMsg(sameBatch)), RV_OK);
    release.Signal();
    stopper.join();
    EXPECT_EQ(stopResult, RV_OK);

    EXPECT_EQ(queue->Post(new CCountedMsg(after)), RV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(queue->Send(new CCountedMsg(after)), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(task->Stop(nullptr), RV_ERROR_NOT_OPEN);
    EXPECT_TRUE(task->IsStopFlagSet());
    EXPECT_EQ(task->Join(), RV_OK);

    EXPECT_EQ(before.handled.load(), 2);
    EXPECT_EQ(sameBatch.handled.load(), 1);
    EXPECT_EQ(sameBatch.destroyed.load(), 1);
    EXPECT_EQ(after.handled.load(), 0);
    EXPECT_EQ(after.destroyed.load(), 2) << "each refused message ends exactly once";
    EXPECT_EQ(task->Destory(0), RV_OK);
}

TEST_P(TaskThreadStopTest, StopFromInsideTheTaskRunsInline) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(task, GetParam()), RV_OK);
    EXPECT_EQ(RunOn(task,
                    [&] {
                        EXPECT_EQ(m_manager->GetCurrentThread(), task);
                        return task->Stop(nullptr);
                    }),
              RV_OK);
    EXPECT_EQ(task->Join(), RV_OK);
    task->Destory(0);
}

// At exit the thread manager's clean-up joins every task from the exiting
// thread while the main task thread, still pumping, may join one of them
// itself: both joins wait for the end and answer RV_OK, and the thread is
// joined once (twice would be undefined behaviour; ThreadSanitizer shows it).
TEST_P(TaskThreadStopTest, TwoThreadsJoiningOneTaskBothSeeItsEnd) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(task, GetParam()), RV_OK);
    CEventWrapper release(TRUE, FALSE);
    CCountedMsg::Counts held;
    ASSERT_EQ(task->GetMsgQueue()->Post(new CCountedMsg(held, [&] { return release.Wait(); })), RV_OK);
    while (held.handled.load() == 0) // the task is inside the message
        std::this_thread::yield();
    int stopResult = -1, first = -1, second = -1;
    std::thread stopper([&] { stopResult = task->Stop(nullptr); });
    std::thread joiner([&] { first = task->Join(); });
    std::thread other([&] { second = task->Join(); });
    // Both joiners wait while the task is held (the order does not matter).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.Signal();
    stopper.join();
    joiner.join();
    other.join();
    EXPECT_EQ(stopResult, RV_OK);
    EXPECT_EQ(first, RV_OK);
    EXPECT_EQ(second, RV_OK);
    EXPECT_TRUE(task->HasEnded());
    EXPECT_EQ(task->Join(), RV_OK);
    task->Destory(0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TaskThreadStopTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithTimers" : "QueueOnly"; });

// ASan reports a leak or a use after free if the object is freed twice, too
// early or never.
TEST_F(ThreadWrapperTest, DetachedTaskIsFreedByTheLaterOfItsEndAndDestory) {
    CThreadWrapper* ended = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(ended, false, CThreadManager::TF_DETACHED), RV_OK);
    EXPECT_EQ(ended->Join(), RV_ERROR_FAILURE) << "a detached thread is not joined";
    EXPECT_EQ(ended->Stop(nullptr), RV_OK);
    ended->Destory(0);

    // Destory while the thread is still inside a message: the thread frees it.
    static CEventWrapper s_release(TRUE, FALSE);
    static CCountedMsg::Counts s_counts;
    CThreadWrapper* running = nullptr;
    ASSERT_EQ(m_manager->CreateTaskThread(running, false, CThreadManager::TF_DETACHED), RV_OK);
    CMsgQueueTask* task = static_cast<CMsgQueueTask*>(running);
    running->GetMsgQueue()->Post(new CCountedMsg(s_counts, [task] {
        s_release.Wait();
        task->SetStopFlag(); // the loop ends after this batch
        return 0;
    }));
    running->Destory(0);
    s_release.Signal();
    // The message is destroyed once the thread is out of Wait; until then
    // the thread still uses s_release, which the process's exit destroys.
    for (int i = 0; i < 20000 && s_counts.destroyed.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s_counts.destroyed.load(), 1);
}

} // namespace
