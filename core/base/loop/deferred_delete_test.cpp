/*
 * Tests deferred deletion: a reference-counted CCounted, a CTimerDeleteT and a CMsgDelT must each
 * destroy their object later, on a loop thread, rather than inside the call that gives it up.
 * Every test reads a CDeathRecord, which outlives the object, to see how many times the destructor
 * ran and on which thread. The fixture takes the main thread from the CThreadManager singleton and
 * drives its timers by hand with HeartBeat. Task threads come from NewTask and must be ended with
 * Stop, Join and Destory, in that order.
 */
#include "core/base/loop/deferred_delete.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/result_codes.h"
#include "testing/thread_test_util.h"

namespace {

// Where and how often an owner was deleted.
struct CDeathRecord {
    // Counts destructor runs, so a double deletion fails a test as well as a missing one. It is
    // atomic because the destructor can run on a task thread while the test thread reads it.
    std::atomic<int> deaths{0};
    std::atomic<QV_THREAD_ID> thread{};
};

class COwner {
public:
    // The record is not owned and must outlive the object, so every test keeps it on its own
    // stack.
    explicit COwner(CDeathRecord* record) : m_record(record) {}
    virtual ~COwner() {
        ++m_record->deaths;
        m_record->thread = GetCurrentThreadId();
    }

private:
    CDeathRecord* m_record;
};

// A single-thread reference-counted object deleted through a zero-delay timer.
class CCounted : public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    explicit CCounted(CDeathRecord* record) : m_record(record) {}
    ~CCounted() override {
        ++m_record->deaths;
        m_record->thread = GetCurrentThreadId();
    }
    // Drops the caller's last reference from inside its own callback and
    // then still uses the object, as a transport does in OnReceive.
    int ReleaseInsideCallback() {
        // The tests expect deaths to still be 0 right after this. Deletion is only deferred, so
        // reading m_record here still touches a live object.
        ReleaseReference();
        return m_record->deaths.load();
    }

private:
    CDeathRecord* m_record;
};

class DeferredDeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = CThreadManager::Instance();
        ASSERT_TRUE(m_manager);
        m_main = m_manager->GetMainThread();
        // The tests call m_main->HeartBeat directly, which relies on their running on the main
        // thread.
        ASSERT_TRUE(m_main && IsEqualCurrentThread(m_main->GetId()));
    }
    CThreadWrapper* NewTask(bool withTimers) {
        CThreadWrapper* task = nullptr;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. On failure, task stays nullptr.
        EXPECT_EQ(RV_OK, m_manager->CreateTaskThread(task, withTimers));
        return task;
    }
    static void EndTask(CThreadWrapper* task) {
        // Stop comes first so that Join can return, and Destory comes only after the thread has
        // ended.
        task->Stop();
        task->Join();
        task->Destory(0);
    }

    CThreadManager* m_manager = nullptr;
    CThreadWrapper* m_main = nullptr;
};

TEST_F(DeferredDeleteTest, LastReleaseDeletesAtTheNextTimerPassOfTheSameThread) {
    CDeathRecord record;
    auto* object = new CCounted(&record);
    // Adds the reference that the release below drops as the last one.
    object->AddReference();
    EXPECT_EQ(0, object->ReleaseInsideCallback()); // still alive while its caller runs
    EXPECT_EQ(0, record.deaths.load());
    // One beat is enough to fire the zero-delay timer that the last release armed.
    m_main->HeartBeat();
    EXPECT_EQ(1, record.deaths.load());
    EXPECT_TRUE(IsEqualCurrentThread(record.thread.load()));
}

TEST_F(DeferredDeleteTest, ReleaseOnAThreadWithTimersDeletesThere) {
    CThreadWrapper* task = NewTask(true);
    CDeathRecord record;
    auto* object = new CCounted(&record);
    object->AddReference();
    // The last reference is dropped on the task thread, so the deferred deletion belongs to that
    // thread's timers.
    EXPECT_EQ(0, RunOn(task, [&] { return object->ReleaseInsideCallback(); }));
    // A send behind it returns after the task's next loop turn fired the timer.
    while (RunOn(task, [&] { return record.deaths.load(); }) == 0) {
    }
    // Deletion ran on the thread that dropped the reference, not on the test thread.
    EXPECT_TRUE(IsThreadEqual(task->GetId(), record.thread.load()));
    EndTask(task);
}

