/*
 * Tests the message-queue contract. Null messages are refused; a message posted or sent after stop
 * is ended once without running; Send on the owner thread runs inline; Send from another thread
 * waits for the message's own result. Pops are first-in, first-out batches; destroying a queue
 * ends what is still pending; PopOrWaitPendingMsgs waits for a post; concurrent posters lose
 * nothing; slow messages are logged. CProbeMsg counts its own handling and ending in a CMsgRecord
 * that outlives it, since it deletes itself in OnDestory. COwnerLoop plays the owner thread: it
 * records its id, then pops and runs batches until it is told to stop.
 */
#include "core/base/loop/msg_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"

namespace {

// Counts what the queue did to it; the counters outlive the message.
struct CMsgRecord {
    // handled counts OnMsgHandled calls and destroyed counts OnDestory calls. A correct queue
    // leaves destroyed at exactly 1.
    std::atomic<int> handled{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> order{-1};
};

class CProbeMsg : public IMsg {
public:
    // result is what OnMsgHandled returns, so Send's return value can be checked. log and id
    // record the order in which messages ran; only the owner thread appends to the log.
    CProbeMsg(CMsgRecord* record, int result = RV_OK, std::vector<int>* log = nullptr, int id = 0)
        : m_record(record), m_result(result), m_log(log), m_id(id) {}
    int OnMsgHandled() override {
        ++m_record->handled;
        if (m_log)
            m_log->push_back(m_id);
        return m_result;
    }
    // Counts the end before the message frees itself. The record stays valid afterwards.
    void OnDestory() override {
        ++m_record->destroyed;
        delete this;
    }

private:
    CMsgRecord* m_record;
    int m_result;
    std::vector<int>* m_log;
    int m_id;
};

// The owner side of a queue on its own thread, as a task thread runs it.
class COwnerLoop {
public:
    explicit COwnerLoop(CCondVariableMsgQueue& queue) : m_queue(queue) {
        // The id is recorded before m_started is set, and the constructor waits for m_started. So
        // once it returns, the queue has a known owner.
        m_thread = std::thread([this] {
            m_queue.SetThreadId(GetCurrentThreadId());
            m_started = true;
            while (!m_stop) {
                CMsgQueueBase::MsgsType batch;
                // The wait is bounded so that the loop rechecks m_stop even when nothing is
                // posted.
                if (m_queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper(0, 20000)) == RV_OK)
                    m_queue.ProcessMsgs(batch);
            }
        });
        while (!m_started)
            std::this_thread::yield();
    }
    ~COwnerLoop() {
        // The owner sees the flag at the latest after one bounded wait, and join then returns.
        m_stop = true;
        m_thread.join();
    }

private:
    CCondVariableMsgQueue& m_queue;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
};

TEST(MsgQueueTest, NullMessageIsRefused) {
    CCondVariableMsgQueue queue;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, queue.Post(nullptr));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, queue.Send(nullptr));
    // Neither refusal touches the list.
    EXPECT_EQ(0u, queue.GetPendingCount());
}

