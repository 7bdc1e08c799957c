// Test helpers for threaded tests of every core folder: messages that run a
// function and count how they ended, and a fixture that owns the thread
// manager with the test thread as the main task thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"

// Runs a function when handled; counts runs and ends in shared counters.
struct CCountedMsg : IMsg {
    struct Counts {
        std::atomic<int> handled{0};
        std::atomic<int> destroyed{0};
    };
    CCountedMsg(Counts& counts, std::function<int()> fn = nullptr) : m_counts(counts), m_fn(std::move(fn)) {}
    int OnMsgHandled() override {
        ++m_counts.handled;
        return m_fn ? m_fn() : 0;
    }
    void OnDestory() override {
        ++m_counts.destroyed;
        IMsg::OnDestory();
    }
    Counts& m_counts;
    std::function<int()> m_fn;
};

// Runs a function on a core thread and returns its result (a synchronous send).
inline int RunOn(CThreadWrapper* thread, std::function<int()> fn) {
    static CCountedMsg::Counts s_ignored;
    return thread->GetMsgQueue()->Send(new CCountedMsg(s_ignored, std::move(fn)));
}

// Beats an adopted thread (the test's main task thread) every aTickMs until
// aPred holds or aTimeoutMs passed; returns aPred's last answer.
inline bool PumpUntil(CThreadWrapper* aTask, const std::function<bool()>& aPred, int aTimeoutMs = 20000,
                      int aTickMs = 2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        aTask->HeartBeat();
        if (aPred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(aTickMs));
    }
    return aPred();
}

// The manager lives for one test; the test thread is its main task thread.
class ThreadManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = CThreadManager::Instance();
        ASSERT_TRUE(m_manager);
        m_main = m_manager->GetMainThread();
        ASSERT_TRUE(m_main);
    }
    void TearDown() override { CThreadManager::Destroy(); }
    // Beats the main task thread until aPred holds (see PumpUntil).
    bool Pump(const std::function<bool()>& aPred, int aTimeoutMs = 20000, int aTickMs = 2) {
        return PumpUntil(m_main, aPred, aTimeoutMs, aTickMs);
    }

    CThreadManager* m_manager = nullptr;
    CTaskWrapper* m_main = nullptr;
};