TEST_F(DeferredDeleteTest, TimerDeleteLaunchedTwiceDeletesOnce) {
    CDeathRecord record;
    auto* owner = new COwner(&record);
    CTimerDeleteT<COwner> deleter(owner);
    EXPECT_EQ(RV_OK, deleter.Launch());
    // The second launch is refused. The two beats still give exactly one death, so the refused
    // launch armed nothing.
    EXPECT_EQ(RV_ERROR_ALREADY_INITIALIZED, deleter.Launch());
    m_main->HeartBeat();
    m_main->HeartBeat();
    EXPECT_EQ(1, record.deaths.load());
}

TEST_F(DeferredDeleteTest, TimerDeleteOnAThreadWithoutTimersIsRefused) {
    CThreadWrapper* task = NewTask(false);
    CDeathRecord record;
    auto* owner = new COwner(&record);
    CTimerDeleteT<COwner> deleter(owner);
    ::testing::internal::CaptureStderr();
    // The launch is made from the task thread, which was created without timers, and is refused
    // there. The owner is left alive, so the test deletes it itself below.
    EXPECT_EQ(RV_ERROR_NOT_AVAILABLE, RunOn(task, [&] { return deleter.Launch(); }));
    std::string out = ::testing::internal::GetCapturedStderr();
    // Checks the error line that the refused launch writes to stderr.
    EXPECT_NE(std::string::npos, out.find("CTimerDeleteT::Launch, Schedule() failed! rv=10005")) << out;
    EXPECT_EQ(0, record.deaths.load());
    delete owner;
    EndTask(task);
}

TEST_F(DeferredDeleteTest, MsgDelDeletesOnTheTargetThreadOrAtOnceWhenItStopped) {
    struct Case {
        const char* name;
        bool stopped;
        int expected;
    };
    // For a running target, the launch succeeds and deletion happens on the task thread. For a
    // stopped target, the launch is refused with RV_ERROR_NOT_INITIALIZED, yet the owner is still
    // deleted at once, on the calling thread.
    const Case cases[] = {{"running", false, RV_OK}, {"stopped", true, RV_ERROR_NOT_INITIALIZED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CThreadWrapper* task = NewTask(false);
        if (c.stopped)
            task->Stop();
        CDeathRecord record;
        auto* msg = new CMsgDelT<COwner>(new COwner(&record));
        EXPECT_EQ(c.expected, msg->Launch(task));
        if (!c.stopped)
            RunOn(task, [] { return RV_OK; }); // runs after the deletion message
        EXPECT_EQ(1, record.deaths.load());
        EXPECT_TRUE(IsThreadEqual(c.stopped ? GetCurrentThreadId() : task->GetId(), record.thread.load()));
        if (!c.stopped)
            task->Stop();
        task->Join();
        task->Destory(0);
    }
}

TEST_F(DeferredDeleteTest, MsgDelNeedsAThread) {
    CDeathRecord record;
    auto* msg = new CMsgDelT<COwner>(new COwner(&record));
    // A null thread is refused with RV_ERROR_INVALID_ARG, and nothing is deleted.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, msg->Launch(nullptr));
    EXPECT_EQ(0, record.deaths.load());
    delete msg; // never launched: deletes its owner here
    EXPECT_EQ(1, record.deaths.load());
}

TEST_F(DeferredDeleteTest, ShutdownDeletesWhatIsReleasedOnTheWayOut) {
    // Releases its object when ended unrun, as a connect result still queued
    // at shutdown releases the transport it carries.
    struct CReleasingMsg : IMsg {
        explicit CReleasingMsg(CCounted* object) : m_object(object) {}
        ~CReleasingMsg() override { m_object->ReleaseReference(); }
        int OnMsgHandled() override { return RV_OK; }
        CCounted* m_object;
    };
    CDeathRecord due, ended;
    auto* dueObject = new CCounted(&due);
    dueObject->AddReference();
    // No HeartBeat follows, so this deletion is still pending when Destroy runs.
    dueObject->ReleaseReference(); // its deletion waits for a beat that never comes
    auto* endedObject = new CCounted(&ended);
    endedObject->AddReference();
    // No loop turn runs before Destroy, so the message is only ended. Its destructor drops
    // endedObject's last reference in the middle of shutdown.
    ASSERT_EQ(RV_OK, m_main->GetMsgQueue()->Post(new CReleasingMsg(endedObject)));
    CThreadManager::Destroy();
    // The test expects Destroy to carry out both the pending deletion and the one released during
    // shutdown, each exactly once.
    EXPECT_EQ(1, due.deaths.load());
    EXPECT_EQ(1, ended.deaths.load());
}

} // namespace
