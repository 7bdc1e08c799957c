#include "core/base/loop/reactor_select.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/base/event_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/reactor_thread.h"
#include "core/base/result_codes.h"
#include "testing/thread_test_util.h"

namespace {

// A handler over a descriptor it does not own; records what the reactor did.
class CProbeHandler : public IEventHandler {
public:
    explicit CProbeHandler(OS_HANDLE fd) : m_fd(fd) {}
    OS_HANDLE GetHandle() const override { return m_fd; }
    int OnInput(OS_HANDLE) override {
        ++inputs;
        return inputResult;
    }
    int OnOutput(OS_HANDLE) override {
        ++outputs;
        if (onOutput)
            onOutput();
        return outputResult;
    }
    int OnClose(OS_HANDLE, MASK mask) override {
        closedMask = mask;
        closed.Signal();
        return 0;
    }

    OS_HANDLE m_fd;
    std::atomic<int> inputs{0};
    std::atomic<int> outputs{0};
    std::atomic<int> closedMask{-1};
    int inputResult = 0;
    int outputResult = 0;
    std::function<void()> onOutput;
    CEventWrapper closed{TRUE, FALSE};
};

// Registration runs on the network thread that owns the reactor.
class ReactorTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_network = m_manager->GetDefaultNetworkThread();
        ASSERT_TRUE(m_network);
        m_reactor = m_network->GetReactor();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair), 0);
    }
    void TearDown() override {
        close(m_pair[0]);
        close(m_pair[1]);
        ThreadManagerFixture::TearDown();
    }
    int OnNetwork(std::function<int()> fn) { return RunOn(m_network, std::move(fn)); }

    CThreadWrapper* m_network = nullptr;
    IACEReactor* m_reactor = nullptr;
    int m_pair[2] = {-1, -1};
};

TEST_F(ReactorTest, RegisterReplaceAndRemoveResults) {
    CProbeHandler handler(m_pair[0]);
    CProbeHandler sameFd(m_pair[0]);
    struct Step {
        bool remove;
        IEventHandler* handler;
        IEventHandler::MASK mask;
        int expected;
    };
    const Step steps[] = {
        {false, &handler, IEventHandler::READ_MASK, RV_OK},
        {false, &handler, IEventHandler::READ_MASK, RV_OK},                                      // unchanged
        {false, &handler, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK, RV_ERROR_FOUND}, // replaced
        {true, &sameFd, IEventHandler::READ_MASK, RV_ERROR_NOT_FOUND}, // not the handler of that descriptor
        {true, &handler, IEventHandler::WRITE_MASK, RV_ERROR_FOUND},   // READ_MASK remains
        {true, &handler, IEventHandler::WRITE_MASK, RV_OK},            // nothing to remove
        {true, &handler, IEventHandler::READ_MASK, RV_OK},             // unbound, no OnClose
        {true, &handler, IEventHandler::READ_MASK, RV_ERROR_NOT_FOUND},
        {false, nullptr, IEventHandler::READ_MASK, RV_ERROR_INVALID_ARG},
        {false, &handler, IEventHandler::NULL_MASK, RV_ERROR_INVALID_ARG},
        {false, &handler, IEventHandler::CLOSE_MASK, RV_ERROR_INVALID_ARG}, // no event bits
        {true, &handler, IEventHandler::NULL_MASK, RV_ERROR_INVALID_ARG},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& s = steps[i];
        int rv = OnNetwork([&] {
            return s.remove ? m_reactor->RemoveHandler(s.handler, s.mask)
                            : m_reactor->RegisterHandler(s.handler, s.mask);
        });
        EXPECT_EQ(rv, s.expected) << "step " << i;
    }
    EXPECT_EQ(handler.closedMask.load(), -1);
}

// select cannot watch a descriptor at or above FD_SETSIZE: such a descriptor
// is refused instead of being written past the end of the fd_set.
TEST_F(ReactorTest, DescriptorsSelectCannotWatchAreRefused) {
    for (OS_HANDLE fd : {-1, FD_SETSIZE, FD_SETSIZE + 1, 4095, 4096, 100000}) {
        CProbeHandler handler(fd);
        EXPECT_EQ(OnNetwork([&] { return m_reactor->RegisterHandler(&handler, IEventHandler::READ_MASK); }),
                  RV_ERROR_INVALID_ARG)
            << fd;
        EXPECT_EQ(OnNetwork([&] { return m_reactor->RemoveHandler(&handler, IEventHandler::READ_MASK); }),
                  RV_ERROR_INVALID_ARG)
            << fd;
    }
}

TEST_F(ReactorTest, InputFailingWithMinusOneRemovesTheHandlerAndClosesIt) {
    CProbeHandler handler(m_pair[0]);
    handler.inputResult = -1;
    ASSERT_EQ(OnNetwork([&] { return m_reactor->RegisterHandler(&handler, IEventHandler::READ_MASK); }),
              RV_OK);
    ASSERT_EQ(write(m_pair[1], "x", 1), 1);
    ASSERT_EQ(handler.closed.Wait(), RV_OK);
    EXPECT_EQ(handler.closedMask.load(), IEventHandler::READ_MASK);
    EXPECT_EQ(handler.inputs.load(), 1);
    // Gone from the table.
    EXPECT_EQ(OnNetwork([&] { return m_reactor->RemoveHandler(&handler, IEventHandler::READ_MASK); }),
              RV_ERROR_NOT_FOUND);
}