TEST(MsgQueueTest, PostAndSendAfterStopEndTheMessageOnce) {
    struct Case {
        const char* name;
        bool send;
        int expected;
    };
    const Case cases[] = {{"post", false, RV_ERROR_NOT_INITIALIZED}, {"send", true, RV_ERROR_NOT_OPEN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCondVariableMsgQueue queue;
        // This thread is the owner, but Send checks stopped before owner, so the message is ended
        // without running in both cases.
        queue.SetThreadId(GetCurrentThreadId());
        queue.SetStopped();
        CMsgRecord record;
        IMsg* msg = new CProbeMsg(&record);
        EXPECT_EQ(c.expected, c.send ? queue.Send(msg) : queue.Post(msg));
        EXPECT_EQ(0, record.handled.load());
        EXPECT_EQ(1, record.destroyed.load());
        EXPECT_EQ(0u, queue.GetPendingCount());
    }
}

TEST(MsgQueueTest, SendFromOwnerRunsInlineAheadOfPending) {
    CCondVariableMsgQueue queue;
    queue.SetThreadId(GetCurrentThreadId());
    std::vector<int> log;
    CMsgRecord posted, sent;
    ASSERT_EQ(RV_OK, queue.Post(new CProbeMsg(&posted, RV_OK, &log, 1)));
    // Send on the owner runs inline, ahead of the pending post, and returns the message's own
    // result.
    EXPECT_EQ(RV_NET_ERROR_SOCKET, queue.Send(new CProbeMsg(&sent, RV_NET_ERROR_SOCKET, &log, 2)));
    EXPECT_EQ(std::vector<int>({2}), log);
    EXPECT_EQ(1, sent.destroyed.load());
    // Only the posted message is still queued; the inline Send enqueued nothing.
    EXPECT_EQ(1u, queue.GetPendingCount());
    CMsgQueueBase::MsgsType batch;
    ASSERT_EQ(RV_OK, queue.PopPendingMsgs(batch));
    queue.ProcessMsgs(batch);
    EXPECT_EQ(std::vector<int>({2, 1}), log);
}

TEST(MsgQueueTest, SendFromAnotherThreadReturnsTheMessageResult) {
    const int results[] = {RV_OK, RV_NET_ERROR_SOCKET, RV_ERROR_INVALID_ARG};
    CCondVariableMsgQueue queue;
    COwnerLoop owner(queue);
    for (int expected : results) {
        CMsgRecord record;
        // The result passes through the CSendMsg wrapper unchanged, error codes included.
        EXPECT_EQ(expected, queue.Send(new CProbeMsg(&record, expected)));
        EXPECT_EQ(1, record.handled.load());
        EXPECT_EQ(1, record.destroyed.load());
    }
}

// The sender must not come back before the owner ran its message, however
// long the owner takes to get to it.
TEST(MsgQueueTest, SendWaitsUntilTheOwnerRanTheMessage) {
    CCondVariableMsgQueue queue;
    CMsgRecord record;
    std::atomic<int> result{-1};
    // No owner id is recorded yet, so the sender takes the wrapper path: it posts and blocks.
    std::thread sender([&] { result = queue.Send(new CProbeMsg(&record, 20004)); });
    while (queue.GetPendingCount() == 0)
        std::this_thread::yield();
    // Gives the sender a chance to return early if it wrongly could; result must still be -1.
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_EQ(-1, result.load());
    // The test thread becomes the owner only now, so it can pop and run the wrapper.
    queue.SetThreadId(GetCurrentThreadId());
    CMsgQueueBase::MsgsType batch;
    ASSERT_EQ(RV_OK, queue.PopPendingMsgs(batch));
    queue.ProcessMsgs(batch);
    sender.join();
    EXPECT_EQ(20004, result.load());
    EXPECT_EQ(1, record.destroyed.load());
    // A count of 0 shows that ending the wrapper posted nothing back to the queue.
    EXPECT_EQ(0u, queue.GetPendingCount()); // the sender freed its wrapper; nothing was posted back
}

TEST(MsgQueueTest, SendStillQueuedWhenTheOwnerStopsGetsInvalidState) {
    std::unique_ptr<CCondVariableMsgQueue> queue(new CCondVariableMsgQueue);
    CMsgRecord record;
    std::atomic<int> result{-1};
    std::thread sender([&] { result = queue->Send(new CProbeMsg(&record)); });
    while (queue->GetPendingCount() == 0)
        std::this_thread::yield();
    queue->SetStopped();
    // The wrapper is ended without running. It ends the inner message and wakes the sender with
    // the preset RV_ERROR_INVALID_STATE.
    queue->DestoryPendingMsgs();
    sender.join();
    // Freed only after join, once the sender is done with the queue.
    queue.reset(); // the sender touches the queue no more
    EXPECT_EQ(RV_ERROR_INVALID_STATE, result.load());
    EXPECT_EQ(0, record.handled.load());
    EXPECT_EQ(1, record.destroyed.load());
}

TEST(MsgQueueTest, PopTakesBatchesInOrder) {
    struct Case {
        DWORD max;
        size_t taken;
        DWORD remain;
    };
    // Taking 10 of 25 uses the one-by-one loop and leaves 15. kAllMsgs and 30 both cover all 25,
    // so one swap takes everything and leaves 0.
    const Case cases[] = {{10, 10, 15}, {CMsgQueueBase::kAllMsgs, 25, 0}, {30, 25, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        CCondVariableMsgQueue queue;
        queue.SetThreadId(GetCurrentThreadId());
        std::vector<int> log;
        CMsgRecord record;
        for (int i = 0; i < 25; ++i)
            queue.Post(new CProbeMsg(&record, RV_OK, &log, i));
        CMsgQueueBase::MsgsType batch;
        // The sentinel 99 shows that remain is actually written.
        DWORD remain = 99;
        ASSERT_EQ(RV_OK, queue.PopPendingMsgs(batch, c.max, &remain));
        EXPECT_EQ(c.taken, batch.size());
        EXPECT_EQ(c.remain, remain);
        EXPECT_EQ(c.remain, queue.GetPendingCount());
        queue.ProcessMsgs(batch);
        // Either pop path keeps post order, so the log holds 0, 1, 2 and so on.
        for (size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(static_cast<int>(i), log[i]);
        EXPECT_TRUE(batch.empty());
    }
    CCondVariableMsgQueue empty;
    CMsgQueueBase::MsgsType batch;
    EXPECT_EQ(RV_ERROR_NOT_FOUND, empty.PopPendingMsgs(batch, 10));
}

TEST(MsgQueueTest, DestroyingAQueueEndsPendingMessagesInOrder) {
    std::vector<int> ended;
    struct CEndMsg : IMsg {
        CEndMsg(std::vector<int>* log, int id) : log(log), id(id) {}
        int OnMsgHandled() override { return RV_OK; }
        void OnDestory() override {
            log->push_back(id);
            delete this;
        }
        std::vector<int>* log;
        int id;
    };
    {
        // The destructor ends the three messages without running them, in post order.
        CMsgQueueByMutex queue;
        for (int i = 0; i < 3; ++i)
            queue.Post(new CEndMsg(&ended, i));
    }
    EXPECT_EQ(std::vector<int>({0, 1, 2}), ended);
}

TEST(MsgQueueTest, WaitOnAnEmptyQueueEndsWithNotFoundOrABatch) {
    CCondVariableMsgQueue queue;
    queue.SetThreadId(GetCurrentThreadId());
    CMsgQueueBase::MsgsType batch;
    // A short wait times out with RV_ERROR_NOT_FOUND. s_zero skips the wait altogether.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper(0, 1000)));
    EXPECT_EQ(RV_ERROR_NOT_FOUND, queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper::s_zero));
    CMsgRecord record;
    std::thread poster([&] { queue.Post(new CProbeMsg(&record)); });
    // s_max waits with no limit. The loop covers a wake-up that brings no message.
    while (queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper::s_max) != RV_OK) {
    }
    poster.join();
    ASSERT_EQ(1u, batch.size());
    queue.ProcessMsgs(batch);
    EXPECT_EQ(1, record.handled.load());
}

// Many posters, one owner: every message runs exactly once, each poster's in order.
TEST(MsgQueueTest, ConcurrentPostersLoseNothing) {
    // 4 posters times 2000 gives 8000 expected handled and destroyed messages.
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    CCondVariableMsgQueue queue;
    std::vector<std::vector<int>> logs(kPosters);
    CMsgRecord record;
    {
        COwnerLoop owner(queue);
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i)
                    queue.Post(new CProbeMsg(&record, RV_OK, &logs[p], i));
                // A send behind the posts returns once all of them ran.
                CMsgRecord last;
                // Sent behind this poster's posts, it returns only after all of them have run, in
                // arrival order.
                queue.Send(new CProbeMsg(&last));
            });
        for (std::thread& t : posters)
            t.join();
    }
    EXPECT_EQ(kPosters * kEach, record.handled.load());
    EXPECT_EQ(kPosters * kEach, record.destroyed.load());
    for (const std::vector<int>& log : logs) {
        ASSERT_EQ(static_cast<size_t>(kEach), log.size());
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(i, log[i]);
    }
}

