// The tick source: a dedicated thread that makes one tick every period of its
// clock (10 ms by default). The process-wide instance comes from
// QVHeartbeatFactory; tests make their own with a manual clock.
// start/stop are not made for concurrent calls; every other call may come
// from any thread. Each run of the tick thread has its own running flag, so a
// stop followed at once by a start never leaves two ticking threads.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kit/heartbeat/qv_abs_heartbeat.h"
#include "kit/heartbeat/qv_tick_clock.h"

class QVTimerHeartbeat : public QVAbsHeartbeat {
public:
    explicit QVTimerHeartbeat(std::shared_ptr<QVTickClock> clock = std::make_shared<QVSteadyTickClock>());
    // Stops the ticks and waits for the thread (only test instances end).
    ~QVTimerHeartbeat() override;
    QVTimerHeartbeat(const QVTimerHeartbeat&) = delete;
    QVTimerHeartbeat& operator=(const QVTimerHeartbeat&) = delete;

    // Does nothing while running. Otherwise drops the tasks left from an
    // earlier run and starts a new tick thread.
    void startHeartbeat() override;
    // Ends the tick thread after its current tick (waits for it unless called
    // from a task or callback on that thread). Tasks stay queued and unrun.
    void stopHeartbeat() override;
    // The running flag (the platform timer's being set).
    bool isRunning() const { return m_threadTimer != nullptr; }

    // Tick threads of every tick source that have not ended yet (for tests).
    static int liveTickThreads();

private:
    void timerThreadAction(std::shared_ptr<std::atomic<bool>> running);
    void joinRetired();

    const std::shared_ptr<QVTickClock> m_clock;
    std::shared_ptr<std::atomic<bool>> m_threadTimer; // this run's flag; null when stopped
    std::thread m_thread;
    std::vector<std::thread> m_retired; // stopped from their own tick
};