TEST_F(ReactorTest, InputWouldBlockKeepsTheHandlerAndLetsOutputRun) {
    CProbeHandler handler(m_pair[0]);
    handler.inputResult = -2;
    handler.onOutput = [&] {
        // Removes itself so the loop stops calling it; no OnClose for a removal.
        m_reactor->RemoveHandler(&handler, IEventHandler::ALL_EVENTS_MASK);
        handler.closed.Signal();
    };
    ASSERT_EQ(write(m_pair[1], "x", 1), 1);
    ASSERT_EQ(OnNetwork([&] {
                  return m_reactor->RegisterHandler(&handler,
                                                    IEventHandler::READ_MASK | IEventHandler::WRITE_MASK);
              }),
              RV_OK);
    ASSERT_EQ(handler.closed.Wait(), RV_OK);
    EXPECT_EQ(OnNetwork([&] { return handler.inputs.load() * 10 + handler.outputs.load(); }), 11);
    EXPECT_EQ(handler.closedMask.load(), -1);
}

// A wake-up record names the handler it is for: a record written for a
// handler that went away before the record was read reaches nobody, even
// when another handler took over the same descriptor.
TEST_F(ReactorTest, NotifiedEventGoesOnlyToTheHandlerItWasFor) {
    for (bool replaced : {false, true}) {
        CProbeHandler first(m_pair[0]);
        CProbeHandler second(m_pair[0]);
        ASSERT_EQ(OnNetwork([&] {
                      m_reactor->RegisterHandler(&first, IEventHandler::READ_MASK);
                      m_reactor->NotifyHandler(&first, IEventHandler::READ_MASK);
                      if (replaced) {
                          m_reactor->RemoveHandler(&first, IEventHandler::READ_MASK);
                          m_reactor->RegisterHandler(&second, IEventHandler::READ_MASK);
                      }
                      return 0;
                  }),
                  RV_OK);
        // This send's wake-up follows the record above in the channel, so the
        // record has been read when it runs.
        EXPECT_EQ(OnNetwork([&] {
                      m_reactor->RemoveHandler(replaced ? static_cast<IEventHandler*>(&second) : &first,
                                               IEventHandler::READ_MASK);
                      return first.inputs.load() * 10 + second.inputs.load();
                  }),
                  replaced ? 0 : 10)
            << (replaced ? "replaced" : "same handler");
    }
}

TEST_F(ReactorTest, StopEventLoopWakesSelectThroughTheChannel) {
    // A reactor opened on this thread, with no loop running: the stop leaves
    // the wake-up descriptor readable, which is what returns select at once.
    CReactorThread* thread = new CReactorThread();
    CACEReactorSelect* reactor = new CACEReactorSelect();
    ASSERT_EQ(thread->Initialize(reactor), RV_OK);
    ASSERT_EQ(thread->Create(CThreadManager::TT_MAIN), RV_OK);
    pollfd wake = {reactor->GetNotifyHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 0);
    std::thread([&] { EXPECT_EQ(reactor->StopEventLoop(), RV_OK); }).join();
    EXPECT_EQ(poll(&wake, 1, 0), 1);
    EXPECT_EQ(reactor->RunEventLoop(), RV_OK); // stopped: returns at once
    reactor->Close();
    thread->Destory(0);
}

TEST_F(ReactorTest, StoppedNetworkThreadEndsQueuedMessagesAndRefusesLaterOnes) {
    CThreadWrapper* thread = nullptr;
    ASSERT_EQ(m_manager->CreateReactorThread(CThreadManager::TT_NETWORK,
                                             CThreadManager::CreateNetworkReactor(), -1, thread),
              RV_OK);
    IMsgQueue* queue = thread->GetMsgQueue();
    CEventWrapper entered(TRUE, FALSE), release(TRUE, FALSE);
    CCountedMsg::Counts blocker, queued, late;
    ASSERT_EQ(queue->Post(new CCountedMsg(blocker,
                                          [&] {
                                              entered.Signal();
                                              return release.Wait();
                                          })),
              RV_OK);
    entered.Wait();
    ASSERT_EQ(queue->Post(new CCountedMsg(queued)), RV_OK);
    EXPECT_EQ(thread->Stop(nullptr), RV_OK); // does not wait
    release.Signal();
    EXPECT_EQ(thread->Join(), RV_OK);
    EXPECT_EQ(queued.handled.load(), 0);
    EXPECT_EQ(queued.destroyed.load(), 1);
    // The queue outlives the loop, so a late post is refused rather than lost.
    EXPECT_EQ(queue->Post(new CCountedMsg(late)), RV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(queue->Send(new CCountedMsg(late)), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(late.destroyed.load(), 2);
    EXPECT_EQ(late.handled.load(), 0);
    thread->Destory(0);
}

TEST_F(ReactorTest, QueuedMessagesRunInOrderOnTheNetworkThread) {
    std::vector<int> order;
    CCountedMsg::Counts counts;
    IMsgQueue* queue = m_network->GetMsgQueue();
    for (int i = 0; i < 25; ++i)
        queue->Post(new CCountedMsg(counts, [&order, i] { return order.push_back(i), 0; }));
    EXPECT_EQ(OnNetwork([] { return 0; }), RV_OK);
    ASSERT_EQ(order.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(counts.destroyed.load(), 25);
}

} // namespace