TEST(MsgQueueTest, SlowMessageIsLoggedWithItsClassName) {
    static std::atomic<int64_t> s_nowUs{1000000000};
    // The test clock moves only when a message runs, so the measured time equals the message's own
    // milliseconds.
    SetMonotonicSourceForTest([] { return s_nowUs.load(); });
    struct CSlowMsg : IMsg {
        explicit CSlowMsg(int64_t ms) : ms(ms) {}
        int OnMsgHandled() override {
            s_nowUs += ms * 1000;
            return RV_OK;
        }
        int64_t ms;
    };
    CCondVariableMsgQueue queue;
    queue.SetThreadId(GetCurrentThreadId());
    // 200 is not reported because the check is strictly greater than kSlowMsgMs; 201 is reported.
    for (int64_t ms : {int64_t{200}, int64_t{201}}) {
        queue.Post(new CSlowMsg(ms));
        CMsgQueueBase::MsgsType batch;
        queue.PopPendingMsgs(batch);
        ::testing::internal::CaptureStderr();
        queue.ProcessMsgs(batch);
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ms > 200, out.find("spend too many time=201,msgname=") != std::string::npos) << out;
        // The logged name is demangled, so the local class name appears in it.
        EXPECT_EQ(ms > 200, out.find("CSlowMsg") != std::string::npos) << out;
    }
    // Removes the test clock set above, so it does not reach later tests.
    SetMonotonicSourceForTest(nullptr);
}

} // namespace
